// The real "Battle Room" under Wine: its table-driven layout, chat input and
// commands, status controls, script tags, opening and closing, and the groups
// its player list is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "game/launch.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "tests/support/status_bits.h"
#include "tests/support/ui_driver.h"
#include "ui/battle_room.h"
#include "ui/ui.h"

namespace {

// Works the real room window from both sides: server lines go in through feed, controls are
// operated with messages and keys, and the tests compare what the window shows and what sent()
// returns. Row numbers are indexes into control_table, which links each control to its parent;
// creation_places keeps what was true when the controls were made. A test usually enters a battle
// first, because the room opens on the server's confirmation and its controls send nothing without
// my own entry. All tests share one room, so those that change its size, the current folder or the
// protocol put them back.
std::string status_line(uint32_t status) {
    return "MYBATTLESTATUS " + std::to_string(static_cast<int32_t>(status)) + " 0";
}

// Where each control belongs in its parent's client area of W x H, written out
// as the room's geometry gives it.
RECT expected_rect(RoomControl control, int W, int H) {
    switch (control) {
    case ROOM_CHAT_LOG:
        return {0, 0, W - 300, H - 50};
    case ROOM_CHAT_INPUT:
        return {0, H - 50, W - 300, H};
    case ROOM_READY_CHECK:
        return {W - 300, 0, W - 240, 27};
    case ROOM_SIDE_COMBO:
        return {W - 180, 0, W - 120, 27};
    case ROOM_ALLY_TEAM_COMBO:
        return {W - 120, 0, W - 60, 27};
    case ROOM_TEAM_NUMBER_COMBO:
        return {W - 60, 0, W, 27};
    case ROOM_SPECTATE_CHECK:
        return {W - 240, 0, W - 180, 27};
    case ROOM_TABS:
        return {W - 300, 27, W, H};
    case ROOM_PLAYER_LIST:
    case ROOM_INFO_PAGE:
        return {0, 27, W, H};
    case ROOM_MINIMAP:
        return {0, 27, W + 300, 327};
    case ROOM_MISSING_LINE:
        return {W - 300, 27, W, 57};
    case ROOM_DOWNLOAD_BUTTON:
        return {W - 300, 57, W - 228, 84};
    case ROOM_DOWNLOAD_BAR:
        return {W - 224, 62, W - 106, 79};
    case ROOM_DOWNLOAD_PERCENT:
        return {W - 102, 57, W - 66, 84};
    case ROOM_CANCEL_BUTTON:
        return {W - 62, 57, W, 84};
    // The Host page and its controls.
    case ROOM_HOST_PAGE:
        return {0, 27, W, H};
    case ROOM_LOCK_CHECK:
        return {5, 5, 85, 29};
    case ROOM_ADD_BOT_BUTTON:
        return {95, 5, 185, 29};
    case ROOM_MAP_LABEL:
        return {5, 38, 65, 58};
    case ROOM_MAP_COMBO:
        return {70, 34, W - 5, 234};
    case ROOM_START_LABEL:
        return {5, 66, 65, 86};
    case ROOM_START_COMBO:
        return {70, 62, W - 5, 182};
    case ROOM_OPTIONS_LIST: // the upper half, the lower for the units
        return {0, 92, W, 92 + H * 500 / 1000 - 60};
    case ROOM_UNITS_LIST:
        return {0, H * 500 / 1000 + 36, W, H * 500 / 1000 + 36 + H * 500 / 1000 - 58};
    case ROOM_HOST_STATUS:
        return {5, H - 20, W - 5, H - 2};
    case ROOM_START_BUTTON:
        return {195, 5, 265, 29};
    default:
        return {0, 0, 600, 600};
    }
}

// RECT has no comparison of its own. As text two rectangles can be compared, and a failure prints
// their numbers.
std::string show(const RECT& r) {
    std::ostringstream out;
    out << "(" << r.left << ", " << r.top << ") - (" << r.right << ", " << r.bottom << ")";
    return out.str();
}

void expect_placed(RoomControl control) {
    HWND parent = GetParent(room_control(control));
    RECT area;
    GetClientRect(parent, &area);
    EXPECT_EQ(show(placed_rect(room_control(control))),
              show(expected_rect(control, area.right, area.bottom)))
        << "control " << control << " in a parent area of " << area.right << " x " << area.bottom;
}

class BattleRoom : public ::testing::Test {
  protected:
    void SetUp() override { reset_client(); }
};

TEST_F(BattleRoom, IsMadeHiddenFromItsTable) {
    struct Expected {
        const char* class_name;
        RoomControl parent; // ROOM_CONTROLS for none
        const char* text;
        bool visible;
    } expected[ROOM_CONTROLS] = {
        {"BattleRoom", ROOM_CONTROLS, "Battle Room", false},
        {"Edit", ROOM_WINDOW, nullptr, true}, // the chat log, which only grows
        {"Edit", ROOM_WINDOW, "", true},
        {"Button", ROOM_WINDOW, "Ready", true},
        {"ComboBox", ROOM_WINDOW, nullptr, true},
        {"ComboBox", ROOM_WINDOW, nullptr, true},
        {"ComboBox", ROOM_WINDOW, nullptr, true},
        {"Button", ROOM_WINDOW, "Spectate", true},
        {"SysTabControl32", ROOM_WINDOW, "", true},
        {"SysListView32", ROOM_TABS, "", true},
        {"Edit", ROOM_TABS, nullptr, false},
        {"Static", ROOM_TABS, "", false},
        // The download strip, shown only while the battle lacks something.
        {"Static", ROOM_WINDOW, "", false},
        {"Button", ROOM_WINDOW, "Download", false},
        {"msctls_progress32", ROOM_WINDOW, nullptr, false},
        {"Static", ROOM_WINDOW, nullptr, false},
        {"Button", ROOM_WINDOW, "Cancel", false},
        // The Host page, shown only to the founder, with its controls in it.
        {"Static", ROOM_TABS, "", false},
        {"Button", ROOM_HOST_PAGE, "Locked", true},
        {"Button", ROOM_HOST_PAGE, "Add bot...", true},
        {"Static", ROOM_HOST_PAGE, "Map", true},
        {"ComboBox", ROOM_HOST_PAGE, nullptr, true},
        {"Static", ROOM_HOST_PAGE, "Starts", true},
        {"ComboBox", ROOM_HOST_PAGE, nullptr, true},
        {"SysListView32", ROOM_HOST_PAGE, "", true},
        {"SysListView32", ROOM_HOST_PAGE, "", true},
        {"Static", ROOM_HOST_PAGE, "", true},
        {"Button", ROOM_HOST_PAGE, "Start", true},
    };
    for (int i = 0; i < ROOM_CONTROLS; i++) {
        SCOPED_TRACE("control " + std::to_string(i));
        HWND handle = room_control(static_cast<RoomControl>(i));
        char name[64] = "";
        GetClassNameA(handle, name, sizeof name);
        EXPECT_STRCASEEQ(name, expected[i].class_name);
        HWND parent = room_control(expected[i].parent);
        EXPECT_EQ(GetParent(handle), parent);
        if (i > 0) {
            EXPECT_EQ(GetDlgCtrlID(handle), 0);
        }
        if (expected[i].text) {
            EXPECT_EQ(window_text(handle), expected[i].text);
        }
        EXPECT_EQ(creation_places[i].visible, expected[i].visible);
    }
    EXPECT_EQ(GetWindowLongA(room_control(ROOM_WINDOW), GWL_STYLE) & WS_OVERLAPPEDWINDOW,
              WS_OVERLAPPEDWINDOW);
    EXPECT_TRUE(GetWindowLongA(room_control(ROOM_CHAT_LOG), GWL_STYLE) & ES_READONLY);
    EXPECT_FALSE(GetWindowLongA(room_control(ROOM_CHAT_INPUT), GWL_STYLE) & ES_READONLY);
    EXPECT_TRUE(GetWindowLongA(room_control(ROOM_CHAT_INPUT), GWL_STYLE) & ES_MULTILINE);
    EXPECT_EQ(GetWindowLongA(room_control(ROOM_SIDE_COMBO), GWL_STYLE) & CBS_DROPDOWNLIST,
              CBS_DROPDOWNLIST);
    EXPECT_EQ(GetWindowLongA(room_control(ROOM_MINIMAP), GWL_STYLE) & SS_TYPEMASK, SS_BITMAP);
    EXPECT_EQ(SendMessageA(room_control(ROOM_CHAT_LOG), EM_GETLIMITTEXT, 0, 0), 2147483647);

    std::vector<std::string> teams, ids;
    for (int i = 1; i <= 16; i++) {
        teams.push_back("Team " + std::to_string(i));
        ids.push_back("ID " + std::to_string(i));
    }
    EXPECT_EQ(combo_items(room_control(ROOM_ALLY_TEAM_COMBO)), teams);
    EXPECT_EQ(combo_items(room_control(ROOM_TEAM_NUMBER_COMBO)), ids);

    const char* tabs[] = {"Player List", "Battle Info", "Map"};
    ASSERT_EQ(SendMessageA(room_control(ROOM_TABS), TCM_GETITEMCOUNT, 0, 0), 3);
    for (int i = 0; i < 3; i++) {
        char text[64] = "";
        TCITEMA tab{};
        tab.mask = TCIF_TEXT;
        tab.pszText = text;
        tab.cchTextMax = sizeof text;
        SendMessageA(room_control(ROOM_TABS), TCM_GETITEMA, i, reinterpret_cast<LPARAM>(&tab));
        EXPECT_STREQ(text, tabs[i]);
    }

    struct Column {
        const char* header;
        int width;
    } columns[] = {{"name", 177}, {"rank", 18}, {"side", 40},   {"country", 26},
                   {"cpu", 37},   {"team", 40}, {"colour", 60}, {"bot of", 120}};
    HWND header =
        reinterpret_cast<HWND>(SendMessageA(room_control(ROOM_PLAYER_LIST), LVM_GETHEADER, 0, 0));
    EXPECT_EQ(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0), 8);
    std::vector<ListColumn> shown = list_columns(room_control(ROOM_PLAYER_LIST));
    ASSERT_EQ(shown.size(), 8u);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(shown[i].header, columns[i].header);
        EXPECT_EQ(shown[i].width, columns[i].width);
        EXPECT_EQ(shown[i].subitem, i);
    }
    EXPECT_EQ(reinterpret_cast<HIMAGELIST>(
                  SendMessageA(room_control(ROOM_PLAYER_LIST), LVM_GETIMAGELIST, LVSIL_SMALL, 0)),
              icon_images());
    EXPECT_TRUE(SendMessageA(room_control(ROOM_PLAYER_LIST), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) &
                LVS_EX_DOUBLEBUFFER);
}

// Reads the group messages as they were recorded when the list was made, since the groups have to
// be correct in the form in which they are handed over.
TEST_F(BattleRoom, PlayerListGetsSeventeenGroupsOfThePreVistaSize) {
    EXPECT_EQ(group_view_switches(), std::vector<WPARAM>{TRUE});
    std::vector<GroupInsert> groups = inserted_groups();
    ASSERT_EQ(groups.size(), 17u);
    // The record up to uAlign: ten 4-byte fields, or with 64-bit pointers
    // (and the padding before each) 52 bytes.
#ifdef _WIN64
    const UINT pre_vista = 52;
#else
    // Ten fields of 4 bytes, with nothing between them. The 64-bit sum is 4 + 4 + 8 + 4, 4 of
    // padding, 8, and five more fields of 4, which makes 52.
    const UINT pre_vista = 40;
#endif
    EXPECT_LT(pre_vista, sizeof(LVGROUP)) << "the full record is the Vista one";
    for (int id = 0; id <= 16; id++) {
        SCOPED_TRACE("group " + std::to_string(id));
        // An index of -1 adds the group at the end, so the order of the insertions is the order of
        // the groups.
        EXPECT_EQ(groups[id].index, static_cast<WPARAM>(-1));
        EXPECT_EQ(groups[id].size, pre_vista);
        EXPECT_EQ(groups[id].mask, static_cast<UINT>(LVGF_HEADER | LVGF_GROUPID));
        EXPECT_EQ(groups[id].id, id);
        // Ids count from 0 and headers from 1: id 0 is "Team 1", id 15 is "Team 16", and 16 is
        // left for the spectators.
        EXPECT_EQ(groups[id].header, id < 16 ? L"Team " + std::to_wstring(id + 1) : L"Spectators");
    }
}

TEST_F(BattleRoom, CreationPlacesEachControlInItsParentsRealArea) {
    EXPECT_EQ(show(creation_places[0].rect), show(RECT{0, 0, 600, 600}));
    for (int i = 1; i < ROOM_CONTROLS; i++) {
        const RECT& area = creation_places[i].parent_area;
        EXPECT_EQ(show(creation_places[i].rect),
                  show(expected_rect(static_cast<RoomControl>(i), area.right, area.bottom)))
            << "control " << i;
    }
}

TEST_F(BattleRoom, LayoutFollowsTheGeometryForTwoSizes) {
    // A map without a minimap, so the map page keeps the size the layout gives it.
    feed(enter_battle_lines(1, "alice", "Red Mesa", 300, "Iron Tide", 200, PLAYER | SYNCED));
    feed({"ADDSTARTRECT 0 0 0 200 200"});
    ASSERT_TRUE(IsWindowVisible(room_control(ROOM_WINDOW)));
    ASSERT_EQ(SendMessageA(room_control(ROOM_MINIMAP), STM_GETIMAGE, IMAGE_BITMAP, 0), 0);

    struct Size {
        int width, height;
    } sizes[] = {{640, 560}, {1000, 450}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        SetWindowPos(room_control(ROOM_WINDOW), nullptr, 0, 0, size.width, size.height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        pump();
        // The layout never moves or sizes the room itself.
        EXPECT_EQ(show(rect_in_parent(room_control(ROOM_WINDOW))),
                  show(RECT{0, 0, size.width, size.height}));
        for (int i = ROOM_CHAT_LOG; i <= ROOM_PLAYER_LIST; i++)
            expect_placed(static_cast<RoomControl>(i));

        // Each page is placed when it is shown.
        choose_tab(1);
        EXPECT_TRUE(IsWindowVisible(room_control(ROOM_INFO_PAGE)));
        EXPECT_FALSE(IsWindowVisible(room_control(ROOM_PLAYER_LIST)));
        expect_placed(ROOM_INFO_PAGE);
        choose_tab(2);
        EXPECT_TRUE(IsWindowVisible(room_control(ROOM_MINIMAP)));
        EXPECT_FALSE(IsWindowVisible(room_control(ROOM_INFO_PAGE)));
        expect_placed(ROOM_MINIMAP);
        choose_tab(0);
        EXPECT_TRUE(IsWindowVisible(room_control(ROOM_PLAYER_LIST)));
        EXPECT_FALSE(IsWindowVisible(room_control(ROOM_MINIMAP)));
        expect_placed(ROOM_PLAYER_LIST);
    }

    // A map that is not installed shows the download strip, and the tabs start below it.
    feed({"UPDATEBATTLEINFO 1 0 0 5 Nowhere"});
    ASSERT_TRUE(IsWindowVisible(room_control(ROOM_MISSING_LINE)));
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        SetWindowPos(room_control(ROOM_WINDOW), nullptr, 0, 0, size.width, size.height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        pump();
        RECT area;
        GetClientRect(room_control(ROOM_WINDOW), &area);
        expect_placed(ROOM_MISSING_LINE);
        expect_placed(ROOM_DOWNLOAD_BUTTON);
        EXPECT_EQ(show(placed_rect(room_control(ROOM_TABS))),
                  show(RECT{area.right - 300, 84, area.right, area.bottom}));
        expect_placed(ROOM_PLAYER_LIST);
    }
    SetWindowPos(room_control(ROOM_WINDOW), nullptr, 0, 0, 600, 600,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    pump();
}

TEST_F(BattleRoom, TabsShowOnePageAtATime) {
    enter_default_battle(PLAYER | SYNCED);
    HWND pages[3] = {room_control(ROOM_PLAYER_LIST), room_control(ROOM_INFO_PAGE),
                     room_control(ROOM_MINIMAP)};
    for (int tab : {1, 2, 0, 2, 1}) {
        SCOPED_TRACE("tab " + std::to_string(tab));
        choose_tab(tab);
        EXPECT_EQ(SendMessageA(room_control(ROOM_TABS), TCM_GETCURSEL, 0, 0), tab);
        EXPECT_EQ(room_control(room_page()), pages[tab]);
        for (int page = 0; page < 3; page++)
            EXPECT_EQ(IsWindowVisible(pages[page]) != 0, page == tab);
    }
}

// Chat typed into the real input. A launch is seen in the start script the
// client writes and in the record of the stand-in engine it starts.
class ChatInput : public BattleRoom {
  protected:
    void SetUp() override {
        BattleRoom::SetUp();
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        folder = std::string(temp) + "tobrakin-chat-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder.c_str(), nullptr);
        ASSERT_TRUE(CopyFileA((run_dir() + "\\spring.exe").c_str(),
                              (folder + "\\spring.exe").c_str(), FALSE));
        DeleteFileA((folder + "\\spring_record.txt").c_str());
        ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
        enter_default_battle(PLAYER | SYNCED);
        sent();
    }
    void TearDown() override {
        SetCurrentDirectoryA(run_dir().c_str());
        for (const char* file : {"spring.exe", "script.txt", "spring_record.txt"})
            DeleteFileA((folder + "\\" + file).c_str());
        RemoveDirectoryA(folder.c_str());
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Waits for the stand-in engine's record of `starts` starts.
    std::string engine_record(int starts) {
        for (;;) {
            std::string record = read(folder + "\\spring_record.txt");
            size_t ends = 0;
            for (size_t at = record.find("\nend\n"); at != std::string::npos;
                 at = record.find("\nend\n", at + 1))
                ends++;
            // Once it has ended, as the core saw: the next start is not refused.
            bool running = true;
            if (static_cast<int>(ends) >= starts) {
                LobbyLockGuard hold;
                running = game_running();
            }
            if (!running) return record;
            Sleep(20);
            pump();
        }
    }
    std::string folder;
};

TEST_F(ChatInput, TypedLinesAndCommands) {
    struct Case {
        const char* what;
        std::string typed;
        int caret; // where Enter is pressed; -1 at the end
        Lines sends;
        std::string left; // the input afterwards
        bool launches;
    } cases[] = {
        {"Enter at the end", "hello", -1, {"SAYBATTLE hello"}, "", false},
        {"Enter in the middle", "hello", 2, {}, "he\r\nllo", false},
        {"empty line", "", -1, {"SAYBATTLE "}, "", false},
        {"blanks are chat too", "  hi  there ", -1, {"SAYBATTLE   hi  there "}, "", false},
        {"slash start", "/start", -1, {}, "", true},
        {"backslash start", "\\start", -1, {}, "", true},
        {"private message", "/sayprivate bob hi there", -1, {"SAYPRIVATE bob hi there"}, "", false},
        {"private message, backslash", "\\sayprivate bob  x", -1, {"SAYPRIVATE bob  x"}, "", false},
        {"private message without text", "/sayprivate bob", -1, {}, "", false},
        {"private message with a blank and no text", "/sayprivate bob ", -1, {}, "", false},
        {"private message without anyone", "/sayprivate", -1, {}, "", false},
        {"unknown command", "/dance now", -1, {}, "", false},
        {"slash alone", "/", -1, {}, "", false},
        {"command word after blanks", "/  start", -1, {}, "", true},
        {"a slash later is chat", "a /start", -1, {"SAYBATTLE a /start"}, "", false},
        {"a long line is sent whole",
         std::string(3000, 'x'),
         -1,
         {"SAYBATTLE " + std::string(3000, 'x')},
         "",
         false},
        {"longest that is read whole",
         std::string(1021, 'y'),
         -1,
         {"SAYBATTLE " + std::string(1021, 'y')},
         "",
         false},
    };
    int launches = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileA("script.txt");
        SetWindowTextA(room_control(ROOM_CHAT_INPUT), "");
        type_text(room_control(ROOM_CHAT_INPUT), c.typed);
        EXPECT_EQ(sent(), Lines{}) << "nothing goes out while typing";
        if (c.caret >= 0) SendMessageA(room_control(ROOM_CHAT_INPUT), EM_SETSEL, c.caret, c.caret);
        press_key(room_control(ROOM_CHAT_INPUT), VK_RETURN);
        EXPECT_EQ(sent(), c.sends);
        EXPECT_EQ(window_text(room_control(ROOM_CHAT_INPUT)), c.left);
        std::string script = read(folder + "\\script.txt");
        if (c.launches) {
            // The engine reads the script before the next case replaces it.
            std::string record = engine_record(++launches);
            std::string last = record.substr(record.rfind("cmdline="));
            EXPECT_EQ(last.substr(0, last.find('\n')), "cmdline=spring.exe script.txt");
            EXPECT_NE(last.find("MyPlayerName=me;"), std::string::npos) << last;
            // Written in text mode: Windows line ends.
            EXPECT_EQ(script, "[GAME]\r\n{\r\n\tHostIP=10.0.0.1;\r\n\tHostPort=8452;\r\n"
                              "\tIsHost=0;\r\n\tMyPlayerName=me;\r\n}\r\n");
        } else {
            EXPECT_EQ(script, "") << "no launch";
        }
    }
    EXPECT_EQ(launches, 3);
}

// The founder's starts are launched at the catch-up after their burst, each
// as on its own line, for the battle I am in then: not for one I have left,
// nor for another I joined.
TEST_F(ChatInput, TheFoundersStartLaunchesForTheBattleIAmStillIn) {
    const std::string again = "The game is still running: it is not started again\n";
    struct Case {
        const char* what;
        Lines burst;
        bool launches;
        int refused; // starts refused while the engine runs
    } cases[] = {
        {"the founder starts twice: the engine once, and one refusal",
         {"CLIENTSTATUS alice 1", "CLIENTSTATUS alice 0", "CLIENTSTATUS alice 1"},
         true,
         1},
        {"another player enters the game",
         {"ADDUSER bob US 1", "JOINEDBATTLE 1 bob", "CLIENTSTATUS bob 1"},
         false,
         0},
        {"the founder starts and I leave", {"CLIENTSTATUS alice 1", "LEFTBATTLE 1 me"}, false, 0},
        {"the founder enters the game", {"CLIENTSTATUS alice 1"}, true, 0},
        {"the founder starts and I am in another battle by the end of the burst",
         {"CLIENTSTATUS alice 1", "LEFTBATTLE 1 me", "ADDUSER carol FR 1",
          battle_opened(2, "carol", 100, "Glacier Pass", "t", "Iron Tide"), "JOINBATTLE 2 200",
          "JOINEDBATTLE 2 me"},
         false,
         0},
        // Coming back to a game in progress watches it: a second start, which
        // finds the engine running, as on its own line.
        {"the founder starts and I leave and come back",
         {"CLIENTSTATUS alice 1", "LEFTBATTLE 1 me", "JOINBATTLE 1 200", "JOINEDBATTLE 1 me"},
         true,
         1},
    };
    int launches = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_client();
        ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
        DeleteFileA("script.txt");
        enter_default_battle(PLAYER | SYNCED);
        ::testing::internal::CaptureStdout();
        feed(c.burst);
        std::string said = ::testing::internal::GetCapturedStdout();
        int refused = 0;
        for (size_t at = said.find(again); at != std::string::npos; at = said.find(again, at + 1))
            refused++;
        EXPECT_EQ(refused, c.refused) << said;
        std::string script = read(folder + "\\script.txt");
        if (!c.launches) {
            EXPECT_EQ(script, "") << "no launch";
            continue;
        }
        EXPECT_NE(script.find("MyPlayerName=me;"), std::string::npos) << script;
        std::string record = engine_record(++launches);
        std::string last = record.substr(record.rfind("cmdline="));
        EXPECT_EQ(last.substr(0, last.find('\n')), "cmdline=spring.exe script.txt");
    }
}

TEST_F(ChatInput, ALineBreakLeftInTheInputSplitsTheLineSentLater) {
    type_text(room_control(ROOM_CHAT_INPUT), "hello");
    SendMessageA(room_control(ROOM_CHAT_INPUT), EM_SETSEL, 2, 2);
    press_key(room_control(ROOM_CHAT_INPUT), VK_RETURN);
    EXPECT_EQ(sent(), Lines{});
    int end = GetWindowTextLengthA(room_control(ROOM_CHAT_INPUT));
    SendMessageA(room_control(ROOM_CHAT_INPUT), EM_SETSEL, end, end);
    press_key(room_control(ROOM_CHAT_INPUT), VK_RETURN);
    // No text may put a second command on the wire: one chat line per line.
    EXPECT_EQ(sent(), (Lines{"SAYBATTLE he", "SAYBATTLE llo"}));
    EXPECT_EQ(window_text(room_control(ROOM_CHAT_INPUT)), "");
}

// Tab in the room's input completes the name of a player of my battle.
TEST_F(ChatInput, TabCompletesAPlayersName) {
    feed({"ADDUSER albert FI 1", "JOINEDBATTLE 1 albert", "ADDUSER alfred FI 1"});
    HWND input = room_control(ROOM_CHAT_INPUT);
    type_text(input, "gg al");
    press_key(input, VK_TAB);
    SendMessageA(input, WM_CHAR, '\t', 1);
    EXPECT_EQ(window_text(input), "gg albert ") << "alfred is in no battle of mine";
    press_key(input, VK_TAB);
    EXPECT_EQ(window_text(input), "gg alice ");
    press_key(input, VK_TAB);
    EXPECT_EQ(window_text(input), "gg albert ");
    SetWindowTextA(input, "");
}

TEST_F(BattleRoom, ReceivedChatIsAppendedKeepingTheSelection) {
    feed({"SAIDPRIVATE bob"}); // also while the room is hidden
    EXPECT_FALSE(IsWindowVisible(room_control(ROOM_WINDOW)));
    std::string before = window_text(room_control(ROOM_CHAT_LOG));
    ASSERT_GE(before.size(), 7u);
    EXPECT_EQ(before.substr(before.size() - 7), "bob: \r\n");
    SendMessageA(room_control(ROOM_CHAT_LOG), EM_SETSEL, 1, 4);
    feed({"SAIDBATTLE alice hello there", "SAIDBATTLEEX carol waves"});
    EXPECT_EQ(window_text(room_control(ROOM_CHAT_LOG)),
              before + "alice: hello there\r\ncarol: waves\r\n");
    DWORD start = 0, end = 0;
    SendMessageA(room_control(ROOM_CHAT_LOG), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(end, 4u);
}

// The log keeps its last 256 KiB in the control itself: the oldest lines go,
// whole, and the newest stays at its end, also while the room is hidden.
TEST_F(BattleRoom, TheChatLogKeepsItsLast256KiB) {
    const size_t limit = 256 * 1024;
    Lines lines;
    for (int i = 0; i < 400; i++)
        lines.push_back("SAIDBATTLE alice " + std::to_string(1000 + i) + " " +
                        std::string(900, 'w'));
    for (size_t at = 0; at < lines.size(); at += 50)
        feed(Lines(lines.begin() + at, lines.begin() + std::min(lines.size(), at + 50)));
    std::string log = window_text(room_control(ROOM_CHAT_LOG));
    EXPECT_LE(log.size(), limit);
    EXPECT_GT(log.size(), limit / 2) << "trimmed to a part of the limit, not emptied";
    EXPECT_EQ(log.rfind("alice: 1000 ", 0), std::string::npos) << "the oldest line is gone";
    EXPECT_EQ(log.rfind("alice: ", 0), 0u) << "what stays starts with a whole line";
    const std::string last = "alice: 1399 " + std::string(900, 'w') + "\r\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last);
}

TEST_F(BattleRoom, StatusControlsSendMyStatusWithOneFieldReplaced) {
    // Bits outside the fields stay as stored, bit 31 included.
    const uint32_t other_bits = 1u | (1u << 12) | (1u << 20) | (1u << 30) | (1u << 31);
    const uint32_t stored = other_bits | PLAYER | SYNCED | ally(1) | team(3) | side(0);
    const uint32_t fields = READY | PLAYER | ally(15) | team(15) | side(15);
    struct Case {
        const char* what;
        std::function<void()> act;
        HWND combo;
        const char* chosen; // the combo's item afterwards
        uint32_t changed;   // the fields as sent
    } cases[] = {
        {"ticking Ready sets bit 1",
         [] { SendMessageA(room_control(ROOM_READY_CHECK), BM_CLICK, 0, 0); }, nullptr, nullptr,
         READY | PLAYER | ally(1) | team(3)},
        {"ticking Spectate clears bit 10",
         [] { SendMessageA(room_control(ROOM_SPECTATE_CHECK), BM_CLICK, 0, 0); }, nullptr, nullptr,
         ally(1) | team(3)},
        {"the third ally-team item (\"Team 3\") is ally team 2",
         [] { press_key(room_control(ROOM_ALLY_TEAM_COMBO), VK_DOWN); },
         room_control(ROOM_ALLY_TEAM_COMBO), "Team 3", PLAYER | ally(2) | team(3)},
        {"the first team-number item (\"ID 1\") is team 0",
         [] { press_key(room_control(ROOM_TEAM_NUMBER_COMBO), VK_HOME); },
         room_control(ROOM_TEAM_NUMBER_COMBO), "ID 1", PLAYER | ally(1) | team(0)},
        {"the second side item is side 1",
         [] { press_key(room_control(ROOM_SIDE_COMBO), VK_DOWN); }, room_control(ROOM_SIDE_COMBO),
         "Legion", PLAYER | ally(1) | team(3) | side(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_client();
        enter_default_battle(stored);
        sent();
        ASSERT_EQ(combo_selection(room_control(ROOM_ALLY_TEAM_COMBO)), 1);
        ASSERT_EQ(combo_selection(room_control(ROOM_TEAM_NUMBER_COMBO)), 3);
        ASSERT_EQ(combo_selection(room_control(ROOM_SIDE_COMBO)), 0);
        c.act();
        pump();
        if (c.combo) {
            int chosen = combo_selection(c.combo);
            ASSERT_GE(chosen, 0);
            EXPECT_EQ(combo_items(c.combo)[chosen], c.chosen);
        }
        EXPECT_EQ(sent(), Lines{status_line((stored & ~fields) | c.changed)});
        LobbyLockGuard hold;
        ASSERT_NE(find_player_status("me"), nullptr);
        EXPECT_EQ(*find_player_status("me"), stored)
            << "the server's answer changes it, not the room";
    }
}

// A control sends its own field only: a side list without a selection (the
// mod has no sides) leaves my side as the server has it.
TEST_F(BattleRoom, StatusCarriesTheSyncStateAndKeepsTheFieldsNotChanged) {
    // My battle's mod differs from the installed one; and the mod has no sides,
    // so the side list has no selection.
    feed(enter_battle_lines(2, "alice", "Glacier Pass", 100, "No Sides", 999,
                            PLAYER | SYNCED | side(2)));
    sent();
    ASSERT_EQ(combo_selection(room_control(ROOM_SIDE_COMBO)), -1);
    SendMessageA(room_control(ROOM_READY_CHECK), BM_CLICK, 0, 0);
    EXPECT_EQ(sent(), Lines{status_line(READY | PLAYER | UNSYNCED | side(2))});
}

// The host moves me: my controls follow, the log says what changed, and my
// next change keeps it, colour too.
TEST_F(BattleRoom, AForcedChangeIsShownToldAndKept) {
    enter_default_battle(PLAYER | SYNCED);
    SendMessageA(room_control(ROOM_READY_CHECK), BM_CLICK, 0, 0);
    Lines mine = sent();
    ASSERT_EQ(mine.size(), 1u);
    feed({"CLIENTBATTLESTATUS me " + mine[0].substr(strlen("MYBATTLESTATUS "))}); // my echo
    uint32_t forced = READY | PLAYER | SYNCED | ally(3) | team(6);
    feed({"CLIENTBATTLESTATUS me " + std::to_string(forced) + " 255"});
    EXPECT_EQ(combo_selection(room_control(ROOM_ALLY_TEAM_COMBO)), 3);
    EXPECT_EQ(combo_selection(room_control(ROOM_TEAM_NUMBER_COMBO)), 6);
    EXPECT_NE(window_text(room_control(ROOM_CHAT_LOG))
                  .find("Your battle status was changed for you: ID 7, Team 4, colour #FF0000."),
              std::string::npos)
        << window_text(room_control(ROOM_CHAT_LOG));
    SendMessageA(room_control(ROOM_READY_CHECK), BM_CLICK, 0, 0);
    EXPECT_EQ(sent(), Lines{"MYBATTLESTATUS " +
                            std::to_string(PLAYER | SYNCED | ally(3) | team(6)) + " 255"});
}

TEST_F(BattleRoom, StatusControlsSendNothingWithoutMyEntry) {
    // The server confirmed the join, but my own entry has not come yet.
    feed({"ADDUSER alice SE 1", "ADDUSER me DE 1",
          battle_opened(1, "alice", 100, "Glacier Pass", "t", "Iron Tide"), "JOINBATTLE 1 200"});
    ASSERT_TRUE(IsWindowVisible(room_control(ROOM_WINDOW)));
    sent();
    SendMessageA(room_control(ROOM_READY_CHECK), BM_CLICK, 0, 0);
    press_key(room_control(ROOM_ALLY_TEAM_COMBO), VK_DOWN);
    EXPECT_EQ(sent(), Lines{});

    // My battle closed under me: the room closes as on my own leave, and its
    // controls, though still there, have no entry of mine to send.
    reset_client();
    enter_default_battle(PLAYER | SYNCED);
    feed({"BATTLECLOSED 1"});
    EXPECT_FALSE(IsWindowVisible(room_control(ROOM_WINDOW)));
    EXPECT_EQ(item_count(room_control(ROOM_PLAYER_LIST)), 0);
    sent();
    SendMessageA(room_control(ROOM_SPECTATE_CHECK), BM_CLICK, 0, 0);
    press_key(room_control(ROOM_TEAM_NUMBER_COMBO), VK_DOWN);
    EXPECT_EQ(sent(), Lines{});
}

TEST_F(BattleRoom, ScriptTagsShowTheLastPartOfEachTag) {
    struct Case {
        const char* what;
        std::string tags;
        std::string page;
    } cases[] = {
        {"three tags", "a/b\tc\td/e", "b\t\r\nc\t\r\ne\r\n"},
        {"the last slash counts", "game/modoptions/maxunits=500\tgame/startpos=2",
         "maxunits=500\t\r\nstartpos=2\r\n"},
        {"a final TAB adds no line", "x/y\t", "y\t\r\n"},
        {"one tag without slash", "plain", "plain\r\n"},
        {"nothing after the slash", "a/", "\r\n"},
        {"blanks belong to the tag", "game/map name=Red Mesa", "map name=Red Mesa\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        feed({"SETSCRIPTTAGS " + c.tags});
        EXPECT_EQ(window_text(room_control(ROOM_INFO_PAGE)), c.page);
    }
    // A second line replaces the first; a line without tags changes nothing.
    feed({"SETSCRIPTTAGS a/b\tc\td/e", "SETSCRIPTTAGS only/this"});
    EXPECT_EQ(window_text(room_control(ROOM_INFO_PAGE)), "this\r\n");
    feed({"SETSCRIPTTAGS"});
    EXPECT_EQ(window_text(room_control(ROOM_INFO_PAGE)), "this\r\n");

    // At most 1,000 lines, and a line that says how many more there were.
    std::string tags, page;
    for (int i = 0; i < 1500; i++) {
        tags += (i ? "\t" : "") + std::string("game/t") + std::to_string(i) + "=1";
        if (i < 1000) page += "t" + std::to_string(i) + "=1\t\r\n";
    }
    feed({"SETSCRIPTTAGS " + tags});
    EXPECT_EQ(window_text(room_control(ROOM_INFO_PAGE)), page + "[...] 500 more\r\n");
}

// Today's server's tags add up; the page shows those kept as they are at the
// catch-up, whatever number of lines changed them, each tag cut however long.
TEST_F(BattleRoom, TheTagsOfTodaysServerShowAsKeptAtTheCatchUp) {
    const std::string megabyte(1'000'000, 'v');
    feed({"TASSERVER 0.38-33 * 8201 0", "SETSCRIPTTAGS a/x=1\tb/y=2", "SETSCRIPTTAGS a/x=5",
          "REMOVESCRIPTTAGS b/y", "SETSCRIPTTAGS game/long=" + megabyte});
    EXPECT_EQ(window_text(room_control(ROOM_INFO_PAGE)),
              "x=5\t\r\nlong=" + megabyte.substr(0, 995) + " [...]\r\n");
    feed({"REMOVESCRIPTTAGS a/x game/long"});
    EXPECT_EQ(window_text(room_control(ROOM_INFO_PAGE)), "");
    // The older protocol again, for the tests after this one.
    feed({"TASserver 0.38 * 8201 0"});
}

TEST_F(BattleRoom, OpensOnTheServersConfirmationAndClosesWhenILeave) {
    feed({"ADDUSER alice SE 1", "ADDUSER me DE 1", "ADDUSER bob US 1",
          battle_opened(1, "alice", 100, "Glacier Pass", "t", "Star Dust"),
          battle_opened(2, "bob", 100, "Glacier Pass", "t", "Iron Tide"), "JOINBATTLE 77 400"});
    EXPECT_FALSE(IsWindowVisible(room_control(ROOM_WINDOW))) << "no such battle";
    feed({"JOINBATTLE 1"});
    EXPECT_FALSE(IsWindowVisible(room_control(ROOM_WINDOW))) << "no mod hash";

    feed({"JOINBATTLE 1 400"});
    EXPECT_TRUE(IsWindowVisible(room_control(ROOM_WINDOW)));
    EXPECT_EQ(combo_items(room_control(ROOM_SIDE_COMBO)),
              (std::vector<std::string>{"Solar", "Lunar", "Void"}));
    EXPECT_EQ(combo_selection(room_control(ROOM_SIDE_COMBO)), -1) << "until my row is refreshed";
    feed({"JOINEDBATTLE 1 me", "CLIENTBATTLESTATUS alice 0 0"});
    EXPECT_EQ(item_count(room_control(ROOM_PLAYER_LIST)), 2);
    choose_tab(1);
    feed({"SETSCRIPTTAGS game/x=1", "SAIDBATTLE alice hi"});
    std::string chat = window_text(room_control(ROOM_CHAT_LOG));

    // The close box only asks to leave.
    SendMessageA(room_control(ROOM_WINDOW), WM_SYSCOMMAND, SC_CLOSE, 0);
    pump();
    EXPECT_EQ(sent(), Lines{"LEAVEBATTLE"});
    EXPECT_TRUE(IsWindowVisible(room_control(ROOM_WINDOW)));
    EXPECT_EQ(item_count(room_control(ROOM_PLAYER_LIST)), 2);

    feed({"LEFTBATTLE 1 alice"});
    EXPECT_TRUE(IsWindowVisible(room_control(ROOM_WINDOW))) << "someone else left";
    EXPECT_EQ(item_count(room_control(ROOM_PLAYER_LIST)), 1);
    feed({"LEFTBATTLE 1 me"});
    EXPECT_FALSE(IsWindowVisible(room_control(ROOM_WINDOW)));
    EXPECT_EQ(item_count(room_control(ROOM_PLAYER_LIST)), 0);

    // The next room: new sides; chat, battle info and the chosen tab are kept.
    feed({"JOINBATTLE 2 200"});
    EXPECT_TRUE(IsWindowVisible(room_control(ROOM_WINDOW)));
    EXPECT_EQ(combo_items(room_control(ROOM_SIDE_COMBO)),
              (std::vector<std::string>{"Vanguard", "Legion"}));
    EXPECT_EQ(window_text(room_control(ROOM_CHAT_LOG)), chat);
    EXPECT_EQ(window_text(room_control(ROOM_INFO_PAGE)), "x=1\r\n");
    EXPECT_EQ(room_page(), ROOM_INFO_PAGE);
    EXPECT_TRUE(IsWindowVisible(room_control(ROOM_INFO_PAGE)));

    // Leaving by going away from the server closes it as well.
    feed({"JOINEDBATTLE 2 me", "REMOVEUSER me"});
    EXPECT_FALSE(IsWindowVisible(room_control(ROOM_WINDOW)));
    EXPECT_EQ(item_count(room_control(ROOM_PLAYER_LIST)), 0);
}

// What one burst of lines leaves, whatever came within it: the catch-up after
// it must show what the lines one by one would have left.
TEST_F(BattleRoom, OneBurstEndsInTheRoomItsLinesLeave) {
    using Names = std::vector<std::string>;
    const Names none;
    const Names glacier_sides{"Vanguard", "Legion"}, stardust_sides{"Solar", "Lunar", "Void"};
    const std::string my_status = "CLIENTBATTLESTATUS me " +
                                  std::to_string(PLAYER | SYNCED | ally(5) | team(3) | side(2)) +
                                  " 0";
    struct Case {
        const char* what;
        bool in_battle_1; // before the burst: in battle 1 with alice and bob, or in none
        Lines burst;
        bool shown;
        Names players;       // sorted
        Names sides;         // when shown
        int side, ally_team; // my controls' selections when shown; -2: not checked
    } cases[] = {
        {"leaving one battle and joining another shows the other's players only",
         true,
         {"LEFTBATTLE 1 me", "JOINBATTLE 2 400", "JOINEDBATTLE 2 me"},
         true,
         {"carol", "dave", "me"},
         stardust_sides,
         -2,
         -2},
        {"my battle closed under me, then another joined",
         true,
         {"BATTLECLOSED 1", "JOINBATTLE 2 400", "JOINEDBATTLE 2 me"},
         true,
         {"carol", "dave", "me"},
         stardust_sides,
         -2,
         -2},
        {"left and joined again the same battle",
         true,
         {"LEFTBATTLE 1 me", "JOINBATTLE 1 200", "JOINEDBATTLE 1 me"},
         true,
         {"alice", "bob", "me"},
         glacier_sides,
         -2,
         -2},
        {"a join confirmed and left again ends hidden",
         false,
         {"JOINBATTLE 2 400", "JOINEDBATTLE 2 me", "LEFTBATTLE 2 me"},
         false,
         none,
         none,
         -2,
         -2},
        {"another battle joined and left again ends hidden and empty",
         true,
         {"LEFTBATTLE 1 me", "JOINBATTLE 2 400", "JOINEDBATTLE 2 me", "LEFTBATTLE 2 me"},
         false,
         none,
         none,
         -2,
         -2},
        {"my status right after the join sets my controls from the new sides",
         true,
         {"LEFTBATTLE 1 me", "JOINBATTLE 2 400", "JOINEDBATTLE 2 me", my_status},
         true,
         {"carol", "dave", "me"},
         stardust_sides,
         2,
         5},
        {"a join confirmed for a battle that closed within the burst shows no room",
         true,
         {"LEFTBATTLE 1 me", "JOINBATTLE 2 400", "BATTLECLOSED 2"},
         false,
         none,
         none,
         -2,
         -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_client();
        Lines before = {"ADDUSER alice SE 1",
                        "ADDUSER bob US 1",
                        "ADDUSER carol FR 1",
                        "ADDUSER dave FI 1",
                        "ADDUSER me DE 1",
                        battle_opened(1, "alice", 100, "Glacier Pass", "t", "Iron Tide"),
                        battle_opened(2, "carol", 700, "Twin Rivers", "t", "Star Dust"),
                        "JOINEDBATTLE 1 bob",
                        "JOINEDBATTLE 2 dave"};
        if (c.in_battle_1)
            for (const char* line : {"JOINBATTLE 1 200", "JOINEDBATTLE 1 me",
                                     "CLIENTBATTLESTATUS bob 1024 0", "CLIENTBATTLESTATUS me 0 0"})
                before.push_back(line);
        feed(before);
        ASSERT_EQ(IsWindowVisible(room_control(ROOM_WINDOW)) != 0, c.in_battle_1);
        feed(c.burst);
        EXPECT_EQ(IsWindowVisible(room_control(ROOM_WINDOW)) != 0, c.shown);
        Names shown;
        for (int row = 0; row < item_count(room_control(ROOM_PLAYER_LIST)); row++)
            shown.push_back(item_text(room_control(ROOM_PLAYER_LIST), row, 0));
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, c.players);
        if (!c.shown) continue;
        EXPECT_EQ(combo_items(room_control(ROOM_SIDE_COMBO)), c.sides);
        if (c.side != -2) {
            EXPECT_EQ(combo_selection(room_control(ROOM_SIDE_COMBO)), c.side);
        }
        if (c.ally_team != -2) {
            EXPECT_EQ(combo_selection(room_control(ROOM_ALLY_TEAM_COMBO)), c.ally_team);
        }
    }
}

} // namespace
