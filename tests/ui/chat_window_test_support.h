// What the Chat window's tests share (chat_window_win_test.cpp,
// chat_log_win_test.cpp, channel_list_win_test.cpp): the window's controls
// read back through their messages, clicks found through the controls' own
// rectangles, and a fixture that starts each test with today's server and
// no tabs.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <ostream>
#include <string>
#include <vector>

#include "lobby/chat.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "tests/support/ui_driver.h"
#include "ui/chat_log.h"
#include "ui/chat_window.h"
#include "ui/text.h"
#include "ui/ui.h"

extern HWND battle_list_window;
extern HWND battle_list_chat_button;

namespace chat_window_test {

inline std::string utf8(const std::wstring& text) {
    return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

inline std::wstring text_of(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The log's lines, in UTF-8.
inline std::vector<std::string> log_lines(HWND log) {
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

inline std::vector<std::string> channel_log(const char* channel) {
    return log_lines(chat_page_log(ChatKind::channel, channel));
}

inline std::vector<std::string> tab_labels() {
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

inline std::string cell(HWND list, int row, int column) {
    wchar_t text[256] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 256;
    SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    return utf8(text);
}

inline int image_of(HWND list, int row) {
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
inline std::ostream& operator<<(std::ostream& out, const Member& m) {
    return out << "{" << m.name << ", '" << m.status << "', image " << m.image << "}";
}

inline std::vector<Member> members(const char* channel) {
    HWND list = chat_page_members(ChatKind::channel, channel);
    std::vector<Member> rows;
    for (int row = 0; row < item_count(list); row++)
        rows.push_back({cell(list, row, 0), cell(list, row, 1), image_of(list, row)});
    return rows;
}

// A click in the middle of the tab's own item rectangle.
inline void click_tab(int item) {
    ASSERT_GE(item, 0);
    RECT r{};
    SendMessageW(chat_tabs, TCM_GETITEMRECT, item, reinterpret_cast<LPARAM>(&r));
    click(chat_tabs, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

inline void click_control(HWND control) {
    RECT r;
    GetClientRect(control, &r);
    click(control, POINT{r.right / 2, r.bottom / 2});
}

// Types the wide text into the input line as the keyboard would, then Enter.
inline void type_line(const std::wstring& text) {
    for (wchar_t c : text) SendMessageW(chat_entry, WM_CHAR, c, 1);
    press_key(chat_entry, VK_RETURN);
}

// Serves the window's messages until `done`, at most `ms`.
template <typename Done> inline bool wait_until(Done done, DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
        pump();
        if (done()) return true;
        if (GetTickCount() - start > ms) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

inline bool highlighted(HWND log, const std::string& line_start) {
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

// 2027-01-02 05:30, local time, as the lines are stamped in these tests.
inline long long half_past_five() { return 20820LL * 1440 + 5 * 60 + 30; }

// Each test starts without times before the lines, which most do not look
// at; those that do turn them on.
class ChatWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        set_chat_local_clock(half_past_five);
        chat_log_set_times(false);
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
        set_chat_local_clock(nullptr);
        chat_log_set_times(true);
    }
};

} // namespace chat_window_test
