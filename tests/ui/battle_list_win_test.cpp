// The real "Battle List" window under Wine: its rows as the server announces,
// changes and closes battles, read back with the list view's own messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "protocol/session.h"
#include "tests/support/ui_driver.h"
#include "transport/connection.h"
#include "ui/battle_room.h"
#include "ui/ui.h"

extern HWND battle_list_window;
extern HWND battle_list_view;
extern HWND battle_list_chat_button;

namespace {

struct Row {
    uint32_t id;
    int image;
    std::vector<std::string> columns; // the seven texts
};

std::vector<Row> rows() {
    std::vector<Row> result;
    for (int row = 0; row < item_count(battle_list_view); row++) {
        LVITEMA item = item_of(battle_list_view, row);
        Row r{static_cast<uint32_t>(item.lParam), item.iImage, {}};
        for (int column = 0; column < 7; column++)
            r.columns.push_back(item_text(battle_list_view, row, column));
        result.push_back(r);
    }
    return result;
}

std::vector<uint32_t> row_ids() {
    std::vector<uint32_t> ids;
    for (const Row& r : rows()) ids.push_back(r.id);
    return ids;
}

// Every row names a battle, shows its active players, and the rows stand in
// descending order of that count.
void expect_rows_match_lobby() {
    std::vector<Row> shown = rows();
    EXPECT_EQ(shown.size(), HASH_COUNT(BattleTable));
    for (size_t i = 0; i < shown.size(); i++) {
        const Battle* battle = find_battle(shown[i].id);
        ASSERT_NE(battle, nullptr) << "row " << i << " has no battle";
        EXPECT_EQ(shown[i].columns[4], std::to_string(count_active_players(battle)));
        if (i > 0) {
            EXPECT_GE(atoi(shown[i - 1].columns[4].c_str()), atoi(shown[i].columns[4].c_str()))
                << "rows " << i - 1 << " and " << i << " out of order";
        }
    }
}

class BattleList : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_client();
        ASSERT_EQ(item_count(battle_list_view), 0);
    }
};

TEST_F(BattleList, IsSetUpWithTheSevenColumnsAndTheIcons) {
    EXPECT_TRUE(IsWindowVisible(battle_list_window));
    EXPECT_EQ(window_text(battle_list_window), "Battle List");
    const char* headers[] = {"title", "mod", "map", "founder", "Players", "Max", "Spectators"};
    HWND header = reinterpret_cast<HWND>(SendMessageA(battle_list_view, LVM_GETHEADER, 0, 0));
    EXPECT_EQ(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0), 7);
    std::vector<ListColumn> columns = list_columns(battle_list_view);
    ASSERT_EQ(columns.size(), 7u);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(columns[i].header, headers[i]);
        EXPECT_EQ(columns[i].width, 100);
        EXPECT_EQ(columns[i].subitem, i);
    }
    // The list fills its window below the button that opens the Chat window.
    RECT client, list, button;
    GetClientRect(battle_list_window, &client);
    list = rect_in_parent(battle_list_view);
    button = rect_in_parent(battle_list_chat_button);
    EXPECT_EQ(window_text(battle_list_chat_button), "Chat");
    EXPECT_EQ(list.left, 0);
    EXPECT_GE(list.top, button.bottom);
    EXPECT_LT(list.top, button.bottom + 8);
    EXPECT_EQ(list.right, client.right);
    EXPECT_EQ(list.bottom, client.bottom);

    // The icons, loaded from the run folder in their order, are the list's images.
    EXPECT_EQ(ImageList_GetImageCount(icon_list), 9);
    EXPECT_EQ(
        std::vector<int>({icon_ingame, icon_no1, icon_spectator, icon_closed_game, icon_open_game,
                          icon_open_pw_game, icon_away, icon_bot, icon_bridged}),
        std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(reinterpret_cast<HIMAGELIST>(
                  SendMessageA(battle_list_view, LVM_GETIMAGELIST, LVSIL_SMALL, 0)),
              icon_list);
    EXPECT_TRUE(SendMessageA(battle_list_view, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) &
                LVS_EX_DOUBLEBUFFER);
}

TEST_F(BattleList, OneRowPerBattleWithItsColumns) {
    feed({"ADDUSER alice SE 2400", "ADDUSER bob DE 3000",
          battle_opened(7, "alice", 100, "Glacier Pass", "All welcome here", "Iron Tide", 12),
          "JOINEDBATTLE 7 bob", "UPDATEBATTLEINFO 7 1 0 100 Glacier Pass", "LOGININFOEND",
          "CLIENTSTATUS alice 1", "CLIENTSTATUS bob 4"});
    std::vector<Row> shown = rows();
    ASSERT_EQ(shown.size(), 1u) << "every refresh found the one row by its id";
    EXPECT_EQ(shown[0].id, 7u);
    EXPECT_EQ(shown[0].columns,
              (std::vector<std::string>{"All welcome here", "Iron Tide", "Glacier Pass", "alice",
                                        "1", "12", "1"}));

    feed({battle_opened(8, "bob", 300, "Red Mesa", "Second", "Star Dust")});
    EXPECT_EQ(item_count(battle_list_view), 2);
    std::vector<uint32_t> ids = row_ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 7u), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 8u), 1);
}

// The list's paintings, counted by a subclass.
int paints;
WNDPROC list_proc;
LRESULT CALLBACK counting_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_PAINT) paints++;
    return CallWindowProcA(list_proc, w, m, wp, lp);
}

// While a burst goes on the list holds back its painting; the catch-up that
// ends the burst paints it at once, without waiting for its changes to pause.
TEST_F(BattleList, PaintsAtTheEndOfABurstAndNotWhileItGoesOn) {
    list_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        battle_list_view, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(counting_proc)));
    pump();
    on_reader([] {
        for (const char* line : {"ADDUSER alice SE 2400", "ADDUSER bob DE 3000"})
            dispatch_as_reader(line);
        // Past the interval, so that a burst that goes on catches up.
        Sleep(CATCH_UP_MS + 20);
        dispatch_as_reader(battle_opened(7, "alice", 100, "Glacier Pass", "first", "Iron Tide"));
        reader_settle(true);
    });
    paints = 0;
    pump();
    EXPECT_EQ(item_count(battle_list_view), 1) << "the rows are there";
    EXPECT_EQ(paints, 0) << "painted while the burst goes on";
    on_reader([] {
        dispatch_as_reader(battle_opened(8, "bob", 300, "Red Mesa", "second", "Star Dust"));
        reader_settle(false);
    });
    pump();
    EXPECT_EQ(item_count(battle_list_view), 2);
    EXPECT_GE(paints, 1) << "the end of the burst did not paint at once";
    SetWindowLongPtrA(battle_list_view, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(list_proc));
}

TEST_F(BattleList, TitleKeepsTheTextOfTheRowsInsertion) {
    feed({"ADDUSER alice SE 2400",
          battle_opened(3, "alice", 100, "Glacier Pass", "First title", "Iron Tide")});
    {
        // Only the announcement writes a title; a refresh must not take it up again.
        LobbyLockGuard hold;
        copy_field(find_battle(3)->title, "Changed title");
        copy_field(find_battle(3)->mod, "Changed mod");
    }
    feed({"UPDATEBATTLEINFO 3 0 0 300 Red Mesa"});
    std::vector<Row> shown = rows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].columns[0], "First title");
    EXPECT_EQ(shown[0].columns[1], "Changed mod");
    EXPECT_EQ(shown[0].columns[2], "Red Mesa");
}

TEST_F(BattleList, ImageFollowsTheRulesInTheirOrder) {
    struct Case {
        const char* what;
        bool founder_known, founder_in_game;
        int passworded, locked;
        const int* icon;
    } cases[] = {
        {"passworded, founder in game", true, true, 1, 0, &icon_open_pw_game},
        {"passworded and locked", true, false, 1, 1, &icon_open_pw_game},
        {"locked, founder in game", true, true, 0, 1, &icon_ingame},
        {"open, founder in game", true, true, 0, 0, &icon_ingame},
        {"locked, founder not in game", true, false, 0, 1, &icon_closed_game},
        {"open, founder not in game", true, false, 0, 0, &icon_open_game},
        {"founder unknown", false, false, 0, 0, &icon_open_game},
        {"founder unknown, locked", false, false, 0, 1, &icon_closed_game},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_client();
        Lines lines;
        if (c.founder_known) lines.push_back("ADDUSER carol FR 1800");
        // Rank bits besides the in-game bit must not count.
        if (c.founder_known)
            lines.push_back(c.founder_in_game ? "CLIENTSTATUS carol 29" : "CLIENTSTATUS carol 28");
        lines.push_back(
            battle_opened(5, "carol", 100, "Glacier Pass", "t", "Iron Tide", 8, c.passworded));
        lines.push_back("UPDATEBATTLEINFO 5 0 " + std::to_string(c.locked) + " 100 Glacier Pass");
        feed(lines);
        ASSERT_EQ(item_count(battle_list_view), 1);
        EXPECT_EQ(item_of(battle_list_view, 0).iImage, *c.icon);
    }
}

TEST_F(BattleList, FounderEnteringTheGameRefreshesTheImage) {
    feed({"ADDUSER carol FR 1800", "ADDUSER dave FR 1800",
          battle_opened(5, "carol", 100, "Glacier Pass", "t", "Iron Tide"), "JOINEDBATTLE 5 dave"});
    EXPECT_EQ(item_of(battle_list_view, 0).iImage, icon_open_game);
    feed({"CLIENTSTATUS dave 1"});
    EXPECT_EQ(item_of(battle_list_view, 0).iImage, icon_open_game) << "not the founder";
    feed({"CLIENTSTATUS carol 1"});
    EXPECT_EQ(item_of(battle_list_view, 0).iImage, icon_ingame);
    // Leaving the game refreshes nothing; the next refresh shows it.
    feed({"CLIENTSTATUS carol 0"});
    EXPECT_EQ(item_of(battle_list_view, 0).iImage, icon_ingame);
    feed({"UPDATEBATTLEINFO 5 0 0 100 Glacier Pass"});
    EXPECT_EQ(item_of(battle_list_view, 0).iImage, icon_open_game);
}

TEST_F(BattleList, PlayersColumnIsEntriesMinusSpectators) {
    struct Case {
        const char* what;
        Lines lines;
        std::vector<std::string> counts; // Players, Max, Spectators
    } cases[] = {
        {"three entries, one spectator",
         {"ADDUSER a X 1", "ADDUSER b X 1", "ADDUSER c X 1",
          battle_opened(1, "a", 1, "M", "t", "D", 10), "JOINEDBATTLE 1 b", "JOINEDBATTLE 1 c",
          "UPDATEBATTLEINFO 1 1 0 1 M"},
         {"2", "10", "1"}},
        {"more spectators than entries",
         {"ADDUSER a X 1", battle_opened(1, "a", 1, "M", "t", "D", 10),
          "UPDATEBATTLEINFO 1 3 0 1 M"},
         {"-2", "10", "3"}},
        {"founder unknown: no entries",
         {battle_opened(1, "ghost", 1, "M", "t", "D", 10)},
         {"0", "10", "0"}},
        {"the 16-bit counts are unsigned",
         {"ADDUSER a X 1", battle_opened(1, "a", 1, "M", "t", "D", 65535),
          "UPDATEBATTLEINFO 1 65535 0 1 M"},
         {"-65534", "65535", "65535"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_client();
        feed(c.lines);
        std::vector<Row> shown = rows();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(std::vector<std::string>(shown[0].columns.begin() + 4, shown[0].columns.end()),
                  c.counts);
    }
}

TEST_F(BattleList, RowsStayInDescendingOrderOfActivePlayers) {
    // The battle with more active players comes first whichever row was inserted first.
    for (bool bigger_first : {true, false}) {
        SCOPED_TRACE(bigger_first ? "five-player battle announced first"
                                  : "five-player battle announced last");
        reset_client();
        Lines lines;
        for (int i = 0; i < 8; i++) lines.push_back("ADDUSER u" + std::to_string(i) + " X 1");
        Lines five = {battle_opened(50, "u0", 1, "M", "five", "D"), "JOINEDBATTLE 50 u1",
                      "JOINEDBATTLE 50 u2", "JOINEDBATTLE 50 u3", "JOINEDBATTLE 50 u4"};
        Lines three = {battle_opened(30, "u5", 1, "M", "three", "D"), "JOINEDBATTLE 30 u6",
                       "JOINEDBATTLE 30 u7"};
        const Lines& first = bigger_first ? five : three;
        const Lines& second = bigger_first ? three : five;
        lines.insert(lines.end(), first.begin(), first.end());
        lines.insert(lines.end(), second.begin(), second.end());
        feed(lines);
        EXPECT_EQ(row_ids(), (std::vector<uint32_t>{50, 30}));
        expect_rows_match_lobby();
    }

    // After every refresh, whatever changed the counts.
    reset_client();
    Lines setup;
    for (int i = 1; i <= 9; i++) setup.push_back("ADDUSER u" + std::to_string(i) + " X 1");
    setup.push_back(battle_opened(1, "u1", 1, "M", "one", "D"));
    setup.push_back(battle_opened(2, "u2", 1, "M", "two", "D"));
    setup.push_back(battle_opened(3, "u3", 1, "M", "three", "D"));
    feed(setup);
    expect_rows_match_lobby();
    struct Step {
        std::string line;
        std::vector<uint32_t> order; // empty where equal counts leave the order open
    } steps[] = {
        {"JOINEDBATTLE 1 u4", {1}},
        {"JOINEDBATTLE 3 u5", {}},
        {"JOINEDBATTLE 3 u6", {3, 1, 2}},
        {"UPDATEBATTLEINFO 3 2 0 1 M", {1}},
        {"JOINEDBATTLE 2 u7", {}},
        {"JOINEDBATTLE 2 u8", {2, 1, 3}},
        {"LEFTBATTLE 2 u7", {}},
        {"REMOVEUSER u8", {1}},
        {"UPDATEBATTLEINFO 3 0 0 1 M", {3, 1, 2}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        feed({step.line});
        expect_rows_match_lobby();
        std::vector<uint32_t> ids = row_ids();
        ASSERT_GE(ids.size(), step.order.size());
        EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.begin() + step.order.size()), step.order);
    }
}

TEST_F(BattleList, ClosingABattleRemovesOnlyItsRow) {
    feed({"ADDUSER a X 1", "ADDUSER b X 1", "ADDUSER c X 1",
          battle_opened(1, "a", 1, "M", "t1", "D"), battle_opened(2, "b", 1, "M", "t2", "D"),
          "JOINEDBATTLE 2 c"});
    std::vector<Row> before = rows();
    ASSERT_EQ(before.size(), 2u);

    // A battle that never got a row: its removal finds none and changes nothing.
    on_reader([] {
        {
            LobbyLockGuard hold;
            Battle* rowless = new_battle();
            rowless->id = 99;
            add_battle(rowless);
            remove_battle(rowless);
        }
        reader_settle(false);
    });
    std::vector<Row> after = rows();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); i++) {
        EXPECT_EQ(after[i].id, before[i].id);
        EXPECT_EQ(after[i].columns, before[i].columns);
    }

    feed({"BATTLECLOSED 2"});
    EXPECT_EQ(row_ids(), (std::vector<uint32_t>{1}));
    feed({"BATTLECLOSED 2", "BATTLECLOSED", "BATTLECLOSED x"});
    EXPECT_EQ(row_ids(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(rows()[0].columns[0], "t1");
}

TEST_F(BattleList, BadLinesLeaveNoRowWithoutItsBattle) {
    feed({"ADDUSER a X 1", battle_opened(1, "a", 1, "M", "t", "D"), "BATTLEOPENED",
          "BATTLEOPENED 2", "BATTLEOPENED 3 0 0 a 1.2.3.4 x",
          "BATTLEOPENED 4 0 0 " + std::string(300, 'f') + " 1.2.3.4 1 2 0 0 5 M\t" +
              std::string(300, 't') + "\t" + std::string(300, 'd'),
          "UPDATEBATTLEINFO", "UPDATEBATTLEINFO 77 1 1 1 M", "UPDATEBATTLEINFO 1",
          "UPDATEBATTLEINFO 1 x y", "JOINEDBATTLE 1", "JOINEDBATTLE 77 a", "LEFTBATTLE 1 nobody",
          "CLIENTSTATUS a", "CLIENTSTATUS a 999999999999", "BATTLECLOSED 3", "REMOVEUSER a"});
    expect_rows_match_lobby();
    EXPECT_EQ(item_count(battle_list_view), 3);
    int long_row = -1;
    for (int row = 0; row < item_count(battle_list_view); row++)
        if (item_of(battle_list_view, row).lParam == 4) long_row = row;
    ASSERT_GE(long_row, 0);
    EXPECT_EQ(item_text(battle_list_view, long_row, 0), std::string(128, 't'));
    EXPECT_EQ(item_text(battle_list_view, long_row, 3), std::string(20, 'f'));
}

TEST_F(BattleList, ActivatingARowAsksToJoinItsBattle) {
    feed({"ADDUSER a X 1", "ADDUSER b X 1", battle_opened(4, "a", 1, "M", "four", "D"),
          "JOINEDBATTLE 4 b", battle_opened(4294967295u, "ghost", 1, "M", "big", "D"),
          battle_opened(9, "nobody", 1, "M", "nine", "D")});
    // Two players in battle 4; none in the others.
    ASSERT_EQ(item_count(battle_list_view), 3);
    ASSERT_EQ(item_of(battle_list_view, 0).lParam, 4);
    sent();

    auto row_center = [](int row) {
        RECT r{};
        r.left = LVIR_LABEL;
        SendMessageA(battle_list_view, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    for (int row = 0; row < 3; row++) {
        uint32_t id = static_cast<uint32_t>(item_of(battle_list_view, row).lParam);
        SCOPED_TRACE("double-click on row " + std::to_string(row));
        double_click(battle_list_view, row_center(row));
        EXPECT_EQ(sent(), Lines{"JOINBATTLE " + std::to_string(id)});
    }

    // Enter on the focused row.
    int row = 1;
    uint32_t id = static_cast<uint32_t>(item_of(battle_list_view, row).lParam);
    LVITEMA state{};
    state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    state.state = LVIS_FOCUSED | LVIS_SELECTED;
    SendMessageA(battle_list_view, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
    SetFocus(battle_list_view);
    press_key(battle_list_view, VK_RETURN);
    EXPECT_EQ(sent(), Lines{"JOINBATTLE " + std::to_string(id)});

    // Nothing else happens until the server answers.
    EXPECT_FALSE(IsWindowVisible(room_window));
    EXPECT_EQ(my_battle_id(), 0u);
    EXPECT_EQ(item_count(battle_list_view), 3);
}

// Each box as a timer inside its message loop saw it: how many boxes were
// shown then, and its title and text. The timer then closes it with OK.
struct SeenBox {
    size_t shown;
    std::string title, text;
    bool operator==(const SeenBox&) const = default;
};
std::vector<SeenBox> seen_boxes;

BOOL CALLBACK collect_box(HWND w, LPARAM arg) {
    char name[16];
    GetClassNameA(w, name, sizeof name);
    if (strcmp(name, "#32770") == 0 && IsWindowVisible(w))
        reinterpret_cast<std::vector<HWND>*>(arg)->push_back(w);
    return TRUE;
}

void CALLBACK look_at_box(HWND, UINT, UINT_PTR, DWORD) {
    std::vector<HWND> boxes;
    EnumThreadWindows(GetCurrentThreadId(), collect_box, reinterpret_cast<LPARAM>(&boxes));
    if (boxes.empty()) return;
    HWND box = boxes.front();
    // The box's text is its static of id 0xFFFF, on Windows as under Wine.
    seen_boxes.push_back({boxes.size(), window_text(box), window_text(GetDlgItem(box, 0xFFFF))});
    PostMessageA(box, WM_COMMAND, IDOK, 0);
}

// A box has a message loop of its own: a box for each of a thousand lines
// would open inside the one before until the stack ran out.
TEST_F(BattleList, TheServersBoxesComeOneAtATimeAndTheRestAreCounted) {
    Lines lines = {"JOINBATTLEFAILED " + std::string(5000, 'r')};
    for (int i = 1; i < 1000; i++)
        lines.push_back(i % 2 ? "SERVERMSGBOX box " + std::to_string(i)
                              : "JOINBATTLEFAILED refusal " + std::to_string(i));
    seen_boxes.clear();
    UINT_PTR timer = SetTimer(nullptr, 0, 20, look_at_box);
    feed(lines);
    // Bounded against a list that never shows them, not by how fast a loaded machine is.
    for (int i = 0; i < 500 && seen_boxes.size() < 4; i++) {
        Sleep(20);
        pump();
    }
    KillTimer(nullptr, timer);
    pump();
    const char* refused = "Joining the battle failed";
    const char* message = "Message from the server";
    EXPECT_EQ(
        seen_boxes,
        (std::vector<SeenBox>{
            {1, refused, std::string(1000, 'r') + " [...]"},
            {1, message, "box 1"},
            {1, refused, "refusal 2"},
            {1, message, "box 3\n\n996 more messages came after this one; they are not shown."},
        }));
    // Later boxes come as ever.
    seen_boxes.clear();
    timer = SetTimer(nullptr, 0, 20, look_at_box);
    feed({"SERVERMSGBOX once more"});
    KillTimer(nullptr, timer);
    EXPECT_EQ(seen_boxes, (std::vector<SeenBox>{{1, message, "once more"}}));
}

TEST_F(BattleList, ClosingEndsTheLoopAndANewListShowsTheBattlesAnnouncedBefore) {
    int quits = quit_messages_seen();
    HWND old_window = battle_list_window;
    SendMessageA(battle_list_window, WM_CLOSE, 0, 0);
    pump();
    EXPECT_FALSE(IsWindow(old_window));
    EXPECT_EQ(quit_messages_seen(), quits + 1);
    EXPECT_EQ(last_quit_code(), 0);

    // As during the login dialog: lines arrive before the list exists.
    battle_list_window = nullptr;
    battle_list_view = nullptr;
    feed({"ADDUSER a X 1", "ADDUSER b X 1", battle_opened(5, "a", 1, "M", "five", "D"),
          battle_opened(6, "b", 1, "M", "six", "D", 8, 1), "JOINEDBATTLE 6 a",
          "UPDATEBATTLEINFO 5 0 1 1 M", "LOGININFOEND"});
    // The list view took the shared icon list down with it (it does not share
    // image lists), which only the end of the program follows in the client;
    // the other tests here need the icons again.
    load_icons();
    attach_icon_list(player_list);
    battle_list_create();
    pump();
    std::vector<Row> shown = rows();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].id, 6u);
    EXPECT_EQ(shown[0].image, icon_open_pw_game);
    EXPECT_EQ(shown[0].columns, (std::vector<std::string>{"six", "D", "M", "b", "2", "8", "0"}));
    EXPECT_EQ(shown[1].id, 5u);
    EXPECT_EQ(shown[1].image, icon_closed_game);
    EXPECT_EQ(shown[1].columns[0], "five");
    EXPECT_EQ(shown[1].columns[4], "0") << "a left battle 5 for battle 6";
    feed({"LOGININFOEND"});
    EXPECT_EQ(item_count(battle_list_view), 2);
}

} // namespace
