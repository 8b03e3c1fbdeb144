// The "Battle List" window: one row per open battle, sorted by active players.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "protocol/commands.h"
#include "ui/battle_password_dialog.h"
#include "ui/chat_window.h"
#include "ui/list_view.h"
#include "ui/row_images.h"
#include "ui/text.h"
#include "ui/text_windows.h"
#include "ui/ui.h"

HWND battle_list_window;
HWND battle_list_view;
// Opens the Chat window, above the list.
HWND battle_list_chat_button;
constexpr int CHAT_BUTTON_HEIGHT = 28;

// The list's own id of each battle's row. The list finds a row by its id in
// logarithmic time, and by its battle id (LVFI_PARAM) only by walking the
// rows, which a burst of refreshes of a long list would do thousands of times.
static std::unordered_map<uint32_t, UINT> row_ids;

static int find_battle_row(uint32_t id) {
    auto it = row_ids.find(id);
    if (it == row_ids.end()) return -1;
    int row = static_cast<int>(SendMessageA(battle_list_view, LVM_MAPIDTOINDEX, it->second, 0));
    if (row < 0) row_ids.erase(it);
    return row;
}

// A row as its battle was when the marks were taken, under the lobby lock:
// the list is then brought up to date from these without the lock, so that
// the reader goes on with the lines meanwhile. The texts are the server's,
// converted for the wide calls while the lock tells which server it is.
struct RowTexts {
    uint32_t id;
    std::wstring title, mod, map, founder;
    int icon, active, max_players, spectators;
};
// What the next showing brings to the list: rows to delete, rows to refresh,
// and the active players of every battle, by which it sorts. UI thread only.
static std::vector<uint32_t> deleting;
static std::vector<RowTexts> refreshing;
static std::unordered_map<uint32_t, int> active_players;

// Runs on the UI thread inside LVM_SORTITEMS. A row whose battle had gone
// when the marks were taken counts as empty.
static int CALLBACK compare_battles(LPARAM first_id, LPARAM second_id, LPARAM) {
    auto active = [](LPARAM id) {
        auto it = active_players.find(static_cast<uint32_t>(id));
        return it == active_players.end() ? 0 : it->second;
    };
    return active(second_id) - active(first_id);
}

static void battle_list_sort() {
    SendMessageA(battle_list_view, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(compare_battles));
}

static void battle_list_resize() {
    RECT client;
    GetClientRect(battle_list_window, &client);
    MoveWindow(battle_list_chat_button, 2, 2, 90, CHAT_BUTTON_HEIGHT - 4, TRUE);
    MoveWindow(battle_list_view, 0, CHAT_BUTTON_HEIGHT, client.right - client.left,
               client.bottom - client.top - CHAT_BUTTON_HEIGHT, TRUE);
}

static RowTexts row_texts(const Battle* battle) {
    bool todays = todays_server();
    return {battle->id,
            from_server(battle->title, todays),
            from_server(battle->mod, todays),
            from_server(battle->map, todays),
            from_server(battle->founder, todays),
            icon_for(battle_row_icon(battle, find_user(battle->founder))),
            count_active_players(battle),
            battle->max_players,
            battle->spectators};
}

// Rewrites a row, inserting it with its title the first time.
static void refresh_row(const RowTexts& battle) {
    int row = find_battle_row(battle.id);
    if (row < 0) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = 0;
        item.pszText = const_cast<wchar_t*>(battle.title.c_str());
        item.lParam = static_cast<LPARAM>(battle.id);
        row = static_cast<int>(
            SendMessageW(battle_list_view, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        row_ids[battle.id] =
            static_cast<UINT>(SendMessageA(battle_list_view, LVM_MAPINDEXTOID, row, 0));
    }
    LVITEMA image{};
    image.mask = LVIF_IMAGE;
    image.iItem = row;
    image.iImage = battle.icon;
    SendMessageA(battle_list_view, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&image));

    set_subitem_text(battle_list_view, row, 1, battle.mod);
    set_subitem_text(battle_list_view, row, 2, battle.map);
    set_subitem_text(battle_list_view, row, 3, battle.founder);
    set_subitem_number(battle_list_view, row, 4, battle.active);
    set_subitem_number(battle_list_view, row, 5, battle.max_players);
    set_subitem_number(battle_list_view, row, 6, battle.spectators);
}

// Rows to refresh and rows to delete, by battle id, since the UI thread last
// brought the list up to date. Written and read under the lobby lock only.
// A login sends thousands of refreshes in a burst; one cross-thread message
// each would cost far more than the lobby work itself, so the reader marks
// the rows and the UI thread refreshes them together when the reader lets the
// windows catch up, then sorts.
static std::vector<uint32_t> rows_to_refresh;
static std::vector<uint32_t> rows_to_delete;
static std::unordered_set<uint32_t> marked;

void battle_list_catch_up() {
    LOBBY_LOCK_HELD();
    if (!battle_list_view) return;
    if (rows_to_refresh.empty() && rows_to_delete.empty()) return;
    deleting.insert(deleting.end(), rows_to_delete.begin(), rows_to_delete.end());
    // A refresh taken before, not yet shown, is replaced by this one.
    for (uint32_t id : rows_to_refresh)
        if (const Battle* battle = find_battle(id)) refreshing.push_back(row_texts(battle));
    active_players.clear();
    for (Battle* b = BattleTable; b; b = static_cast<Battle*>(b->hh.next))
        active_players[b->id] = count_active_players(b);
    rows_to_refresh.clear();
    rows_to_delete.clear();
    marked.clear();
}

void battle_list_show_new() {
    if (!battle_list_view || (deleting.empty() && refreshing.empty())) return;
    defer_repaint(battle_list_view);
    // Deletions first: a battle closed and announced again with the same id
    // is a new battle and gets a new row with its own title.
    for (uint32_t id : deleting) {
        int row = find_battle_row(id);
        if (row < 0) continue;
        SendMessageA(battle_list_view, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
        row_ids.erase(id);
    }
    for (const RowTexts& battle : refreshing) refresh_row(battle);
    deleting.clear();
    refreshing.clear();
    battle_list_sort();
}

static void mark(std::vector<uint32_t>* rows, uint32_t id) {
    LOBBY_LOCK_HELD();
    // Before the list exists there is nothing to refresh; its creation fills it.
    if (!battle_list_window) return;
    if (rows == &rows_to_delete || marked.insert(id).second) rows->push_back(id);
    if (is_ui_thread()) {
        battle_list_catch_up();
        battle_list_show_new();
    }
}

void battle_list_update_row(uint32_t battle_id) { mark(&rows_to_refresh, battle_id); }

void battle_list_remove_row(uint32_t battle_id) {
    LOBBY_LOCK_HELD();
    // A refresh marked before the deletion would find the battle gone, or a
    // new one of the same id, which the deletion must not take with it.
    marked.erase(battle_id);
    auto& r = rows_to_refresh;
    r.erase(std::remove(r.begin(), r.end(), battle_id), r.end());
    mark(&rows_to_delete, battle_id);
}

// The activated row is the focused one, for a double-click (whose first click
// focuses the row) and for Enter alike. The record's own item index is not
// read: Wine sends the Enter key's activation as a bare NMHDR, so the index
// would be whatever lies behind it and could name the wrong battle.
static void on_item_activate() {
    int row = static_cast<int>(
        SendMessageA(battle_list_view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    if (row < 0) return;
    LVITEMA item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    item.iSubItem = 0;
    if (!SendMessageA(battle_list_view, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return;
    uint32_t id = static_cast<uint32_t>(item.lParam);
    bool passworded;
    {
        UiLobbyLock hold;
        const Battle* battle = find_battle(id);
        passworded = battle && battle->passworded;
    }
    if (!passworded) {
        send_join_battle(id);
        return;
    }
    char password[128];
    if (battle_password_dialog(battle_list_window, password))
        send_join_battle_with_password(id, password);
}

// The server's refusals of a join and its messages as boxes, shown over the
// battle list one at a time, the few kept in the UI thread's mailbox (ui/ui.h).
static void box_came(Mail kind, const char* text) {
    if (!battle_list_window) return;
    ui_mail({kind, false, {}, shown_wide(text, todays_server()), 0});
}

void join_battle_failed(const char* reason) { box_came(Mail::join_failed, reason); }
void server_message_box(const char* text) { box_came(Mail::server_box, text); }

void server_box_mail(const Letter& box) {
    std::wstring text = box.shown;
    if (box.more)
        text += L"\n\n" + std::to_wstring(box.more) +
                L" more messages came after this one; they are not shown.";
    if (box.kind == Mail::join_failed)
        MessageBoxW(battle_list_window, text.c_str(), L"Joining the battle failed",
                    MB_OK | MB_ICONWARNING);
    else
        MessageBoxW(battle_list_window, text.c_str(), L"Message from the server",
                    MB_OK | MB_ICONINFORMATION);
}

static LRESULT CALLBACK battle_list_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        battle_list_resize();
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_COMMAND:
        if (reinterpret_cast<HWND>(lparam) == battle_list_chat_button &&
            HIWORD(wparam) == BN_CLICKED)
            chat_window_show();
        return 0;
    case WM_NOTIFY: {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lparam);
        if (header->code == LVN_ITEMACTIVATE) on_item_activate();
        return 0;
    }
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

void battle_list_create() {
    ui_thread_start();
    // Under the lobby lock, so that the reader thread finds either no list or a whole one.
    UiLobbyLock hold;
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = battle_list_proc;
    window_class.hInstance = app_instance;
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = "BattleListWindowClass";
    RegisterClassExA(&window_class);

    HWND window =
        CreateWindowExA(0, "BattleListWindowClass", "Battle List", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                        0, 0, 600, 600, nullptr, nullptr, app_instance, nullptr);
    HWND list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 0, 0,
                                window, nullptr, app_instance, nullptr);
    const char* headers[] = {"title", "mod", "map", "founder", "Players", "Max", "Spectators"};
    for (int i = 0; i < 7; i++) {
        LVCOLUMNA column{};
        column.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        column.cx = 100;
        column.pszText = const_cast<char*>(headers[i]);
        column.iSubItem = i;
        SendMessageA(list, LVM_INSERTCOLUMNA, i, reinterpret_cast<LPARAM>(&column));
    }
    attach_icon_list(list);
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_DOUBLEBUFFER, LVS_EX_DOUBLEBUFFER);
    battle_list_chat_button =
        CreateWindowExA(0, "Button", "Chat", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0,
                        0, 0, 0, window, nullptr, app_instance, nullptr);
    SendMessageA(battle_list_chat_button, WM_SETFONT,
                 reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    battle_list_window = window;
    battle_list_view = list;
    battle_list_resize();
    // On a fast connection the whole lobby, LOGININFOEND included, may have
    // arrived while the login dialog was closing, before this list existed.
    for (Battle* battle = BattleTable; battle; battle = static_cast<Battle*>(battle->hh.next))
        mark(&rows_to_refresh, battle->id);
    UpdateWindow(battle_list_window);
}
