// The Chat window's channel list (ui/channel_list.cpp) under Wine: asked for
// afresh when looked at, sorted by any column, a double-click joins.
#include "tests/ui/chat_window_test_support.h"

namespace {

using namespace chat_window_test;
using ChannelList = ChatWindow;

// A newcomer who opens the window with the list's tab in front sees the
// channels: the list is asked for when the window shows with it, however it
// is shown, and again now and then while it stays in sight.
TEST_F(ChannelList, TheListIsAskedForWhenTheWindowShowsWithIt) {
    click_tab(0);
    ShowWindow(chat_window, SW_HIDE);
    sent();
    chat_window_show();
    pump(); // the window asks once it is shown, outside any lock
    EXPECT_EQ(sent(), (Lines{"CHANNELS"}));
    // While it stays in sight, the window's timer asks again; not when
    // another tab is in front, nor while the window is hidden.
    SendMessageW(chat_window, WM_TIMER, 3, 0);
    pump();
    EXPECT_EQ(sent(), (Lines{"CHANNELS"}));
    feed({"JOIN main"});
    click_tab(chat_page_item(ChatKind::channel, "main"));
    SendMessageW(chat_window, WM_TIMER, 3, 0);
    ShowWindow(chat_window, SW_HIDE);
    chat_window_show();
    pump();
    click_tab(0);
    EXPECT_EQ(sent(), (Lines{"CHANNELS"})) << "only turning to the list again asks";
    ShowWindow(chat_window, SW_HIDE);
    SendMessageW(chat_window, WM_TIMER, 3, 0);
    pump();
    EXPECT_EQ(sent(), Lines{});
    chat_window_show();
    pump();
}

TEST_F(ChannelList, TheChannelListSortsByAnyColumnAndJoinsOnADoubleClick) {
    feed({"JOIN main"});
    click_tab(chat_page_item(ChatKind::channel, "main"));
    click_tab(0);
    EXPECT_EQ(sent(), (Lines{"CHANNELS"})) << "looking at the list asks for it afresh";
    feed({"CHANNEL main 40 Everyone", "CHANNEL dev 3", "CHANNEL newbies 12 Ask here",
          "ENDOFCHANNELS"});
    HWND list = chat_channels_view;
    auto column = [&](int c) {
        std::vector<std::string> cells;
        for (int row = 0; row < item_count(list); row++) cells.push_back(cell(list, row, c));
        return cells;
    };
    EXPECT_EQ(column(0), (std::vector<std::string>{"dev", "main", "newbies"}));
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    auto click_header = [&](int index) {
        RECT r{};
        SendMessageW(header, HDM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r));
        click(header, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    };
    click_header(1);
    EXPECT_EQ(column(1), (std::vector<std::string>{"40", "12", "3"})) << "most users first";
    click_header(1);
    EXPECT_EQ(column(1), (std::vector<std::string>{"3", "12", "40"}));
    click_header(2);
    EXPECT_EQ(column(2), (std::vector<std::string>{"", "Ask here", "Everyone"}));

    RECT label{LVIR_LABEL, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&label));
    double_click(list, POINT{(label.left + label.right) / 2, (label.top + label.bottom) / 2});
    EXPECT_EQ(sent(), (Lines{"JOIN newbies"}));
}

} // namespace
