// The Chat window's people under Wine: the Users tab (every user, sorted,
// searched, refreshed row by row), the Friends tab (friends, requests, the
// buttons and the news; absent toward the older protocol), and the user
// menu over each list of users, its items chosen as a person would, through
// the keyboard, and the lines they send.
#include "tests/ui/chat_window_test_support.h"

#include "lobby/friends.h"
#include "ui/friends_tab.h"
#include "ui/user_menu.h"
#include "ui/users_tab.h"

namespace {

using namespace chat_window_test;

struct UserRowSeen {
    std::string name, country, rank, status;
    int image;
    bool operator==(const UserRowSeen&) const = default;
};
std::ostream& operator<<(std::ostream& out, const UserRowSeen& r) {
    return out << "{" << r.name << " " << r.country << " " << r.rank << " '" << r.status
               << "' image " << r.image << "}";
}

std::vector<UserRowSeen> user_rows() {
    std::vector<UserRowSeen> rows;
    for (int row = 0; row < item_count(users_view); row++)
        rows.push_back({cell(users_view, row, 0), cell(users_view, row, 1),
                        cell(users_view, row, 2), cell(users_view, row, 3),
                        image_of(users_view, row)});
    return rows;
}

std::vector<std::string> friend_rows() {
    std::vector<std::string> rows;
    for (int row = 0; row < item_count(friends_view); row++) {
        std::string text = cell(friends_view, row, 0) + " | " + cell(friends_view, row, 1);
        if (!cell(friends_view, row, 2).empty()) text += " | " + cell(friends_view, row, 2);
        rows.push_back(text);
    }
    return rows;
}

// The middle of a row's own rectangle, in the list's client coordinates.
POINT row_point(HWND list, int row) {
    RECT r{LVIR_LABEL, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Shown within the window, whether or not the window itself is.
bool shown_in_window(HWND control) { return GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE; }

void click_row(HWND list, int row) { click(list, row_point(list, row)); }

void type_into(HWND edit, const std::wstring& text) {
    SetWindowTextW(edit, L"");
    for (wchar_t c : text) SendMessageW(edit, WM_CHAR, c, 1);
    pump();
}

// The menu that shows next: its items' labels as it showed them (greyed
// ones in brackets), and the one with `choice` chosen through the keyboard,
// as a person would; none when `choice` is empty or not there.
struct MenuSeen {
    std::vector<std::string> items;
    bool shown = false;
};
MenuSeen menu_seen;
std::wstring menu_choice;

void CALLBACK pick_from_menu(HWND, UINT, UINT_PTR id, DWORD) {
    HWND popup = FindWindowW(L"#32768", nullptr);
    if (!popup || !IsWindowVisible(popup)) return;
    KillTimer(nullptr, id);
    HMENU menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    menu_seen.shown = true;
    int pick = -1, steps = 0;
    for (int i = 0; i < GetMenuItemCount(menu); i++) {
        wchar_t label[64] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), label, 64, MF_BYPOSITION);
        bool grey = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED;
        menu_seen.items.push_back(grey ? "[" + utf8(label) + "]" : utf8(label));
        if (!grey && pick < 0) steps++;
        if (!grey && menu_choice == label) pick = steps;
    }
    if (pick < 0) {
        PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
        return;
    }
    for (int i = 0; i < pick; i++) PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
}

// A right-click on the row, as the list passes it on to the window, and
// the menu's choice. Returns the labels the menu showed.
// keyboard: the menu asked for from the keyboard, for the row clicked (the
// point is -1, -1 then).
std::vector<std::string> menu_on_row(HWND list, int row, const std::wstring& choice,
                                     bool keyboard = false) {
    menu_seen = {};
    menu_choice = choice;
    POINT at = row_point(list, row);
    click(list, at);
    ClientToScreen(list, &at);
    if (keyboard) at = {-1, -1};
    UINT_PTR timer = SetTimer(nullptr, 0, 20, pick_from_menu);
    SendMessageW(chat_window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list),
                 MAKELPARAM(at.x, at.y));
    KillTimer(nullptr, timer);
    pump();
    return menu_seen.items;
}

class PeopleTabs : public ChatWindow {
  protected:
    void SetUp() override {
        ChatWindow::SetUp();
        LobbyLockGuard hold;
        friends_clear();
        SetWindowTextW(users_search, L"");
    }
    void TearDown() override {
        // A battle joined from the menu keeps its script password otherwise.
        set_my_script_password("");
        {
            LobbyLockGuard hold;
            friends_clear();
        }
        SetWindowTextW(users_search, L"");
        ChatWindow::TearDown();
    }
};

TEST_F(PeopleTabs, TheUsersTabShowsEveryUserSortedAndSearched) {
    click_tab(chat_users_item());
    EXPECT_TRUE(shown_in_window(users_view));
    EXPECT_FALSE(shown_in_window(chat_channels_view));
    // Client status bits: 1 in game, 2 away, rank in 4-16-8, 32 moderator, 64 bot.
    feed({"ADDUSER Zed SE 1", "ADDUSER anna FI 2", "ADDUSER bob US 3", "ADDUSER robo US 4",
          "CLIENTSTATUS bob 1", "CLIENTSTATUS anna 2", "CLIENTSTATUS robo 64",
          "CLIENTSTATUS Zed 44"});
    EXPECT_EQ(user_rows(), (std::vector<UserRowSeen>{
                               {"anna", "FI", "1", "away", icon_for(RowIcon::away)},
                               {"bob", "US", "1", "in game", icon_for(RowIcon::ingame)},
                               {"me", "DE", "1", "", -1},
                               {"robo", "US", "1", "bot", icon_for(RowIcon::bot)},
                               {"Zed", "SE", "4", "moderator", -1},
                           }));
    EXPECT_EQ(window_text(users_count), "5 of 5 users");

    // The search: a part of the name, whatever its letters' case.
    type_into(users_search, L"O");
    EXPECT_EQ(item_count(users_view), 2);
    EXPECT_EQ(cell(users_view, 0, 0), "bob");
    EXPECT_EQ(cell(users_view, 1, 0), "robo");
    EXPECT_EQ(window_text(users_count), "2 of 5 users");
    // Changes while searching: a new user shows if the search passes it.
    feed({"ADDUSER Olga RU 5", "ADDUSER carl DK 6", "REMOVEUSER bob", "CLIENTSTATUS robo 0"});
    EXPECT_EQ(user_rows(), (std::vector<UserRowSeen>{
                               {"Olga", "RU", "1", "", -1},
                               {"robo", "US", "1", "", -1},
                           }));
    type_into(users_search, L"");
    EXPECT_EQ(item_count(users_view), 6);
    EXPECT_EQ(cell(users_view, 1, 0), "carl");
    // Into a battle and out of it.
    feed({"BATTLEOPENED 4 0 0 carl 1.2.3.4 8452 8 0 0 7 Engine\t1\tMap\tTitle\tGame\t__battle__4"});
    EXPECT_EQ(cell(users_view, 1, 3), "in a battle");
    feed({"BATTLECLOSED 4"});
    EXPECT_EQ(cell(users_view, 1, 3), "");
    // A double-click on a user opens the conversation with them.
    double_click(users_view, row_point(users_view, 1));
    EXPECT_EQ(SendMessageW(chat_tabs, TCM_GETCURSEL, 0, 0),
              chat_page_item(ChatKind::conversation, "carl"));
}

// A login's burst of users fills the tab in one pass, and a change after it
// moves one row.
TEST_F(PeopleTabs, AFullLobbyFillsTheUsersTab) {
    Lines lines;
    for (int i = 0; i < 20000; i++)
        lines.push_back("ADDUSER u" + std::to_string(100000 + i) + " SE " + std::to_string(i));
    feed(lines);
    ASSERT_EQ(item_count(users_view), 20001);
    EXPECT_EQ(cell(users_view, 0, 0), "me");
    EXPECT_EQ(cell(users_view, 20000, 0), "u119999");
    feed({"REMOVEUSER u100000", "ADDUSER a SE 1"});
    EXPECT_EQ(item_count(users_view), 20001);
    EXPECT_EQ(cell(users_view, 0, 0), "a");
    EXPECT_EQ(cell(users_view, 2, 0), "u100001");
}

TEST_F(PeopleTabs, TheFriendsTabShowsFriendsAndRequestsAndItsButtonsSend) {
    ASSERT_GE(chat_friends_item(), 0) << "today's server has friends";
    feed({"ADDUSER alice SE 1", "ADDUSER dave SE 2", "FRIENDLISTBEGIN", "FRIENDLIST userName=alice",
          "FRIENDLIST userName=bob", "FRIENDLIST userName=dave", "FRIENDLISTEND",
          "FRIENDREQUESTLISTBEGIN", "FRIENDREQUESTLIST userName=carol\tmsg=good game!",
          "FRIENDREQUESTLISTEND",
          "BATTLEOPENED 4 0 0 dave 1.2.3.4 8452 8 0 0 7 Engine\t1\tMap\tEvening game\tGame"
          "\t__battle__4",
          "CLIENTSTATUS alice 2"});
    click_tab(chat_friends_item());
    EXPECT_TRUE(shown_in_window(friends_view));
    EXPECT_FALSE(shown_in_window(users_view));
    EXPECT_EQ(friend_rows(),
              (Lines{"alice | away", "dave | online | in battle: Evening game", "bob | offline",
                     "carol | asks to be your friend | good game!"}));
    // bob comes online: the news say so, and his row moves up.
    feed({"ADDUSER bob SE 3"});
    EXPECT_EQ(friend_rows()[1], "bob | online");
    EXPECT_NE(window_text(friends_news).find("bob, a friend, is online."), std::string::npos);

    struct Case {
        const char* row_user;
        HWND* button;
        const char* line;
    };
    const Case cases[] = {
        {"carol", &friends_accept_button, "ACCEPTFRIENDREQUEST userName=carol"},
        {"alice", &friends_unfriend_button, "UNFRIEND userName=alice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row_user);
        int row = -1;
        for (int i = 0; i < item_count(friends_view); i++)
            if (cell(friends_view, i, 0) == c.row_user) row = i;
        ASSERT_GE(row, 0);
        click_row(friends_view, row);
        EXPECT_TRUE(IsWindowEnabled(*c.button));
        click_control(*c.button);
        EXPECT_EQ(sent(), Lines{c.line});
    }
    feed({"FRIENDREQUEST userName=erin", "UNFRIEND userName=alice"});
    int erin = row_of_text(friends_view, "erin");
    ASSERT_GE(erin, 0);
    click_row(friends_view, erin);
    EXPECT_FALSE(IsWindowEnabled(friends_unfriend_button)) << "erin is no friend yet";
    click_control(friends_decline_button);
    EXPECT_EQ(sent(), Lines{"DECLINEFRIENDREQUEST userName=erin"});
    EXPECT_EQ(row_of_text(friends_view, "erin"), -1) << "a declined request is no longer shown";

    // News while another tab is shown marks the Friends tab until it is looked at.
    click_tab(chat_users_item());
    feed({"REMOVEUSER dave"});
    EXPECT_EQ(tab_labels()[2], "* Friends");
    click_tab(chat_friends_item());
    EXPECT_EQ(tab_labels()[2], "Friends");
    EXPECT_EQ(window_text(friends_news).rfind("dave, a friend, went offline.", 0), 0u)
        << "the newest first";

    type_into(friends_name, L"frank");
    click_control(friends_add_button);
    EXPECT_EQ(sent(), Lines{"FRIENDREQUEST userName=frank"});
    EXPECT_EQ(window_text(friends_name), "");
    // Enter in the name box asks as the button does.
    type_into(friends_name, L"gina");
    press_key(friends_name, VK_RETURN);
    EXPECT_EQ(sent(), Lines{"FRIENDREQUEST userName=gina"});
    EXPECT_EQ(window_text(friends_name), "");
    EXPECT_EQ(friend_rows().back(), "gina | asked by you");
    type_into(friends_name, L"no such name");
    press_key(friends_name, VK_RETURN);
    EXPECT_EQ(sent(), Lines{}) << "a name the server could not have given is not sent";
    EXPECT_EQ(window_text(friends_name), "no such name") << "it stays, to be mended";
}

TEST_F(PeopleTabs, TheOlderProtocolHasNoFriendsTab) {
    {
        LobbyLockGuard hold;
        server_greeted(false);
    }
    feed({"ADDUSER alice SE 1"});
    EXPECT_EQ(chat_friends_item(), -1);
    EXPECT_EQ(tab_labels(), (Lines{"Channels", "Users"}));
    int alice = row_of_text(users_view, "alice");
    ASSERT_GE(alice, 0);
    click_tab(chat_users_item());
    EXPECT_EQ(menu_on_row(users_view, alice, L""), (Lines{"Message", "Ignore"}))
        << "no friends toward the older protocol";
    {
        LobbyLockGuard hold;
        server_greeted(true);
    }
    feed({});
    EXPECT_EQ(tab_labels(), (Lines{"Channels", "Users", "Friends"}));
}

// The menu on each list of users: its items follow the user, and each
// sends its line.
TEST_F(PeopleTabs, TheUserMenuOnEveryListOfUsers) {
    feed({"ADDUSER alice SE 1", "ADDUSER bob SE 2", "ADDUSER carol SE 3",
          "BATTLEOPENED 4 0 0 bob 1.2.3.4 8452 8 0 0 7 Engine\t1\tMap\tTitle\tGame\t__battle__4",
          "FRIENDLISTBEGIN", "FRIENDLIST userName=carol", "FRIENDLISTEND", "JOIN main",
          "CLIENTS main alice bob me"});
    click_tab(chat_users_item());
    struct Case {
        const char* user;
        const wchar_t* choice;
        Lines items;
        Lines sent;
    };
    const Case cases[] = {
        {"alice",
         L"Add as friend",
         {"Message", "Ignore", "Add as friend"},
         {"FRIENDREQUEST userName=alice"}},
        {"alice", L"Ignore", {"Message", "Ignore", "[Add as friend]"}, {"IGNORE userName=alice"}},
        {"bob",
         L"Join their battle",
         {"Message", "Ignore", "Add as friend", "Join their battle"},
         {"JOINBATTLE 4 *"}},
        {"carol", L"Unfriend", {"Message", "Ignore", "Unfriend"}, {"UNFRIEND userName=carol"}},
        {"me", L"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        int row = row_of_text(users_view, c.user);
        ASSERT_GE(row, 0);
        EXPECT_EQ(menu_on_row(users_view, row, c.choice), c.items);
        Lines got = sent();
        // The join's script password is fresh each time: only its start is compared.
        if (!got.empty() && got[0].rfind("JOINBATTLE 4 *", 0) == 0) got[0] = "JOINBATTLE 4 *";
        EXPECT_EQ(got, c.sent);
    }
    // A channel's member list: the menu's notice goes to the channel's tab.
    click_tab(chat_page_item(ChatKind::channel, "main"));
    HWND members = chat_page_members(ChatKind::channel, "main");
    int bob = row_of_text(members, "bob");
    ASSERT_GE(bob, 0);
    menu_on_row(members, bob, L"Add as friend");
    EXPECT_EQ(sent(), Lines{"FRIENDREQUEST userName=bob"});
    EXPECT_EQ(channel_log("main").back(), "-- Friend request sent to bob.");
    // Message opens the conversation and turns the window to it; from the keyboard too.
    menu_on_row(members, bob, L"Message", true);
    EXPECT_EQ(SendMessageW(chat_tabs, TCM_GETCURSEL, 0, 0),
              chat_page_item(ChatKind::conversation, "bob"));
    // The Friends tab's rows have the menu too.
    click_tab(chat_friends_item());
    int carol = row_of_text(friends_view, "carol");
    ASSERT_GE(carol, 0);
    EXPECT_EQ(menu_on_row(friends_view, carol, L""), (Lines{"Message", "Ignore", "Unfriend"}));
}

} // namespace
