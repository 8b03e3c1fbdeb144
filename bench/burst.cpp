#include "bench/burst.h"

#include <cstdint>
#include <cstdio>

#include "lobby/lobby.h"

std::string user_name(int i) {
    char name[24];
    snprintf(name, sizeof name, "Player%05d", i);
    return name;
}

// Battle k (id k + 1) is founded by user 10k; user i joins battle i % B + 1, so
// each battle ends with about eleven entries, its founder's first. I am user
// 3, in battle 4, so the lines about my battle take their longer way.
Burst make_burst(int n) {
    static const char* maps[] = {"Glacier Pass", "Red Mesa", "Twin Rivers", "Ash Basin"};
    static const char* mods[] = {"Iron Tide 1.2", "Star Dust 0.9", "Many Sides 1.0"};
    static const char* countries[] = {"DE", "US", "FR", "SE", "PL", "BR", "FI", "NL"};
    const int battles = n / 10;
    Burst burst;
    char line[512];
    auto add = [&](int length) {
        burst.bytes.append(line, static_cast<size_t>(length));
        burst.lines++;
    };
    for (int i = 0; i < n; i++)
        add(snprintf(line, sizeof line, "ADDUSER %s %s %d\n", user_name(i).c_str(),
                     countries[i % 8], 1800 + i % 2400));
    for (int k = 0; k < battles; k++)
        add(snprintf(line, sizeof line,
                     "BATTLEOPENED %d 0 0 %s 10.%d.%d.%d %d 16 %d 0 %u %s\t%s's game %d\t%s\n",
                     k + 1, user_name(10 * k).c_str(), k / 65536 % 256, k / 256 % 256, k % 256,
                     8452 + k % 100, k % 5 == 0, 0x9e3779b9u * (k + 1), maps[k % 4],
                     user_name(10 * k).c_str(), k, mods[k % 3]));
    for (int i = 0; i < n; i++)
        add(snprintf(line, sizeof line, "JOINEDBATTLE %d %s\n", i % battles + 1,
                     user_name(i).c_str()));
    for (int i = 0; i < n; i++)
        add(snprintf(line, sizeof line, "CLIENTSTATUS %s %d\n", user_name(i).c_str(),
                     (i % 8) << CLIENT_RANK_SHIFT | (i % 13 == 0)));
    for (int i = 0; i < n; i++) {
        uint32_t status = STATUS_PLAYER | (i % 8) << STATUS_TEAM_SHIFT |
                          (i % 2) << STATUS_ALLY_SHIFT | 1u << STATUS_SYNC_SHIFT;
        add(snprintf(line, sizeof line, "CLIENTBATTLESTATUS %s %u %d\n", user_name(i).c_str(),
                     status, (i * 2654435761u) & 0xffffff));
    }
    add(snprintf(line, sizeof line, "LOGININFOEND\n"));
    return burst;
}
