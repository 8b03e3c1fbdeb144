// The Chat window under Wine, fed today's server's lines as the reader feeds
// them: its tabs, the members and their icons, the logs in any language, the
// highlight of a line that names me and the unread mark, the typed commands,
// closing a tab, the channel list, and the attention it asks for.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <string>
#include <vector>

#include "lobby/chat.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "tests/support/ui_driver.h"
#include "ui/chat_window.h"
#include "ui/text.h"
#include "ui/ui.h"

extern HWND battle_list_window;
extern HWND battle_list_chat_button;

namespace {

std::string utf8(const std::wstring& text) {
    return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

std::wstring text_of(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The log's lines, in UTF-8.
std::vector<std::string> log_lines(HWND log) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : utf8(text_of(log))) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> channel_log(const char* channel) {
    return log_lines(chat_page_log(ChatKind::channel, channel));
}

std::vector<std::string> tab_labels() {
    std::vector<std::string> labels;
    int n = static_cast<int>(SendMessageW(chat_tabs, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; i++) {
        wchar_t text[128] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 128;
        SendMessageW(chat_tabs, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
        labels.push_back(utf8(text));
    }
    return labels;
}

std::string cell(HWND list, int row, int column) {
    wchar_t text[256] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 256;
    SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    return utf8(text);
}

int image_of(HWND list, int row) {
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return item.iImage;
}

struct Member {
    std::string name, status;
    int image;
    bool operator==(const Member&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Member& m) {
    return out << "{" << m.name << ", '" << m.status << "', image " << m.image << "}";
}

std::vector<Member> members(const char* channel) {
    HWND list = chat_page_members(ChatKind::channel, channel);
    std::vector<Member> rows;
    for (int row = 0; row < item_count(list); row++)
        rows.push_back({cell(list, row, 0), cell(list, row, 1), image_of(list, row)});
    return rows;
}

// A click in the middle of the tab's own item rectangle.
void click_tab(int item) {
    ASSERT_GE(item, 0);
    RECT r{};
    SendMessageW(chat_tabs, TCM_GETITEMRECT, item, reinterpret_cast<LPARAM>(&r));
    click(chat_tabs, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

void click_control(HWND control) {
    RECT r;
    GetClientRect(control, &r);
    click(control, POINT{r.right / 2, r.bottom / 2});
}

// Types the wide text into the input line as the keyboard would, then Enter.
void type_line(const std::wstring& text) {
    for (wchar_t c : text) SendMessageW(chat_entry, WM_CHAR, c, 1);
    press_key(chat_entry, VK_RETURN);
}

bool highlighted(HWND log, const std::string& line_start) {
    std::wstring text = text_of(log);
    // The rich edit counts a line end as one character, as its selection does.
    std::wstring flat;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')) flat += text[i];
    std::u16string wanted = utf8_to_utf16(line_start);
    size_t at = flat.find(std::wstring(wanted.begin(), wanted.end()));
    if (at == std::wstring::npos) return false;
    CHARRANGE range{static_cast<LONG>(at), static_cast<LONG>(at + wanted.size())};
    SendMessageW(log, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    SendMessageW(log, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    return (format.dwMask & CFM_BOLD) && (format.dwEffects & CFE_BOLD);
}

class ChatWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_client();
        {
            LobbyLockGuard hold;
            server_greeted(true);
            chat_clear();
            front_end().chat_channel_list_changed();
        }
        feed({"ADDUSER me DE 3000"});
        SetWindowTextW(chat_entry, L"");
        sent();
    }
    void TearDown() override {
        LobbyLockGuard hold;
        chat_clear();
        server_greeted(false);
    }
};

TEST_F(ChatWindow, OpensFromTheBattleListAndHasATabPerChannelAndConversation) {
    ShowWindow(chat_window, SW_HIDE);
    click_control(battle_list_chat_button);
    EXPECT_TRUE(IsWindowVisible(chat_window)) << "the battle list's Chat button opens it";
    EXPECT_EQ(tab_labels(), (std::vector<std::string>{"Channels"}));

    feed({"JOIN main", "JOIN dev", "JOIN __battle__7", "SAIDPRIVATE carol hi there"});
    EXPECT_EQ(tab_labels(), (std::vector<std::string>{"Channels", "#main", "#dev", "* carol"}))
        << "a battle's channel has no tab; the conversation the other side opened is unread";
    EXPECT_EQ(log_lines(chat_page_log(ChatKind::conversation, "carol")),
              (std::vector<std::string>{"<carol> hi there"}));

    // The server takes me out of a channel: its tab closes.
    feed({"LEFT dev me"});
    EXPECT_EQ(tab_labels(), (std::vector<std::string>{"Channels", "#main", "* carol"}));
    // A tab closed and opened again within one burst is a new tab, with a new log.
    feed({"SAID main alice first", "LEFT main me", "JOIN main", "SAID main alice second"});
    EXPECT_EQ(channel_log("main"), (std::vector<std::string>{"<alice> second"}));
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
    EXPECT_EQ(tab_labels(), (std::vector<std::string>{"Channels", "#main", "carol"}))
        << "the tab after the closed one is chosen, and its lines read";
    EXPECT_EQ(SendMessageW(chat_tabs, TCM_GETCURSEL, 0, 0),
              chat_page_item(ChatKind::conversation, "carol"));
    click_control(chat_close_button);
    EXPECT_EQ(sent(), Lines{}) << "a conversation closes without a word to the server";
    EXPECT_EQ(tab_labels(), (std::vector<std::string>{"Channels", "#main"}));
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
    ASSERT_EQ(item_count(list), 10000);
    EXPECT_EQ(cell(list, 0, 0), "u0");
    EXPECT_EQ(cell(list, 9999, 0), "u9999");
    // A few more change one row each, in their places.
    feed({"JOINED main u10000a", "LEFT main u0"});
    EXPECT_EQ(item_count(list), 10000);
    EXPECT_EQ(cell(list, 0, 0), "u1");
}

TEST_F(ChatWindow, LinesShowInAnyLanguageAndInvalidBytesAsReplacements) {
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

TEST_F(ChatWindow, ALogKeepsItsBoundDroppingWholeLinesFromTheFront) {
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

TEST_F(ChatWindow, ALineThatNamesMeIsHighlightedAndAnotherTabShowsItIsUnread) {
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

TEST_F(ChatWindow, TheWindowAsksForAttentionWhileItIsNotTheActiveOne) {
    feed({"JOIN main"});
    SetForegroundWindow(battle_list_window);
    pump();
    int before = chat_window_flashes();
    feed({"SAID main alice nothing for you"});
    EXPECT_EQ(chat_window_flashes(), before);
    feed({"SAID main alice ping me"});
    EXPECT_EQ(chat_window_flashes(), before + 1) << "a line that names me";
    feed({"SAIDPRIVATE carol psst"});
    EXPECT_EQ(chat_window_flashes(), before + 2) << "a private line";
    feed({"RING carol"});
    EXPECT_EQ(chat_window_flashes(), before + 3) << "a ring";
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
    EXPECT_EQ(SendMessageW(chat_tabs, TCM_GETCURSEL, 0, 0), bob);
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
    EXPECT_EQ(utf8(text_of(chat_topic)), "Welcome \xe2\x80\x94 be nice  (alice)");
    feed({"CHANNELTOPIC main bob " + std::string(5000, 't')});
    EXPECT_EQ(utf8(text_of(chat_topic)), std::string(1000, 't') + " [...]  (bob)");
    click_tab(chat_page_item(ChatKind::channel, "dev"));
    EXPECT_EQ(utf8(text_of(chat_topic)), "(no topic)");
}

TEST_F(ChatWindow, TheChannelListSortsByAnyColumnAndJoinsOnADoubleClick) {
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
