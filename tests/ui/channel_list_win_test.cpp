// The Chat window's channel list (ui/channel_list.cpp) under Wine: asked for
// afresh when looked at, sorted by any column, a double-click joins.
#include "tests/ui/chat_window_test_support.h"

namespace {

using namespace chat_window_test;
using ChannelList = ChatWindow;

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
