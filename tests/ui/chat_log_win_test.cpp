// A tab's log in the Chat window (ui/chat_log.cpp) under Wine: its lines in
// any language, the highlight of a line that names me and the unread mark,
// a flood of such lines, and the bounds that no server pushes it past.
#include "tests/ui/chat_window_test_support.h"

namespace {

using namespace chat_window_test;
using ChatLogControl = ChatWindow;

TEST_F(ChatLogControl, LinesShowInAnyLanguageAndInvalidBytesAsReplacements) {
    feed({"JOIN main", "JOINED main alice"});
    feed({"SAID main alice \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, caf\xc3\xa9",
          "SAIDEX main alice waves", "SAID main alice bad \xff byte",
          "CHANNELMESSAGE main the server speaks", "LEFT main alice disconnected"});
    EXPECT_EQ(channel_log("main"),
              (std::vector<std::string>{
                  "--> alice joined",
                  "<alice> \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, caf\xc3\xa9",
                  "* alice waves", "<alice> bad \xef\xbf\xbd byte", "-- the server speaks",
                  "<-- alice left (disconnected)"}));
    // A line far longer than a person reads shows cut and marked.
    feed({"SAID main alice " + std::string(3000, 'x')});
    EXPECT_EQ(channel_log("main").back(), "<alice> " + std::string(1000, 'x') + " [...]");
}

TEST_F(ChatLogControl, ALogKeepsItsBoundDroppingWholeLinesFromTheFront) {
    feed({"JOIN main", "JOIN dev"});
    // Lines for a tab not shown, in bursts, as a flood comes: the log is laid
    // out in its width all the same and ends with the last line.
    for (int burst = 0; burst < 6; burst++) {
        Lines lines;
        for (int i = 0; i < 1000; i++)
            lines.push_back("SAID dev alice " + std::to_string(burst * 1000 + i) + " " +
                            std::string(80, 'x'));
        feed(lines);
    }
    std::vector<std::string> shown = log_lines(chat_page_log(ChatKind::channel, "dev"));
    EXPECT_EQ(shown.back(), "<alice> 5999 " + std::string(80, 'x'));
    EXPECT_EQ(shown.front().rfind("<alice> ", 0), 0u) << "whole lines go";
    size_t chars = 0;
    for (const std::string& line : shown) chars += line.size() + 1;
    EXPECT_LE(chars, CHAT_LOG_LIMIT);
    EXPECT_GT(chars, CHAT_LOG_LIMIT / 2);
    EXPECT_LT(shown.size(), 6000u);
}

// The logs' controls hold no more lines than the model keeps, a quarter to
// spare, however many tabs the lines come to: each line costs a control a
// few KB, however short.
TEST_F(ChatLogControl, TheLogsTogetherHoldNoMoreLinesThanTheModelKeeps) {
    for (int c = 0; c < 16; c++) feed({"JOIN c" + std::to_string(c)});
    feed({"SAIDPRIVATE carol hi", "SAIDPRIVATE carol still there?"});
    for (int burst = 0; burst < 10; burst++) {
        Lines lines;
        for (int i = 0; i < 1000; i++) lines.push_back("SAID c" + std::to_string(i % 16) + " m a");
        feed(lines);
    }
    size_t held = 0;
    for (int c = 0; c < 16; c++) {
        std::vector<std::string> shown = channel_log(("c" + std::to_string(c)).c_str());
        held += shown.size();
        EXPECT_EQ(shown.back(), "<m> a");
    }
    EXPECT_EQ(log_lines(chat_page_log(ChatKind::conversation, "carol")),
              (std::vector<std::string>{"<carol> hi", "<carol> still there?"}))
        << "a quiet tab keeps its lines";
    EXPECT_LE(held, CHAT_LINES_LIMIT * 5 / 4);
    EXPECT_GE(held, CHAT_LINES_LIMIT / 2);

    // New channels one after the other: each one's flood takes the lines of
    // those before, which get no line of their own to show meanwhile.
    for (int c = 0; c < 16; c++) feed({"LEFT c" + std::to_string(c) + " me"});
    for (int c = 0; c < 16; c++) {
        std::string name = "d" + std::to_string(c);
        feed({"JOIN " + name});
        feed(Lines(CHAT_LOG_LINES_LIMIT, "SAID " + name + " m b"));
    }
    held = 0;
    for (int c = 0; c < 16; c++) held += channel_log(("d" + std::to_string(c)).c_str()).size();
    EXPECT_LE(held, CHAT_LINES_LIMIT * 5 / 4);
    EXPECT_EQ(channel_log("d15").back(), "<m> b");
}

TEST_F(ChatLogControl, ALineThatNamesMeIsHighlightedAndAnotherTabShowsItIsUnread) {
    feed({"JOIN main", "JOIN dev"});
    click_tab(chat_page_item(ChatKind::channel, "main"));
    feed({"SAID main alice hello all", "SAID main alice hello me, welcome"});
    HWND log = chat_page_log(ChatKind::channel, "main");
    EXPECT_TRUE(highlighted(log, "<alice> hello me, welcome"));
    EXPECT_FALSE(highlighted(log, "<alice> hello all"));

    feed({"SAID dev bob news"});
    int dev = chat_page_item(ChatKind::channel, "dev");
    EXPECT_EQ(tab_labels()[static_cast<size_t>(dev)], "* #dev");
    TCITEMW item{};
    item.mask = TCIF_STATE;
    item.dwStateMask = TCIS_HIGHLIGHTED;
    SendMessageW(chat_tabs, TCM_GETITEMW, dev, reinterpret_cast<LPARAM>(&item));
    EXPECT_TRUE(item.dwState & TCIS_HIGHLIGHTED);
    click_tab(dev);
    EXPECT_EQ(tab_labels()[static_cast<size_t>(dev)], "#dev") << "read once looked at";
}

// Lines that name me, in a flood, cost what plain lines cost: a run of them
// is formatted at once, and so many runs of the latest.
TEST_F(ChatLogControl, AFloodOfLinesThatNameMeIsHighlightedByRuns) {
    feed({"JOIN main"});
    Lines lines;
    for (int i = 0; i < 300; i++) {
        lines.push_back("SAID main alice hey me " + std::to_string(i));
        if (i % 3 == 2) lines.push_back("SAID main alice plain " + std::to_string(i));
    }
    feed(lines);
    HWND log = chat_page_log(ChatKind::channel, "main");
    EXPECT_TRUE(highlighted(log, "<alice> hey me 299"));
    EXPECT_TRUE(highlighted(log, "<alice> hey me 297"));
    EXPECT_FALSE(highlighted(log, "<alice> plain 296"));
    EXPECT_TRUE(highlighted(log, "<alice> hey me 200")) << "within the latest runs";
    EXPECT_FALSE(highlighted(log, "<alice> hey me 0")) << "past the runs formatted at once";
    EXPECT_EQ(channel_log("main").back(), "<alice> plain 299");
}

} // namespace
