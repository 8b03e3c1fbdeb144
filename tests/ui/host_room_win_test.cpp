// The founder's controls in the real battle room under Wine: the Host tab,
// start boxes dragged on the map page, the player list's menu and the Add
// bot dialog, each found through its control's rectangle; the lines the
// client sends are checked. The stand-in content library of the run folder
// lists the maps, AIs and options (tools/content/index.txt).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "content/content.h"
#include "game/launch.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "tests/support/status_bits.h"
#include "tests/support/ui_driver.h"
#include "ui/battle_room.h"
#include "ui/bot_dialog.h"
#include "ui/minimap_picture.h"

namespace {

// As tools/content/index.txt has them.
const uint32_t GLACIER = 305419896;
const std::string RED_MESA_HASH = "-1698898192"; // 2596069104 as the signed number sent

// Work done by a timer inside a modal loop (a menu's, a dialog's): each step
// runs on a tick until it says it is done, then the next.
std::vector<std::function<bool()>> steps;
void CALLBACK run_step(HWND, UINT, UINT_PTR, DWORD) {
    if (!steps.empty() && steps.front()()) steps.erase(steps.begin());
}

// Runs `act` with the steps served by a timer; then serves the windows until
// every step ran, at most a few seconds.
bool with_steps(std::vector<std::function<bool()>> script, const std::function<void()>& act) {
    steps = std::move(script);
    UINT_PTR timer = SetTimer(nullptr, 0, 20, run_step);
    act();
    DWORD start = GetTickCount();
    while (!steps.empty() && GetTickCount() - start < 10000) {
        pump();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    KillTimer(nullptr, timer);
    pump();
    bool all = steps.empty();
    steps.clear();
    return all;
}

std::string class_of(HWND w) {
    char name[64] = "";
    GetClassNameA(w, name, sizeof name);
    return name;
}

struct Search {
    const char* class_name;
    const char* title;
    HWND found;
};

BOOL CALLBACK find_window(HWND w, LPARAM arg) {
    auto* s = reinterpret_cast<Search*>(arg);
    if (class_of(w) != s->class_name || !IsWindowVisible(w)) return TRUE;
    if (s->title && window_text(w) != s->title) return TRUE;
    s->found = w;
    return FALSE;
}

// The visible top-level window of this thread of the class (and title), or null.
HWND thread_window(const char* class_name, const char* title = nullptr) {
    Search search{class_name, title, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), find_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

POINT centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

POINT centre_of(HWND control) {
    RECT r;
    GetClientRect(control, &r);
    return centre(r);
}

// A click as the mouse gives it, posted, for a window inside another's modal loop.
void post_click(HWND window) {
    LPARAM at = MAKELPARAM(centre_of(window).x, centre_of(window).y);
    PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(window, WM_LBUTTONUP, 0, at);
}

// A right-click on the player list's row of that name.
void right_click_row(const std::string& name) {
    HWND list = room_control(ROOM_PLAYER_LIST);
    int row = row_of_text(list, name);
    ASSERT_GE(row, 0) << name;
    RECT r{};
    r.left = LVIR_LABEL;
    SendMessageA(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    LPARAM at = MAKELPARAM(centre(r).x, centre(r).y);
    PostMessageA(list, WM_RBUTTONDOWN, MK_RBUTTON, at);
    PostMessageA(list, WM_RBUTTONUP, 0, at);
}

// A step that waits for the context menu, then types the keys into its loop:
// a character picks an item by its underlined letter, a key moves or chooses.
struct Key {
    bool character;
    WPARAM code;
};
std::function<bool()> in_menu(std::vector<Key> keys) {
    return [keys] {
        HWND menu = thread_window("#32768");
        if (!menu) return false;
        for (const Key& k : keys) PostMessageA(menu, k.character ? WM_CHAR : WM_KEYDOWN, k.code, 0);
        return true;
    };
}

// The items of the context menu as it shows, read by a step.
std::vector<std::string> menu_items_seen;
std::function<bool()> read_menu() {
    return [] {
        HWND menu = thread_window("#32768");
        if (!menu) return false;
        HMENU handle = reinterpret_cast<HMENU>(SendMessageA(menu, MN_GETHMENU, 0, 0));
        menu_items_seen.clear();
        for (int i = 0; i < GetMenuItemCount(handle); i++) {
            char text[64] = "";
            GetMenuStringA(handle, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
            menu_items_seen.push_back(text);
        }
        PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
        return true;
    };
}

int tab_count() {
    return static_cast<int>(SendMessageA(room_control(ROOM_TABS), TCM_GETITEMCOUNT, 0, 0));
}

class HostRoom : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    // A clean lobby and room, with the stand-in library in the content's place.
    static void reset() {
        reset_client();
        ASSERT_TRUE(content_load((run_dir() + "\\unitsync.dll").c_str()));
        LobbyLockGuard hold;
        content_init();
        content_forget_side_names();
    }
    void TearDown() override { reset_client(); }

    // Battle 3 on Glacier Pass with Iron Tide, founded by `founder`; alice,
    // or me, joins it; and a bot of alice's.
    static void enter(const std::string& founder) {
        Lines lines = enter_battle_lines(3, founder, "Glacier Pass", GLACIER, "Iron Tide 1.2",
                                         2882400001u, PLAYER | team(0));
        if (founder == "me") {
            lines = {"ADDUSER me DE 3000", "ADDUSER alice SE 2400",
                     battle_opened(3, "me", GLACIER, "Glacier Pass", "my game", "Iron Tide 1.2"),
                     "JOINBATTLE 3 -1412567295",
                     "CLIENTBATTLESTATUS me " + std::to_string(PLAYER | team(0)) + " 0"};
        }
        lines.push_back("JOINEDBATTLE 3 alice");
        lines.push_back("CLIENTBATTLESTATUS alice " + std::to_string(PLAYER | team(1) | ally(1)) +
                        " 255");
        lines.push_back("ADDBOT 3 HerBot alice " + std::to_string(PLAYER | team(2)) +
                        " 255 NullAI|0.1");
        feed(lines);
        sent();
    }
};

TEST_F(HostRoom, TheHostTabIsTheFoundersAlone) {
    enter("alice");
    EXPECT_FALSE(room_hosting());
    EXPECT_EQ(tab_count(), 3);

    reset();
    enter("me");
    ASSERT_TRUE(room_hosting());
    ASSERT_EQ(tab_count(), 4);
    choose_tab(3);
    EXPECT_EQ(room_page(), ROOM_HOST_PAGE);
    EXPECT_TRUE(IsWindowVisible(room_control(ROOM_OPTIONS_LIST)));
    HWND maps = room_control(ROOM_MAP_COMBO);
    EXPECT_EQ(combo_items(maps),
              (std::vector<std::string>{"Ash Basin", "Glacier Pass", "Red Mesa", "Twin Rivers"}));
    EXPECT_EQ(combo_items(maps)[combo_selection(maps)], "Glacier Pass");
    EXPECT_EQ(combo_items(room_control(ROOM_START_COMBO)),
              (std::vector<std::string>{"Fixed", "Chosen in game", "Chosen before the game"}));
    HWND options = room_control(ROOM_OPTIONS_LIST);
    ASSERT_EQ(item_count(options), 4);
    EXPECT_EQ(item_text(options, 0, 1), "Game: Fog of war");
    EXPECT_EQ(item_text(options, 0, 0), "1");
    EXPECT_EQ(item_text(options, 2, 1), "Game: Victory");
    EXPECT_EQ(item_text(options, 2, 0), "kill");
    EXPECT_EQ(item_text(options, 3, 1), "Map: Tide height");

    // Once I leave, the tab goes with the battle; the room the next time opens without it.
    feed({"LEAVEBATTLE 3", "BATTLECLOSED 3"});
    EXPECT_FALSE(room_hosting());
    EXPECT_EQ(tab_count(), 3);
    EXPECT_EQ(room_page(), ROOM_PLAYER_LIST);
    EXPECT_FALSE(IsWindowVisible(room_control(ROOM_HOST_PAGE)));
}

TEST_F(HostRoom, TheHostPagesControlsSendTheirLines) {
    enter("me");
    choose_tab(3);
    click(room_control(ROOM_LOCK_CHECK), centre_of(room_control(ROOM_LOCK_CHECK)));
    EXPECT_EQ(sent(), Lines{"UPDATEBATTLEINFO 0 1 305419896 Glacier Pass"});
    // The map goes out with the lock as the server last told it; the page
    // shows what the server tells, whoever changed it.
    feed({"UPDATEBATTLEINFO 3 0 0 305419896 Glacier Pass"});
    EXPECT_FALSE(is_checked(room_control(ROOM_LOCK_CHECK)));
    feed({"UPDATEBATTLEINFO 3 0 1 305419896 Twin Rivers"});
    EXPECT_TRUE(is_checked(room_control(ROOM_LOCK_CHECK)));
    HWND maps = room_control(ROOM_MAP_COMBO);
    EXPECT_EQ(combo_items(maps)[combo_selection(maps)], "Twin Rivers");
    feed({"UPDATEBATTLEINFO 3 0 1 305419896 Glacier Pass"});
    press_key(room_control(ROOM_MAP_COMBO), VK_DOWN);
    EXPECT_EQ(sent(), Lines{"UPDATEBATTLEINFO 0 1 " + RED_MESA_HASH + " Red Mesa"});
    // The type the tags say shows; none while none does. From the first
    // item, as the server's tag sets it: down, down, up, up.
    HWND starts = room_control(ROOM_START_COMBO);
    EXPECT_EQ(combo_selection(starts), -1);
    feed({"SETSCRIPTTAGS game/startpostype=3"});
    EXPECT_EQ(combo_items(starts)[combo_selection(starts)], "Chosen before the game");
    feed({"SETSCRIPTTAGS game/startpostype=0"});
    EXPECT_EQ(combo_items(starts)[combo_selection(starts)], "Fixed");
    for (UINT key : {VK_DOWN, VK_DOWN, VK_UP, VK_UP}) press_key(starts, key);
    EXPECT_EQ(sent(),
              (Lines{"SETSCRIPTTAGS game/startpostype=2", "SETSCRIPTTAGS game/startpostype=3",
                     "SETSCRIPTTAGS game/startpostype=2", "SETSCRIPTTAGS game/startpostype=0"}));

    // Options: a switch turns over, a list takes its next item, a number is typed.
    HWND options = room_control(ROOM_OPTIONS_LIST);
    auto row_centre = [&](int row) {
        RECT r{};
        r.left = LVIR_LABEL;
        SendMessageA(options, LVM_GETITEMRECT, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&r));
        return centre(r);
    };
    double_click(options, row_centre(0));
    double_click(options, row_centre(2));
    EXPECT_EQ(sent(), (Lines{"SETSCRIPTTAGS game/modoptions/fogofwar=0",
                             "SETSCRIPTTAGS game/modoptions/mode=com"}));
    EXPECT_EQ(item_text(options, 0, 0), "0");
    EXPECT_EQ(item_text(options, 2, 0), "com");

    struct Typed {
        int row;
        const char* text;
        const char* line; // nullptr: refused, and the page says why
        const char* shown;
    } typed[] = {
        {1, "2.5", "SETSCRIPTTAGS game/modoptions/speed=2.5", "2.5"},
        {1, "9", nullptr, "2.5"},
        {3, "55", "SETSCRIPTTAGS game/mapoptions/tide=55", "55"},
        {3, "5;x=1", nullptr, "55"},
    };
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.text);
        double_click(options, row_centre(t.row));
        HWND edit = reinterpret_cast<HWND>(SendMessageA(options, LVM_GETEDITCONTROL, 0, 0));
        ASSERT_NE(edit, nullptr);
        SetWindowTextA(edit, t.text);
        press_key(edit, VK_RETURN);
        EXPECT_EQ(sent(), t.line ? Lines{t.line} : Lines{});
        EXPECT_EQ(item_text(options, t.row, 0), t.shown);
        EXPECT_EQ(window_text(room_control(ROOM_HOST_STATUS)).empty(), t.line != nullptr);
    }

    // Another map has its own options; the game's keep what was set.
    feed({"UPDATEBATTLEINFO 3 0 1 -1698898192 Red Mesa"});
    ASSERT_EQ(item_count(options), 3);
    EXPECT_EQ(item_text(options, 0, 0), "0");
    EXPECT_EQ(item_text(options, 1, 0), "2.5");
    feed({"UPDATEBATTLEINFO 3 0 1 305419896 Glacier Pass"});
    ASSERT_EQ(item_count(options), 4);
    EXPECT_EQ(item_text(options, 3, 1), "Map: Tide height");
    EXPECT_EQ(item_text(options, 3, 0), "20");
    EXPECT_EQ(sent(), Lines{});
}

// A tick for each unit disabled, by the keyboard's space on the row.
TEST_F(HostRoom, UnitsAreDisabledByTheirTicks) {
    enter("me");
    choose_tab(3);
    HWND units = room_control(ROOM_UNITS_LIST);
    ASSERT_EQ(item_count(units), 3);
    EXPECT_EQ(item_text(units, 0, 0), "Heavy tank (tank)");
    EXPECT_EQ(item_text(units, 2, 0), "Nuclear silo (nuke)");
    EXPECT_EQ(sent(), Lines{}) << "filling the list sends nothing";
    auto tick = [&](int row) {
        LVITEMA state{};
        state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
        state.state = LVIS_FOCUSED | LVIS_SELECTED;
        SendMessageA(units, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&state));
        press_key(units, VK_SPACE);
    };
    tick(0);
    EXPECT_EQ(sent(), Lines{"DISABLEUNITS tank"});
    tick(2);
    EXPECT_EQ(sent(), Lines{"DISABLEUNITS nuke"});
    tick(0);
    EXPECT_EQ(sent(), (Lines{"ENABLEALLUNITS", "DISABLEUNITS nuke"}));
}

// Drags and right-clicks on the map page, in the picture's pixels: 1/200 of
// the map is MINIMAP_SIZE / 200 of them.
TEST_F(HostRoom, StartBoxesAreDraggedAndRightClickedOnTheMap) {
    auto at = [](int units) { return units * MINIMAP_SIZE / 200; };
    auto drag = [&](int x0, int y0, int x1, int y1) {
        HWND minimap = room_control(ROOM_MINIMAP);
        PostMessageA(minimap, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at(x0), at(y0)));
        PostMessageA(minimap, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(at(x1) / 2, at(y1) / 2));
        PostMessageA(minimap, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(at(x1), at(y1)));
        PostMessageA(minimap, WM_LBUTTONUP, 0, MAKELPARAM(at(x1), at(y1)));
        pump();
    };
    auto right_click = [&](int x, int y) {
        HWND minimap = room_control(ROOM_MINIMAP);
        PostMessageA(minimap, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(at(x), at(y)));
        PostMessageA(minimap, WM_RBUTTONUP, 0, MAKELPARAM(at(x), at(y)));
        pump();
    };
    // Not as a joiner.
    enter("alice");
    choose_tab(2);
    drag(25, 25, 100, 125);
    right_click(50, 50);
    EXPECT_EQ(sent(), Lines{});

    reset();
    enter("me");
    choose_tab(2);
    ASSERT_TRUE(IsWindowVisible(room_control(ROOM_MINIMAP)));
    RECT client;
    GetClientRect(room_control(ROOM_MINIMAP), &client);
    ASSERT_GT(client.right, at(190));
    ASSERT_GT(client.bottom, at(190));
    // The mouse reaches the picture, rather than the tabs behind it.
    POINT middle = centre(client);
    ClientToScreen(room_control(ROOM_MINIMAP), &middle);
    EXPECT_EQ(
        SendMessageA(room_control(ROOM_MINIMAP), WM_NCHITTEST, 0, MAKELPARAM(middle.x, middle.y)),
        HTCLIENT);
    drag(100, 125, 25, 25); // from the bottom right
    EXPECT_EQ(sent(), Lines{"ADDSTARTRECT 0 25 25 100 125"});
    feed({"ADDSTARTRECT 0 25 25 100 125"});
    drag(150, 0, 190, 50);
    drag(150, 150, 150, 175); // no width
    EXPECT_EQ(sent(), Lines{"ADDSTARTRECT 1 150 0 190 50"});
    right_click(175, 175); // outside every box
    right_click(50, 50);
    EXPECT_EQ(sent(), Lines{"REMOVESTARTRECT 0"});
}

TEST_F(HostRoom, ThePlayerListsMenuKicksForcesAndRemovesBots) {
    enter("me");
    struct Case {
        const char* row;
        std::vector<Key> keys;
        std::string line;
    } cases[] = {
        {"alice", {{true, 'k'}}, "KICKFROMBATTLE alice"},
        {"alice", {{true, 's'}}, "FORCESPECTATORMODE alice"},
        // The submenu opens on its first item, "ID 1": three down is "ID 4".
        {"alice",
         {{true, 't'}, {false, VK_DOWN}, {false, VK_DOWN}, {false, VK_DOWN}, {false, VK_RETURN}},
         "FORCETEAMNO alice 3"},
        {"alice", {{true, 'a'}, {false, VK_DOWN}, {false, VK_RETURN}}, "FORCEALLYNO alice 1"},
        {"HerBot", {{true, 'r'}}, "REMOVEBOT HerBot"},
        {"HerBot",
         {{true, 't'}, {false, VK_DOWN}, {false, VK_RETURN}},
         "UPDATEBOT HerBot " + std::to_string(PLAYER | team(1)) + " 255"},
        {"HerBot",
         {{true, 's'}, {false, VK_DOWN}, {false, VK_RETURN}},
         "UPDATEBOT HerBot " + std::to_string(PLAYER | team(2) | side(1)) + " 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_TRUE(with_steps({in_menu(c.keys)}, [&] { right_click_row(c.row); }))
            << "the menu did not show";
        EXPECT_EQ(sent(), Lines{c.line});
    }
    EXPECT_TRUE(with_steps({read_menu()}, [] { right_click_row("alice"); }));
    // The user menu's items first, then the host's, a separator between.
    EXPECT_EQ(menu_items_seen,
              (std::vector<std::string>{"Message", "Ignore", "", "&Kick", "Force &spectator",
                                        "Force &team", "Force &ally team", "Force &colour..."}));
    EXPECT_EQ(sent(), Lines{});
}

// Force colour asks the colour dialog, which starts from the player's colour.
TEST_F(HostRoom, ForceColourSendsTheColourChosenInTheColourDialog) {
    enter("me");
    std::string red_at_start;
    bool ok = with_steps({in_menu({{true, 'c'}}),
                          [&] {
                              // The dialog's red, green and blue boxes, as the system's template
                              // numbers them.
                              HWND d = thread_window("#32770", "Color");
                              if (!d) return false;
                              red_at_start = window_text(GetDlgItem(d, 706));
                              SetDlgItemTextA(d, 706, "16");
                              SetDlgItemTextA(d, 707, "32");
                              SetDlgItemTextA(d, 708, "64");
                              post_click(GetDlgItem(d, IDOK));
                              return true;
                          },
                          [] { return thread_window("#32770", "Color") == nullptr; }},
                         [] { right_click_row("alice"); });
    ASSERT_TRUE(ok) << "the colour dialog did not go as it should";
    EXPECT_EQ(red_at_start, "255") << "alice's colour, 255: red";
    EXPECT_EQ(sent(), Lines{"FORCETEAMCOLOR alice " + std::to_string(16 | 32 << 8 | 64 << 16)});
}

// A joiner's menu holds only what he may do: what anyone may about another
// player, nothing for a bot of someone else's, everything for his own bot.
TEST_F(HostRoom, AJoinersMenuHoldsOnlyHisOwnBots) {
    enter("alice");
    feed({"ADDBOT 3 MyBot me " + std::to_string(PLAYER | team(3)) + " 255 NullAI|0.1"});
    EXPECT_TRUE(with_steps({read_menu()}, [] { right_click_row("MyBot"); }));
    EXPECT_EQ(menu_items_seen,
              (std::vector<std::string>{"&Remove bot", "&Team", "&Ally team", "&Side"}));
    EXPECT_TRUE(with_steps({read_menu()}, [] { right_click_row("alice"); }));
    EXPECT_EQ(menu_items_seen, (std::vector<std::string>{"Message", "Ignore"}));
    menu_items_seen.clear();
    right_click_row("HerBot");
    pump();
    EXPECT_EQ(thread_window("#32768"), nullptr);
    EXPECT_EQ(sent(), Lines{});
}

// The dialog's controls as a step finds them.
HWND bot_dialog_window() { return thread_window("#32770", "Add bot"); }

TEST_F(HostRoom, AddBotOffersTheLibrarysAIsAndSendsWhatTheCoreAccepts) {
    enter("me");
    choose_tab(3);
    std::vector<std::string> ais;
    std::string first_name, refusal;
    int team_offered = -1;
    bool ok =
        with_steps({
                       [&] {
                           HWND d = bot_dialog_window();
                           if (!d) return false;
                           ais = combo_items(GetDlgItem(d, ID_BOT_AI));
                           first_name = window_text(GetDlgItem(d, ID_BOT_NAME));
                           team_offered = combo_selection(GetDlgItem(d, ID_BOT_TEAM));
                           SetDlgItemTextA(d, ID_BOT_NAME, "two words");
                           post_click(GetDlgItem(d, IDOK));
                           return true;
                       },
                       [&] {
                           HWND d = bot_dialog_window();
                           refusal = window_text(GetDlgItem(d, ID_BOT_STATUS));
                           if (refusal.empty()) return false;
                           SetDlgItemTextA(d, ID_BOT_NAME, "Sparky");
                           SendDlgItemMessageA(d, ID_BOT_AI, CB_SETCURSEL, 1, 0);
                           SendDlgItemMessageA(d, ID_BOT_SIDE, CB_SETCURSEL, 1, 0);
                           post_click(GetDlgItem(d, IDOK));
                           return true;
                       },
                       [&] { return bot_dialog_window() == nullptr; },
                   },
                   [] {
                       PostMessageA(room_control(ROOM_ADD_BOT_BUTTON), WM_LBUTTONDOWN, MK_LBUTTON,
                                    MAKELPARAM(centre_of(room_control(ROOM_ADD_BOT_BUTTON)).x,
                                               centre_of(room_control(ROOM_ADD_BOT_BUTTON)).y));
                       PostMessageA(room_control(ROOM_ADD_BOT_BUTTON), WM_LBUTTONUP, 0,
                                    MAKELPARAM(centre_of(room_control(ROOM_ADD_BOT_BUTTON)).x,
                                               centre_of(room_control(ROOM_ADD_BOT_BUTTON)).y));
                   });
    ASSERT_TRUE(ok) << "the dialog did not go as it should";
    EXPECT_EQ(ais, (std::vector<std::string>{"NullAI 0.1", "Sparring 2.0"}));
    EXPECT_EQ(first_name, "Bot1");
    // Me on team 0, alice on 1, her bot on 2: the first free team is 3.
    EXPECT_EQ(team_offered, 3);
    EXPECT_EQ(refusal, "A bot's name is 1 to 20 letters, digits and \"_\"");
    // Team and ally team 3, side 1; the colour of the fourth team.
    EXPECT_EQ(sent(),
              Lines{"ADDBOT Sparky " + std::to_string(PLAYER | team(3) | ally(3) | side(1)) +
                    " 65535 Sparring|2.0"});
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// The Start button, in a folder of its own that holds the stand-in engine,
// which records each start in spring_record.txt and runs while spring_hold lies there.
class StartButton : public HostRoom {
  protected:
    void SetUp() override {
        HostRoom::SetUp();
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        folder = std::string(temp) + "tobrakin-start-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder.c_str(), nullptr);
        ASSERT_TRUE(CopyFileA((run_dir() + "\\spring.exe").c_str(),
                              (folder + "\\spring.exe").c_str(), FALSE));
        for (const char* file : {"script.txt", "spring_record.txt", "spring_hold"})
            DeleteFileA((folder + "\\" + file).c_str());
        ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
    }
    void TearDown() override {
        DeleteFileA((folder + "\\spring_hold").c_str());
        wait_for([] {
            LobbyLockGuard hold;
            return !game_running();
        });
        HostRoom::TearDown();
        SetCurrentDirectoryA(run_dir().c_str());
        for (const char* file : {"spring.exe", "script.txt", "spring_record.txt"})
            DeleteFileA((folder + "\\" + file).c_str());
        RemoveDirectoryA(folder.c_str());
    }
    // Serves the windows until `done`, at most ten seconds; whether it came.
    static bool wait_for(const std::function<bool()>& done) {
        DWORD start = GetTickCount();
        while (!done()) {
            if (GetTickCount() - start > 10000) return false;
            pump();
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        return true;
    }
    std::string record() const { return file_text(folder + "\\spring_record.txt"); }
    static void click_start() {
        click(room_control(ROOM_START_BUTTON), centre_of(room_control(ROOM_START_BUTTON)));
    }
    static std::string room_log() { return window_text(room_control(ROOM_CHAT_LOG)); }
    std::string folder;
};

// It does what /start does: the host's whole script to the engine, my
// in-game bit, and while the engine runs a second start is refused in the room.
TEST_F(StartButton, StartsTheEngineOnTheHostsScript) {
    enter("me");
    feed({"ADDSTARTRECT 1 25 25 100 125"});
    choose_tab(3);
    ASSERT_TRUE(IsWindowVisible(room_control(ROOM_START_BUTTON)));
    std::ofstream(folder + "\\spring_hold").close();
    click_start();
    ASSERT_TRUE(wait_for([&] { return count_of(record(), "\nend\n") == 1; }))
        << "the engine did not start: " << record();
    std::string script = file_text(folder + "\\script.txt");
    EXPECT_NE(record().find("cmdline=spring.exe script.txt\n"), std::string::npos) << record();
    for (const char* line : {"\tIsHost=1;", "\tMyPlayerName=me;", "\t[AI0]", "\t\tName=HerBot;",
                             "\t\tStartRectLeft=0.125;", "\t\tStartRectBottom=0.625;"})
        EXPECT_NE(script.find(line), std::string::npos) << line << " in\n" << script;
    EXPECT_EQ(sent(), Lines{"MYSTATUS 1"});

    const std::string again = "The game is still running: it is not started again";
    EXPECT_EQ(room_log().find(again), std::string::npos);
    click_start();
    EXPECT_NE(room_log().find(again), std::string::npos) << room_log();
    EXPECT_EQ(sent(), Lines{});
    DeleteFileA((folder + "\\spring_hold").c_str());
    ASSERT_TRUE(wait_for([] {
        LobbyLockGuard hold;
        return !game_running();
    })) << "the engine did not end";
    EXPECT_EQ(count_of(record(), "\nend\n"), 1u);
    EXPECT_EQ(sent(), Lines{"MYSTATUS 0"});
}

// A script that cannot be written: the room says why, and nothing starts.
TEST_F(StartButton, ARefusalIsSaidInTheRoom) {
    enter("me");
    feed({"SETSCRIPTTAGS game/modoptions/bad-key=1"});
    sent();
    choose_tab(3);
    click_start();
    EXPECT_NE(room_log().find("The game cannot start: the option bad-key cannot be carried."),
              std::string::npos)
        << room_log();
    EXPECT_EQ(sent(), Lines{});
    EXPECT_EQ(file_text(folder + "\\script.txt"), "");
    EXPECT_EQ(record(), "");
}

} // namespace
