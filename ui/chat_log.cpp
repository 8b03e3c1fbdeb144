#include "ui/chat_log.h"

#include <richedit.h>

#include <algorithm>
#include <climits>
#include <string>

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

// Appends the text at the log's end, in the format given to the caret there
// first: formatting the caret costs nothing, where formatting text already
// in the log would lay it out again.
static void insert_at_end(HWND control, const std::wstring& text, bool highlight) {
    if (text.empty()) return;
    // Before the log's own final paragraph mark.
    select(control, LONG_MAX, LONG_MAX);
    format_selection(control, highlight);
    SendMessageW(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

// Shows the model's lines from `from` on, a run at a time, each in its format.
static void append(ChatLogView* view, const ChatLog& log, size_t from) {
    // Where the latest runs of lines that name me begin: those before show plain.
    size_t highlights_from = log.lines.size(), runs = 0;
    for (size_t i = log.lines.size(); i-- > from;) {
        if (!log.lines[i].names_me) continue;
        if (i + 1 == log.lines.size() || !log.lines[i + 1].names_me) runs++;
        if (runs > HIGHLIGHTS_PER_CATCH_UP) break;
        highlights_from = i;
    }
    std::wstring run;
    bool run_highlighted = false;
    for (size_t i = from; i < log.lines.size(); i++) {
        const ChatLine& line = log.lines[i];
        view->shown_through = line.number;
        std::wstring text = line_text(line) + L"\r";
        if (view->held++ == 0) view->first_held = line.number;
        bool highlighted = line.names_me && i >= highlights_from;
        if (highlighted != run_highlighted) {
            insert_at_end(view->control, run, run_highlighted);
            run.clear();
            run_highlighted = highlighted;
        }
        run += text;
    }
    insert_at_end(view->control, run, run_highlighted);
}

// A control of its own for the lines the model keeps, in the old one's place
// (its place among the window's children too). Deleting lines at a rich
// edit's front costs in proportion to the lines before and after them, while
// a new control takes only what it shows.
static void rebuild(ChatLogView* view, const ChatLog& log) {
    HWND old = view->control;
    RECT r;
    GetWindowRect(old, &r);
    MapWindowPoints(nullptr, GetParent(old), reinterpret_cast<POINT*>(&r), 2);
    bool visible = IsWindowVisible(old);
    *view = ChatLogView{};
    chat_log_make(view);
    SetWindowPos(view->control, old, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOACTIVATE | (visible ? SWP_SHOWWINDOW : 0));
    DestroyWindow(old);
    append(view, log, 0);
}

LogNews chat_log_show_new(ChatLogView* view, const ChatLog& log, bool conversation) {
    LOBBY_LOCK_HELD();
    LogNews news{false, false};
    // The lines are numbered one after the other: the first not shown is found at once.
    size_t from = 0;
    if (!log.lines.empty() && view->shown_through >= log.lines.front().number)
        from = static_cast<size_t>(view->shown_through + 1 - log.lines.front().number);
    size_t fresh = from < log.lines.size() ? log.lines.size() - from : 0;
    for (size_t i = from; i < log.lines.size(); i++) {
        const ChatLine& line = log.lines[i];
        if (line.names_me ||
            (conversation && line.who != my_name && line.kind != ChatLineKind::notice))
            news.attention = true;
    }
    // The lines held that the model dropped, with or without new ones (the
    // model drops a quiet tab's oldest when the others flood): once more
    // than a quarter of those it keeps, the control starts again with those
    // alone.
    uint64_t first_kept = log.lines.empty() ? log.next_number : log.lines.front().number;
    size_t stale =
        view->held == 0 || first_kept <= view->first_held
            ? 0
            : static_cast<size_t>(std::min<uint64_t>(view->held, first_kept - view->first_held));
    size_t live = view->held - stale + fresh;
    if (stale > live / 4)
        rebuild(view, log);
    else if (fresh > 0)
        append(view, log, from);
    else
        return news;
    news.added = fresh > 0;
    select(view->control, LONG_MAX, LONG_MAX);
    SendMessageW(view->control, EM_SCROLLCARET, 0, 0);
    return news;
}
