// The pictures in docs/: the real windows with a dozen battles, a room with
// chat and players, and its map page. tests/ui/screenshots.sh runs this with
// TOBRAKIN_SCREENSHOTS naming a folder and captures each window when the test
// writes its rectangle there. Without it the same scenes are made and checked
// for what the pictures show, so that a scene that no longer comes about
// fails in every test run, not when the pictures are next taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "content/content.h"
#include "lobby/chat.h"
#include "lobby/friends.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "protocol/friends.h"
#include "tests/support/status_bits.h"
#include "tests/support/ui_driver.h"
#include "ui/battle_room.h"
#include "ui/chat_log.h"
#include "ui/chat_window.h"
#include "ui/friends_tab.h"
#include "ui/users_tab.h"
#include "ui/ui.h"

extern HWND battle_list_window;
extern HWND battle_list_view;
extern HWND battle_list_reconnect_text;
extern HWND battle_list_reconnect_cancel;

namespace {

// Turns a Unix path into one that Wine's programs can open, where drive Z: is the root:
// "/tmp/shots" becomes "Z:\tmp\shots". An unset or empty variable gives an empty string, which the
// test takes as the sign to skip.
std::string folder() {
    const char* dir = getenv("TOBRAKIN_SCREENSHOTS");
    if (!dir || !*dir) return "";
    std::string path = dir;
    if (path[0] == '/') path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Brings the window up, writes where it is and waits for its picture; with
// no folder for the pictures, only lets the window paint.
void capture(const std::string& name, HWND window) {
    if (folder().empty()) {
        pump();
        return;
    }
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(window);
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    for (int i = 0; i < 25; i++) {
        pump();
        Sleep(20);
    }
    RECT r;
    GetWindowRect(window, &r);
    std::string base = folder() + "\\" + name;
    {
        std::ofstream rect(base + ".rect.tmp");
        rect << r.left << " " << r.top << " " << r.right - r.left << " " << r.bottom - r.top
             << "\n";
    }
    MoveFileA((base + ".rect.tmp").c_str(), (base + ".rect").c_str());
    while (GetFileAttributesA((base + ".png").c_str()) == INVALID_FILE_ATTRIBUTES) {
        pump();
        Sleep(50);
    }
}

void click_tab_of(ChatKind kind, const char* name) {
    RECT r{};
    SendMessageW(chat_tabs, TCM_GETITEMRECT, chat_page_item(kind, name),
                 reinterpret_cast<LPARAM>(&r));
    click(chat_tabs, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

std::string cbs(const std::string& name, uint32_t status) {
    return "CLIENTBATTLESTATUS " + name + " " + std::to_string(status) + " 0";
}

TEST(Screenshots, BattleListRoomAndMap) {
    reset_client();
    // The stand-in content library and its test content, as the program would run here.
    ASSERT_TRUE(content_load((run_dir() + "\\unitsync.dll").c_str()));
    {
        LobbyLockGuard hold;
        content_init();
    }
    forget_side_names();
    struct Game {
        const char* founder;
        const char* map;
        const char* title;
        const char* mod;
        int players, spectators, passworded, locked, max;
        bool in_game;
    } games[] = {
        {"Aurora", "Glacier Pass", "Newbies welcome", "Iron Tide 1.2", 6, 1, 0, 0, 8, false},
        {"Borealis", "Red Mesa", "2v2 ranked", "Star Dust 0.9", 4, 0, 1, 0, 4, false},
        {"Cinder", "Twin Rivers", "FFA chaos", "Iron Tide 1.2", 7, 2, 0, 0, 10, true},
        {"Dune", "Ash Basin", "Team game 4v4", "Many Sides 1.0", 8, 0, 0, 1, 8, false},
        {"Ember", "Glacier Pass", "Quick 1v1", "Iron Tide 1.2", 2, 0, 0, 0, 2, false},
        {"Fjord", "Red Mesa", "Clan practice", "Star Dust 0.9", 3, 1, 1, 0, 6, false},
        {"Gale", "Twin Rivers", "Comp stomp", "Iron Tide 1.2", 5, 0, 0, 0, 12, true},
        {"Harbor", "Ash Basin", "Long game, no rush", "Many Sides 1.0", 4, 2, 0, 1, 8, false},
        {"Iris", "Glacier Pass", "Testing a mod", "Star Dust 0.9", 1, 0, 0, 0, 16, false},
        {"Juniper", "Red Mesa", "Tournament round 2", "Iron Tide 1.2", 6, 3, 1, 0, 8, false},
        {"Kestrel", "Twin Rivers", "Casual evening", "Star Dust 0.9", 3, 0, 0, 0, 6, false},
        {"Lumen", "Ash Basin", "Replay night", "Iron Tide 1.2", 2, 1, 0, 1, 4, false},
    };
    Lines lines;
    int battle = 10, extra = 0;
    for (const Game& g : games) {
        lines.push_back("ADDUSER " + std::string(g.founder) + " SE 2400");
        lines.push_back(
            battle_opened(battle, g.founder, 1, g.map, g.title, g.mod, g.max, g.passworded));
        for (int p = 1; p < g.players + g.spectators; p++) {
            std::string who = "player" + std::to_string(extra++);
            lines.push_back("ADDUSER " + who + " DE 2000");
            lines.push_back("JOINEDBATTLE " + std::to_string(battle) + " " + who);
        }
        lines.push_back("UPDATEBATTLEINFO " + std::to_string(battle) + " " +
                        std::to_string(g.spectators) + " " + std::to_string(g.locked) + " 1 " +
                        g.map);
        if (g.in_game) lines.push_back("CLIENTSTATUS " + std::string(g.founder) + " 1");
        battle++;
    }
    feed(lines);
    EXPECT_EQ(item_count(battle_list_view), 12);
    capture("battle_list", battle_list_window);

    // A lost connection, staying connected: the strip below the list, with
    // its Cancel, takes room from the list while it shows, and gives it back.
    RECT list_before;
    GetWindowRect(battle_list_view, &list_before);
    const char* lost = "Connection lost (Connection closed by the server); connecting again in 8 s";
    {
        LobbyLockGuard hold;
        battle_list_reconnect_changed(lost);
    }
    pump();
    EXPECT_TRUE(IsWindowVisible(battle_list_reconnect_text));
    EXPECT_TRUE(IsWindowVisible(battle_list_reconnect_cancel));
    EXPECT_EQ(window_text(battle_list_reconnect_text), lost);
    EXPECT_EQ(window_text(battle_list_reconnect_cancel), "Cancel");
    RECT list_lost, strip;
    GetWindowRect(battle_list_view, &list_lost);
    GetWindowRect(battle_list_reconnect_cancel, &strip);
    EXPECT_LT(list_lost.bottom, list_before.bottom);
    EXPECT_GE(strip.top, list_lost.bottom) << "below the list, not over it";
    capture("reconnect", battle_list_window);
    {
        LobbyLockGuard hold;
        battle_list_reconnect_changed("");
    }
    pump();
    EXPECT_FALSE(IsWindowVisible(battle_list_reconnect_text));
    EXPECT_FALSE(IsWindowVisible(battle_list_reconnect_cancel));
    RECT list_back;
    GetWindowRect(battle_list_view, &list_back);
    EXPECT_EQ(list_back.bottom, list_before.bottom);

    feed({"ADDUSER alice SE 2400",
          "ADDUSER me DE 3000",
          "ADDUSER bob US 1600",
          "ADDUSER carol GB 2200",
          "ADDUSER dave FI 1800",
          battle_opened(1, "alice", 305419896, "Glacier Pass", "Evening 2v2", "Iron Tide 1.2"),
          "JOINBATTLE 1 2882400001",
          "JOINEDBATTLE 1 me",
          "JOINEDBATTLE 1 bob",
          "JOINEDBATTLE 1 carol",
          "JOINEDBATTLE 1 dave",
          "CLIENTSTATUS alice 12",
          cbs("alice", PLAYER | SYNCED | READY | ally(0)),
          cbs("me", PLAYER | SYNCED | READY | ally(1) | team(1) | side(1)),
          cbs("bob", PLAYER | SYNCED | ally(0) | team(2)),
          cbs("carol", PLAYER | UNSYNCED | READY | ally(1) | team(3)),
          cbs("dave", SYNCED),
          "SETSCRIPTTAGS game/startpostype=2\tgame/modoptions/maxunits=500\tgame/hosttype=tobrakin",
          "SAIDBATTLE alice Welcome! Two teams of two, start areas are set.",
          "SAIDBATTLE bob hi all",
          "SAIDBATTLE carol downloading the map, one moment",
          "SAIDBATTLEEX dave is spectating",
          "SAIDBATTLE me ready when you are",
          "SAIDPRIVATE alice you are on team 2 with carol",
          "ADDSTARTRECT 0 0 0 70 200",
          "ADDSTARTRECT 1 130 0 200 200",
          "ADDBOT 1 Sparky alice " + std::to_string(PLAYER | SYNCED | ally(0) | team(4)) +
              " 3381759 NullAI|0.1",
          "ADDBOT 1 Warden me " + std::to_string(PLAYER | SYNCED | ally(1) | team(5) | side(1)) +
              " 16744448 Sparring|2.0"});
    SetWindowPos(room_control(ROOM_WINDOW), nullptr, 0, 0, 820, 560, SWP_NOMOVE | SWP_NOZORDER);
    type_text(room_control(ROOM_CHAT_INPUT), "gl hf");
    EXPECT_EQ(item_count(room_control(ROOM_PLAYER_LIST)), 7); // five players, two bots
    EXPECT_NE(window_text(room_control(ROOM_CHAT_LOG)).find("me: ready when you are"),
              std::string::npos);
    capture("battle_room", room_control(ROOM_WINDOW));
    choose_tab(2);
    capture("battle_room_map", room_control(ROOM_WINDOW));
    SetWindowTextA(room_control(ROOM_CHAT_INPUT), "");
    SetWindowPos(room_control(ROOM_WINDOW), nullptr, 0, 0, 600, 600, SWP_NOMOVE | SWP_NOZORDER);
    // Left as the server tells it. A room opened again keeps the picture it
    // had until a render is asked for, so the next test's room starts with
    // none only once one is.
    feed({"LEFTBATTLE 1 me"});
    {
        LobbyLockGuard hold;
        minimap_render();
    }
    pump();
    EXPECT_EQ(SendMessageA(room_control(ROOM_MINIMAP), STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
}

// The Chat window in #main: topic, members with their icons, talk in three
// languages, a line that names me, an unread tab; then its channel list.
TEST(Screenshots, ChatWindow) {
    reset_client();
    {
        LobbyLockGuard hold;
        server_greeted(true);
        chat_clear();
    }
    feed({"ADDUSER me DE 3000",
          "ADDUSER alice SE 1",
          "ADDUSER bob US 2",
          "ADDUSER Dmitri RU 3",
          "ADDUSER Zoe FR 4",
          "ADDUSER Hostbot DE 5",
          "CLIENTSTATUS bob 1",
          "CLIENTSTATUS Zoe 2",
          "CLIENTSTATUS Hostbot 64",
          "JOIN main",
          "CHANNELTOPIC main alice Welcome to #main. Be nice; ask for games in #newbies.",
          "CLIENTS main alice bob Dmitri Zoe Hostbot me",
          "CLIENTSFROM main discord kate:discord",
          "JOIN newbies",
          "JOIN dev",
          "SAID main alice good evening everyone",
          "SAID main Dmitri \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82! "
          "\xd0\x9a\xd1\x82\xd0\xbe \xd0\xb8\xd0\xb3\xd1\x80\xd0\xb0\xd0\xb5\xd1\x82?",
          "SAID main Zoe bient\xc3\xb4t, je reviens",
          "SAIDFROM main kate:discord anyone up for a 2v2?",
          "SAID main bob me: want to join my battle?",
          "SAIDEX main Hostbot hosts 3 battles",
          "SAID main me sure, one minute",
          "JOINED main carol",
          "SAID dev alice new build is up",
          "SAIDPRIVATE alice see you on Glacier Pass"});
    click_tab_of(ChatKind::channel, "main");
    SetWindowPos(chat_window, nullptr, 0, 0, 760, 480, SWP_NOZORDER);
    // The six that CLIENTS named, kate from the bridge and carol, who joined.
    EXPECT_EQ(item_count(chat_page_members(ChatKind::channel, "main")), 8);
    capture("chat_window", chat_window);
    feed({"CHANNEL main 412 Welcome to #main", "CHANNEL newbies 57 Ask anything",
          "CHANNEL dev 12 Engine and lobby development",
          "CHANNEL ru 88 \xd0\xa0\xd1\x83\xd1\x81\xd1\x81\xd0\xba\xd0\xb8\xd0\xb9 "
          "\xd0\xba\xd0\xb0\xd0\xbd\xd0\xb0\xd0\xbb",
          "CHANNEL fr 31 Les joueurs francophones", "ENDOFCHANNELS"});
    RECT r{};
    SendMessageW(chat_tabs, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    click(chat_tabs, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    HWND header = reinterpret_cast<HWND>(SendMessageW(chat_channels_view, LVM_GETHEADER, 0, 0));
    SendMessageW(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
    click(header, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    EXPECT_EQ(item_count(chat_channels_view), 5);
    capture("chat_channels", chat_window);
    LobbyLockGuard hold;
    chat_clear();
    server_greeted(false);
}

// The Users tab with an evening's lobby, and the Friends tab: friends in a
// battle, away, offline, a request to me and one of mine, and the news.
TEST(Screenshots, PeopleTabs) {
    reset_client();
    {
        LobbyLockGuard hold;
        server_greeted(true);
        chat_clear();
        friends_clear();
    }
    // Client status bits: 1 in game, 2 away, the rank from 4 on, 32 moderator, 64 bot.
    feed({"ADDUSER me DE 3000",
          "ADDUSER alice SE 1",
          "ADDUSER bob US 2",
          "ADDUSER Dmitri RU 3",
          "ADDUSER Zoe FR 4",
          "ADDUSER Hostbot DE 5",
          "ADDUSER kenji JP 6",
          "ADDUSER Marta ES 7",
          "ADDUSER olaf NO 8",
          "ADDUSER Priya IN 9",
          "ADDUSER quinn CA 10",
          "ADDUSER Rosa BR 11",
          "ADDUSER tomas CZ 12",
          "CLIENTSTATUS alice 24",
          "CLIENTSTATUS bob 9",
          "CLIENTSTATUS Dmitri 16",
          "CLIENTSTATUS Zoe 2",
          "CLIENTSTATUS Hostbot 64",
          "CLIENTSTATUS kenji 4",
          "CLIENTSTATUS Marta 44",
          "CLIENTSTATUS Priya 12",
          "BATTLEOPENED 4 0 0 bob 1.2.3.4 8452 8 0 0 7 Engine\t1\tGlacier Pass\t2v2 all welcome"
          "\tIron Tide\t__battle__4",
          "JOINEDBATTLE 4 kenji",
          "FRIENDLISTBEGIN",
          "FRIENDLIST userName=bob",
          "FRIENDLIST userName=kenji",
          "FRIENDLIST userName=Zoe",
          "FRIENDLIST userName=walter",
          "FRIENDLISTEND",
          "FRIENDREQUESTLISTBEGIN",
          "FRIENDREQUESTLIST userName=Rosa\tmsg=good game yesterday!",
          "FRIENDREQUESTLISTEND"});
    {
        LobbyLockGuard hold;
        send_friend_request("tomas", "");
    }
    feed({"ADDUSER walter GB 14", "REMOVEUSER walter"});
    sent();
    SetWindowPos(chat_window, nullptr, 0, 0, 760, 480, SWP_NOZORDER);
    RECT r{};
    SendMessageW(chat_tabs, TCM_GETITEMRECT, chat_users_item(), reinterpret_cast<LPARAM>(&r));
    click(chat_tabs, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    EXPECT_EQ(item_count(users_view), 13);
    capture("users-tab", chat_window);
    SendMessageW(chat_tabs, TCM_GETITEMRECT, chat_friends_item(), reinterpret_cast<LPARAM>(&r));
    click(chat_tabs, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    // Four friends, Rosa's request and mine to tomas.
    EXPECT_EQ(item_count(friends_view), 6);
    capture("friends-tab", chat_window);
    LobbyLockGuard hold;
    friends_clear();
    chat_clear();
    server_greeted(false);
}

long long evening_minute() { return 20820LL * 1440 + 20 * 60 + 14; }

// The chat as a person who lives in it sees it: each line's time, a line
// with a highlight word standing out, and a link.
TEST(Screenshots, ChatFeatures) {
    reset_client();
    {
        LobbyLockGuard hold;
        server_greeted(true);
        chat_clear();
        set_highlight_words({"glacier"});
    }
    set_chat_local_clock(evening_minute);
    chat_log_set_times(true);
    feed({"ADDUSER me DE 3000", "ADDUSER alice SE 1", "ADDUSER bob US 2", "ADDUSER Zoe FR 4",
          "JOIN main", "CHANNELTOPIC main alice Welcome to #main. Be nice.",
          "CLIENTS main alice bob Zoe me", "SAID main alice good evening everyone",
          "SAID main bob anyone for Glacier Pass tonight?",
          "SAID main Zoe the new map pack: https://maps.example.org/packs/winter?v=2",
          "SAID main me bob: count me in", "SAIDEX main alice waves at me"});
    click_tab_of(ChatKind::channel, "main");
    SetWindowPos(chat_window, nullptr, 0, 0, 760, 360, SWP_NOZORDER);
    SetWindowTextW(chat_entry, L"al");
    SendMessageW(chat_entry, EM_SETSEL, 2, 2);
    press_key(chat_entry, VK_TAB);
    capture("chat-features", chat_window);
    SetWindowTextW(chat_entry, L"");
    set_chat_local_clock(nullptr);
    LobbyLockGuard hold;
    set_highlight_words({});
    chat_clear();
    server_greeted(false);
}

} // namespace
