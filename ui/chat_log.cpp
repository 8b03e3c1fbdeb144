#include "ui/chat_log.h"

#include <richedit.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>
#include <vector>

#include "account/settings.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/web_links.h"
#include "ui/chat_controls.h"

constexpr COLORREF HIGHLIGHT_COLOR = RGB(255, 236, 140);
constexpr COLORREF EARLIER_COLOR = RGB(128, 128, 128);
constexpr COLORREF LINK_COLOR = RGB(0, 80, 200);

// How a piece of the log looks: bits that add up.
enum Look : unsigned { PLAIN = 0, HIGHLIGHT = 1, EARLIER = 2, LINK = 4 };

// The shell is loaded at the first click on a link: loaded with the program,
// it costs every run megabytes and the windows time, for a click that may
// never come.
static void open_in_browser(const std::wstring& address) {
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    auto shell_execute = shell ? reinterpret_cast<decltype(&ShellExecuteW)>(reinterpret_cast<void*>(
                                     GetProcAddress(shell, "ShellExecuteW")))
                               : nullptr;
    if (shell_execute)
        shell_execute(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
void (*chat_link_opener)(const std::wstring& address) = open_in_browser;

// [chat] timestamps in tobrakin.ini: "no" (or 0, off, false) shows none.
static int times_shown = -1; // not read yet
bool chat_log_times() {
    if (times_shown < 0) times_shown = chat_setting_on("timestamps");
    return times_shown != 0;
}
void chat_log_set_times(bool shown) { times_shown = shown; }

void chat_log_make(ChatLogView* view) {
    view->control = chat_child(RICHEDIT_CLASSW, WS_BORDER | WS_VSCROLL | ES_MULTILINE |
                                                    ES_READONLY | ES_AUTOVSCROLL | ES_NOHIDESEL);
    SendMessageW(view->control, EM_EXLIMITTEXT, 0, 2147483647);
    SendMessageW(view->control, EM_SETEVENTMASK, 0, ENM_LINK);
}

void chat_log_destroy(ChatLogView* view) {
    if (view->control) DestroyWindow(view->control);
    *view = ChatLogView{};
}

static std::wstring line_text(const ChatLine& line) {
    // A line of the log on disk shows as it was written, its date and time in it.
    if (line.kind == ChatLineKind::earlier) return chat_wide(line.text);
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
    case ChatLineKind::my_join:
        out = L"-- " + text;
        break;
    case ChatLineKind::joined:
        out = L"--> " + who + L" joined";
        break;
    case ChatLineKind::left:
        out = L"<-- " + who + L" left" + (text.empty() ? L"" : L" (" + text + L")");
        break;
    case ChatLineKind::earlier:
        break;
    }
    if (line.undelivered) out += L"  [not delivered]";
    if (chat_log_times()) {
        // Made once a minute, as lines come a minute at a time.
        static long long minute = -1;
        static std::wstring stamp;
        if (line.at != minute) {
            minute = line.at;
            std::string text = "[" + chat_time_text(line.at) + "] ";
            stamp.assign(text.begin(), text.end());
        }
        out.insert(0, stamp);
    }
    return out;
}

static void select(HWND control, LONG from, LONG to) {
    CHARRANGE range{from, to};
    SendMessageW(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

static void format_selection(HWND control, unsigned look) {
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_BOLD | CFM_BACKCOLOR | CFM_COLOR | CFM_LINK | CFM_UNDERLINE;
    format.dwEffects = (look & HIGHLIGHT ? CFE_BOLD : CFE_AUTOBACKCOLOR) |
                       (look & LINK ? CFE_LINK | CFE_UNDERLINE : 0) |
                       (look & (LINK | EARLIER) ? 0 : CFE_AUTOCOLOR);
    format.crBackColor = HIGHLIGHT_COLOR;
    format.crTextColor = look & LINK ? LINK_COLOR : EARLIER_COLOR;
    SendMessageW(control, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

// Appends the text at the log's end, in the format given to the caret there
// first: formatting the caret costs nothing, where formatting text already
// in the log would lay it out again.
static void insert_at_end(HWND control, const std::wstring& text, unsigned look) {
    if (text.empty()) return;
    // Before the log's own final paragraph mark.
    select(control, LONG_MAX, LONG_MAX);
    format_selection(control, look);
    SendMessageW(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

// The text that goes in next, gathered while its look stays the same, so
// that a run of plain lines goes in at once.
struct Run {
    HWND control;
    std::wstring text;
    unsigned look = PLAIN;
    void add(const std::wstring& more, unsigned more_look) {
        if (more.empty()) return;
        if (more_look != look) {
            insert_at_end(control, text, look);
            text.clear();
            look = more_look;
        }
        text += more;
    }
    void end() { insert_at_end(control, text, look); }
};

// The line in its look, its web addresses as links.
static void add_line(Run* run, const std::wstring& text, unsigned look) {
    size_t at = 0;
    // Nothing to look for in most lines: no address is shorter than "http://x".
    if (text.find(L"://") != std::wstring::npos)
        for (TextSpan link : find_web_links(text)) {
            run->add(text.substr(at, link.begin - at), look);
            run->add(text.substr(link.begin, link.end - link.begin), look | LINK);
            at = link.end;
        }
    run->add(text.substr(at), look);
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
    Run run{view->control, L"", PLAIN};
    for (size_t i = from; i < log.lines.size(); i++) {
        const ChatLine& line = log.lines[i];
        view->shown_through = line.number;
        if (view->held++ == 0) view->first_held = line.number;
        unsigned look = (line.names_me && i >= highlights_from ? HIGHLIGHT : PLAIN) |
                        (line.kind == ChatLineKind::earlier ? EARLIER : PLAIN);
        add_line(&run, line_text(line) + L"\r", look);
    }
    run.end();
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
    LogNews news{false, false, false};
    // The lines are numbered one after the other: the first not shown is found at once.
    size_t from = 0;
    if (!log.lines.empty() && view->shown_through >= log.lines.front().number)
        from = static_cast<size_t>(view->shown_through + 1 - log.lines.front().number);
    size_t fresh = from < log.lines.size() ? log.lines.size() - from : 0;
    for (size_t i = from; i < log.lines.size(); i++) {
        const ChatLine& line = log.lines[i];
        bool news_of_mine =
            line.kind == ChatLineKind::earlier || line.kind == ChatLineKind::my_join;
        if (!news_of_mine) news.unread = true;
        if (line.names_me || (conversation && line.who != my_name &&
                              line.kind != ChatLineKind::notice && !news_of_mine))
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

// A click on a link opens it, when its text is exactly a web address, as the
// log made it one: nothing else that a server sends is ever opened.
bool chat_log_notify(const NMHDR* header) {
    if (header->code != EN_LINK) return false;
    const ENLINK* link = reinterpret_cast<const ENLINK*>(header);
    if (link->msg != WM_LBUTTONUP) return true;
    LONG n = link->chrg.cpMax - link->chrg.cpMin;
    if (n <= 0 || n > 4096) return true;
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    TEXTRANGEW range{link->chrg, text.data()};
    LRESULT got =
        SendMessageW(header->hwndFrom, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range));
    text.resize(static_cast<size_t>(std::max<LRESULT>(got, 0)));
    if (is_web_address(text)) chat_link_opener(text);
    return true;
}
