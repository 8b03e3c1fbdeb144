// The "Chat" window: a first tab with the server's list of channels
// (ui/channel_list.cpp), the Users tab (ui/users_tab.cpp), toward today's
// server the Friends tab (ui/friends_tab.cpp), then a tab per channel I am
// in and per private conversation, each as lobby/chat.h keeps it: the
// topic, the log (ui/chat_log.cpp), the members, and the input line below.
// A right-click on a user in any of their lists shows the user menu
// (ui/user_menu.h).
//
// A wide-character window: server text is shown through the W calls after
// ui/text.h converted it, and what is typed goes out through it as well.
#include <windows.h>
#include <windowsx.h>
#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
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
#include "protocol/commands.h"
#include "protocol/typed.h"
#include "ui/channel_list.h"
#include "ui/chat_controls.h"
#include "ui/list_view.h"
#include "ui/chat_input.h"
#include "ui/chat_log.h"
#include "ui/friends_tab.h"
#include "ui/text.h"
#include "ui/user_menu.h"
#include "ui/users_tab.h"
#include "ui/ui.h"

HWND chat_window;
HWND chat_tabs;
HWND chat_topic;
HWND chat_entry;
HWND chat_close_button;

constexpr int TOPIC_HEIGHT = 24;
constexpr int ENTRY_HEIGHT = 28;
constexpr int CLOSE_WIDTH = 90;
constexpr int MEMBERS_WIDTH = 190;
constexpr UINT_PTR ECHO_TIMER = 1;
constexpr UINT_PTR RING_TIMER = 2;
constexpr UINT_PTR CHANNELS_TIMER = 3;
// While the channel list is in sight, it is asked for again this often.
constexpr UINT CHANNEL_LIST_REFRESH_MS = 60000;
// More member changes than this in one catch-up refill the list from the
// channel instead, so that a burst costs one pass, and the marks stay bounded.
constexpr size_t MEMBER_MARKS_LIMIT = 2000;
// A ring sounds at most this often, however many come.
constexpr DWORD RING_SOUND_INTERVAL_MS = 1000;
// Posted by the catch-up, so that the sound is made without the lobby lock.
constexpr UINT WM_RING_SOUND = WM_APP + 1;
// Posted when the window shows, which a catch-up may do under the lobby lock:
// the channel list is asked for once the lock is let go.
constexpr UINT WM_CHANNELS_IN_SIGHT = WM_APP + 2;

struct MemberRow {
    std::string name;
    std::wstring shown;
    std::wstring status;
    int image;
};

struct Page {
    ChatKind kind;
    std::string name;
    ChatLogView log;
    HWND members = nullptr;      // channels only: an owner-data list of `rows`
    std::vector<MemberRow> rows; // in MemberOrder, as the list shows them
    bool unread = false;
};

using TabKey = std::pair<ChatKind, std::string>;
struct MemberMarks {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    bool refill = false;
};

// The window's state. Item 0 is the channel list, item 1 the Users tab, item
// 2 the Friends tab when the server has friends; the pages' items follow.
// The marks say what the next catch-up shows, marked by the reader as the
// lines come, under the lobby lock. A tab closed and opened again within a
// burst is a new tab: the closes come first, then every tab the model has
// gets a page.
struct ChatWindowState {
    std::vector<std::unique_ptr<Page>> pages;
    std::vector<TabKey> closed_marks;
    std::set<TabKey> line_marks;
    std::set<std::string> topic_marks;
    std::map<std::string, MemberMarks> member_marks;
    bool tabs_opened = false, channel_list_mark = false, ring_mark = false;
    bool friends_tab = false, friends_news = false; // news not looked at yet
    TabKey tab_to_show;
    bool show_mark = false;
    // Attention: the window flashes until it is active again, so that it is
    // asked for once however many lines ask for it; a ring sounds at most
    // once in RING_SOUND_INTERVAL_MS: one that comes sooner sounds when the
    // interval is over, once for all that came.
    bool flashing = false;
    int flashes = 0;
    int sounds = 0;
    bool sound_due = false; // posted, or its timer runs
    DWORD last_sound = 0;
};
static ChatWindowState state;

static const wchar_t* const channels_item = L"Channels";
constexpr int USERS_ITEM = 1, FRIENDS_ITEM = 2;

static int first_page_item() { return state.friends_tab ? FRIENDS_ITEM + 1 : USERS_ITEM + 1; }

static Page* find_page(ChatKind kind, const std::string& name) {
    for (auto& page : state.pages)
        if (page->kind == kind && page->name == name) return page.get();
    return nullptr;
}

static int item_of(const Page* page) {
    for (size_t i = 0; i < state.pages.size(); i++)
        if (state.pages[i].get() == page) return static_cast<int>(i) + first_page_item();
    return -1;
}

static Page* current_page() {
    int page = static_cast<int>(SendMessageW(chat_tabs, TCM_GETCURSEL, 0, 0)) - first_page_item();
    return page >= 0 && page < static_cast<int>(state.pages.size())
               ? state.pages[static_cast<size_t>(page)].get()
               : nullptr;
}

static ChatTab tab_of(const Page* page) {
    return page ? ChatTab{page->kind, page->name} : ChatTab{};
}

HWND chat_page_log(ChatKind kind, const char* name) {
    Page* page = find_page(kind, name);
    return page ? page->log.control : nullptr;
}

HWND chat_page_members(ChatKind kind, const char* name) {
    Page* page = find_page(kind, name);
    return page ? page->members : nullptr;
}

int chat_page_item(ChatKind kind, const char* name) { return item_of(find_page(kind, name)); }

int chat_users_item() { return USERS_ITEM; }
int chat_friends_item() { return state.friends_tab ? FRIENDS_ITEM : -1; }

int chat_window_flashes() { return state.flashes; }
int chat_window_sounds() { return state.sounds; }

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

// News of my friends marks their tab, as a line marks a page's, until it is looked at.
static void set_friends_label(bool news) {
    state.friends_news = news;
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(news ? L"* Friends" : L"Friends");
    SendMessageW(chat_tabs, TCM_SETITEMW, FRIENDS_ITEM, reinterpret_cast<LPARAM>(&item));
    SendMessageW(chat_tabs, TCM_HIGHLIGHTITEM, FRIENDS_ITEM, MAKELPARAM(news ? TRUE : FALSE, 0));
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

// A page's log and members where they show in the area.
static void place_page(const Page* page, const RECT& a) {
    int width = a.right - a.left;
    int top = a.top + TOPIC_HEIGHT, bottom = a.bottom - ENTRY_HEIGHT;
    bool channel = page->kind == ChatKind::channel;
    int page_top = channel ? top : a.top;
    int log_width = channel ? width - MEMBERS_WIDTH : width;
    place(page->log.control, a.left, page_top, log_width, bottom - page_top);
    place(page->members, a.left + log_width, top, width - log_width, bottom - top);
}

// Places and shows the controls of the chosen tab, and hides the others'.
// Only the chosen tab's log is laid out: a rich edit wraps its every line
// again when its width changes, so a hidden one is placed when it is shown.
static void layout() {
    if (!chat_window) return;
    RECT a = page_area();
    int width = a.right - a.left, height = a.bottom - a.top;
    Page* current = current_page();
    for (auto& page : state.pages) {
        if (page.get() == current) continue;
        show(page->log.control, false);
        show(page->members, false);
    }
    if (current) {
        place_page(current, a);
        show(current->log.control, true);
        show(current->members, true);
    }
    int bottom = a.bottom - ENTRY_HEIGHT;
    place(chat_topic, a.left, a.top, width, TOPIC_HEIGHT);
    show(chat_topic, current && current->kind == ChatKind::channel);
    // The channel list's page keeps the input, for a /join or a /msg; so do
    // the Users and Friends tabs.
    int item = static_cast<int>(SendMessageW(chat_tabs, TCM_GETCURSEL, 0, 0));
    place(chat_channels_view, a.left, a.top, width, height - ENTRY_HEIGHT);
    show(chat_channels_view, !current && item == 0);
    RECT above_entry{a.left, a.top, a.right, bottom};
    users_tab_place(above_entry, item == USERS_ITEM);
    friends_tab_place(above_entry, state.friends_tab && item == FRIENDS_ITEM);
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
        text = chat_wide(channel->topic);
        if (!channel->topic_author.empty())
            text += L"  (" + chat_wide(channel->topic_author) + L")";
    } else if (channel) {
        text = L"(no topic)";
    }
    SetWindowTextW(chat_topic, text.c_str());
}

// -------------------------------------------------------------------- log

// Shows the lines after the last one shown. True when one of them asks for
// my attention.
static bool show_new_lines(Page* page) {
    LOBBY_LOCK_HELD();
    const ChatLog* log = find_chat_log(page->kind, page->name.c_str());
    if (!log) return false;
    LogNews news = chat_log_show_new(&page->log, *log, page->kind == ChatKind::conversation);
    if (!news.unread) return news.attention;
    if (page != current_page() || GetForegroundWindow() != chat_window) {
        if (!page->unread) {
            page->unread = true;
            set_item_label(page);
        }
    }
    return news.attention;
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

// A page for a tab the model has, filled with all it holds: a window opened
// late, or a tab opened within the burst that filled it, shows it all. It is
// placed where it will show, hidden, so that its lines wrap in its width.
static Page* open_page(ChatKind kind, const std::string& name, bool* attention) {
    LOBBY_LOCK_HELD();
    auto page = std::make_unique<Page>();
    page->kind = kind;
    page->name = name;
    chat_log_make(&page->log);
    if (kind == ChatKind::channel) {
        page->members = chat_list(false);
        add_list_column(page->members, 0, L"member", 120);
        add_list_column(page->members, 1, L"status", 60);
        attach_icon_list(page->members);
        if (const Channel* channel = find_channel(name.c_str())) {
            refill_members(page.get(), channel);
            SendMessageW(page->members, LVM_SETITEMCOUNT, page->rows.size(), 0);
        }
    }
    state.pages.push_back(std::move(page));
    Page* added = state.pages.back().get();
    std::wstring label = item_label(added);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = label.data();
    SendMessageW(chat_tabs, TCM_INSERTITEMW, item_of(added), reinterpret_cast<LPARAM>(&item));
    place_page(added, page_area());
    *attention |= show_new_lines(added);
    return added;
}

static void choose_item(int item) {
    SendMessageW(chat_tabs, TCM_SETCURSEL, item, 0);
    if (state.friends_tab && state.friends_news && item == FRIENDS_ITEM) set_friends_label(false);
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
    chat_log_destroy(&page->log);
    if (page->members) DestroyWindow(page->members);
    SendMessageW(chat_tabs, TCM_DELETEITEM, item, 0);
    state.pages.erase(state.pages.begin() + (item - first_page_item()));
    if (was_current)
        choose_item(state.pages.empty()
                        ? 0
                        : std::min<int>(item, first_page_item() - 1 +
                                                  static_cast<int>(state.pages.size())));
}

// The text of a member list's cell, from the rows behind it.
static void on_get_display_info(NMLVDISPINFOW* info) {
    LVITEMW& item = info->item;
    const Page* page = nullptr;
    for (auto& p : state.pages)
        if (p->members == info->hdr.hwndFrom) page = p.get();
    if (!page || item.iItem < 0 || item.iItem >= static_cast<int>(page->rows.size())) return;
    const MemberRow& row = page->rows[static_cast<size_t>(item.iItem)];
    const wchar_t* text = item.iSubItem == 0 ? row.shown.c_str() : row.status.c_str();
    if (item.mask & LVIF_IMAGE) item.iImage = row.image;
    if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0)
        lstrcpynW(item.pszText, text, item.cchTextMax);
}

// ---------------------------------------------------------------- catch-up

static void ask_attention() {
    if (GetForegroundWindow() == chat_window || state.flashing) return;
    state.flashing = true;
    state.flashes++;
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = chat_window;
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    FlashWindowEx(&flash);
}

static void ring() {
    if (state.sound_due) return;
    DWORD since = GetTickCount() - state.last_sound;
    if (state.sounds == 0 || since >= RING_SOUND_INTERVAL_MS)
        state.sound_due = PostMessageW(chat_window, WM_RING_SOUND, 0, 0) != 0;
    else
        state.sound_due =
            SetTimer(chat_window, RING_TIMER, RING_SOUND_INTERVAL_MS - since, nullptr) != 0;
}

// The Friends tab is there toward today's server only: it comes and goes
// with the server the connection greets.
static void sync_friends_tab() {
    bool wanted = todays_server();
    if (wanted == state.friends_tab) return;
    int current = static_cast<int>(SendMessageW(chat_tabs, TCM_GETCURSEL, 0, 0));
    if (wanted) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(L"Friends");
        SendMessageW(chat_tabs, TCM_INSERTITEMW, FRIENDS_ITEM, reinterpret_cast<LPARAM>(&item));
    } else {
        SendMessageW(chat_tabs, TCM_DELETEITEM, FRIENDS_ITEM, 0);
    }
    state.friends_tab = wanted;
    state.friends_news = false;
    if (current == FRIENDS_ITEM && !wanted)
        choose_item(0);
    else
        layout();
}

void chat_window_catch_up() {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    sync_friends_tab();
    users_tab_catch_up();
    if (state.friends_tab && friends_tab_catch_up())
        set_friends_label(friends_tab_has_news() &&
                          SendMessageW(chat_tabs, TCM_GETCURSEL, 0, 0) != FRIENDS_ITEM);
    for (const TabKey& key : state.closed_marks)
        if (Page* page = find_page(key.first, key.second)) close_page(page);
    state.closed_marks.clear();
    bool attention = state.ring_mark;
    bool opened = false;
    if (state.tabs_opened) {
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
        state.tabs_opened = false;
    }
    for (const TabKey& key : state.line_marks)
        if (Page* page = find_page(key.first, key.second)) attention |= show_new_lines(page);
    state.line_marks.clear();
    for (auto& [channel_name, marks] : state.member_marks) {
        Page* page = find_page(ChatKind::channel, channel_name);
        const Channel* channel = find_channel(channel_name.c_str());
        if (!page || !channel) continue;
        if (marks.refill)
            refill_members(page, channel);
        else
            for (const std::string& name : marks.names) update_member(page, channel, name);
        show_member_count(page);
    }
    state.member_marks.clear();
    if (Page* page = current_page(); page && state.topic_marks.count(page->name)) show_topic();
    state.topic_marks.clear();
    if (state.channel_list_mark) channel_list_refill();
    state.channel_list_mark = false;
    if (state.show_mark) {
        if (Page* page = find_page(state.tab_to_show.first, state.tab_to_show.second))
            choose_item(item_of(page));
        state.show_mark = false;
    }
    if (opened && !IsWindowVisible(chat_window)) {
        ShowWindow(chat_window, SW_SHOWNOACTIVATE);
        if (!current_page() && !state.pages.empty()) choose_item(first_page_item());
    }
    if (state.ring_mark) ring();
    if (attention) ask_attention();
    state.ring_mark = false;
}

static void catch_up_now() {
    if (is_ui_thread()) chat_window_catch_up();
}

void chat_window_tab_opened(ChatKind, const char*) {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    state.tabs_opened = true;
    catch_up_now();
}

void chat_window_tab_closed(ChatKind kind, const char* name) {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    state.closed_marks.emplace_back(kind, name);
    // What was marked for the tab before it closed belongs to the tab gone.
    state.line_marks.erase({kind, name});
    if (kind == ChatKind::channel) state.member_marks.erase(name);
    catch_up_now();
}

void chat_window_tab_shown(ChatKind kind, const char* name) {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    state.tab_to_show = {kind, name};
    state.show_mark = true;
    catch_up_now();
}

void chat_window_lines_added(ChatKind kind, const char* name) {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    state.line_marks.insert({kind, name});
    catch_up_now();
}

void chat_window_topic_changed(const char* channel) {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    state.topic_marks.insert(channel);
    catch_up_now();
}

void chat_window_member_changed(const char* channel, const char* member) {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    MemberMarks& marks = state.member_marks[channel];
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
    state.channel_list_mark = true;
    catch_up_now();
}

void chat_window_user_changed(const char* name) {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    // Only marked, even on the UI thread: a lobby emptied there (a new
    // connection) would otherwise cost a catch-up per user.
    users_tab_user_changed(name);
    friends_tab_user_changed(name);
}

void chat_window_friends_changed() {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    friends_tab_changed();
    catch_up_now();
}

void chat_window_ring(const char*) {
    LOBBY_LOCK_HELD();
    if (!chat_window) return;
    state.ring_mark = true;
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

// What Tab completes in the input: the names of the tab in sight.
static std::vector<std::string> names_of_current_tab() {
    return chat_tab_names(tab_of(current_page()));
}

static void close_current() {
    Page* page = current_page();
    if (!page) return;
    UiLobbyLock hold;
    chat_close(tab_of(page));
}

// ---------------------------------------------------------- the messages

// The channel list is asked for afresh whenever it comes into sight: its
// tab turned to, or the window shown with it, however it is shown; and now
// and then while it stays in sight. Only a server with channels is asked.
static bool channel_list_in_sight() {
    return IsWindowVisible(chat_window) && !IsIconic(chat_window) &&
           SendMessageW(chat_tabs, TCM_GETCURSEL, 0, 0) == 0;
}

static void ask_for_channels() {
    {
        UiLobbyLock hold;
        if (!todays_server()) return;
    }
    send_channels();
}

static void on_channels_in_sight() {
    if (channel_list_in_sight()) ask_for_channels();
}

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
    if (channel_list_notify(header) || users_tab_notify(header) || friends_tab_notify(header) ||
        chat_log_notify(header))
        return 0;
    if (header->hwndFrom == chat_tabs && header->code == TCN_SELCHANGE)
        on_tab_change();
    else if (header->code == LVN_GETDISPINFOW)
        on_get_display_info(reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(header)));
    return 0;
}

static void on_command(WPARAM wparam, LPARAM lparam) {
    if (users_tab_command(wparam, lparam) || friends_tab_command(wparam, lparam)) return;
    HWND from = reinterpret_cast<HWND>(lparam);
    if (from == chat_entry && HIWORD(wparam) == EN_UPDATE) on_entry_update();
    if (from == chat_close_button && HIWORD(wparam) == BN_CLICKED) close_current();
}

// The user menu over a row of a list of users: the row under the pointer,
// or the focused one from the keyboard (the point is -1, -1 then). False
// for a window that lists no users.
static bool on_context_menu(HWND list, LPARAM lparam) {
    const Page* members_of = nullptr;
    for (auto& page : state.pages)
        if (page->members && page->members == list) members_of = page.get();
    if (!list || (list != users_view && list != friends_view && !members_of)) return false;
    POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    int row = -1;
    if (at.x == -1 && at.y == -1) {
        row = static_cast<int>(
            SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
        RECT r{LVIR_BOUNDS, 0, 0, 0};
        if (row >= 0 && SendMessageW(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r)))
            at = {r.left + 8, r.bottom};
        ClientToScreen(list, &at);
    } else {
        LVHITTESTINFO hit{};
        hit.pt = at;
        ScreenToClient(list, &hit.pt);
        row = static_cast<int>(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    }
    std::string user;
    ChatTab from;
    if (list == users_view) user = users_tab_row_user(row);
    if (list == friends_view) user = friends_tab_row_user(row);
    if (members_of && row >= 0 && row < static_cast<int>(members_of->rows.size())) {
        user = members_of->rows[static_cast<size_t>(row)].name;
        from = tab_of(members_of);
    }
    if (!user.empty()) user_menu_show(chat_window, user.c_str(), at, from);
    return true;
}

// Once a second: my private lines that no echo confirmed show as not delivered.
static void on_echo_timer() {
    UiLobbyLock hold;
    private_lines_overdue(chat_clock_ms());
}

static void on_activate(WPARAM wparam) {
    if (LOWORD(wparam) == WA_INACTIVE) return;
    state.flashing = false;
    Page* page = current_page();
    if (page && page->unread) {
        page->unread = false;
        set_item_label(page);
    }
}

// The system's own sound for a message, outside the lobby lock.
static void on_ring_sound() {
    KillTimer(chat_window, RING_TIMER);
    state.sound_due = false;
    state.sounds++;
    state.last_sound = GetTickCount();
    MessageBeep(MB_OK);
}

static LRESULT CALLBACK chat_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_SHOWWINDOW:
        if (wparam) PostMessageW(window, WM_CHANNELS_IN_SIGHT, 0, 0);
        return DefWindowProcW(window, message, wparam, lparam);
    case WM_CHANNELS_IN_SIGHT:
        on_channels_in_sight();
        return 0;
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
    case WM_CONTEXTMENU:
        if (on_context_menu(reinterpret_cast<HWND>(wparam), lparam)) return 0;
        return DefWindowProcW(window, message, wparam, lparam);
    case WM_COMMAND:
        on_command(wparam, lparam);
        return 0;
    case WM_TIMER:
        if (wparam == ECHO_TIMER) on_echo_timer();
        if (wparam == RING_TIMER) on_ring_sound();
        if (wparam == CHANNELS_TIMER) on_channels_in_sight();
        return 0;
    case WM_RING_SOUND:
        on_ring_sound();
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
    chat_tabs = chat_child(WC_TABCONTROLW, WS_VISIBLE | WS_CLIPSIBLINGS);
    chat_topic = chat_child(L"Edit", WS_BORDER | ES_READONLY | ES_AUTOHSCROLL);
    chat_entry = chat_child(L"Edit", WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL);
    chat_input_complete_names(chat_entry, names_of_current_tab);
    chat_close_button = chat_child(L"Button", WS_TABSTOP | BS_PUSHBUTTON);
    SetWindowTextW(chat_close_button, L"Close tab");
    channel_list_make();
    users_tab_make();
    friends_tab_make();
    // The tab control lies beneath the pages; they are drawn above it.
    SetWindowPos(chat_tabs, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(channels_item);
    SendMessageW(chat_tabs, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    item.pszText = const_cast<wchar_t*>(L"Users");
    SendMessageW(chat_tabs, TCM_INSERTITEMW, USERS_ITEM, reinterpret_cast<LPARAM>(&item));
    state.friends_tab = false;
    SetTimer(window, ECHO_TIMER, 1000, nullptr);
    SetTimer(window, CHANNELS_TIMER, CHANNEL_LIST_REFRESH_MS, nullptr);
    // The tabs the model has already, as a login may have opened them before.
    state.tabs_opened = true;
    state.channel_list_mark = true;
    chat_window_catch_up();
    layout();
}
