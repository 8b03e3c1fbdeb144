#include "ui/chat_log.h"

#include <richedit.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "ui/chat_controls.h"

constexpr COLORREF HIGHLIGHT_COLOR = RGB(255, 236, 140);

void chat_log_make(ChatLogView* view) {
    view->control = chat_child(RICHEDIT_CLASSW, WS_BORDER | WS_VSCROLL | ES_MULTILINE |
                                                    ES_READONLY | ES_AUTOVSCROLL | ES_NOHIDESEL);
    SendMessageW(view->control, EM_EXLIMITTEXT, 0, 2147483647);
}

void chat_log_destroy(ChatLogView* view) {
    if (view->control) DestroyWindow(view->control);
    *view = ChatLogView{};
}

static std::wstring line_text(const ChatLine& line) {
    std::wstring who = chat_wide(line.who);
    if (line.bridged) who += L" (bridged)";
    std::wstring text = chat_wide(line.text);
    std::wstring out;
    switch (line.kind) {
    case ChatLineKind::said:
        out = L"<" + who + L"> " + text;
        break;
    case ChatLineKind::action:
        out = L"* " + who + L" " + text;
        break;
    case ChatLineKind::notice:
        out = L"-- " + text;
        break;
    case ChatLineKind::joined:
        out = L"--> " + who + L" joined";
        break;
    case ChatLineKind::left:
        out = L"<-- " + who + L" left" + (text.empty() ? L"" : L" (" + text + L")");
        break;
    }
    if (line.undelivered) out += L"  [not delivered]";
    return out;
}

static void select(HWND control, LONG from, LONG to) {
    CHARRANGE range{from, to};
    SendMessageW(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

static void format_selection(HWND control, bool highlight) {
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_BOLD | CFM_BACKCOLOR;
    format.dwEffects = highlight ? CFE_BOLD : CFE_AUTOBACKCOLOR;
    format.crBackColor = HIGHLIGHT_COLOR;
    SendMessageW(control, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

// Lets go of the lines at the front that the model no longer keeps, once
// they are more than a quarter of those it keeps.
static void let_go(ChatLogView* view, const ChatLog& log) {
    uint64_t first_kept = log.lines.empty() ? log.next_number : log.lines.front().number;
    size_t stale = 0, drop = 0;
    while (stale < view->held.size() && view->held[stale].number < first_kept)
        drop += view->held[stale++].chars;
    if (stale == 0 || stale <= (view->held.size() - stale) / 4) return;
    select(view->control, 0, static_cast<LONG>(drop));
    SendMessageW(view->control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    view->held.erase(view->held.begin(), view->held.begin() + static_cast<ptrdiff_t>(stale));
    view->chars -= drop;
}

LogNews chat_log_show_new(ChatLogView* view, const ChatLog& log, bool conversation) {
    LOBBY_LOCK_HELD();
    LogNews news{false, false};
    // The lines are numbered one after the other: the first not shown is found at once.
    size_t from = 0;
    if (!log.lines.empty() && view->shown_through >= log.lines.front().number)
        from = static_cast<size_t>(view->shown_through + 1 - log.lines.front().number);
    // All the new text goes in at once, in the plain format; then the runs of
    // lines that name me are formatted, the latest first.
    std::wstring text;
    std::vector<std::pair<LONG, LONG>> runs;
    LONG start = static_cast<LONG>(view->chars);
    for (size_t i = from; i < log.lines.size(); i++) {
        const ChatLine& line = log.lines[i];
        view->shown_through = line.number;
        news.added = true;
        LONG at = start + static_cast<LONG>(text.size());
        std::wstring shown_line = line_text(line) + L"\r";
        size_t chars = shown_line.size();
        text += shown_line;
        view->held.push_back({line.number, chars});
        view->chars += chars;
        bool mine = line.who == my_name;
        if (line.names_me || (conversation && !mine && line.kind != ChatLineKind::notice))
            news.attention = true;
        if (!line.names_me) continue;
        if (!runs.empty() && runs.back().second + 1 == at)
            runs.back().second = at + static_cast<LONG>(chars) - 1;
        else
            runs.emplace_back(at, at + static_cast<LONG>(chars) - 1);
    }
    if (!news.added) return news;
    HWND control = view->control;
    // Before the log's own final paragraph mark.
    select(control, LONG_MAX, LONG_MAX);
    format_selection(control, false);
    SendMessageW(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    size_t formatted = 0;
    for (auto run = runs.rbegin(); run != runs.rend() && formatted < HIGHLIGHTS_PER_CATCH_UP;
         ++run, ++formatted) {
        select(control, run->first, run->second);
        format_selection(control, true);
    }
    let_go(view, log);
    select(control, LONG_MAX, LONG_MAX);
    SendMessageW(control, EM_SCROLLCARET, 0, 0);
    return news;
}
