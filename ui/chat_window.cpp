// The "Chat" window: a first tab with the server's list of channels, then a
// tab per channel I am in and per private conversation, each as lobby/chat.h
// keeps it: the topic, the log, the members, and the input line below.
//
// A wide-character window: server text is shown through the W calls after
// ui/text.h converted it, and what is typed goes out through it as well.
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ui/chat_window.h"

#include "lobby/chat.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "lobby/shown_text.h"
#include "protocol/commands.h"
#include "protocol/typed.h"
#include "ui/text.h"
#include "ui/ui.h"

HWND chat_window;
HWND chat_tabs;
HWND chat_topic;
HWND chat_entry;
HWND chat_close_button;
HWND chat_channels_view;

constexpr int TOPIC_HEIGHT = 24;
constexpr int ENTRY_HEIGHT = 28;
constexpr int CLOSE_WIDTH = 90;
constexpr int MEMBERS_WIDTH = 190;
constexpr UINT_PTR ECHO_TIMER = 1;
// A log keeps about as many characters as its tab's log in the model keeps bytes.
constexpr size_t LOG_CHARS_LIMIT = CHAT_LOG_LIMIT;
// More member changes than this in one catch-up refill the list from the
// channel instead, so that a burst costs one pass, and the marks stay bounded.
constexpr size_t MEMBER_MARKS_LIMIT = 2000;

struct MemberRow {
    std::string name;
    std::wstring shown;
    std::wstring status;
    int image;
};

struct Page {
    ChatKind kind;
    std::string name;
    HWND log = nullptr;
    HWND members = nullptr;         // channels only: an owner-data list of `rows`
    std::vector<MemberRow> rows;    // in MemberOrder, as the list shows them
    uint64_t shown_through = 0;     // the number of the last line shown
    std::vector<size_t> line_chars; // of each line the log shows, oldest first
    size_t first_line = 0;          // of line_chars, still in the log
    size_t log_chars = 0;
    bool unread = false;
};

// Tab item i + 1 shows pages[i]; item 0 is the channel list.
static std::vector<std::unique_ptr<Page>> pages;
static int flashes;

static const wchar_t* const channels_item = L"Channels";

// What the next catch-up shows, marked by the reader as the lines come.
// Under the lobby lock. A tab closed and opened again within a burst is a
// new tab: the closes come first, then every tab the model has gets a page.
using TabKey = std::pair<ChatKind, std::string>;
static std::vector<TabKey> closed_marks;
static std::set<TabKey> line_marks;
static std::set<std::string> topic_marks;
struct MemberMarks {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    bool refill = false;
};
static std::map<std::string, MemberMarks> member_marks;
static bool tabs_opened, channel_list_mark, ring_mark;
static TabKey tab_to_show;
static bool show_mark;

// Server text for a control: cut as every shown line is, converted, and with
// control characters shown as spaces (a log line is one paragraph).
static std::wstring wide(const std::string& text) {
    std::wstring out = from_server(shown(text.c_str()), todays_server());
    for (wchar_t& c : out)
        if (c < 0x20) c = L' ';
    return out;
}

static Page* find_page(ChatKind kind, const std::string& name) {
    for (auto& page : pages)
        if (page->kind == kind && page->name == name) return page.get();
    return nullptr;
}

static int item_of(const Page* page) {
    for (size_t i = 0; i < pages.size(); i++)
        if (pages[i].get() == page) return static_cast<int>(i) + 1;
    return -1;
}

static Page* current_page() {
    int item = static_cast<int>(SendMessageW(chat_tabs, TCM_GETCURSEL, 0, 0));
    return item >= 1 && item <= static_cast<int>(pages.size()) ? pages[item - 1].get() : nullptr;
}

static ChatTab tab_of(const Page* page) {
    return page ? ChatTab{page->kind, page->name} : ChatTab{};
}

HWND chat_page_log(ChatKind kind, const char* name) {
    Page* page = find_page(kind, name);
    return page ? page->log : nullptr;
}

HWND chat_page_members(ChatKind kind, const char* name) {
    Page* page = find_page(kind, name);
    return page ? page->members : nullptr;
}

int chat_page_item(ChatKind kind, const char* name) { return item_of(find_page(kind, name)); }

int chat_window_flashes() { return flashes; }

static std::wstring item_label(const Page* page) {
    std::wstring label = page->unread ? L"* " : L"";
    if (page->kind == ChatKind::channel) label += L"#";
    return label + from_server(page->name, true);
}

static void set_item_label(const Page* page) {
    std::wstring label = item_label(page);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = label.data();
    int index = item_of(page);
    SendMessageW(chat_tabs, TCM_SETITEMW, index, reinterpret_cast<LPARAM>(&item));
    SendMessageW(chat_tabs, TCM_HIGHLIGHTITEM, index, MAKELPARAM(page->unread ? TRUE : FALSE, 0));
}

// ----------------------------------------------------------------- layout

static RECT page_area() {
    RECT area;
    GetClientRect(chat_window, &area);
    MoveWindow(chat_tabs, 0, 0, area.right, area.bottom, TRUE);
    SendMessageW(chat_tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    return area;
}

static void place(HWND control, int x, int y, int width, int height) {
    if (control) MoveWindow(control, x, y, std::max(width, 0), std::max(height, 0), TRUE);
}

static void show(HWND control, bool shown) {
    if (control) ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
}

// Places and shows the controls of the chosen tab, and hides the others'.
static void layout() {
    if (!chat_window) return;
    RECT a = page_area();
    int width = a.right - a.left, height = a.bottom - a.top;
    Page* current = current_page();
    // Every tab's log and members where they show, the hidden ones too: a
    // log laid out in no width would wrap each word onto a line of its own.
    int top = a.top + TOPIC_HEIGHT;
    int bottom = a.bottom - ENTRY_HEIGHT;
    for (auto& page : pages) {
        bool channel = page->kind == ChatKind::channel;
        int page_top = channel ? top : a.top;
        int log_width = channel ? width - MEMBERS_WIDTH : width;
        place(page->log, a.left, page_top, log_width, bottom - page_top);
        place(page->members, a.left + log_width, top, width - log_width, bottom - top);
        show(page->log, page.get() == current);
        show(page->members, page.get() == current);
    }
    place(chat_topic, a.left, a.top, width, TOPIC_HEIGHT);
    show(chat_topic, current && current->kind == ChatKind::channel);
    // The channel list's page keeps the input, for a /join or a /msg.
    place(chat_channels_view, a.left, a.top, width, height - ENTRY_HEIGHT);
    show(chat_channels_view, !current);
    place(chat_entry, a.left, bottom, current ? width - CLOSE_WIDTH : width, ENTRY_HEIGHT);
    show(chat_entry, true);
    place(chat_close_button, a.right - CLOSE_WIDTH, bottom, CLOSE_WIDTH, ENTRY_HEIGHT);
    show(chat_close_button, current);
}

// ------------------------------------------------------------------ topic

static void show_topic() {
    LOBBY_LOCK_HELD();
    Page* page = current_page();
    const Channel* channel =
        page && page->kind == ChatKind::channel ? find_channel(page->name.c_str()) : nullptr;
    std::wstring text;
    if (channel && !channel->topic.empty()) {
        text = wide(channel->topic);
        if (!channel->topic_author.empty()) text += L"  (" + wide(channel->topic_author) + L")";
    } else if (channel) {
        text = L"(no topic)";
    }
    SetWindowTextW(chat_topic, text.c_str());
}

// -------------------------------------------------------------------- log

static std::wstring line_text(const ChatLine& line) {
    std::wstring who = wide(line.who);
    if (line.bridged) who += L" (bridged)";
    std::wstring text = wide(line.text);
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

// Appends the text at the log's end, in the format given to the caret
// there first: a line that names me stands out. Formatting the caret costs
// nothing, where formatting the text inserted would cost a pass over it.
static void insert_at_end(Page* page, const std::wstring& text, bool highlight) {
    if (text.empty()) return;
    // Before the log's own final paragraph mark.
    CHARRANGE end{LONG_MAX, LONG_MAX};
    SendMessageW(page->log, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_BOLD | CFM_BACKCOLOR;
    format.dwEffects = highlight ? CFE_BOLD : CFE_AUTOBACKCOLOR;
    format.crBackColor = RGB(255, 236, 140);
    SendMessageW(page->log, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    SendMessageW(page->log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

// Drops the oldest lines, a quarter to spare, once the log outgrows its bound.
static void trim_log(Page* page) {
    if (page->log_chars <= LOG_CHARS_LIMIT) return;
    size_t drop = 0;
    while (page->first_line < page->line_chars.size() &&
           page->log_chars - drop > LOG_CHARS_LIMIT * 3 / 4)
        drop += page->line_chars[page->first_line++];
    CHARRANGE front{0, static_cast<LONG>(drop)};
    SendMessageW(page->log, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&front));
    SendMessageW(page->log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    page->log_chars -= drop;
    page->line_chars.erase(page->line_chars.begin(),
                           page->line_chars.begin() + static_cast<long>(page->first_line));
    page->first_line = 0;
}

// Shows the lines after the last one shown. True when one of them asks for
// my attention: a line that names me, or another's line in a conversation.
static bool show_new_lines(Page* page) {
    LOBBY_LOCK_HELD();
    const ChatLog* log = find_chat_log(page->kind, page->name.c_str());
    if (!log) return false;
    bool attention = false, added = false;
    std::wstring plain;
    // The lines are numbered one after the other: the first not shown is found at once.
    size_t from = 0;
    if (!log->lines.empty() && page->shown_through >= log->lines.front().number)
        from = static_cast<size_t>(page->shown_through + 1 - log->lines.front().number);
    for (size_t i = from; i < log->lines.size(); i++) {
        const ChatLine& line = log->lines[i];
        page->shown_through = line.number;
        added = true;
        std::wstring text = line_text(line) + L"\r";
        page->line_chars.push_back(text.size());
        page->log_chars += text.size();
        bool mine = line.who == my_name;
        if (line.names_me ||
            (page->kind == ChatKind::conversation && !mine && line.kind != ChatLineKind::notice))
            attention = true;
        if (line.names_me) {
            insert_at_end(page, plain, false);
            plain.clear();
            insert_at_end(page, text, true);
        } else {
            plain += text;
        }
    }
    insert_at_end(page, plain, false);
    if (!added) return false;
    trim_log(page);
    CHARRANGE end{LONG_MAX, LONG_MAX};
    SendMessageW(page->log, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
    SendMessageW(page->log, EM_SCROLLCARET, 0, 0);
    if (page != current_page() || GetForegroundWindow() != chat_window) {
        if (!page->unread) {
            page->unread = true;
            set_item_label(page);
        }
    }
    return attention;
}

// ---------------------------------------------------------------- members

static MemberRow member_row(const std::string& name, const ChannelMember& member) {
    MemberLook look = member_look(name, member);
    MemberRow row{name, from_server(name, true), L"", -1};
    if (look.bridged) {
        row.status = L"bridged";
        row.image = icon_for(RowIcon::bridged);
    } else if (look.in_game) {
        row.status = L"in game";
        row.image = icon_for(RowIcon::ingame);
    } else if (look.away) {
        row.status = L"away";
        row.image = icon_for(RowIcon::away);
    }
    if (look.bot) {
        row.status += row.status.empty() ? L"bot" : L", bot";
        if (row.image < 0) row.image = icon_for(RowIcon::bot);
    }
    return row;
}

static void refill_members(Page* page, const Channel* channel) {
    page->rows.clear();
    page->rows.reserve(channel->members.size());
    for (const auto& [name, member] : channel->members)
        page->rows.push_back(member_row(name, member));
}

static void update_member(Page* page, const Channel* channel, const std::string& name) {
    auto& rows = page->rows;
    auto at = std::lower_bound(
        rows.begin(), rows.end(), name,
        [](const MemberRow& r, const std::string& n) { return MemberOrder()(r.name, n); });
    bool has_row = at != rows.end() && at->name == name;
    auto member = channel->members.find(name);
    if (member == channel->members.end()) {
        if (has_row) rows.erase(at);
    } else if (has_row) {
        *at = member_row(name, member->second);
    } else {
        rows.insert(at, member_row(name, member->second));
    }
}

static void show_member_count(Page* page) {
    defer_repaint(page->members);
    SendMessageW(page->members, LVM_SETITEMCOUNT, page->rows.size(), LVSICF_NOSCROLL);
    InvalidateRect(page->members, nullptr, FALSE);
}

// --------------------------------------------------------------- the tabs

static HWND make_child(const wchar_t* class_name, DWORD style, DWORD ex_style = 0) {
    HWND control = CreateWindowExW(ex_style, class_name, L"", WS_CHILD | style, 0, 0, 0, 0,
                                   chat_window, nullptr, app_instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
    return control;
}

static void add_column(HWND list, int index, const wchar_t* header, int width) {
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.cx = width;
    column.pszText = const_cast<wchar_t*>(header);
    column.iSubItem = index;
    SendMessageW(list, LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&column));
}

static HWND make_list(bool sorted_by_header) {
    // The status icons are the battle list's too: a tab's list that closes
    // must not take them down with it.
    DWORD style = WS_BORDER | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_SINGLESEL |
                  LVS_SHAREIMAGELISTS;
    if (!sorted_by_header) style |= LVS_NOSORTHEADER;
    HWND list = make_child(WC_LISTVIEWW, style);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT,
                 LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT);
    return list;
}

// A page for a tab the model has, filled with all it holds: a window opened
// late, or a tab opened within the burst that filled it, shows it all.
static Page* open_page(ChatKind kind, const std::string& name, bool* attention) {
    LOBBY_LOCK_HELD();
    auto page = std::make_unique<Page>();
    page->kind = kind;
    page->name = name;
    page->log = make_child(RICHEDIT_CLASSW, WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY |
                                                ES_AUTOVSCROLL | ES_NOHIDESEL);
    SendMessageW(page->log, EM_EXLIMITTEXT, 0, 2147483647);
    if (kind == ChatKind::channel) {
        page->members = make_list(false);
        add_column(page->members, 0, L"member", 120);
        add_column(page->members, 1, L"status", 60);
        attach_icon_list(page->members);
        if (const Channel* channel = find_channel(name.c_str())) {
            refill_members(page.get(), channel);
            SendMessageW(page->members, LVM_SETITEMCOUNT, page->rows.size(), 0);
        }
    }
    pages.push_back(std::move(page));
    Page* added = pages.back().get();
    std::wstring label = item_label(added);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = label.data();
    SendMessageW(chat_tabs, TCM_INSERTITEMW, pages.size(), reinterpret_cast<LPARAM>(&item));
    layout();
    *attention |= show_new_lines(added);
    return added;
}

static void choose_item(int item) {
    SendMessageW(chat_tabs, TCM_SETCURSEL, item, 0);
    Page* page = current_page();
    if (page && page->unread) {
        page->unread = false;
        set_item_label(page);
    }
    layout();
    show_topic();
}

static void close_page(Page* page) {
    int item = item_of(page);
    bool was_current = page == current_page();
    DestroyWindow(page->log);
    if (page->members) DestroyWindow(page->members);
    SendMessageW(chat_tabs, TCM_DELETEITEM, item, 0);
    pages.erase(pages.begin() + (item - 1));
    if (was_current) choose_item(std::min<int>(item, static_cast<int>(pages.size())));
}

// ------------------------------------------------------ the channel list

struct ListedChannel {
    std::string name;
    std::wstring shown_name, topic, users_text;
    unsigned users;
};
static std::vector<ListedChannel> listed;
static int sort_column;
static bool sort_descending;

static void sort_listed() {
    auto key = [](const ListedChannel& a, const ListedChannel& b) {
        switch (sort_column) {
        case 1:
            if (a.users != b.users) return a.users < b.users;
            break;
        case 2:
            if (a.topic != b.topic) return a.topic < b.topic;
            break;
        }
        return MemberOrder()(a.name, b.name);
    };
    if (sort_descending)
        std::stable_sort(listed.begin(), listed.end(),
                         [&](const ListedChannel& a, const ListedChannel& b) { return key(b, a); });
    else
        std::stable_sort(listed.begin(), listed.end(), key);
    InvalidateRect(chat_channels_view, nullptr, FALSE);
}

static void refill_channel_list() {
    LOBBY_LOCK_HELD();
    listed.clear();
    for (const ChannelListEntry& entry : channel_list())
        listed.push_back({entry.name, from_server(entry.name, true), wide(entry.topic),
                          std::to_wstring(entry.users), entry.users});
    SendMessageW(chat_channels_view, LVM_SETITEMCOUNT, listed.size(), 0);
    sort_listed();
}

static void on_column_click(int column) {
    sort_descending = column == sort_column ? !sort_descending : column == 1;
    sort_column = column;
    sort_listed();
}

// The activated row is the focused one, as in the battle list.
static void on_channel_activate() {
    int row = static_cast<int>(
        SendMessageW(chat_channels_view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    if (row < 0 || row >= static_cast<int>(listed.size())) return;
    UiLobbyLock hold;
    ChatTab nowhere;
    if (const Channel* open = find_channel(listed[static_cast<size_t>(row)].name.c_str()))
        chat_window_tab_shown(ChatKind::channel, open->name.c_str());
    else
        chat_join(listed[static_cast<size_t>(row)].name.c_str(), "", nowhere);
}

// The text of a cell of an owner-data list, from the rows behind it.
static void on_get_display_info(NMLVDISPINFOW* info) {
    LVITEMW& item = info->item;
    const wchar_t* text = L"";
    if (info->hdr.hwndFrom == chat_channels_view) {
        if (item.iItem < 0 || item.iItem >= static_cast<int>(listed.size())) return;
        const ListedChannel& c = listed[static_cast<size_t>(item.iItem)];
        text = item.iSubItem == 0   ? c.shown_name.c_str()
               : item.iSubItem == 1 ? c.users_text.c_str()
                                    : c.topic.c_str();
    } else {
        const Page* page = nullptr;
        for (auto& p : pages)
            if (p->members == info->hdr.hwndFrom) page = p.get();
        if (!page || item.iItem < 0 || item.iItem >= static_cast<int>(page->rows.size())) return;
        const MemberRow& row = page->rows[static_cast<size_t>(item.iItem)];
        text = item.iSubItem == 0 ? row.shown.c_str() : row.status.c_str();
        if (item.mask & LVIF_IMAGE) item.iImage = row.image;
    }
    if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0)
        lstrcpynW(item.pszText, text, item.cchTextMax);
}

// ---------------------------------------------------------------- catch-up

static void ask_attention() {
    if (GetForegroundWindow() == chat_window) return;
    flashes++;
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = chat_window;
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    FlashWindowEx(&flash);
}

void chat_window_catch_up() {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    for (const TabKey& key : closed_marks)
        if (Page* page = find_page(key.first, key.second)) close_page(page);
    closed_marks.clear();
    bool attention = ring_mark;
    bool opened = false;
    if (tabs_opened) {
        for (const auto& channel : my_channels())
            if (!find_page(ChatKind::channel, channel->name)) {
                open_page(ChatKind::channel, channel->name, &attention);
                opened = true;
            }
        for (const auto& conversation : my_conversations())
            if (!find_page(ChatKind::conversation, conversation->user)) {
                open_page(ChatKind::conversation, conversation->user, &attention);
                opened = true;
            }
        tabs_opened = false;
    }
    for (const TabKey& key : line_marks)
        if (Page* page = find_page(key.first, key.second)) attention |= show_new_lines(page);
    line_marks.clear();
    for (auto& [channel_name, marks] : member_marks) {
        Page* page = find_page(ChatKind::channel, channel_name);
        const Channel* channel = find_channel(channel_name.c_str());
        if (!page || !channel) continue;
        if (marks.refill)
            refill_members(page, channel);
        else
            for (const std::string& name : marks.names) update_member(page, channel, name);
        show_member_count(page);
    }
    member_marks.clear();
    if (Page* page = current_page(); page && topic_marks.count(page->name)) show_topic();
    topic_marks.clear();
    if (channel_list_mark) refill_channel_list();
    channel_list_mark = false;
    if (show_mark) {
        if (Page* page = find_page(tab_to_show.first, tab_to_show.second))
            choose_item(item_of(page));
        show_mark = false;
    }
    if (opened && !IsWindowVisible(chat_window)) {
        ShowWindow(chat_window, SW_SHOWNOACTIVATE);
        if (!current_page() && !pages.empty()) choose_item(1);
    }
    if (attention) ask_attention();
    ring_mark = false;
}

static void catch_up_now() {
    if (is_ui_thread()) chat_window_catch_up();
}

void chat_window_tab_opened(ChatKind, const char*) {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    tabs_opened = true;
    catch_up_now();
}

void chat_window_tab_closed(ChatKind kind, const char* name) {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    closed_marks.emplace_back(kind, name);
    // What was marked for the tab before it closed belongs to the tab gone.
    line_marks.erase({kind, name});
    if (kind == ChatKind::channel) member_marks.erase(name);
    catch_up_now();
}

void chat_window_tab_shown(ChatKind kind, const char* name) {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    tab_to_show = {kind, name};
    show_mark = true;
    catch_up_now();
}

void chat_window_lines_added(ChatKind kind, const char* name) {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    line_marks.insert({kind, name});
    catch_up_now();
}

void chat_window_topic_changed(const char* channel) {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    topic_marks.insert(channel);
    catch_up_now();
}

void chat_window_member_changed(const char* channel, const char* member) {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    MemberMarks& marks = member_marks[channel];
    if (!marks.refill && marks.seen.insert(member).second) {
        marks.names.push_back(member);
        if (marks.names.size() > MEMBER_MARKS_LIMIT) {
            marks.refill = true;
            marks.names.clear();
            marks.seen.clear();
        }
    }
    catch_up_now();
}

void chat_window_channel_list_changed() {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    channel_list_mark = true;
    catch_up_now();
}

void chat_window_ring(const char*) {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    ring_mark = true;
    catch_up_now();
}

// ------------------------------------------------------------------ input

// The input is a multi-line edit: Enter at the end of the text sends it, in
// the tab it was typed in, through the core's reading of typed commands.
static void on_entry_update() {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(chat_entry)) + 1, L'\0');
    int n = GetWindowTextW(chat_entry, text.data(), static_cast<int>(text.size()));
    if (n < 2 || text[n - 2] != L'\r' || text[n - 1] != L'\n') return;
    text.resize(static_cast<size_t>(n - 2));
    SetWindowTextW(chat_entry, L"");
    if (text.empty()) return;
    // On the channel list, a command's notice goes to the console.
    UiLobbyLock hold;
    chat_typed(tab_of(current_page()), to_server(text, todays_server()).c_str());
}

static void close_current() {
    Page* page = current_page();
    if (!page) return;
    UiLobbyLock hold;
    chat_close(tab_of(page));
}

// ---------------------------------------------------------- the messages

static void on_tab_change() {
    int item = static_cast<int>(SendMessageW(chat_tabs, TCM_GETCURSEL, 0, 0));
    {
        UiLobbyLock hold;
        choose_item(item);
    }
    // The channel list is asked for afresh whenever it is looked at.
    if (item == 0) send_channels();
}

static LRESULT on_notify(const NMHDR* header) {
    if (header->hwndFrom == chat_tabs && header->code == TCN_SELCHANGE) {
        on_tab_change();
    } else if (header->code == LVN_GETDISPINFOW) {
        on_get_display_info(reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(header)));
    } else if (header->hwndFrom == chat_channels_view) {
        if (header->code == LVN_COLUMNCLICK)
            on_column_click(reinterpret_cast<const NMLISTVIEW*>(header)->iSubItem);
        else if (header->code == LVN_ITEMACTIVATE)
            on_channel_activate();
    }
    return 0;
}

static void on_command(WPARAM wparam, LPARAM lparam) {
    HWND from = reinterpret_cast<HWND>(lparam);
    if (from == chat_entry && HIWORD(wparam) == EN_UPDATE) on_entry_update();
    if (from == chat_close_button && HIWORD(wparam) == BN_CLICKED) close_current();
}

// Once a second: my private lines that no echo confirmed show as not delivered.
static void on_echo_timer() {
    UiLobbyLock hold;
    private_lines_overdue(chat_clock_ms());
}

static void on_activate(WPARAM wparam) {
    if (LOWORD(wparam) == WA_INACTIVE) return;
    Page* page = current_page();
    if (page && page->unread) {
        page->unread = false;
        set_item_label(page);
    }
}

static LRESULT CALLBACK chat_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_SIZE:
        layout();
        return 0;
    case WM_CLOSE:
        // The channels stay: the window only hides, as the battle list opens it again.
        ShowWindow(window, SW_HIDE);
        return 0;
    case WM_ACTIVATE:
        on_activate(wparam);
        return 0;
    case WM_NOTIFY:
        return on_notify(reinterpret_cast<const NMHDR*>(lparam));
    case WM_COMMAND:
        on_command(wparam, lparam);
        return 0;
    case WM_TIMER:
        if (wparam == ECHO_TIMER) on_echo_timer();
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

void chat_window_show() {
    if (!chat_window) return;
    ShowWindow(chat_window, SW_SHOW);
    SetForegroundWindow(chat_window);
}

void chat_window_create() {
    ui_thread_start();
    LoadLibraryW(L"riched20.dll");
    // Under the lobby lock, so that the reader finds either no window or a whole one.
    UiLobbyLock hold;
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = chat_window_proc;
    window_class.hInstance = app_instance;
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = L"ChatWindow";
    RegisterClassExW(&window_class);
    HWND window = CreateWindowExW(0, L"ChatWindow", L"Chat", WS_OVERLAPPEDWINDOW, 620, 0, 760, 560,
                                  nullptr, nullptr, app_instance, nullptr);
    chat_window = window;
    chat_tabs = make_child(WC_TABCONTROLW, WS_VISIBLE | WS_CLIPSIBLINGS);
    chat_topic = make_child(L"Edit", WS_BORDER | ES_READONLY | ES_AUTOHSCROLL);
    chat_entry = make_child(L"Edit", WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL);
    chat_close_button = make_child(L"Button", WS_TABSTOP | BS_PUSHBUTTON);
    SetWindowTextW(chat_close_button, L"Close tab");
    chat_channels_view = make_list(true);
    add_column(chat_channels_view, 0, L"channel", 140);
    add_column(chat_channels_view, 1, L"users", 60);
    add_column(chat_channels_view, 2, L"topic", 500);
    // The tab control lies beneath the pages; they are drawn above it.
    SetWindowPos(chat_tabs, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(channels_item);
    SendMessageW(chat_tabs, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    SetTimer(window, ECHO_TIMER, 1000, nullptr);
    // The tabs the model has already, as a login may have opened them before.
    tabs_opened = true;
    channel_list_mark = true;
    chat_window_catch_up();
    layout();
}
