// The Chat window under Wine, fed today's server's lines as the reader feeds
// them: its tabs, the members and their icons, the layout of the tab shown,
// the typed commands, closing a tab, the topic, the attention it asks for
// and the sound of a ring. Its log: chat_log_win_test.cpp; its channel list:
// channel_list_win_test.cpp.
#include "tests/ui/chat_window_test_support.h"

namespace {

using namespace chat_window_test;

TEST_F(ChatWindow, OpensFromTheBattleListAndHasATabPerChannelAndConversation) {
    ShowWindow(chat_window, SW_HIDE);
    click_control(battle_list_chat_button);
    EXPECT_TRUE(IsWindowVisible(chat_window)) << "the battle list's Chat button opens it";
    EXPECT_EQ(tab_labels(), (std::vector<std::string>{"Channels", "Users", "Friends"}));

    feed({"JOIN main", "JOIN dev", "JOIN __battle__7", "SAIDPRIVATE carol hi there"});
    EXPECT_EQ(tab_labels(), (std::vector<std::string>{"Channels", "Users", "Friends", "#main",
                                                      "#dev", "* carol"}))
        << "a battle's channel has no tab; the conversation the other side opened is unread";
    EXPECT_EQ(log_lines(chat_page_log(ChatKind::conversation, "carol")),
              (std::vector<std::string>{"<carol> hi there"}));

    // The server takes me out of a channel: its tab closes.
    feed({"LEFT dev me"});
    EXPECT_EQ(tab_labels(),
              (std::vector<std::string>{"Channels", "Users", "Friends", "#main", "* carol"}));
    // A tab closed and opened again within one burst is a new tab, with a new log.
    feed({"SAID main alice first", "LEFT main me", "JOIN main", "SAID main alice second"});
    EXPECT_EQ(channel_log("main"),
              (std::vector<std::string>{"-- You joined #main", "<alice> second"}));
}

TEST_F(ChatWindow, ClosingATabLeavesTheChannelOrClosesTheConversation) {
    feed({"JOIN main", "JOIN dev", "SAIDPRIVATE carol hi"});
    click_tab(chat_page_item(ChatKind::channel, "dev"));
    EXPECT_EQ(SendMessageW(chat_tabs, TCM_GETCURSEL, 0, 0),
              chat_page_item(ChatKind::channel, "dev"));
    click_control(chat_close_button);
    EXPECT_EQ(sent(), (Lines{"LEAVE dev"}));
    EXPECT_EQ(ImageList_GetImageCount(icon_images()), 9)
        << "the closed tab's member list leaves the shared status icons alone";
    EXPECT_EQ(tab_labels(),
              (std::vector<std::string>{"Channels", "Users", "Friends", "#main", "carol"}))
        << "the tab after the closed one is chosen, and its lines read";
    EXPECT_EQ(SendMessageW(chat_tabs, TCM_GETCURSEL, 0, 0),
              chat_page_item(ChatKind::conversation, "carol"));
    click_control(chat_close_button);
    EXPECT_EQ(sent(), Lines{}) << "a conversation closes without a word to the server";
    EXPECT_EQ(tab_labels(), (std::vector<std::string>{"Channels", "Users", "Friends", "#main"}));
    LobbyLockGuard hold;
    EXPECT_EQ(find_conversation("carol"), nullptr);
}

TEST_F(ChatWindow, MembersAreSortedWithTheirStatusIcons) {
    // Client status bits: 1 in game, 2 away, 64 bot.
    feed({"ADDUSER Zed SE 1", "ADDUSER anna SE 2", "ADDUSER bob US 3", "ADDUSER robo US 4",
          "CLIENTSTATUS bob 1", "CLIENTSTATUS anna 2", "CLIENTSTATUS robo 64", "JOIN main",
          "CLIENTS main Zed anna me", "CLIENTS main bob robo",
          "CLIENTSFROM main discord eve:discord"});
    EXPECT_EQ(members("main"), (std::vector<Member>{
                                   {"anna", "away", icon_for(RowIcon::away)},
                                   {"bob", "in game", icon_for(RowIcon::ingame)},
                                   {"eve:discord", "bridged", icon_for(RowIcon::bridged)},
                                   {"me", "", -1},
                                   {"robo", "bot", icon_for(RowIcon::bot)},
                                   {"Zed", "", -1},
                               }));
    feed({"CLIENTSTATUS bob 0", "LEFT main anna", "JOINED main carl", "LEFTFROM main eve:discord"});
    EXPECT_EQ(members("main"), (std::vector<Member>{
                                   {"bob", "", -1},
                                   {"carl", "", -1},
                                   {"me", "", -1},
                                   {"robo", "bot", icon_for(RowIcon::bot)},
                                   {"Zed", "", -1},
                               }));
}

TEST_F(ChatWindow, TenThousandMembersFillTheListInOneBurst) {
    feed({"JOIN main"});
    std::string line = "CLIENTS main";
    for (int i = 0; i < 10000; i++) line += " u" + std::to_string(i);
    feed({line});
    HWND list = chat_page_members(ChatKind::channel, "main");
    // An assertion, because the cells read below exist only if the rows do.
    ASSERT_EQ(item_count(list), 10000);
    EXPECT_EQ(cell(list, 0, 0), "u0");
    EXPECT_EQ(cell(list, 9999, 0), "u9999");
    // A few more change one row each, in their places.
    feed({"JOINED main u10000a", "LEFT main u0"});
    // One joined and one left, so the count is 10000 again, and "u1" moves up into the first row.
    EXPECT_EQ(item_count(list), 10000);
    EXPECT_EQ(cell(list, 0, 0), "u1");
}

// Only the tab shown is laid out again when the window's size changes; a
// hidden tab is laid out when it is shown, and one opened hidden is laid out
// in the window's width all the same.
TEST_F(ChatWindow, AResizeLaysOutTheTabShownAndAHiddenOneWhenItShows) {
    feed({"JOIN main", "JOIN dev"});
    click_tab(chat_page_item(ChatKind::channel, "main"));
    auto width = [](const char* channel) {
        RECT r;
        GetWindowRect(chat_page_log(ChatKind::channel, channel), &r);
        return r.right - r.left;
    };
    int before = width("main");
    EXPECT_GT(before, 100);
    EXPECT_EQ(width("dev"), before) << "a tab opened hidden is laid out where it will show";
    RECT window;
    GetWindowRect(chat_window, &window);
    SetWindowPos(chat_window, nullptr, 0, 0, window.right - window.left + 200,
                 window.bottom - window.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    pump();
    EXPECT_EQ(width("main"), before + 200);
    EXPECT_EQ(width("dev"), before) << "a hidden tab keeps its layout";
    click_tab(chat_page_item(ChatKind::channel, "dev"));
    EXPECT_EQ(width("dev"), before + 200);
    SetWindowPos(chat_window, nullptr, 0, 0, window.right - window.left, window.bottom - window.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    pump();
}

// The window flashes until it is active again: once, however many lines ask.
TEST_F(ChatWindow, TheWindowAsksForAttentionWhileItIsNotTheActiveOne) {
    feed({"JOIN main"});
    auto look_away = [] {
        SetForegroundWindow(chat_window);
        pump();
        SetForegroundWindow(battle_list_window);
        pump();
    };
    look_away();
    int before = chat_window_flashes();
    feed({"SAID main alice nothing for you"});
    EXPECT_EQ(chat_window_flashes(), before);
    feed({"SAID main alice ping me"});
    EXPECT_EQ(chat_window_flashes(), before + 1) << "a line that names me";
    feed({"SAID main alice me again", "SAIDPRIVATE carol psst"});
    EXPECT_EQ(chat_window_flashes(), before + 1) << "it flashes already";
    look_away();
    feed({"SAIDPRIVATE carol psst"});
    EXPECT_EQ(chat_window_flashes(), before + 2) << "a private line";
    look_away();
    feed({"RING carol"});
    EXPECT_EQ(chat_window_flashes(), before + 3) << "a ring";
}

// A ring sounds the system's sound, at most once a second however many come.
TEST_F(ChatWindow, RingsSoundWithinTheirBound) {
    DWORD start = GetTickCount();
    int before = chat_window_sounds();
    Lines rings(3000, "RING carol");
    feed(rings);
    feed(rings);
    // One sound, at once or when a second has gone since the last.
    ASSERT_TRUE(wait_until([&] { return chat_window_sounds() > before; }, 5000))
        << "waited for the ring's sound";
    pump();
    DWORD seconds = (GetTickCount() - start) / 1000;
    EXPECT_LE(chat_window_sounds() - before, static_cast<int>(seconds) + 1);
    feed({"SAID main alice plain"});
    EXPECT_LE(chat_window_sounds() - before, static_cast<int>((GetTickCount() - start) / 1000) + 1);
}

TEST_F(ChatWindow, TypedLinesGoOutAsUtf8InTheTabTheyWereTypedIn) {
    feed({"JOIN main", "JOIN dev"});
    click_tab(chat_page_item(ChatKind::channel, "dev"));
    type_line(L"hello \u043c\u0438\u0440 \u00e9t\u00e9");
    EXPECT_EQ(sent(), (Lines{"SAY dev hello \xd0\xbc\xd0\xb8\xd1\x80 \xc3\xa9t\xc3\xa9"}));
    EXPECT_EQ(text_of(chat_entry), L"") << "the input empties once sent";
    type_line(L"/me waves");
    EXPECT_EQ(sent(), (Lines{"SAYEX dev waves"}));
    type_line(L"/join ops secret");
    EXPECT_EQ(sent(), (Lines{"JOIN ops secret"}));
    feed({"JOIN ops"});
    EXPECT_EQ(SendMessageW(chat_tabs, TCM_GETCURSEL, 0, 0),
              chat_page_item(ChatKind::channel, "ops"))
        << "a join I asked for turns the window to its tab";
    type_line(L"/msg bob are you there?");
    EXPECT_EQ(sent(), (Lines{"SAYPRIVATE bob are you there?"}));
    int bob = chat_page_item(ChatKind::conversation, "bob");
    EXPECT_EQ(SendMessageW(chat_tabs, TCM_GETCURSEL, 0, 0),
              chat_page_item(ChatKind::channel, "ops"))
        << "a private line from a channel leaves the window there, which says where it went";
    EXPECT_EQ(log_lines(chat_page_log(ChatKind::channel, "ops")).back(),
              "-- To bob, privately: are you there? (their conversation's tab has it)");
    click_tab(bob);
    EXPECT_EQ(log_lines(chat_page_log(ChatKind::conversation, "bob")), std::vector<std::string>{})
        << "my private line waits for the server's echo";
    feed({"SAYPRIVATE bob are you there?"});
    EXPECT_EQ(log_lines(chat_page_log(ChatKind::conversation, "bob")),
              (std::vector<std::string>{"<me> are you there?"}));
    type_line(L"anyone?");
    EXPECT_EQ(sent(), (Lines{"SAYPRIVATE bob anyone?"}));
    {
        LobbyLockGuard hold;
        private_lines_overdue(chat_clock_ms() + ECHO_WAIT_MS + 1);
    }
    feed({});
    EXPECT_EQ(log_lines(chat_page_log(ChatKind::conversation, "bob")).back(),
              "<me> anyone?  [not delivered]");
    type_line(L"/leave");
    EXPECT_EQ(chat_page_item(ChatKind::conversation, "bob"), -1);
}

TEST_F(ChatWindow, TheTopicShowsForTheChosenChannel) {
    feed({"JOIN main", "CHANNELTOPIC main alice Welcome \xe2\x80\x94 be nice", "JOIN dev"});
    click_tab(chat_page_item(ChatKind::channel, "main"));
    // Two spaces and the name of whoever set the topic follow its text.
    EXPECT_EQ(utf8(text_of(chat_topic)), "Welcome \xe2\x80\x94 be nice  (alice)");
    feed({"CHANNELTOPIC main bob " + std::string(5000, 't')});
    EXPECT_EQ(utf8(text_of(chat_topic)), std::string(1000, 't') + " [...]  (bob)");
    click_tab(chat_page_item(ChatKind::channel, "dev"));
    EXPECT_EQ(utf8(text_of(chat_topic)), "(no topic)");
}

} // namespace

namespace {

using namespace chat_window_test;

void type_chars(const std::wstring& text) {
    for (wchar_t c : text) SendMessageW(chat_entry, WM_CHAR, c, 1);
}
// Tab as the keyboard gives it: the key, then the character TranslateMessage makes.
void press_tab() {
    press_key(chat_entry, VK_TAB);
    SendMessageW(chat_entry, WM_CHAR, L'\t', 1);
    pump();
}

// Tab completes a name of the tab's members from the word before the caret,
// and again the next; in a conversation, the peer's.
TEST_F(ChatWindow, TabInTheInputCompletesAMembersName) {
    feed({"JOIN main", "CLIENTS main me carol Carl dave", "SAIDPRIVATE bob hi"});
    click_tab(chat_page_item(ChatKind::channel, "main"));
    type_chars(L"ca");
    press_tab();
    EXPECT_EQ(text_of(chat_entry), L"Carl: ") << "at the line's start, the name and \": \"";
    press_tab();
    EXPECT_EQ(text_of(chat_entry), L"carol: ") << "Tab again: the next name";
    type_chars(L"h\u00e9 D");
    press_tab();
    EXPECT_EQ(text_of(chat_entry), L"carol: h\u00e9 dave ");
    type_chars(L"me");
    press_tab();
    EXPECT_EQ(text_of(chat_entry), L"carol: h\u00e9 dave me") << "my own name is not completed";
    press_key(chat_entry, VK_RETURN);
    EXPECT_EQ(sent(), (Lines{"SAY main carol: h\xc3\xa9 dave me"}));

    click_tab(chat_page_item(ChatKind::conversation, "bob"));
    type_chars(L"B");
    press_tab();
    EXPECT_EQ(text_of(chat_entry), L"bob: ");
    SetWindowTextW(chat_entry, L"");
}

} // namespace
