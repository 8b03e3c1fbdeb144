// A tab's log in the Chat window (ui/chat_log.cpp) under Wine: its lines in
// any language, the highlight of a line that names me and the unread mark,
// a flood of such lines, and the bounds that no server pushes it past.
#include "tests/ui/chat_window_test_support.h"

#include <filesystem>

#include "account/chat_log_writer.h"
#include "account/chat_logs.h"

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
                  "-- You joined #main", "--> alice joined",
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

// The log's flat text as the rich edit counts its characters: a line end is one.
std::wstring flat_text(HWND log) {
    std::wstring text = text_of(log), flat;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')) flat += text[i];
    return flat;
}

CHARFORMAT2W format_at(HWND log, LONG from, LONG to) {
    CHARRANGE range{from, to};
    SendMessageW(log, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    SendMessageW(log, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    return format;
}

POINT position_of(HWND log, LONG at) {
    POINTL point{};
    SendMessageW(log, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&point), at);
    return POINT{point.x, point.y};
}

// Each line after the time it came; a line with a highlight word stands out
// as one with my name does.
TEST_F(ChatLogControl, LinesShowTheirTimeAndAHighlightWordStandsOut) {
    chat_log_set_times(true);
    {
        LobbyLockGuard hold;
        set_highlight_words({"tobrakin", "maps"});
    }
    feed({"JOIN main"});
    click_tab(chat_page_item(ChatKind::channel, "main"));
    feed({"SAID main alice new MAPS are out", "SAID main alice plain words",
          "SAIDEX main bob likes tobrakin"});
    {
        LobbyLockGuard hold;
        set_highlight_words({});
    }
    EXPECT_EQ(
        channel_log("main"),
        (std::vector<std::string>{"[05:30] -- You joined #main", "[05:30] <alice> new MAPS are out",
                                  "[05:30] <alice> plain words", "[05:30] * bob likes tobrakin"}));
    HWND log = chat_page_log(ChatKind::channel, "main");
    EXPECT_TRUE(highlighted(log, "[05:30] <alice> new MAPS are out"));
    EXPECT_TRUE(highlighted(log, "[05:30] * bob likes tobrakin"));
    EXPECT_FALSE(highlighted(log, "[05:30] <alice> plain words"));
}

struct Opened {
    std::vector<std::wstring> addresses;
};
Opened opened;
void record_opening(const std::wstring& address) { opened.addresses.push_back(address); }

// An http or https address is a link, and a click on it hands that address,
// and nothing else, to the opener; other text that looks like a place opens
// nothing. The opener is a recorder here: the shell's browser is not started.
TEST_F(ChatLogControl, AClickOnALinkOpensItsAddressAndNothingElseOpens) {
    auto* shell_opener = chat_link_opener;
    chat_link_opener = record_opening;
    opened = {};
    feed({"JOIN main"});
    click_tab(chat_page_item(ChatKind::channel, "main"));
    feed({"SAID main alice the maps: https://maps.example.org/pack?id=7. enjoy",
          "SAID main mallory run file:///c:/windows/system32/calc.exe or \\\\evil\\share",
          "SAID main alice bye"});
    HWND log = chat_page_log(ChatKind::channel, "main");
    std::wstring flat = flat_text(log);
    const std::wstring address = L"https://maps.example.org/pack?id=7";
    LONG at = static_cast<LONG>(flat.find(address));
    ASSERT_GT(at, 0);
    CHARFORMAT2W link = format_at(log, at, at + static_cast<LONG>(address.size()));
    EXPECT_TRUE((link.dwMask & CFM_LINK) && (link.dwEffects & CFE_LINK)) << "the address is a link";
    CHARFORMAT2W after = format_at(log, at + static_cast<LONG>(address.size()),
                                   at + static_cast<LONG>(address.size()) + 2);
    EXPECT_TRUE((after.dwMask & CFM_LINK) && !(after.dwEffects & CFE_LINK))
        << "the sentence's full stop is not part of it";
    LONG file = static_cast<LONG>(flat.find(L"file:"));
    LONG share = static_cast<LONG>(flat.find(L"\\\\evil"));
    CHARFORMAT2W no_link = format_at(log, file, share + 8);
    EXPECT_TRUE((no_link.dwMask & CFM_LINK) && !(no_link.dwEffects & CFE_LINK));

    // A click in the middle of the address's fifth character: between its
    // top and the next line's, and between it and the sixth.
    auto click_at_char = [&](LONG c) {
        POINT here = position_of(log, c), next = position_of(log, c + 1);
        LONG next_line = static_cast<LONG>(flat.find_first_of(L"\r\n", static_cast<size_t>(c))) + 1;
        POINT below = position_of(log, next_line);
        click(log, POINT{(here.x + next.x) / 2, (here.y + below.y) / 2});
    };
    click_at_char(at + 5);
    EXPECT_TRUE(wait_until([] { return !opened.addresses.empty(); }, 5000))
        << "waited for the click on the link to reach the opener";
    EXPECT_EQ(opened.addresses, std::vector<std::wstring>{address});
    click_at_char(file + 3);
    click_at_char(share + 3);
    click_at_char(static_cast<LONG>(flat.find(L"bye")));
    pump();
    EXPECT_EQ(opened.addresses, std::vector<std::wstring>{address}) << "nothing else opens";
    chat_link_opener = shell_opener;
}

// A tab opened again shows the last lines of its log on disk first, in grey,
// and what came before them is no longer news.
TEST_F(ChatLogControl, ATabOpenedAgainShowsItsLastLinesFromDisk) {
    namespace fs = std::filesystem;
    fs::path folder = fs::temp_directory_path() / "tobrakin-ui-chat-logs";
    fs::remove_all(folder);
    chat_log_writer_start(folder.string());
    feed({"JOIN main"});
    Lines lines;
    for (int i = 0; i < 60; i++) lines.push_back("SAID main alice line " + std::to_string(i));
    feed(lines);
    chat_log_writer_flush();
    feed({"LEFT main me"});
    EXPECT_EQ(chat_page_log(ChatKind::channel, "main"), nullptr);
    feed({"JOIN main", "SAID main alice back again"});
    chat_log_writer_flush();
    {
        LobbyLockGuard hold;
        set_chat_disk(nullptr);
    }
    std::vector<std::string> shown = channel_log("main");
    ASSERT_EQ(shown.size(), CHAT_EARLIER_LINES + 2);
    EXPECT_EQ(shown[0],
              "[2027-01-02 05:30] <alice> line " + std::to_string(60 - CHAT_EARLIER_LINES));
    EXPECT_EQ(shown[CHAT_EARLIER_LINES - 1], "[2027-01-02 05:30] <alice> line 59");
    EXPECT_EQ(shown[CHAT_EARLIER_LINES], "-- You joined #main");
    EXPECT_EQ(shown.back(), "<alice> back again");
    HWND log = chat_page_log(ChatKind::channel, "main");
    std::wstring flat = flat_text(log);
    CHARFORMAT2W earlier = format_at(log, 0, 10);
    EXPECT_TRUE((earlier.dwMask & CFM_COLOR) && !(earlier.dwEffects & CFE_AUTOCOLOR) &&
                earlier.crTextColor == RGB(128, 128, 128))
        << "the earlier lines in grey";
    LONG now = static_cast<LONG>(flat.find(L"<alice> back again"));
    CHARFORMAT2W fresh = format_at(log, now, now + 5);
    EXPECT_TRUE((fresh.dwMask & CFM_COLOR) && (fresh.dwEffects & CFE_AUTOCOLOR));
    fs::remove_all(folder);
}

} // namespace
