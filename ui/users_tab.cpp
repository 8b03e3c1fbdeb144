#include "ui/users_tab.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "lobby/chat.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "protocol/people.h"
#include "ui/chat_controls.h"
#include "ui/list_view.h"
#include "ui/text.h"
#include "ui/ui.h"

HWND users_view;
HWND users_search;
HWND users_count;

constexpr int SEARCH_HEIGHT = 26;
constexpr int COUNT_WIDTH = 150;
// More marks than this in one catch-up take every user afresh instead: a
// login's burst costs one pass, and the marks stay bounded.
constexpr size_t USER_MARKS_LIMIT = 5000;

struct UserRow {
    std::string name;
    std::wstring shown, lowered, country, rank, status;
    int icon;
};

// The statuses a row tells, in the order it tells them; the first with an
// icon gives the row's.
struct StatusWord {
    uint8_t bit;
    const wchar_t* word;
    bool has_icon;
    RowIcon icon;
};
static const StatusWord status_words[] = {
    {CLIENT_INGAME, L"in game", true, RowIcon::ingame},
    {CLIENT_AWAY, L"away", true, RowIcon::away},
    {CLIENT_BOT, L"bot", true, RowIcon::bot},
    {CLIENT_MODERATOR, L"moderator", false, RowIcon::bot},
};

// Every user, by name, and the rows shown: those the search passes, in the
// same order. The map's nodes stay put, so the shown rows point at them and
// a changed status changes no order. UI thread, under the lobby lock for
// the marks.
struct UsersTabState {
    std::map<std::string, UserRow, MemberOrder> rows;
    std::vector<const UserRow*> shown;
    std::wstring search; // lowered
    std::vector<std::string> marks;
    std::unordered_set<std::string> marked;
    bool refill = true;
};
static UsersTabState tab;

static std::wstring lowered(std::wstring text) {
    if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

static bool passes(const UserRow& row) {
    return tab.search.empty() || row.lowered.find(tab.search) != std::wstring::npos;
}

static void fill_row(UserRow* row, const User& user, bool todays) {
    row->country = from_server(user.country, todays);
    row->rank = std::to_wstring(client_rank(user.status) + 1);
    row->status.clear();
    row->icon = -1;
    for (const StatusWord& s : status_words) {
        if (!(user.status & s.bit)) continue;
        if (!row->status.empty()) row->status += L", ";
        row->status += s.word;
        if (row->icon < 0 && s.has_icon) row->icon = icon_for(s.icon);
    }
    if (user.battle_id) row->status += row->status.empty() ? L"in a battle" : L", in a battle";
}

static UserRow new_row(const User& user, bool todays) {
    UserRow row;
    row.name = user.name;
    row.shown = from_server(user.name, todays);
    row.lowered = lowered(row.shown);
    fill_row(&row, user, todays);
    return row;
}

static void show_count() {
    std::wstring text =
        std::to_wstring(tab.shown.size()) + L" of " + std::to_wstring(tab.rows.size()) + L" users";
    SetWindowTextW(users_count, text.c_str());
}

static void tell_count() {
    // Wine's list view lays out its scroll bars again at every count it is
    // told: only a new one is told.
    if (static_cast<size_t>(SendMessageW(users_view, LVM_GETITEMCOUNT, 0, 0)) != tab.shown.size())
        SendMessageW(users_view, LVM_SETITEMCOUNT, tab.shown.size(), LVSICF_NOSCROLL);
    InvalidateRect(users_view, nullptr, FALSE);
    show_count();
}

static void rebuild_shown() {
    tab.shown.clear();
    for (const auto& [name, row] : tab.rows)
        if (passes(row)) tab.shown.push_back(&row);
}

static bool before(const UserRow* a, const UserRow* b) { return MemberOrder()(a->name, b->name); }

// One user's row, as the lobby has the user now: added, refreshed or taken
// away, and likewise among the rows shown.
static void update_row(const std::string& name, bool todays) {
    const User* user = find_user(name.c_str());
    auto at = tab.rows.find(name);
    if (!user) {
        if (at == tab.rows.end()) return;
        auto shown = std::lower_bound(tab.shown.begin(), tab.shown.end(), &at->second, before);
        if (shown != tab.shown.end() && *shown == &at->second) tab.shown.erase(shown);
        tab.rows.erase(at);
        return;
    }
    if (at != tab.rows.end()) {
        fill_row(&at->second, *user, todays);
        return;
    }
    at = tab.rows.emplace(name, new_row(*user, todays)).first;
    if (passes(at->second))
        tab.shown.insert(std::lower_bound(tab.shown.begin(), tab.shown.end(), &at->second, before),
                         &at->second);
}

void users_tab_catch_up() {
    LOBBY_LOCK_HELD();
    if (!users_view || (!tab.refill && tab.marks.empty())) return;
    bool todays = todays_server();
    defer_repaint(users_view);
    if (tab.refill) {
        tab.rows.clear();
        for (const User* u = UserTable; u; u = static_cast<const User*>(u->hh.next))
            tab.rows.emplace(u->name, new_row(*u, todays));
        rebuild_shown();
    } else {
        for (const std::string& name : tab.marks) update_row(name, todays);
    }
    tab.refill = false;
    tab.marks.clear();
    tab.marked.clear();
    tell_count();
}

void users_tab_user_changed(const char* name) {
    LOBBY_LOCK_HELD();
    if (!users_view || tab.refill) return;
    if (tab.marked.insert(name).second) tab.marks.push_back(name);
    if (tab.marks.size() > USER_MARKS_LIMIT) {
        tab.refill = true;
        tab.marks.clear();
        tab.marked.clear();
    }
}

void users_tab_make() {
    users_search = chat_child(L"Edit", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL);
    SendMessageW(users_search, EM_SETCUEBANNER, TRUE,
                 reinterpret_cast<LPARAM>(L"Find a user: part of the name"));
    users_count = chat_child(L"Static", SS_RIGHT);
    users_view = chat_list(false);
    add_list_column(users_view, 0, L"user", 180);
    add_list_column(users_view, 1, L"country", 60);
    add_list_column(users_view, 2, L"rank", 45);
    add_list_column(users_view, 3, L"status", 200);
    attach_icon_list(users_view);
    tab.refill = true;
}

void users_tab_place(const RECT& a, bool shown) {
    int width = a.right - a.left;
    MoveWindow(users_search, a.left + 2, a.top + 2, std::max(width - COUNT_WIDTH - 8, 40),
               SEARCH_HEIGHT - 4, TRUE);
    MoveWindow(users_count, a.right - COUNT_WIDTH - 2, a.top + 6, COUNT_WIDTH, SEARCH_HEIGHT - 8,
               TRUE);
    MoveWindow(users_view, a.left, a.top + SEARCH_HEIGHT, width,
               std::max<int>(a.bottom - a.top - SEARCH_HEIGHT, 0), TRUE);
    for (HWND control : {users_search, users_count, users_view})
        ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
}

static void on_search_change() {
    int length = GetWindowTextLengthW(users_search);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(users_search, text.data(), length + 1)));
    std::wstring search = lowered(text);
    if (search == tab.search) return;
    tab.search = search;
    // The rows are the UI thread's own: no lock is needed to filter them.
    rebuild_shown();
    // The rows moved: a selection would name another user now.
    LVITEMW none{};
    none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(users_view, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>(&none));
    tell_count();
}

static void on_get_display_info(NMLVDISPINFOW* info) {
    LVITEMW& item = info->item;
    if (item.iItem < 0 || item.iItem >= static_cast<int>(tab.shown.size())) return;
    const UserRow& row = *tab.shown[static_cast<size_t>(item.iItem)];
    if ((item.mask & LVIF_IMAGE) && item.iSubItem == 0) item.iImage = row.icon;
    if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return;
    const std::wstring* texts[] = {&row.shown, &row.country, &row.rank, &row.status};
    const wchar_t* text =
        item.iSubItem >= 0 && item.iSubItem < 4 ? texts[item.iSubItem]->c_str() : L"";
    lstrcpynW(item.pszText, text, item.cchTextMax);
}

// A double-click (or Enter) on a user opens the conversation with them.
static void on_activate() {
    int row = static_cast<int>(
        SendMessageW(users_view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    std::string name = users_tab_row_user(row);
    if (name.empty()) return;
    UiLobbyLock hold;
    user_act(UserAction::message, name.c_str(), ChatTab{});
}

bool users_tab_notify(const NMHDR* header) {
    if (!users_view || header->hwndFrom != users_view) return false;
    if (header->code == LVN_GETDISPINFOW)
        on_get_display_info(reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(header)));
    else if (header->code == LVN_ITEMACTIVATE)
        on_activate();
    return true;
}

bool users_tab_command(WPARAM wparam, LPARAM lparam) {
    if (!users_search || reinterpret_cast<HWND>(lparam) != users_search) return false;
    if (HIWORD(wparam) == EN_CHANGE) on_search_change();
    return true;
}

std::string users_tab_row_user(int row) {
    return row >= 0 && row < static_cast<int>(tab.shown.size())
               ? tab.shown[static_cast<size_t>(row)]->name
               : std::string();
}

size_t users_tab_known() { return tab.rows.size(); }
