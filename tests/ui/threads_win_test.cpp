// The reader thread and the UI thread at once, on the real windows: a flood
// of server lines, each dispatched under the lobby lock as the reader does,
// while the user keeps changing the status controls (which take the lobby
// lock with the UI thread's pumping wait) and typing chat. The test ends only
// if nothing deadlocks; afterwards the lists must agree with the lobby state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "protocol/dispatcher.h"
#include "protocol/session.h"
#include "tests/support/status_bits.h"
#include "tests/support/ui_driver.h"
#include "transport/connection.h"
#include "ui/battle_room.h"
#include "ui/ui.h"

extern HWND battle_list_view;

namespace {

constexpr int USERS = 24;
constexpr uint32_t MY_BATTLE = 1;

// A server's plausible story: users join a battle only when in none, leave
// only the one they are in, and battles open and close around them. Mine
// (battle 1) stays open; I leave and come back now and then.
Lines flood(int count) {
    Lines lines;
    for (int u = 0; u < USERS; u++)
        lines.push_back("ADDUSER u" + std::to_string(u) + " XX " + std::to_string(1000 + u));
    std::map<int, uint32_t> in; // user -> battle, 0 for none
    std::set<uint32_t> open;
    uint32_t next_battle = 100;
    unsigned seed = 12345;
    auto random = [&](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    auto user = [](int u) { return "u" + std::to_string(u); };
    for (int i = 0; static_cast<int>(lines.size()) < count; i++) {
        int u = static_cast<int>(random(USERS));
        switch (random(12)) {
        case 0:
            if (in[u] == 0 && open.size() < 15) {
                uint32_t id = next_battle++;
                open.insert(id);
                in[u] = id;
                lines.push_back(battle_opened(id, user(u), 100, "Glacier Pass", "game " + user(u),
                                              "Iron Tide", 16, static_cast<int>(random(2))));
            }
            break;
        case 1:
            if (!open.empty()) {
                uint32_t id = *std::next(open.begin(), random(static_cast<unsigned>(open.size())));
                open.erase(id);
                for (auto& [who, battle] : in)
                    if (battle == id) battle = 0;
                lines.push_back("BATTLECLOSED " + std::to_string(id));
            }
            break;
        case 2:
        case 3:
            if (in[u] == 0) {
                std::vector<uint32_t> choices(open.begin(), open.end());
                choices.push_back(MY_BATTLE);
                uint32_t id = choices[random(static_cast<unsigned>(choices.size()))];
                in[u] = id;
                lines.push_back("JOINEDBATTLE " + std::to_string(id) + " " + user(u));
            } else {
                lines.push_back("LEFTBATTLE " + std::to_string(in[u]) + " " + user(u));
                in[u] = 0;
            }
            break;
        case 4:
        case 5:
            lines.push_back("CLIENTBATTLESTATUS " + user(u) + " " +
                            std::to_string(random(1u << 16) << 12 | SYNCED | random(1u << 11)) +
                            " 0");
            break;
        case 6:
            lines.push_back("CLIENTSTATUS " + user(u) + " " + std::to_string(random(32)));
            break;
        case 7:
            if (!open.empty()) {
                uint32_t id = *std::next(open.begin(), random(static_cast<unsigned>(open.size())));
                lines.push_back("UPDATEBATTLEINFO " + std::to_string(id) + " " +
                                std::to_string(random(4)) + " " + std::to_string(random(2)) +
                                " 100 Glacier Pass");
            }
            break;
        case 8:
            lines.push_back("SAIDBATTLE " + user(u) + " line " + std::to_string(i));
            break;
        case 9:
            lines.push_back("CLIENTBATTLESTATUS me " +
                            std::to_string(PLAYER | SYNCED | random(1u << 10)) + " 0");
            break;
        case 10:
            if (random(8) == 0)
                lines.push_back("ADDSTARTRECT " + std::to_string(random(16)) + " 0 0 " +
                                std::to_string(random(200)) + " 150");
            else
                lines.push_back("REQUESTBATTLESTATUS");
            break;
        case 11:
            if (random(20) == 0) {
                lines.push_back("LEFTBATTLE 1 me");
                lines.push_back("JOINBATTLE 1 200");
                lines.push_back("JOINEDBATTLE 1 me");
            }
            break;
        }
    }
    // As after a join, the server states everyone's status once more.
    for (int u = 0; u < USERS; u++)
        lines.push_back("CLIENTBATTLESTATUS " + user(u) + " " + std::to_string(SYNCED) + " 0");
    lines.push_back("CLIENTBATTLESTATUS alice " + std::to_string(SYNCED) + " 0");
    lines.push_back("CLIENTBATTLESTATUS me " + std::to_string(PLAYER | SYNCED | (5u << 6)) + " 0");
    return lines;
}

// The reader hands its lines over in small runs, each after a turn of the
// user's, so that the two threads overlap throughout: the reader no longer
// waits for the windows and would otherwise be done before the first click.
struct Reader {
    Lines lines;
    HANDLE turned = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    static constexpr size_t RUN = 20;
    static DWORD WINAPI run(void* self) {
        Reader& reader = *static_cast<Reader*>(self);
        for (size_t i = 0; i < reader.lines.size(); i++) {
            if (i % RUN == 0) {
                // As the reader does once it has read all that has come.
                reader_settle(false);
                WaitForSingleObject(reader.turned, INFINITE);
            }
            dispatch_as_reader(reader.lines[i]);
        }
        reader_settle(false);
        return 0;
    }
};

TEST(Threads, TheReaderSendsTheUiThreadNothingWhileItHoldsTheLobbyLock) {
    reset_client();
    int before = sent_while_reader_held_lock();
    Lines lines =
        enter_battle_lines(1, "alice", "Glacier Pass", 100, "Iron Tide", 200, PLAYER | SYNCED);
    for (const std::string& line :
         {std::string("ADDUSER bob US 1"), std::string("JOINEDBATTLE 1 bob"),
          "CLIENTBATTLESTATUS bob " + std::to_string(PLAYER | SYNCED) + " 0",
          std::string("SAIDBATTLE bob hi"), std::string("SETSCRIPTTAGS game/x=1"),
          std::string("ADDSTARTRECT 0 0 0 100 100"),
          std::string("UPDATEBATTLEINFO 1 0 0 700 Twin Rivers")})
        lines.push_back(line);
    feed(lines);
    ASSERT_TRUE(IsWindowVisible(room_control(ROOM_WINDOW)));
    ASSERT_EQ(item_count(room_control(ROOM_PLAYER_LIST)), 3);
    feed({"ADDUSER carol FR 1", battle_opened(2, "carol", 100, "Glacier Pass", "t", "Star Dust"),
          "LEFTBATTLE 1 me", "JOINBATTLE 2 400", "JOINEDBATTLE 2 me", "BATTLECLOSED 2"});
    ASSERT_FALSE(IsWindowVisible(room_control(ROOM_WINDOW)));
    EXPECT_EQ(sent_while_reader_held_lock() - before, 0);
}

// The boxes that a timer saw, inside their message loops: how many were
// shown at once, and the front one's text. The timer posts the second box's
// line from another thread while the first is shown, and closes each once
// seen after that; a timer message comes only when no posted message waits,
// so the mailbox's message for the second box has been served by then.
struct BoxWatch {
    int state; // 0: waits for the first box; 1: the second was sent; 2: waits for it
    int ticks;
    std::vector<std::pair<size_t, std::string>> seen;
};
BoxWatch watch;

BOOL CALLBACK collect_box(HWND w, LPARAM boxes) {
    char name[16];
    GetClassNameA(w, name, sizeof name);
    if (strcmp(name, "#32770") == 0 && IsWindowVisible(w))
        reinterpret_cast<std::vector<HWND>*>(boxes)->push_back(w);
    return TRUE;
}

DWORD WINAPI send_second_box(void*) {
    dispatch_as_reader("SERVERMSGBOX second");
    return 0;
}

void CALLBACK watch_boxes(HWND, UINT, UINT_PTR, DWORD) {
    std::vector<HWND> boxes;
    EnumThreadWindows(GetCurrentThreadId(), collect_box, reinterpret_cast<LPARAM>(&boxes));
    // Bounded: a box that never comes, or never goes, ends the watch after 10 s.
    if (++watch.ticks > 500) {
        for (HWND box : boxes) PostMessageA(box, WM_COMMAND, IDOK, 0);
        watch.state = 3;
        return;
    }
    if (boxes.empty()) return;
    // The box's text is its static of id 0xFFFF.
    std::string text = window_text(GetDlgItem(boxes.front(), 0xFFFF));
    if (watch.state == 0 && text == "first") {
        watch.seen.push_back({boxes.size(), text});
        HANDLE reader = CreateThread(nullptr, 0, send_second_box, nullptr, 0, nullptr);
        WaitForSingleObject(reader, INFINITE);
        CloseHandle(reader);
        watch.state = 1;
    } else if (watch.state == 1) {
        watch.seen.push_back({boxes.size(), text});
        for (HWND box : boxes) PostMessageA(box, WM_COMMAND, IDOK, 0);
        watch.state = 2;
    } else if (watch.state == 2 && text == "second") {
        watch.seen.push_back({boxes.size(), text});
        PostMessageA(boxes.front(), WM_COMMAND, IDOK, 0);
        watch.state = 3;
    }
}

// The mailbox delivers a box's letter while the box before it is shown; the
// box waits until that one is closed, so none opens inside another.
TEST(Threads, ABoxThatComesWhileAnotherIsShownOpensAfterIt) {
    reset_client();
    watch = {};
    UINT_PTR timer = SetTimer(nullptr, 0, 20, watch_boxes);
    feed({"SERVERMSGBOX first"});
    for (int i = 0; i < 500 && watch.state != 3; i++) {
        Sleep(20);
        pump();
    }
    KillTimer(nullptr, timer);
    pump();
    using Seen = std::vector<std::pair<size_t, std::string>>;
    EXPECT_EQ(watch.seen, (Seen{{1, "first"}, {1, "first"}, {1, "second"}}));
}

TEST(Threads, AFloodOfLinesWhileTheUserChangesStatusAndChats) {
    reset_client();
    int sent_before = sent_while_reader_held_lock();
    enter_default_battle(PLAYER | SYNCED);
    sent();

    Reader reader{flood(1000)};
    HANDLE thread = CreateThread(nullptr, 0, Reader::run, &reader, 0, nullptr);
    int typed = 0;
    for (int turn = 0; WaitForSingleObject(thread, 0) == WAIT_TIMEOUT; turn++) {
        switch (turn % 5) {
        case 0:
            SendMessageA(room_control(ROOM_READY_CHECK), BM_CLICK, 0, 0);
            break;
        case 1:
            press_key(room_control(ROOM_ALLY_TEAM_COMBO), turn % 10 < 5 ? VK_DOWN : VK_UP);
            break;
        case 2:
            SendMessageA(room_control(ROOM_SPECTATE_CHECK), BM_CLICK, 0, 0);
            break;
        case 3:
            press_key(room_control(ROOM_TEAM_NUMBER_COMBO), turn % 20 < 10 ? VK_DOWN : VK_UP);
            break;
        case 4:
            type_text(room_control(ROOM_CHAT_INPUT), "chat " + std::to_string(typed++));
            press_key(room_control(ROOM_CHAT_INPUT), VK_RETURN);
            break;
        }
        pump();
        SetEvent(reader.turned);
    }
    CloseHandle(thread);
    CloseHandle(reader.turned);
    pump();

    // Every typed line went out once, in order; every status line is whole.
    int said = 0;
    for (const std::string& line : sent()) {
        if (line.rfind("SAYBATTLE ", 0) == 0) {
            EXPECT_EQ(line, "SAYBATTLE chat " + std::to_string(said++));
        } else {
            ASSERT_EQ(line.rfind("MYBATTLESTATUS ", 0), 0u) << line;
            EXPECT_EQ(line.substr(line.size() - 2), " 0") << line;
        }
    }
    EXPECT_EQ(said, typed);
    EXPECT_GT(typed, 0);

    // The battle list: one row per battle, each naming its battle, in order.
    int rows = item_count(battle_list_view);
    EXPECT_EQ(rows, static_cast<int>(HASH_COUNT(BattleTable)));
    std::set<uint32_t> ids;
    int previous = 1 << 30;
    for (int row = 0; row < rows; row++) {
        uint32_t id = static_cast<uint32_t>(item_of(battle_list_view, row).lParam);
        EXPECT_TRUE(ids.insert(id).second) << "two rows for battle " << id;
        const Battle* battle = find_battle(id);
        ASSERT_NE(battle, nullptr) << "row " << row << " names no battle";
        EXPECT_EQ(item_text(battle_list_view, row, 3), battle->founder);
        int active = atoi(item_text(battle_list_view, row, 4).c_str());
        EXPECT_EQ(active, count_active_players(battle)) << "battle " << id;
        EXPECT_LE(active, previous) << "row " << row << " out of order";
        previous = active;
    }

    // The player list: exactly my battle's entries; my controls show my status.
    ASSERT_EQ(my_battle_id(), MY_BATTLE);
    std::vector<std::string> entries, shown;
    for (const PlayerEntry* p = my_battle()->players; p; p = p->next) entries.push_back(p->name);
    for (int row = 0; row < item_count(room_control(ROOM_PLAYER_LIST)); row++)
        shown.push_back(item_text(room_control(ROOM_PLAYER_LIST), row, 0));
    std::sort(entries.begin(), entries.end());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, entries);
    EXPECT_TRUE(IsWindowVisible(room_control(ROOM_WINDOW)));
    EXPECT_EQ(combo_selection(room_control(ROOM_ALLY_TEAM_COMBO)), 5);
    EXPECT_FALSE(is_checked(room_control(ROOM_READY_CHECK)));
    EXPECT_FALSE(is_checked(room_control(ROOM_SPECTATE_CHECK)));
    EXPECT_EQ(sent_while_reader_held_lock() - sent_before, 0);
}

} // namespace
