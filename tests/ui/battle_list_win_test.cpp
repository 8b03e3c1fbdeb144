// The real "Battle List" window under Wine: its rows as the server announces,
// changes and closes battles, read back with the list view's own messages,
// and finding a battle: the filter typed, the toggles and the headers clicked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "account/profile.h"
#include "content/content.h"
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
extern HWND battle_list_host_button;
extern HWND battle_list_filter;
extern HWND battle_list_hide[5];
extern HWND battle_list_counts;

namespace {

// A copy of one row, so a test can keep what was shown and compare it after feeding more lines.
// The columns run title, mod, map, founder, Players, Max, Spectators, so index 4 is the player
// count.
struct Row {
    uint32_t id;
    int image;
    std::vector<std::string> columns; // the seven texts
};

// The battle whose title a row shows, 0 for none: an owner-data list keeps
// no item data, so a row is known by its text, as a person knows it.
uint32_t battle_titled(const std::string& title) {
    LobbyLockGuard hold;
    for (Battle* b = BattleTable; b; b = static_cast<Battle*>(b->hh.next))
        if (title == b->title) return b->id;
    return 0;
}

std::vector<Row> rows() {
    std::vector<Row> result;
    for (int row = 0; row < item_count(battle_list_view); row++) {
        LVITEMA item = item_of(battle_list_view, row);
        Row r{battle_titled(item_text(battle_list_view, row, 0)), item.iImage, {}};
        for (int column = 0; column < 7; column++)
            r.columns.push_back(item_text(battle_list_view, row, column));
        result.push_back(r);
    }
    return result;
}

// The ids in the order shown, for tests that care only about which battles are listed and how they
// are sorted.
std::vector<uint32_t> row_ids() {
    std::vector<uint32_t> ids;
    for (const Row& r : rows()) ids.push_back(r.id);
    return ids;
}

// Every row names a battle, shows its active players, and the rows stand in
// descending order of that count.
void expect_rows_match_lobby() {
    // An ASSERT in this helper leaves only the helper: the calling test runs on, marked as failed.
    std::vector<Row> shown = rows();
    EXPECT_EQ(shown.size(), HASH_COUNT(BattleTable));
    for (size_t i = 0; i < shown.size(); i++) {
        const Battle* battle = find_battle(shown[i].id);
        ASSERT_NE(battle, nullptr) << "row " << i << " has no battle";
        // Column 4 is compared with the count taken from the lobby afresh, so a row whose refresh
        // was missed shows up here.
        EXPECT_EQ(shown[i].columns[4], std::to_string(count_active_players(battle)));
        // The first row has none above it, and i - 1 would wrap around at 0. The counts are
        // compared as numbers because as text "10" would sort before "9", and a count can be
        // negative.
        if (i > 0) {
            EXPECT_GE(atoi(shown[i - 1].columns[4].c_str()), atoi(shown[i].columns[4].c_str()))
                << "rows " << i - 1 << " and " << i << " out of order";
        }
    }
}

// A click in the middle of a control, as the mouse would give it.
void click_control(HWND control) {
    RECT r;
    GetClientRect(control, &r);
    click(control, POINT{(r.right - r.left) / 2, (r.bottom - r.top) / 2});
}

HWND list_header() {
    return reinterpret_cast<HWND>(SendMessageA(battle_list_view, LVM_GETHEADER, 0, 0));
}

// A click on the column's header item, found by the header's own rectangle of it.
void click_header(int column) {
    RECT r{};
    ASSERT_TRUE(SendMessageA(list_header(), HDM_GETITEMRECT, column, reinterpret_cast<LPARAM>(&r)));
    click(list_header(), POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

// The column whose header shows the sort arrow, and its direction: +1 up, -1 down.
std::pair<int, int> sort_arrow() {
    for (int i = 0; i < 7; i++) {
        HDITEMA item{};
        item.mask = HDI_FORMAT;
        SendMessageA(list_header(), HDM_GETITEMA, i, reinterpret_cast<LPARAM>(&item));
        if (item.fmt & HDF_SORTUP) return {i, 1};
        if (item.fmt & HDF_SORTDOWN) return {i, -1};
    }
    return {-1, 0};
}

void type_filter(const std::string& text) {
    SetWindowTextA(battle_list_filter, "");
    type_text(battle_list_filter, text);
    pump();
}

std::vector<std::string> shown_titles() {
    std::vector<std::string> titles;
    for (int row = 0; row < item_count(battle_list_view); row++)
        titles.push_back(item_text(battle_list_view, row, 0));
    return titles;
}

// Back to finding every battle, most active first, through the controls.
void reset_finding() {
    if (!window_text(battle_list_filter).empty()) type_filter("");
    for (HWND toggle : battle_list_hide)
        if (is_checked(toggle)) click_control(toggle);
    for (int i = 0; i < 3 && sort_arrow() != std::pair<int, int>{4, -1}; i++) click_header(4);
}

class BattleList : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_finding();
        ASSERT_EQ(sort_arrow(), (std::pair<int, int>{4, -1})) << "most active first";
        reset_client();
        ASSERT_EQ(item_count(battle_list_view), 0);
    }
    // The settings file is the run folder's, which the end-to-end tests copy.
    void TearDown() override {
        reset_finding();
        profile_clear("battle_list");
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
    // The list fills its window below the button that opens the Chat window
    // and the filter beside it, and the toggles below them, none on another.
    RECT client, list, button, filter, counts;
    GetClientRect(battle_list_window, &client);
    list = rect_in_parent(battle_list_view);
    button = rect_in_parent(battle_list_chat_button);
    filter = rect_in_parent(battle_list_filter);
    counts = rect_in_parent(battle_list_counts);
    EXPECT_EQ(window_text(battle_list_chat_button), "Chat");
    RECT host = rect_in_parent(battle_list_host_button);
    EXPECT_EQ(window_text(battle_list_host_button), "Host");
    EXPECT_GE(host.left, button.right);
    EXPECT_GE(filter.left, host.right);
    EXPECT_GE(counts.left, filter.right);
    EXPECT_LE(counts.right, client.right);
    const char* toggles[] = {"Hide full", "passworded", "locked", "in game", "game I lack"};
    int left = 0;
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(toggles[i]);
        RECT toggle = rect_in_parent(battle_list_hide[i]);
        EXPECT_EQ(window_text(battle_list_hide[i]), toggles[i]);
        EXPECT_TRUE(IsWindowVisible(battle_list_hide[i]));
        EXPECT_GE(toggle.top, std::max(button.bottom, filter.bottom));
        EXPECT_GE(toggle.left, left);
        EXPECT_LE(toggle.right, client.right);
        left = toggle.right;
        EXPECT_GE(list.top, toggle.bottom);
        EXPECT_LT(list.top, toggle.bottom + 8);
    }
    EXPECT_EQ(list.left, 0);
    EXPECT_EQ(list.right, client.right);
    EXPECT_EQ(list.bottom, client.bottom);

    // The icons, loaded from the run folder in their order, are the list's images.
    EXPECT_EQ(ImageList_GetImageCount(icon_images()), 9);
    EXPECT_EQ(std::vector<int>({icon_for(RowIcon::ingame), icon_for(RowIcon::unsynced),
                                icon_for(RowIcon::spectator), icon_for(RowIcon::closed_game),
                                icon_for(RowIcon::open_game), icon_for(RowIcon::open_pw_game),
                                icon_for(RowIcon::away), icon_for(RowIcon::bot),
                                icon_for(RowIcon::bridged)}),
              std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(reinterpret_cast<HIMAGELIST>(
                  SendMessageA(battle_list_view, LVM_GETIMAGELIST, LVSIL_SMALL, 0)),
              icon_images());
    EXPECT_TRUE(SendMessageA(battle_list_view, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) &
                LVS_EX_DOUBLEBUFFER);
}

TEST_F(BattleList, OneRowPerBattleWithItsColumns) {
    // Battle 7 has two entries, its founder alice and bob, and one spectator from
    // UPDATEBATTLEINFO, which leaves 1 active player. The lines after the announcement are there
    // to refresh the row several times.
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
    // The order of the two rows is not the point here, so the ids are counted instead of compared
    // as a sequence: one row for each battle.
    std::vector<uint32_t> ids = row_ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 7u), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 8u), 1);
}

// The list's paintings, counted by a subclass.
int paints;
// The list's own window procedure, taken from the call that installs counting_proc. It is needed
// both to pass messages on and to put things back at the end.
WNDPROC list_proc;
// Counts and then passes the message on. A WM_PAINT kept from the list would leave its area
// invalid, and Windows would go on asking for the painting.
LRESULT CALLBACK counting_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_PAINT) paints++;
    return CallWindowProcA(list_proc, w, m, wp, lp);
}

// While a burst goes on the list holds back its painting; the catch-up that
// ends the burst paints it at once, without waiting for its changes to pause.
TEST_F(BattleList, PaintsAtTheEndOfABurstAndNotWhileItGoesOn) {
    list_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        battle_list_view, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(counting_proc)));
    // Handles whatever was still waiting, so that an older painting is not counted as one of the
    // burst's.
    pump();
    on_reader([] {
        for (const char* line : {"ADDUSER alice SE 2400", "ADDUSER bob DE 3000"})
            dispatch_as_reader(line);
        // Past the interval, so that a burst that goes on catches up.
        Sleep(CATCH_UP_MS + 20);
        dispatch_as_reader(battle_opened(7, "alice", 100, "Glacier Pass", "first", "Iron Tide"));
        // The argument says whether the burst goes on: true here, so the rows are brought up to
        // date but not painted; false in the second half, which ends the burst.
        reader_settle(true);
    });
    // Set to zero right before the messages are handled, so the count covers this pump alone.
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
    // The count runs on from the 0 expected above. How many paintings the catch-up causes is left
    // open; one is enough.
    EXPECT_GE(paints, 1) << "the end of the burst did not paint at once";
    // The later tests use the same window, so the list gets its own procedure back.
    SetWindowLongPtrA(battle_list_view, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(list_proc));
}

TEST_F(BattleList, TitleKeepsTheTextOfTheRowsInsertion) {
    feed({"ADDUSER alice SE 2400",
          battle_opened(3, "alice", 100, "Glacier Pass", "First title", "Iron Tide")});
    {
        // Only the announcement writes a title; a refresh must not take it up again.
        LobbyLockGuard hold;
        // Changes the battle directly, without a line from the server, so the row still shows the
        // old texts. The braces release the lock before feed is called.
        copy_field(find_battle(3)->title, "Changed title");
        copy_field(find_battle(3)->mod, "Changed mod");
    }
    // This line changes only the map, but it refreshes the row: the changed mod is taken up along
    // with it, and the title stays as inserted.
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
        RowIcon icon;
    } cases[] = {
        {"passworded, founder in game", true, true, 1, 0, RowIcon::open_pw_game},
        {"passworded and locked", true, false, 1, 1, RowIcon::open_pw_game},
        {"locked, founder in game", true, true, 0, 1, RowIcon::ingame},
        {"open, founder in game", true, true, 0, 0, RowIcon::ingame},
        {"locked, founder not in game", true, false, 0, 1, RowIcon::closed_game},
        {"open, founder not in game", true, false, 0, 0, RowIcon::open_game},
        {"founder unknown", false, false, 0, 0, RowIcon::open_game},
        {"founder unknown, locked", false, false, 0, 1, RowIcon::closed_game},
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
        EXPECT_EQ(item_of(battle_list_view, 0).iImage, icon_for(c.icon));
    }
}

TEST_F(BattleList, FounderEnteringTheGameRefreshesTheImage) {
    feed({"ADDUSER carol FR 1800", "ADDUSER dave FR 1800",
          battle_opened(5, "carol", 100, "Glacier Pass", "t", "Iron Tide"), "JOINEDBATTLE 5 dave"});
    EXPECT_EQ(item_of(battle_list_view, 0).iImage, icon_for(RowIcon::open_game));
    feed({"CLIENTSTATUS dave 1"});
    EXPECT_EQ(item_of(battle_list_view, 0).iImage, icon_for(RowIcon::open_game))
        << "not the founder";
    feed({"CLIENTSTATUS carol 1"});
    EXPECT_EQ(item_of(battle_list_view, 0).iImage, icon_for(RowIcon::ingame));
    // Leaving the game refreshes nothing; the next refresh shows it.
    feed({"CLIENTSTATUS carol 0"});
    EXPECT_EQ(item_of(battle_list_view, 0).iImage, icon_for(RowIcon::ingame));
    feed({"UPDATEBATTLEINFO 5 0 0 100 Glacier Pass"});
    EXPECT_EQ(item_of(battle_list_view, 0).iImage, icon_for(RowIcon::open_game));
}

// The founder counts as an entry if the user is known. Three entries less one spectator give 2;
// one entry less three gives -2, which is shown as it is. 65535 spectators give 1 - 65535 =
// -65534; read as a signed 16-bit number they would be -1 and give 2.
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
        // Skips the four texts and keeps Players, Max and Spectators.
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
        // Eight users, five for one battle and three for the other, so nobody has to be in two
        // battles.
        for (int i = 0; i < 8; i++) lines.push_back("ADDUSER u" + std::to_string(i) + " X 1");
        Lines five = {battle_opened(50, "u0", 1, "M", "five", "D"), "JOINEDBATTLE 50 u1",
                      "JOINEDBATTLE 50 u2", "JOINEDBATTLE 50 u3", "JOINEDBATTLE 50 u4"};
        Lines three = {battle_opened(30, "u5", 1, "M", "three", "D"), "JOINEDBATTLE 30 u6",
                       "JOINEDBATTLE 30 u7"};
        // Only the order of the announcements differs between the two rounds. Each founder and the
        // joins after it give 5 and 3 players, so 50 has to come before 30 both times.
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
    // The players of battles 1, 2 and 3 start at 1, 1, 1 and go through 2,1,1; 2,1,2; 2,1,3;
    // 2,1,1; 2,2,1; 2,3,1; 2,2,1; 2,1,1; 2,1,3. Where the top count is shared the order is left
    // empty; where only the places below are shared, just the first id is given.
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
        // The next check builds a range of step.order.size() ids, which must not reach past the
        // end.
        ASSERT_GE(ids.size(), step.order.size());
        // Only the beginning is compared, so an empty order checks nothing here and leaves the
        // step to expect_rows_match_lobby.
        EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.begin() + step.order.size()), step.order);
    }
}

// Six battles, one of each kind that a toggle hides, and one of none.
// Active players: Comp stomp 3, Newbies welcome 2, Ranked duel 2, the rest 1.
Lines six_battles() {
    Lines lines;
    for (const char* u : {"Ann", "Ben", "Cy", "Dot", "Eve", "Fay", "p1", "p2", "p3", "p4"})
        lines.push_back(std::string("ADDUSER ") + u + " SE 2400");
    Lines battles = {
        battle_opened(1, "Ann", 100, "Glacier Pass", "Newbies welcome", "Iron Tide", 8),
        "JOINEDBATTLE 1 p1",
        battle_opened(2, "Ben", 300, "Red Mesa", "Ranked duel", "Star Dust", 2),
        "JOINEDBATTLE 2 p2",
        battle_opened(3, "Cy", 700, "Twin Rivers", "Clan practice", "Iron Tide", 8, 1),
        battle_opened(4, "Dot", 100, "Ash Basin", "Team game", "Iron Tide", 8),
        "UPDATEBATTLEINFO 4 0 1 100 Ash Basin",
        battle_opened(5, "Eve", 100, "Glacier Pass", "Comp stomp", "Iron Tide", 10),
        "JOINEDBATTLE 5 p3",
        "JOINEDBATTLE 5 p4",
        "CLIENTSTATUS Eve 1",
        battle_opened(6, "Fay", 300, "Red Mesa", "Testing", "Unknown Game", 8),
    };
    lines.insert(lines.end(), battles.begin(), battles.end());
    return lines;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(BattleList, FilterMatchesTitleGameMapAndFounderAsTyped) {
    feed(six_battles());
    EXPECT_EQ(window_text(battle_list_counts), "6 of 6 shown");
    struct Case {
        const char* typed;
        std::vector<std::string> titles; // in the order shown
    } cases[] = {
        {"duel", {"Ranked duel"}},                                                      // title
        {"IRON tide", {"Comp stomp", "Newbies welcome", "Clan practice", "Team game"}}, // game
        {"mesa", {"Ranked duel", "Testing"}},                                           // map
        {"fA", {"Testing"}},                                                            // founder
        {"e",
         {"Comp stomp", "Newbies welcome", "Ranked duel", "Clan practice", "Team game", "Testing"}},
        {"no such battle", {}},
        {"",
         {"Comp stomp", "Newbies welcome", "Ranked duel", "Clan practice", "Team game", "Testing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("typed: ") + c.typed);
        type_filter(c.typed);
        EXPECT_EQ(window_text(battle_list_filter), c.typed);
        // Most active first; rows of equal counts stand by title.
        EXPECT_EQ(shown_titles(), c.titles);
        EXPECT_EQ(window_text(battle_list_counts), std::to_string(c.titles.size()) + " of 6 shown");
    }

    // Battles that come and change while the filter stands are filtered as they come.
    type_filter("mesa");
    feed({"ADDUSER Gus SE 1", "ADDUSER Hal SE 1", "ADDUSER q1 SE 1", "ADDUSER q2 SE 1",
          "ADDUSER q3 SE 1",
          battle_opened(7, "Gus", 300, "Red Mesa", "Late arrival", "Star Dust", 8),
          "JOINEDBATTLE 7 q1", "JOINEDBATTLE 7 q2", "JOINEDBATTLE 7 q3",
          battle_opened(8, "Hal", 100, "Glacier Pass", "Elsewhere", "Star Dust", 8),
          "UPDATEBATTLEINFO 6 0 0 100 Glacier Pass"});
    EXPECT_EQ(shown_titles(), (std::vector<std::string>{"Late arrival", "Ranked duel"}));
    EXPECT_EQ(window_text(battle_list_counts), "2 of 8 shown");
    // A row shown through the filter is joined as any other.
    sent();
    RECT r{};
    r.left = LVIR_LABEL;
    SendMessageA(battle_list_view, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
    double_click(battle_list_view, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    EXPECT_EQ(sent(), Lines{"JOINBATTLE 2"});
    type_filter("");
    EXPECT_EQ(item_count(battle_list_view), 8);
}

TEST_F(BattleList, EachToggleHidesItsKindOfBattle) {
    feed(six_battles());
    struct Case {
        int toggle;
        const char* hidden; // the one battle of that kind
    } cases[] = {
        {0, "Ranked duel"},   // full: 2 of 2
        {1, "Clan practice"}, // passworded
        {2, "Team game"},     // locked
        {3, "Comp stomp"},    // the founder is in game
        {4, "Testing"},       // its game is not installed here
    };
    std::vector<std::string> all = sorted(shown_titles());
    ASSERT_EQ(all.size(), 6u);
    std::vector<std::string> left = all;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hidden);
        click_control(battle_list_hide[c.toggle]);
        EXPECT_TRUE(is_checked(battle_list_hide[c.toggle]));
        left.erase(std::find(left.begin(), left.end(), c.hidden));
        EXPECT_EQ(sorted(shown_titles()), left) << "the toggles add up";
        EXPECT_EQ(window_text(battle_list_counts), std::to_string(left.size()) + " of 6 shown");
    }
    EXPECT_TRUE(left == std::vector<std::string>{"Newbies welcome"});
    // Each toggle alone hides only its kind.
    for (const Case& c : cases) click_control(battle_list_hide[c.toggle]);
    EXPECT_EQ(sorted(shown_titles()), all);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hidden);
        click_control(battle_list_hide[c.toggle]);
        std::vector<std::string> expected = all;
        expected.erase(std::find(expected.begin(), expected.end(), c.hidden));
        EXPECT_EQ(sorted(shown_titles()), expected);
        click_control(battle_list_hide[c.toggle]);
        EXPECT_FALSE(is_checked(battle_list_hide[c.toggle]));
    }
    // A battle that stops being full comes back.
    click_control(battle_list_hide[0]);
    feed({"LEFTBATTLE 2 p2"});
    EXPECT_EQ(sorted(shown_titles()), all);
}

TEST_F(BattleList, EveryHeaderSortsItsColumnAndAgainReverses) {
    // Wide enough to show every header, as a person would make it.
    RECT before;
    GetWindowRect(battle_list_window, &before);
    SetWindowPos(battle_list_window, nullptr, 0, 0, 800, before.bottom - before.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    feed(six_battles());
    ASSERT_EQ(shown_titles()[0], "Comp stomp");
    struct Case {
        int column;
        int arrow; // +1 A to Z / least first, -1 the other way
        std::vector<std::string> titles;
    } cases[] = {
        {0,
         1,
         {"Clan practice", "Comp stomp", "Newbies welcome", "Ranked duel", "Team game", "Testing"}},
        {0,
         -1,
         {"Testing", "Team game", "Ranked duel", "Newbies welcome", "Comp stomp", "Clan practice"}},
        // Equal keys: most active first, then by title.
        {1,
         1,
         {"Comp stomp", "Newbies welcome", "Clan practice", "Team game", "Ranked duel", "Testing"}},
        {2,
         1,
         {"Team game", "Comp stomp", "Newbies welcome", "Ranked duel", "Testing", "Clan practice"}},
        {3,
         1,
         {"Newbies welcome", "Ranked duel", "Clan practice", "Team game", "Comp stomp", "Testing"}},
        {3,
         -1,
         {"Testing", "Comp stomp", "Team game", "Clan practice", "Ranked duel", "Newbies welcome"}},
        {4,
         -1,
         {"Comp stomp", "Newbies welcome", "Ranked duel", "Clan practice", "Team game", "Testing"}},
        {4,
         1,
         {"Clan practice", "Team game", "Testing", "Newbies welcome", "Ranked duel", "Comp stomp"}},
        {5,
         -1,
         {"Comp stomp", "Newbies welcome", "Clan practice", "Team game", "Testing", "Ranked duel"}},
        {6,
         -1,
         {"Comp stomp", "Newbies welcome", "Ranked duel", "Clan practice", "Team game", "Testing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("column " + std::to_string(c.column) + (c.arrow > 0 ? " up" : " down"));
        click_header(c.column);
        EXPECT_EQ(sort_arrow(), (std::pair<int, int>{c.column, c.arrow}));
        EXPECT_EQ(shown_titles(), c.titles);
    }
    // A change re-sorts by the chosen column: the map sorts, Z to A.
    click_header(2);
    click_header(2);
    ASSERT_EQ(sort_arrow(), (std::pair<int, int>{2, -1}));
    feed({"UPDATEBATTLEINFO 3 0 0 100 Zebra Flats"});
    EXPECT_EQ(shown_titles()[0], "Clan practice");
    // The texts of each row stay with their battle whatever the order.
    for (const Row& r : rows()) {
        LobbyLockGuard hold;
        const Battle* b = find_battle(r.id);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(r.columns[2], b->map);
        EXPECT_EQ(r.columns[3], b->founder);
    }
    SetWindowPos(battle_list_window, nullptr, 0, 0, before.right - before.left,
                 before.bottom - before.top, SWP_NOMOVE | SWP_NOZORDER);
}

int focused_row() {
    return static_cast<int>(
        SendMessageA(battle_list_view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
}

// Rows are the list's places, not its battles: the focus and the selection
// go with the battle as its row moves, and go when it goes.
TEST_F(BattleList, TheFocusedBattleKeepsTheFocusWhereverItsRowMoves) {
    feed(six_battles());
    int row = row_of_text(battle_list_view, "Testing");
    ASSERT_EQ(row, 5);
    RECT r{};
    r.left = LVIR_LABEL;
    SendMessageA(battle_list_view, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
    click(battle_list_view, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    ASSERT_EQ(focused_row(), 5);

    feed({"ADDUSER z1 X 1", "ADDUSER z2 X 1", "ADDUSER z3 X 1", "JOINEDBATTLE 6 z1",
          "JOINEDBATTLE 6 z2", "JOINEDBATTLE 6 z3", "ADDUSER z4 X 1",
          battle_opened(9, "z4", 1, "M", "Gone", "D")});
    ASSERT_EQ(item_text(battle_list_view, 0, 0), "Testing") << "four players now";
    EXPECT_EQ(focused_row(), 0);
    EXPECT_EQ(SendMessageA(battle_list_view, LVM_GETSELECTEDCOUNT, 0, 0), 1);
    EXPECT_EQ(
        SendMessageA(battle_list_view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 0);
    type_filter("fay");
    EXPECT_EQ(focused_row(), 0);
    click_header(0);
    type_filter("");
    EXPECT_EQ(item_text(battle_list_view, focused_row(), 0), "Testing") << "sorted by title";
    sent();
    press_key(battle_list_view, VK_RETURN);
    EXPECT_EQ(sent(), Lines{"JOINBATTLE 6"});

    // Its battle closed, no row has the focus, and Enter asks for nothing.
    feed({"BATTLECLOSED 6"});
    EXPECT_EQ(focused_row(), -1);
    press_key(battle_list_view, VK_RETURN);
    EXPECT_EQ(sent(), Lines{});

    // A letter typed in the list goes to the next title that begins with it.
    SetFocus(battle_list_view);
    SendMessageA(battle_list_view, WM_CHAR, 'r', 1);
    pump();
    ASSERT_GE(focused_row(), 0);
    EXPECT_EQ(item_text(battle_list_view, focused_row(), 0), "Ranked duel");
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
            // The battle is added and removed under one hold of the lock, so nobody who takes the
            // lock in between can find it and give it a row.
            LobbyLockGuard hold;
            Battle* rowless = new_battle();
            rowless->id = 99;
            add_battle(rowless);
            remove_battle(rowless);
        }
        reader_settle(false);
    });
    std::vector<Row> after = rows();
    // Equal sizes first, because the loop uses one index for both lists.
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); i++) {
        EXPECT_EQ(after[i].id, before[i].id);
        EXPECT_EQ(after[i].columns, before[i].columns);
    }

    feed({"BATTLECLOSED 2"});
    EXPECT_EQ(row_ids(), (std::vector<uint32_t>{1}));
    // A second closing of the same battle, a line without an id and one whose id is no number:
    // none may take away the row of battle 1.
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
    std::vector<Row> shown = rows();
    for (size_t row = 0; row < shown.size(); row++)
        if (shown[row].id == 4) long_row = static_cast<int>(row);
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
    ASSERT_EQ(rows()[0].id, 4u);
    sent();

    auto row_center = [](int row) {
        RECT r{};
        r.left = LVIR_LABEL;
        SendMessageA(battle_list_view, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    for (int row = 0; row < 3; row++) {
        uint32_t id = rows()[static_cast<size_t>(row)].id;
        SCOPED_TRACE("double-click on row " + std::to_string(row));
        double_click(battle_list_view, row_center(row));
        EXPECT_EQ(sent(), Lines{"JOINBATTLE " + std::to_string(id)});
    }

    // Enter on the focused row.
    int row = 1;
    uint32_t id = rows()[static_cast<size_t>(row)].id;
    LVITEMA state{};
    state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    state.state = LVIS_FOCUSED | LVIS_SELECTED;
    SendMessageA(battle_list_view, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
    SetFocus(battle_list_view);
    press_key(battle_list_view, VK_RETURN);
    EXPECT_EQ(sent(), Lines{"JOINBATTLE " + std::to_string(id)});

    // Nothing else happens until the server answers.
    EXPECT_FALSE(IsWindowVisible(room_control(ROOM_WINDOW)));
    EXPECT_EQ(my_battle_id(), 0u);
    EXPECT_EQ(item_count(battle_list_view), 3);
}

// Each box as a timer inside its message loop saw it: how many boxes were
// shown then, and its title and text. The timer then closes it with OK.
struct SeenBox {
    size_t shown;
    std::string title, text;
    // Lets EXPECT_EQ compare whole vectors of boxes.
    bool operator==(const SeenBox&) const = default;
};
// Global because a timer procedure gets no argument of the caller's.
std::vector<SeenBox> seen_boxes;

// "#32770" is the window class of dialogs, message boxes included. The vector travels through arg,
// and returning TRUE keeps the enumeration going, so boxes open at the same time are all
// collected.
BOOL CALLBACK collect_box(HWND w, LPARAM arg) {
    char name[16];
    GetClassNameA(w, name, sizeof name);
    if (strcmp(name, "#32770") == 0 && IsWindowVisible(w))
        reinterpret_cast<std::vector<HWND>*>(arg)->push_back(w);
    return TRUE;
}

// A timer without a window is dispatched by whatever message loop its thread is running, the box's
// own included. That is how this code gets to run while the box holds up its caller.
void CALLBACK look_at_box(HWND, UINT, UINT_PTR, DWORD) {
    std::vector<HWND> boxes;
    EnumThreadWindows(GetCurrentThreadId(), collect_box, reinterpret_cast<LPARAM>(&boxes));
    // A tick may come between two boxes; it then records nothing.
    if (boxes.empty()) return;
    HWND box = boxes.front();
    // The box's text is its static of id 0xFFFF, on Windows as under Wine.
    seen_boxes.push_back({boxes.size(), window_text(box), window_text(GetDlgItem(box, 0xFFFF))});
    // Posted, not sent: the callback returns first and the box's own loop then handles its OK.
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

// The filter, the toggles and the order are kept in the settings and
// restored by the next list, as by the next start of the program.
TEST_F(BattleList, ClosingEndsTheLoopAndANewListShowsTheBattlesAnnouncedBefore) {
    type_filter("i");
    click_control(battle_list_hide[3]);
    click_header(0);
    click_header(0);
    EXPECT_EQ(profile_get("battle_list", "hide_in_game"), "1");
    EXPECT_EQ(profile_get("battle_list", "sort_column"), "0");
    EXPECT_EQ(profile_get("battle_list", "sort_descending"), "1");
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
    attach_icon_list(room_control(ROOM_PLAYER_LIST));
    battle_list_create();
    pump();
    // The filter typed last is written when the window goes.
    EXPECT_EQ(window_text(battle_list_filter), "i");
    EXPECT_TRUE(is_checked(battle_list_hide[3]));
    for (int i : {0, 1, 2, 4}) EXPECT_FALSE(is_checked(battle_list_hide[i]));
    EXPECT_EQ(sort_arrow(), (std::pair<int, int>{0, -1}));
    std::vector<Row> shown = rows();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].id, 6u) << "six before five, by title Z to A";
    EXPECT_EQ(shown[0].image, icon_for(RowIcon::open_pw_game));
    EXPECT_EQ(shown[0].columns, (std::vector<std::string>{"six", "D", "M", "b", "2", "8", "0"}));
    EXPECT_EQ(shown[1].id, 5u);
    EXPECT_EQ(shown[1].image, icon_for(RowIcon::closed_game));
    EXPECT_EQ(shown[1].columns[0], "five");
    EXPECT_EQ(shown[1].columns[4], "0") << "a left battle 5 for battle 6";
    feed({"LOGININFOEND"});
    EXPECT_EQ(item_count(battle_list_view), 2);
    // Each setting alone: a list made with only the toggle, then only the order.
    feed({battle_opened(7, "c", 1, "M", "seven", "D")});
    EXPECT_EQ(item_count(battle_list_view), 2) << "seven lacks the filter's i";
    EXPECT_EQ(window_text(battle_list_counts), "2 of 3 shown");
}

// The picture docs/battle_list_filter.png: a dozen battles, found by a typed
// filter with two toggles on. tests/ui/screenshots.sh runs it with
// TOBRAKIN_SCREENSHOTS naming a folder and captures the window when the test
// writes its rectangle there; without it the test is skipped.
std::string screenshot_folder() {
    const char* dir = getenv("TOBRAKIN_SCREENSHOTS");
    if (!dir || !*dir) return "";
    std::string path = dir;
    if (path[0] == '/') path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

void capture(const std::string& name, HWND window) {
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
    std::string base = screenshot_folder() + "\\" + name;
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

TEST(Screenshots, BattleListFindingABattle) {
    if (screenshot_folder().empty())
        GTEST_SKIP() << "set TOBRAKIN_SCREENSHOTS (tests/ui/screenshots.sh does)";
    reset_client();
    reset_finding();
    ASSERT_TRUE(content_load((run_dir() + "\\unitsync.dll").c_str()));
    {
        LobbyLockGuard hold;
        content_init();
    }
    struct Game {
        const char *founder, *map, *title, *mod;
        int players, passworded, max;
    } games[] = {
        {"Aurora", "Glacier Pass", "Newbies welcome", "Iron Tide 1.2", 6, 0, 8},
        {"Borealis", "Red Mesa", "2v2 ranked", "Star Dust 0.9", 4, 1, 4},
        {"Cinder", "Twin Rivers", "FFA chaos", "Iron Tide 1.2", 7, 0, 10},
        {"Dune", "Ash Basin", "Team game 4v4", "Many Sides 1.0", 8, 0, 8},
        {"Ember", "Glacier Pass", "Quick 1v1", "Iron Tide 1.2", 2, 0, 2},
        {"Fjord", "Red Mesa", "Clan practice", "Star Dust 0.9", 3, 1, 6},
        {"Gale", "Glacier Pass", "Comp stomp on the glacier", "Iron Tide 1.2", 5, 0, 12},
        {"Harbor", "Ash Basin", "Long game, no rush", "Many Sides 1.0", 4, 0, 8},
        {"Iris", "Glacier Pass", "Testing a mod", "Star Dust 0.9", 1, 0, 16},
        {"Juniper", "Glacier Pass", "Tournament round 2", "Iron Tide 1.2", 6, 1, 8},
        {"Kestrel", "Twin Rivers", "Casual evening", "Star Dust 0.9", 3, 0, 6},
        {"Lumen", "Glacier Pass", "Glacier duel", "Star Dust 0.9", 2, 0, 2},
    };
    Lines lines;
    int battle = 10, extra = 0;
    for (const Game& g : games) {
        lines.push_back("ADDUSER " + std::string(g.founder) + " SE 2400");
        lines.push_back(
            battle_opened(battle, g.founder, 1, g.map, g.title, g.mod, g.max, g.passworded));
        for (int p = 1; p < g.players; p++) {
            std::string who = "player" + std::to_string(extra++);
            lines.push_back("ADDUSER " + who + " DE 2000");
            lines.push_back("JOINEDBATTLE " + std::to_string(battle) + " " + who);
        }
        battle++;
    }
    feed(lines);
    type_filter("glacier");
    click_control(battle_list_hide[0]);
    click_control(battle_list_hide[1]);
    EXPECT_EQ(shown_titles(),
              (std::vector<std::string>{"Newbies welcome", "Comp stomp on the glacier",
                                        "Testing a mod"}));
    capture("battle_list_filter", battle_list_window);
    reset_finding();
    profile_clear("battle_list");
}

} // namespace
