// The "Battle List" window: one row per open battle, most active first, with
// a filter box and toggles above it to find a battle, and every column
// sortable by its header. The list is an owner-data list view: it asks for
// the texts of the rows it paints from the window's own copy of the battles,
// so that a burst, a keystroke in the filter and a sort cost what the visible
// rows cost, whatever the number of battles.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "account/profile.h"
#include "content/content.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "protocol/commands.h"
#include "protocol/reconnect.h"
#include "ui/battle_password_dialog.h"
#include "ui/chat_window.h"
#include "ui/host_dialog.h"
#include "ui/list_view.h"
#include "ui/row_images.h"
#include "ui/text.h"
#include "ui/text_windows.h"
#include "ui/ui.h"

HWND battle_list_window;
HWND battle_list_view;
// Opens the Chat window, above the list.
HWND battle_list_chat_button;
// Opens the dialog that hosts a battle (ui/host_dialog.h).
HWND battle_list_host_button;
// Finding a battle: the filter box, the toggles that hide kinds of battles,
// and the count of the rows shown out of all.
HWND battle_list_filter;
HWND battle_list_hide[5];
HWND battle_list_counts;
// Staying connected: the state of a lost connection and its Cancel, in a
// strip below the list while there is one.
HWND battle_list_reconnect_text;
HWND battle_list_reconnect_cancel;

constexpr int STRIP_HEIGHT = 28;
constexpr int STRIPS_HEIGHT = 2 * STRIP_HEIGHT;
constexpr int COLUMNS = 7;
constexpr int PLAYERS_COLUMN = 4;
constexpr const char SECTION[] = "battle_list";
// The filter text is written to the settings once typing pauses this long.
constexpr UINT_PTR SAVE_TIMER = 1;
constexpr UINT SAVE_DELAY_MS = 700;

// A battle as it was when the marks were taken, under the lobby lock: the
// list is then brought up to date from these without the lock, so that the
// reader goes on with the lines meanwhile, and the list asks for its cells'
// texts from these whenever it paints. The texts are the server's, converted
// for the wide calls while the lock tells which server it is; the lowered
// ones are what the filter and the sort compare.
struct ShownBattle {
    uint32_t id;
    std::wstring title, mod, map, founder;
    std::string game;        // the mod as the server named it, for the content library
    std::wstring lowered[4]; // title, mod, map, founder
    std::wstring numbers[3]; // Players, Max, Spectators as shown
    int icon, active, max_players, spectators;
    bool full, passworded, locked, in_game, game_lacked;
};

// What hides a battle, in the order of the toggles.
struct HideRule {
    const char* label;
    const char* key;
    bool ShownBattle::*flag;
    int width;
};
static const HideRule hide_rules[5] = {
    {"full", "hide_full", &ShownBattle::full, 70},
    {"passworded", "hide_passworded", &ShownBattle::passworded, 90},
    {"locked", "hide_locked", &ShownBattle::locked, 62},
    {"in game", "hide_in_game", &ShownBattle::in_game, 70},
    {"game I lack", "hide_game_lacked", &ShownBattle::game_lacked, 95},
};

// How the rows are found and ordered. UI thread only.
struct Finding {
    std::wstring filter;         // as typed
    std::wstring lowered_filter; // as compared
    bool hide[5] = {};
    int sort_column = PLAYERS_COLUMN;
    bool descending = true;
};
static Finding finding;

// Every battle the list knows, by id, and the ones it shows, in order: the
// list's row i is shown_rows[i]. UI thread only.
static std::unordered_map<uint32_t, ShownBattle> known;
static std::vector<const ShownBattle*> shown_rows;

// What the next showing brings to the list: battles gone and battles
// refreshed. UI thread only.
static std::vector<uint32_t> deleting;
static std::vector<ShownBattle> refreshing;

static std::wstring lowered(const std::wstring& text) {
    std::wstring out = text;
    if (!out.empty()) CharLowerBuffW(out.data(), static_cast<DWORD>(out.size()));
    return out;
}

static bool passes(const ShownBattle& b) {
    for (int i = 0; i < 5; i++)
        if (finding.hide[i] && b.*hide_rules[i].flag) return false;
    if (finding.lowered_filter.empty()) return true;
    for (const std::wstring& text : b.lowered)
        if (text.find(finding.lowered_filter) != std::wstring::npos) return true;
    return false;
}

static int number_in(const ShownBattle& b, int column) {
    return column == 4 ? b.active : column == 5 ? b.max_players : b.spectators;
}

// Whether a stands before b in the chosen order. Equal keys fall back on the
// most active first, then the title, then the id, so that the order is the
// same at every rebuild and rows do not swap places at random.
static bool stands_before(const ShownBattle* a, const ShownBattle* b) {
    int column = finding.sort_column;
    int order = 0;
    if (column < PLAYERS_COLUMN)
        order = a->lowered[column].compare(b->lowered[column]);
    else
        order = number_in(*a, column) < number_in(*b, column)   ? -1
                : number_in(*a, column) > number_in(*b, column) ? 1
                                                                : 0;
    if (order) return finding.descending ? order > 0 : order < 0;
    if (a->active != b->active) return a->active > b->active;
    if (int titles = a->lowered[0].compare(b->lowered[0])) return titles < 0;
    return a->id < b->id;
}

static uint32_t focused_battle() {
    int row = static_cast<int>(
        SendMessageW(battle_list_view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    if (row < 0 || row >= static_cast<int>(shown_rows.size())) return 0;
    return shown_rows[static_cast<size_t>(row)]->id;
}

static void set_row_state(int row, UINT state) {
    LVITEMW item{};
    item.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    item.state = state;
    SendMessageW(battle_list_view, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&item));
}

static void show_counts() {
    wchar_t text[64];
    swprintf(text, 64, L"%zu of %zu shown", shown_rows.size(), known.size());
    SetWindowTextW(battle_list_counts, text);
}

// Filters and sorts the battles into the rows, and tells the list how many
// there are; the focused battle (taken before the battles changed, while the
// rows still pointed at them) keeps the focus and the selection where it
// moved to, or loses them when it is no longer shown.
static void rebuild_rows(uint32_t focused) {
    shown_rows.clear();
    shown_rows.reserve(known.size());
    for (const auto& [id, battle] : known)
        if (passes(battle)) shown_rows.push_back(&battle);
    std::sort(shown_rows.begin(), shown_rows.end(), stands_before);
    // Wine's list view lays out its scroll bars again at every count it is
    // told, which costs as much as painting the rows: only a new one is told.
    if (static_cast<size_t>(SendMessageW(battle_list_view, LVM_GETITEMCOUNT, 0, 0)) !=
        shown_rows.size())
        SendMessageW(battle_list_view, LVM_SETITEMCOUNT, shown_rows.size(), LVSICF_NOSCROLL);
    if (focused) {
        set_row_state(-1, 0);
        for (size_t i = 0; i < shown_rows.size(); i++)
            if (shown_rows[i]->id == focused)
                set_row_state(static_cast<int>(i), LVIS_FOCUSED | LVIS_SELECTED);
    }
    InvalidateRect(battle_list_view, nullptr, FALSE);
    show_counts();
}

// Whether each battle's game is installed here, asked only while the toggle
// hides the battles of games I lack, and once per name and catch-up: the
// library may look through its archives for each name, and it is asked
// afresh when the toggle is turned on, as content may have come meanwhile.
static std::unordered_map<std::string, bool> games_lacked;

static bool lacks_game(const std::string& game) {
    LOBBY_LOCK_HELD();
    auto it = games_lacked.find(game);
    if (it == games_lacked.end())
        it = games_lacked.emplace(game, !content_has_mod(game.c_str())).first;
    return it->second;
}

static ShownBattle shown_battle(const Battle* battle) {
    LOBBY_LOCK_HELD();
    bool todays = todays_server();
    const User* founder = find_user(battle->founder);
    ShownBattle b{};
    b.id = battle->id;
    b.title = from_server(battle->title, todays);
    b.mod = from_server(battle->mod, todays);
    b.map = from_server(battle->map, todays);
    b.founder = from_server(battle->founder, todays);
    b.icon = icon_for(battle_row_icon(battle, founder));
    b.active = count_active_players(battle);
    b.max_players = battle->max_players;
    b.spectators = battle->spectators;
    b.full = b.active >= b.max_players;
    b.passworded = battle->passworded != 0;
    b.locked = battle->locked != 0;
    b.in_game = founder && (founder->status & CLIENT_INGAME);
    b.game = battle->mod;
    b.game_lacked = finding.hide[4] && lacks_game(b.game);
    return b;
}

// A refresh of a battle the list knows keeps its title: only the
// announcement writes one, as the server sends no new title.
static void take(ShownBattle&& fresh) {
    auto it = known.find(fresh.id);
    if (it != known.end()) fresh.title = std::move(it->second.title);
    fresh.lowered[0] = lowered(fresh.title);
    fresh.lowered[1] = lowered(fresh.mod);
    fresh.lowered[2] = lowered(fresh.map);
    fresh.lowered[3] = lowered(fresh.founder);
    for (int column = 4; column < COLUMNS; column++)
        fresh.numbers[column - 4] = std::to_wstring(number_in(fresh, column));
    if (it != known.end())
        it->second = std::move(fresh);
    else
        known.emplace(fresh.id, std::move(fresh));
}

static void battle_list_resize() {
    RECT client;
    GetClientRect(battle_list_window, &client);
    int width = client.right - client.left;
    MoveWindow(battle_list_chat_button, 2, 2, 90, STRIP_HEIGHT - 4, TRUE);
    MoveWindow(battle_list_host_button, 96, 2, 70, STRIP_HEIGHT - 4, TRUE);
    int counts_width = 130;
    int filter_left = 170;
    MoveWindow(battle_list_filter, filter_left, 3,
               std::max(60, width - filter_left - counts_width - 8), STRIP_HEIGHT - 6, TRUE);
    MoveWindow(battle_list_counts, std::max(filter_left + 64, width - counts_width - 2), 6,
               counts_width, STRIP_HEIGHT - 10, TRUE);
    int x = 4;
    for (int i = 0; i < 5; i++) {
        MoveWindow(battle_list_hide[i], x, STRIP_HEIGHT + 2, hide_rules[i].width, STRIP_HEIGHT - 6,
                   TRUE);
        x += hide_rules[i].width + 6;
    }
    bool lost = IsWindowVisible(battle_list_reconnect_text);
    int bottom = client.bottom - (lost ? STRIP_HEIGHT : 0);
    MoveWindow(battle_list_view, 0, STRIPS_HEIGHT, width, std::max(0, bottom - STRIPS_HEIGHT),
               TRUE);
    constexpr int cancel_width = 80;
    MoveWindow(battle_list_reconnect_text, 4, bottom + 6, std::max(20, width - cancel_width - 12),
               STRIP_HEIGHT - 10, TRUE);
    MoveWindow(battle_list_reconnect_cancel, width - cancel_width - 2, bottom + 2, cancel_width,
               STRIP_HEIGHT - 4, TRUE);
}

// ------------------------------------------------------------ the settings

static void save_filter() {
    KillTimer(battle_list_window, SAVE_TIMER);
    // Quoted, as the settings' reader trims one pair of quotes and no more:
    // blanks at either end of the filter are kept.
    std::u16string wide(finding.filter.begin(), finding.filter.end());
    std::string value = "\"" + utf16_to_utf8(wide) + "\"";
    profile_set(SECTION, "filter", value.c_str());
}

static void save_order() {
    for (int i = 0; i < 5; i++)
        profile_set(SECTION, hide_rules[i].key, finding.hide[i] ? "1" : "0");
    profile_set(SECTION, "sort_column", std::to_string(finding.sort_column).c_str());
    profile_set(SECTION, "sort_descending", finding.descending ? "1" : "0");
}

static void load_finding() {
    finding = Finding{};
    std::u16string filter = utf8_to_utf16(profile_get(SECTION, "filter"));
    finding.filter.assign(filter.begin(), filter.end());
    finding.lowered_filter = lowered(finding.filter);
    for (int i = 0; i < 5; i++) finding.hide[i] = profile_get(SECTION, hide_rules[i].key) == "1";
    int column = atoi(profile_get(SECTION, "sort_column", "4").c_str());
    if (column >= 0 && column < COLUMNS) {
        finding.sort_column = column;
        finding.descending = profile_get(SECTION, "sort_descending", "1") == "1";
    }
}

// The header's arrow on the sorted column.
static void show_sort_arrow() {
    HWND header = reinterpret_cast<HWND>(SendMessageW(battle_list_view, LVM_GETHEADER, 0, 0));
    for (int i = 0; i < COLUMNS; i++) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        SendMessageW(header, HDM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (i == finding.sort_column) item.fmt |= finding.descending ? HDF_SORTDOWN : HDF_SORTUP;
        SendMessageW(header, HDM_SETITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
}

// ------------------------------------------------------------- the catch-up

// Rows to refresh and rows to delete, by battle id, since the UI thread last
// brought the list up to date. Written and read under the lobby lock only.
// A login sends thousands of refreshes in a burst; one cross-thread message
// each would cost far more than the lobby work itself, so the reader marks
// the rows and the UI thread takes them together when the reader lets the
// windows catch up.
static std::vector<uint32_t> rows_to_refresh;
static std::vector<uint32_t> rows_to_delete;
static std::unordered_set<uint32_t> marked;
// The reconnect's line as the core last gave it, and whether it changed
// since the list showed it; under the lobby lock. The shown copy is the UI
// thread's.
static std::wstring reconnect_marked;
static bool reconnect_changed;
static std::wstring reconnect_taken;
static bool reconnect_to_show;

void battle_list_catch_up() {
    LOBBY_LOCK_HELD();
    if (!battle_list_view) return;
    if (reconnect_changed) {
        reconnect_taken = reconnect_marked;
        reconnect_to_show = true;
        reconnect_changed = false;
    }
    if (rows_to_refresh.empty() && rows_to_delete.empty()) return;
    deleting.insert(deleting.end(), rows_to_delete.begin(), rows_to_delete.end());
    // A refresh taken before, not yet shown, is replaced by this one.
    games_lacked.clear();
    for (uint32_t id : rows_to_refresh)
        if (const Battle* battle = find_battle(id)) refreshing.push_back(shown_battle(battle));
    rows_to_refresh.clear();
    rows_to_delete.clear();
    marked.clear();
}

// The strip shows while a connection is lost, and the list takes its room again after.
static void show_reconnect() {
    if (!reconnect_to_show) return;
    reconnect_to_show = false;
    bool lost = !reconnect_taken.empty();
    SetWindowTextW(battle_list_reconnect_text, reconnect_taken.c_str());
    if (lost == static_cast<bool>(IsWindowVisible(battle_list_reconnect_text))) return;
    ShowWindow(battle_list_reconnect_text, lost ? SW_SHOWNA : SW_HIDE);
    ShowWindow(battle_list_reconnect_cancel, lost ? SW_SHOWNA : SW_HIDE);
    battle_list_resize();
}

void battle_list_show_new() {
    show_reconnect();
    if (!battle_list_view || (deleting.empty() && refreshing.empty())) return;
    defer_repaint(battle_list_view);
    uint32_t focused = focused_battle();
    // Deletions first: a battle closed and announced again with the same id
    // is a new battle, with its own title.
    for (uint32_t id : deleting) known.erase(id);
    for (ShownBattle& battle : refreshing) take(std::move(battle));
    deleting.clear();
    refreshing.clear();
    rebuild_rows(focused);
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

void battle_list_reconnect_changed(const char* text) {
    LOBBY_LOCK_HELD();
    // It may carry the server's refusal: cut and converted as shown text is.
    reconnect_marked = shown_wide(text, todays_server());
    reconnect_changed = true;
    if (battle_list_window && is_ui_thread()) {
        battle_list_catch_up();
        battle_list_show_new();
    }
}

void battle_list_remove_row(uint32_t battle_id) {
    LOBBY_LOCK_HELD();
    // A refresh marked before the deletion would find the battle gone, or a
    // new one of the same id, which the deletion must not take with it.
    marked.erase(battle_id);
    auto& r = rows_to_refresh;
    r.erase(std::remove(r.begin(), r.end(), battle_id), r.end());
    mark(&rows_to_delete, battle_id);
}

// -------------------------------------------------------------- the input

// The activated row is the focused one, for a double-click (whose first click
// focuses the row) and for Enter alike. The record's own item index is not
// read: Wine sends the Enter key's activation as a bare NMHDR, so the index
// would be whatever lies behind it and could name the wrong battle.
static void on_item_activate() {
    join_battle_asking_password(battle_list_window, focused_battle());
}

void join_battle_asking_password(HWND owner, uint32_t id) {
    if (!id) return;
    bool passworded;
    {
        UiLobbyLock hold;
        const Battle* battle = find_battle(id);
        if (!battle) return;
        passworded = battle->passworded;
    }
    if (!passworded) {
        send_join_battle(id);
        return;
    }
    char password[128];
    if (battle_password_dialog(owner, password)) send_join_battle_with_password(id, password);
}

// A text column sorts A to Z first, a number column most first; the sorted
// column's header again reverses the order.
static void on_column_click(int column) {
    if (column < 0 || column >= COLUMNS) return;
    finding.descending =
        column == finding.sort_column ? !finding.descending : column >= PLAYERS_COLUMN;
    finding.sort_column = column;
    show_sort_arrow();
    rebuild_rows(focused_battle());
    save_order();
}

static void on_filter_change() {
    int length = GetWindowTextLengthW(battle_list_filter);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(battle_list_filter, text.data(), length + 1)));
    if (text == finding.filter) return;
    finding.filter = text;
    finding.lowered_filter = lowered(text);
    rebuild_rows(focused_battle());
    SetTimer(battle_list_window, SAVE_TIMER, SAVE_DELAY_MS, nullptr);
}

static void on_hide_click(int rule) {
    finding.hide[rule] = SendMessageW(battle_list_hide[rule], BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (rule == 4 && finding.hide[rule]) {
        UiLobbyLock hold;
        games_lacked.clear();
        for (auto& [id, battle] : known) battle.game_lacked = lacks_game(battle.game);
    }
    rebuild_rows(focused_battle());
    save_order();
}

// The texts of a cell of the owner-data list, from the copy behind the row.
static void on_get_display_info(NMLVDISPINFOW* info) {
    LVITEMW& item = info->item;
    if (item.iItem < 0 || item.iItem >= static_cast<int>(shown_rows.size())) return;
    const ShownBattle& b = *shown_rows[static_cast<size_t>(item.iItem)];
    if ((item.mask & LVIF_IMAGE) && item.iSubItem == 0) item.iImage = b.icon;
    if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return;
    const std::wstring* texts[COLUMNS] = {&b.title,      &b.mod,        &b.map,       &b.founder,
                                          &b.numbers[0], &b.numbers[1], &b.numbers[2]};
    const wchar_t* text =
        item.iSubItem >= 0 && item.iSubItem < COLUMNS ? texts[item.iSubItem]->c_str() : L"";
    lstrcpynW(item.pszText, text, item.cchTextMax);
}

// A letter typed in the list goes to the next row whose title begins with
// what was typed, as in a list that holds its items.
static LRESULT on_find_item(const NMLVFINDITEMW* find) {
    if (!(find->lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) || !find->lvfi.psz) return -1;
    std::wstring wanted = lowered(find->lvfi.psz);
    size_t count = shown_rows.size();
    size_t start = find->iStart >= 0 ? static_cast<size_t>(find->iStart) : 0;
    for (size_t i = 0; i < count; i++) {
        size_t row = (start + i) % count;
        if (!(find->lvfi.flags & LVFI_WRAP) && start + i >= count) break;
        if (shown_rows[row]->lowered[0].compare(0, wanted.size(), wanted) == 0)
            return static_cast<LRESULT>(row);
    }
    return -1;
}

static LRESULT on_notify(const NMHDR* header) {
    if (header->hwndFrom != battle_list_view) return 0;
    switch (header->code) {
    case LVN_GETDISPINFOW:
        on_get_display_info(reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(header)));
        break;
    case LVN_COLUMNCLICK:
        on_column_click(reinterpret_cast<const NMLISTVIEW*>(header)->iSubItem);
        break;
    case LVN_ITEMACTIVATE:
        on_item_activate();
        break;
    case LVN_ODFINDITEMW:
        return on_find_item(reinterpret_cast<const NMLVFINDITEMW*>(header));
    }
    return 0;
}

static void on_command(WPARAM wparam, LPARAM lparam) {
    HWND from = reinterpret_cast<HWND>(lparam);
    if (from == battle_list_chat_button && HIWORD(wparam) == BN_CLICKED) chat_window_show();
    if (from == battle_list_host_button && HIWORD(wparam) == BN_CLICKED)
        host_dialog(battle_list_window);
    if (from == battle_list_reconnect_cancel && HIWORD(wparam) == BN_CLICKED) reconnect_cancel();
    if (from == battle_list_filter && HIWORD(wparam) == EN_CHANGE) on_filter_change();
    for (int i = 0; i < 5; i++)
        if (from == battle_list_hide[i] && HIWORD(wparam) == BN_CLICKED) on_hide_click(i);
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
        if (KillTimer(window, SAVE_TIMER)) save_filter();
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        battle_list_resize();
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_TIMER:
        if (wparam == SAVE_TIMER) save_filter();
        return 0;
    case WM_COMMAND:
        on_command(wparam, lparam);
        return 0;
    case WM_NOTIFYFORMAT:
        // The list asks for its cells' texts wide, as they are kept.
        return NFR_UNICODE;
    case WM_NOTIFY:
        return on_notify(reinterpret_cast<const NMHDR*>(lparam));
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

static HWND make_child(const char* class_name, const char* text, DWORD style, HWND parent) {
    HWND control = CreateWindowExA(0, class_name, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                                   parent, nullptr, app_instance, nullptr);
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
    return control;
}

void battle_list_create() {
    ui_thread_start();
    load_finding();
    // Under the lobby lock, so that the reader thread finds either no list or a whole one.
    UiLobbyLock hold;
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = battle_list_proc;
    window_class.hInstance = app_instance;
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = "BattleListWindowClass";
    RegisterClassExA(&window_class);

    HWND window =
        CreateWindowExA(0, "BattleListWindowClass", "Battle List", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                        0, 0, 600, 600, nullptr, nullptr, app_instance, nullptr);
    // The Chat button first, the toggles after it: the order of the buttons
    // among the window's children is their order of creation.
    battle_list_chat_button = make_child("Button", "Chat", WS_TABSTOP | BS_PUSHBUTTON, window);
    battle_list_host_button = make_child("Button", "Host", WS_TABSTOP | BS_PUSHBUTTON, window);
    battle_list_filter = make_child("Edit", "", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, window);
    SendMessageW(battle_list_filter, EM_SETCUEBANNER, TRUE,
                 reinterpret_cast<LPARAM>(L"Find a battle: title, game, map or founder"));
    SetWindowTextW(battle_list_filter, finding.filter.c_str());
    battle_list_counts = make_child("Static", "", SS_RIGHT, window);
    for (int i = 0; i < 5; i++) {
        // The first says what they all do: "Hide full", "passworded", ...
        std::string label = (i ? "" : "Hide ") + std::string(hide_rules[i].label);
        battle_list_hide[i] =
            make_child("Button", label.c_str(), WS_TABSTOP | BS_AUTOCHECKBOX, window);
        SendMessageW(battle_list_hide[i], BM_SETCHECK,
                     finding.hide[i] ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    // Hidden until a connection is lost; the core's text is its own, in ASCII.
    battle_list_reconnect_text = make_child("Static", "", SS_LEFT | SS_ENDELLIPSIS, window);
    battle_list_reconnect_cancel =
        make_child("Button", "Cancel", WS_TABSTOP | BS_PUSHBUTTON, window);
    ShowWindow(battle_list_reconnect_text, SW_HIDE);
    ShowWindow(battle_list_reconnect_cancel, SW_HIDE);
    HWND list =
        CreateWindowExW(0, WC_LISTVIEWW, L"",
                        WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS, 0,
                        0, 0, 0, window, nullptr, app_instance, nullptr);
    const wchar_t* headers[] = {L"title",   L"mod", L"map",       L"founder",
                                L"Players", L"Max", L"Spectators"};
    for (int i = 0; i < COLUMNS; i++) {
        add_list_column(list, i, headers[i], 100);
    }
    attach_icon_list(list);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_DOUBLEBUFFER, LVS_EX_DOUBLEBUFFER);
    battle_list_window = window;
    battle_list_view = list;
    known.clear();
    shown_rows.clear();
    deleting.clear();
    refreshing.clear();
    show_sort_arrow();
    battle_list_resize();
    // On a fast connection the whole lobby, LOGININFOEND included, may have
    // arrived while the login dialog was closing, before this list existed:
    // its battles come in one catch-up.
    rows_to_refresh.clear();
    rows_to_delete.clear();
    marked.clear();
    reconnect_changed = !reconnect_marked.empty();
    for (Battle* battle = BattleTable; battle; battle = static_cast<Battle*>(battle->hh.next))
        rows_to_refresh.push_back(battle->id);
    for (uint32_t id : rows_to_refresh) marked.insert(id);
    battle_list_catch_up();
    battle_list_show_new();
    show_counts();
    UpdateWindow(battle_list_window);
}
