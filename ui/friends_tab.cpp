#include "ui/friends_tab.h"

#include <algorithm>
#include <string>
#include <vector>

#include "lobby/chat.h"
#include "lobby/friends.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "protocol/friends.h"
#include "protocol/people.h"
#include "ui/chat_controls.h"
#include "ui/list_view.h"
#include "ui/text.h"
#include "ui/ui.h"

HWND friends_view;
HWND friends_name;
HWND friends_add_button;
HWND friends_accept_button;
HWND friends_decline_button;
HWND friends_unfriend_button;
HWND friends_news;

constexpr int STRIP_HEIGHT = 28;
constexpr int NEWS_HEIGHT = 64;
constexpr int BUTTON_WIDTH = 80;
constexpr int NAME_WIDTH = 150;

enum class RowKind : uint8_t { friend_row, asked_me, i_asked };

struct FriendRow {
    RowKind kind;
    std::string name;
    std::wstring shown, state, about;
    int icon;
};

struct FriendsTabState {
    std::vector<FriendRow> rows; // friends online, friends offline, requests in, requests out
    std::wstring news;           // as shown, newest first
    bool dirty = true;
};
static FriendsTabState tab;

// A friend's row: where they are, and the battle's title when in one.
static FriendRow friend_row(const std::string& name, bool todays) {
    FriendRow row{RowKind::friend_row, name, from_server(name, todays), L"offline", L"", -1};
    const User* user = find_user(name.c_str());
    if (!user) return row;
    row.state = L"online";
    row.icon = icon_for(RowIcon::open_game);
    if (user->status & CLIENT_INGAME) {
        row.state = L"in game";
        row.icon = icon_for(RowIcon::ingame);
    } else if (user->status & CLIENT_AWAY) {
        row.state = L"away";
        row.icon = icon_for(RowIcon::away);
    }
    if (const Battle* battle = find_battle(user->battle_id))
        row.about = L"in battle: " + chat_wide(battle->title);
    return row;
}

// True when the news changed.
static bool refill() {
    LOBBY_LOCK_HELD();
    bool todays = todays_server();
    tab.rows.clear();
    std::vector<FriendRow> offline;
    for (const std::string& name : friends()) {
        FriendRow row = friend_row(name, todays);
        (row.state == L"offline" ? offline : tab.rows).push_back(std::move(row));
    }
    for (FriendRow& row : offline) tab.rows.push_back(std::move(row));
    for (const FriendRequest& r : friend_requests_in())
        tab.rows.push_back({RowKind::asked_me, r.user, from_server(r.user, todays),
                            L"asks to be your friend", chat_wide(r.message), -1});
    for (const std::string& name : friend_requests_out())
        tab.rows.push_back(
            {RowKind::i_asked, name, from_server(name, todays), L"asked by you", L"", -1});
    std::wstring news;
    for (const std::string& line : friend_news_lines()) news = chat_wide(line) + L"\r\n" + news;
    if (news == tab.news) return false;
    tab.news = news;
    SetWindowTextW(friends_news, news.c_str());
    return true;
}

static int selected_row() {
    int row = static_cast<int>(
        SendMessageW(friends_view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    return row >= 0 && row < static_cast<int>(tab.rows.size()) ? row : -1;
}

// The buttons that act on the chosen row are enabled for its kind.
static void enable_buttons() {
    int row = selected_row();
    RowKind kind = row >= 0 ? tab.rows[static_cast<size_t>(row)].kind : RowKind::i_asked;
    EnableWindow(friends_accept_button, row >= 0 && kind == RowKind::asked_me);
    EnableWindow(friends_decline_button, row >= 0 && kind == RowKind::asked_me);
    EnableWindow(friends_unfriend_button, row >= 0 && kind == RowKind::friend_row);
}

bool friends_tab_catch_up() {
    LOBBY_LOCK_HELD();
    if (!friends_view || !tab.dirty) return false;
    tab.dirty = false;
    // The chosen user stays chosen where the rows moved it.
    int chosen = selected_row();
    std::string name = chosen >= 0 ? tab.rows[static_cast<size_t>(chosen)].name : "";
    RowKind kind = chosen >= 0 ? tab.rows[static_cast<size_t>(chosen)].kind : RowKind::friend_row;
    bool news = refill();
    defer_repaint(friends_view);
    SendMessageW(friends_view, LVM_SETITEMCOUNT, tab.rows.size(), LVSICF_NOSCROLL);
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(friends_view, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>(&state));
    for (size_t i = 0; i < tab.rows.size(); i++)
        if (!name.empty() && tab.rows[i].name == name && tab.rows[i].kind == kind) {
            state.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessageW(friends_view, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&state));
        }
    InvalidateRect(friends_view, nullptr, FALSE);
    enable_buttons();
    return news;
}

void friends_tab_changed() {
    LOBBY_LOCK_HELD();
    tab.dirty = true;
}

void friends_tab_user_changed(const char* name) {
    LOBBY_LOCK_HELD();
    if (!tab.dirty && todays_server() && is_friend(name)) tab.dirty = true;
}

void friends_tab_make() {
    // Multi-line, as the chat's input is, so that Enter reaches it: Enter asks.
    friends_name = chat_child(L"Edit", WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_AUTOHSCROLL |
                                           ES_AUTOVSCROLL);
    struct Button {
        HWND* control;
        const wchar_t* label;
    };
    for (const Button& b :
         {Button{&friends_add_button, L"Add friend"}, Button{&friends_accept_button, L"Accept"},
          Button{&friends_decline_button, L"Decline"},
          Button{&friends_unfriend_button, L"Unfriend"}}) {
        *b.control = chat_child(L"Button", WS_TABSTOP | BS_PUSHBUTTON);
        SetWindowTextW(*b.control, b.label);
    }
    friends_view = chat_list(false);
    add_list_column(friends_view, 0, L"user", 160);
    add_list_column(friends_view, 1, L"state", 140);
    add_list_column(friends_view, 2, L"battle or message", 300);
    attach_icon_list(friends_view);
    friends_news = chat_child(L"Edit", WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY);
    tab.dirty = true;
    enable_buttons();
}

void friends_tab_place(const RECT& a, bool shown) {
    int x = a.left + 2, y = a.top + 2, h = STRIP_HEIGHT - 4;
    MoveWindow(friends_name, x, y, NAME_WIDTH, h, TRUE);
    x += NAME_WIDTH + 4;
    for (HWND b : {friends_add_button, friends_accept_button, friends_decline_button,
                   friends_unfriend_button}) {
        MoveWindow(b, x, y, BUTTON_WIDTH, h, TRUE);
        x += BUTTON_WIDTH + 4;
    }
    int list_top = a.top + STRIP_HEIGHT, news_top = std::max<int>(list_top, a.bottom - NEWS_HEIGHT);
    MoveWindow(friends_view, a.left, list_top, a.right - a.left, news_top - list_top, TRUE);
    MoveWindow(friends_news, a.left, news_top, a.right - a.left, a.bottom - news_top, TRUE);
    for (HWND control :
         {friends_name, friends_add_button, friends_accept_button, friends_decline_button,
          friends_unfriend_button, friends_view, friends_news})
        ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
}

static void on_add() {
    int length = GetWindowTextLengthW(friends_name);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(friends_name, text.data(), length + 1)));
    // The line break that Enter put wherever the caret was is no part of the name.
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](wchar_t c) { return c == L'\r' || c == L'\n'; }),
               text.end());
    UiLobbyLock hold;
    std::string name = to_server(text, todays_server());
    // A name in doubt is said so on the console, as a /msg to no such name is.
    if (!user_act(UserAction::befriend, name.c_str(), ChatTab{}))
        chat_notice(ChatTab{}, "Add friend: \"" + name + "\" cannot be asked.");
    else
        SetWindowTextW(friends_name, L"");
}

static void on_row_button(HWND button) {
    int row = selected_row();
    if (row < 0) return;
    std::string name = tab.rows[static_cast<size_t>(row)].name;
    UiLobbyLock hold;
    if (button == friends_accept_button)
        send_accept_friend_request(name.c_str());
    else if (button == friends_decline_button)
        send_decline_friend_request(name.c_str());
    else if (button == friends_unfriend_button)
        user_act(UserAction::unfriend, name.c_str(), ChatTab{});
}

// A double-click (or Enter) on a row opens the conversation with its user.
static void on_activate() {
    int row = selected_row();
    if (row < 0) return;
    std::string name = tab.rows[static_cast<size_t>(row)].name;
    UiLobbyLock hold;
    user_act(UserAction::message, name.c_str(), ChatTab{});
}

static void on_get_display_info(NMLVDISPINFOW* info) {
    LVITEMW& item = info->item;
    if (item.iItem < 0 || item.iItem >= static_cast<int>(tab.rows.size())) return;
    const FriendRow& row = tab.rows[static_cast<size_t>(item.iItem)];
    if ((item.mask & LVIF_IMAGE) && item.iSubItem == 0) item.iImage = row.icon;
    if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return;
    const std::wstring* texts[] = {&row.shown, &row.state, &row.about};
    const wchar_t* text =
        item.iSubItem >= 0 && item.iSubItem < 3 ? texts[item.iSubItem]->c_str() : L"";
    lstrcpynW(item.pszText, text, item.cchTextMax);
}

bool friends_tab_notify(const NMHDR* header) {
    if (!friends_view || header->hwndFrom != friends_view) return false;
    if (header->code == LVN_GETDISPINFOW)
        on_get_display_info(reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(header)));
    else if (header->code == LVN_ITEMCHANGED)
        enable_buttons();
    else if (header->code == LVN_ITEMACTIVATE)
        on_activate();
    return true;
}

// Enter in the name box: its text ends in a line break.
static void on_name_update() {
    int length = GetWindowTextLengthW(friends_name);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(friends_name, text.data(), length + 1)));
    if (text.find(L'\n') == std::wstring::npos) return;
    on_add();
    // A name that could not be asked stays, without the line break, to be mended.
    std::wstring kept = text;
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [](wchar_t c) { return c == L'\r' || c == L'\n'; }),
               kept.end());
    if (GetWindowTextLengthW(friends_name) > 0) {
        SetWindowTextW(friends_name, kept.c_str());
        SendMessageW(friends_name, EM_SETSEL, kept.size(), kept.size());
    }
}

bool friends_tab_command(WPARAM wparam, LPARAM lparam) {
    HWND from = reinterpret_cast<HWND>(lparam);
    if (from && from == friends_name && HIWORD(wparam) == EN_UPDATE) {
        on_name_update();
        return true;
    }
    if (!from || HIWORD(wparam) != BN_CLICKED) return false;
    if (from == friends_add_button)
        on_add();
    else if (from == friends_accept_button || from == friends_decline_button ||
             from == friends_unfriend_button)
        on_row_button(from);
    else
        return false;
    return true;
}

bool friends_tab_has_news() { return !tab.news.empty(); }

std::string friends_tab_row_user(int row) {
    return row >= 0 && row < static_cast<int>(tab.rows.size())
               ? tab.rows[static_cast<size_t>(row)].name
               : std::string();
}
