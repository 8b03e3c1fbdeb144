#include "protocol/commands.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "content/sync.h"
#include "lobby/lobby.h"
#include "transport/connection.h"

void send_join_battle(uint32_t id) {
    char line[32];
    snprintf(line, sizeof line, "JOINBATTLE %u\n", id);
    send_line(line);
}

// A chat text that holds line breaks (a multi-line paste) goes out as one
// message per line, so that no text can put a second command on the wire.
// Empty lines between breaks are dropped; a text without breaks goes out as
// it is, even when empty.
static void send_text_lines(const std::string& prefix, const char* text) {
    auto send_one = [&](const char* begin, size_t n) {
        std::string line = prefix;
        line.append(begin, n);
        line += '\n';
        send_line(line.c_str());
    };
    if (!strpbrk(text, "\r\n")) {
        send_one(text, strlen(text));
        return;
    }
    for (const char* p = text; *p;) {
        size_t n = strcspn(p, "\r\n");
        if (n) send_one(p, n);
        p += n;
        p += strspn(p, "\r\n");
    }
}

void send_say_battle(const char* text) { send_text_lines("SAYBATTLE ", text); }

void send_say_private(const char* user, const char* text) {
    send_text_lines(std::string("SAYPRIVATE ") + user + " ", text);
}

void send_my_battle_status(uint32_t status) {
    uint32_t sync = static_cast<uint32_t>(sync_state()) & 3;
    status = (status & ~(3u << STATUS_SYNC_SHIFT)) | (sync << STATUS_SYNC_SHIFT);
    char line[40];
    snprintf(line, sizeof line, "MYBATTLESTATUS %d %d\n", static_cast<int32_t>(status), 0);
    send_line(line);
}

void resend_my_battle_status() {
    const uint32_t* mine = find_player_status(my_name);
    if (!mine) return;
    if (status_sync(*mine) == static_cast<unsigned>(sync_state())) return;
    send_my_battle_status(*mine);
}

void send_leave_battle() { send_line("LEAVEBATTLE\n"); }

void send_confirm_agreement(const char* code) {
    send_line(*code ? (std::string("CONFIRMAGREEMENT ") + code + "\n").c_str()
                    : "CONFIRMAGREEMENT\n");
}

void send_join_battle_with_password(uint32_t id, const char* password) {
    send_line(("JOINBATTLE " + std::to_string(id) + " " + password + "\n").c_str());
}
