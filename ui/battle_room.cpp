// The "Battle Room" window of the battle I joined: chat, my status controls,
// and the player list, battle info and map pages.
#include <windows.h>
#include <commctrl.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "ui/battle_room.h"

#include "content/content.h"
#include "lobby/chat.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "lobby/shown_text.h"
#include "protocol/commands.h"
#include "protocol/host_room.h"
#include "protocol/my_status.h"
#include "protocol/typed.h"
#include "ui/chat_input.h"
#include "ui/text.h"
#include "ui/text_windows.h"
#include "ui/ui.h"

constexpr RoomControl NO_PARENT = ROOM_CONTROLS;

// One control of the room: its parent, what it is, and where it goes as a
// share of the parent's client area (thousandths) plus pixels.
struct ControlSpec {
    RoomControl id;     // the control's own place in the table
    RoomControl parent; // NO_PARENT for the room itself
    const char* class_name;
    const char* text;
    DWORD style;
    int x_offset, y_offset, width_offset, height_offset;
    // KEEP in x_ratio: the layout keeps the position; in width_ratio: the size.
    int x_ratio, y_ratio, width_ratio, height_ratio;
    // A control of the same parent: while it is visible, this control starts
    // below it (its bottom stays), so a strip that shows only now and then
    // leaves no gap while it is hidden.
    RoomControl below = NO_PARENT;
};

constexpr int KEEP = INT_MIN;

constexpr DWORD combo_style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST;
constexpr DWORD check_style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;

// Parents come before their children, so each child is placed in its parent's real client area.
static constexpr ControlSpec control_table[ROOM_CONTROLS] = {
    {ROOM_WINDOW, NO_PARENT, "BattleRoom", "Battle Room", WS_OVERLAPPEDWINDOW, 0, 0, 600, 600, KEEP,
     0, KEEP, 0},
    {ROOM_CHAT_LOG, ROOM_WINDOW, "Edit", nullptr,
     WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, 0, 0, -300,
     -50, 0, 0, 1000, 1000},
    {ROOM_CHAT_INPUT, ROOM_WINDOW, "Edit", nullptr,
     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL, 0, -50, -300,
     50, 0, 1000, 1000, 0},
    {ROOM_READY_CHECK, ROOM_WINDOW, "Button", "Ready", check_style, -300, 0, 60, 27, 1000, 0, 0, 0},
    {ROOM_SIDE_COMBO, ROOM_WINDOW, "ComboBox", "Faction", combo_style, -180, 0, 60, 27, 1000, 0, 0,
     0},
    {ROOM_ALLY_TEAM_COMBO, ROOM_WINDOW, "ComboBox", "Ally", combo_style, -120, 0, 60, 27, 1000, 0,
     0, 0},
    {ROOM_TEAM_NUMBER_COMBO, ROOM_WINDOW, "ComboBox", "Team", combo_style, -60, 0, 60, 27, 1000, 0,
     0, 0},
    {ROOM_SPECTATE_CHECK, ROOM_WINDOW, "Button", "Spectate", check_style, -240, 0, 60, 27, 1000, 0,
     0, 0},
    {ROOM_TABS, ROOM_WINDOW, "SysTabControl32", "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, -300,
     27, 300, -27, 1000, 0, 0, 1000, ROOM_DOWNLOAD_BUTTON},
    {ROOM_PLAYER_LIST, ROOM_TABS, "SysListView32", nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT, 0,
     27, 0, -27, 0, 0, 1000, 1000},
    {ROOM_INFO_PAGE, ROOM_TABS, "Edit", nullptr,
     WS_CHILD | WS_BORDER | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, 0, 27, 0, -27, 0, 0, 1000,
     1000},
    // SS_NOTIFY: the founder's mouse reaches the map page, where start boxes are dragged.
    {ROOM_MINIMAP, ROOM_TABS, "Static", nullptr, WS_CHILD | WS_BORDER | SS_BITMAP | SS_NOTIFY, 0,
     27, 300, 300, 0, 0, 1000, 0},
    // The download strip between my status controls and the tabs, hidden
    // while the battle has all it needs: what is missing, then Download, the
    // progress and its percentage, and Cancel.
    {ROOM_MISSING_LINE, ROOM_WINDOW, "Static", nullptr, WS_CHILD | SS_LEFT | SS_NOPREFIX, -300, 27,
     300, 30, 1000, 0, 0, 0},
    {ROOM_DOWNLOAD_BUTTON, ROOM_WINDOW, "Button", "Download", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON,
     -300, 57, 72, 27, 1000, 0, 0, 0},
    {ROOM_DOWNLOAD_BAR, ROOM_WINDOW, PROGRESS_CLASSA, nullptr, WS_CHILD | PBS_SMOOTH, -224, 62, 118,
     17, 1000, 0, 0, 0},
    {ROOM_DOWNLOAD_PERCENT, ROOM_WINDOW, "Static", nullptr,
     WS_CHILD | SS_RIGHT | SS_NOPREFIX | SS_CENTERIMAGE, -102, 57, 36, 27, 1000, 0, 0, 0},
    {ROOM_CANCEL_BUTTON, ROOM_WINDOW, "Button", "Cancel", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON,
     -62, 57, 62, 27, 1000, 0, 0, 0},
    // The Host page, the founder's fourth tab: the lock and Add bot, the map,
    // how start positions are chosen, the options, and a line that says why
    // something was not sent.
    {ROOM_HOST_PAGE, ROOM_TABS, "Static", nullptr, WS_CHILD | WS_CLIPCHILDREN, 0, 27, 0, -27, 0, 0,
     1000, 1000},
    {ROOM_LOCK_CHECK, ROOM_HOST_PAGE, "Button", "Locked", check_style, 5, 5, 80, 24, 0, 0, 0, 0},
    {ROOM_ADD_BOT_BUTTON, ROOM_HOST_PAGE, "Button", "Add bot...",
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 95, 5, 90, 24, 0, 0, 0, 0},
    {ROOM_MAP_LABEL, ROOM_HOST_PAGE, "Static", "Map", WS_CHILD | WS_VISIBLE | SS_LEFT, 5, 38, 60,
     20, 0, 0, 0, 0},
    {ROOM_MAP_COMBO, ROOM_HOST_PAGE, "ComboBox", nullptr, combo_style | WS_VSCROLL, 70, 34, -75,
     200, 0, 0, 1000, 0},
    {ROOM_START_LABEL, ROOM_HOST_PAGE, "Static", "Starts", WS_CHILD | WS_VISIBLE | SS_LEFT, 5, 66,
     60, 20, 0, 0, 0, 0},
    {ROOM_START_COMBO, ROOM_HOST_PAGE, "ComboBox", nullptr, combo_style, 70, 62, -75, 120, 0, 0,
     1000, 0},
    {ROOM_OPTIONS_LIST, ROOM_HOST_PAGE, "SysListView32", nullptr,
     WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_EDITLABELS |
         LVS_SHOWSELALWAYS,
     0, 92, 0, -60, 0, 0, 1000, 500},
    {ROOM_UNITS_LIST, ROOM_HOST_PAGE, "SysListView32", nullptr,
     WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0, 36, 0,
     -58, 0, 500, 1000, 500},
    {ROOM_HOST_STATUS, ROOM_HOST_PAGE, "Static", nullptr,
     WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 5, -20, -10, 18, 0, 1000, 1000, 0},
    {ROOM_START_BUTTON, ROOM_HOST_PAGE, "Button", "Start",
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 195, 5, 70, 24, 0, 0, 0, 0},
};

static constexpr bool in_enum_order() {
    for (int i = 0; i < ROOM_CONTROLS; i++)
        if (control_table[i].id != i) return false;
    return true;
}
static_assert(in_enum_order(), "the table's rows are in the order of RoomControl");

// The tabs' pages, in the tabs' order; the last only while I host the battle.
static const RoomControl pages[4] = {ROOM_PLAYER_LIST, ROOM_INFO_PAGE, ROOM_MINIMAP,
                                     ROOM_HOST_PAGE};

struct BattleRoom {
    // Written once, at the room's creation, under the lobby lock; the reader
    // asks whether the room exists under it.
    HWND controls[ROOM_CONTROLS];
    RoomControl page = ROOM_PLAYER_LIST;
    bool hosting; // the Host tab shows: the room opened for a battle I founded

    // What the room must show at the next catch-up, marked by the reader as
    // the lines come. Under the lobby lock. A close empties the player list
    // before anything of a later join is shown, and the last of a join and a
    // close decides whether the room shows, so a burst ends as the lines one
    // by one would.
    bool closed;      // my user left a battle since the last catch-up
    uint32_t to_open; // the battle of a join confirmed after that, or 0
    // The founder's starts of the game in my battle since the last catch-up,
    // each launched then, as each would have been on its own line.
    uint32_t start_of; // the battle they were for, or 0
    unsigned starts;
    // Today's server's tags, kept in the lobby, changed since the last catch-up.
    bool kept_tags_changed;
    bool battle_changed; // my battle's record (its lock, its map) or its start position type

    // Chat text and script tags on their way to the UI thread, already wide:
    // the reader converts them as they come, while it knows the server they
    // came from. Each piece appended on its own costs the edit control a pass
    // over the whole log, so the pieces that arrive between two catch-ups go
    // in together; and the reader never waits for the windows to take them.
    std::mutex chat_mutex;
    std::wstring chat_waiting;
    size_t chat_column; // the length in bytes of the line that the pieces end in
    bool tags_waiting;
    std::wstring tags_text;
};

static BattleRoom room;

static HWND control(RoomControl c) { return room.controls[c]; }

HWND room_control(RoomControl c) { return c < ROOM_CONTROLS ? room.controls[c] : nullptr; }

RoomControl room_page() { return room.page; }

bool room_hosting() { return room.hosting; }

static RECT control_rect(const ControlSpec& row, int W, int H) {
    // A kept position or size has no proportional part; only the offsets count.
    int x_ratio = row.x_ratio == KEEP ? 0 : row.x_ratio;
    int width_ratio = row.width_ratio == KEEP ? 0 : row.width_ratio;
    int x = x_ratio * W / 1000 + row.x_offset;
    int y = row.y_ratio * H / 1000 + row.y_offset;
    int width = width_ratio * W / 1000 + row.width_offset;
    int height = row.height_ratio * H / 1000 + row.height_offset;
    return RECT{x, y, x + width, y + height};
}

static RECT parent_client(const ControlSpec& row) {
    RECT client{0, 0, 0, 0};
    if (row.parent != NO_PARENT) GetClientRect(control(row.parent), &client);
    return client;
}

// The control's own style, not its ancestors': the room may still be hidden.
static bool shows(RoomControl c) {
    return c != NO_PARENT && control(c) && (GetWindowLongA(control(c), GWL_STYLE) & WS_VISIBLE);
}

// The rectangle by the geometry, moved down below the control it follows while that one shows.
static RECT placed(const ControlSpec& row, int W, int H) {
    RECT r = control_rect(row, W, H);
    if (shows(row.below)) {
        RECT above = control_rect(control_table[row.below], W, H);
        if (above.bottom > r.top) r.top = above.bottom;
    }
    return r;
}

void battle_room_layout() {
    for (int i = 0; i < ROOM_CONTROLS; i++) {
        const ControlSpec& row = control_table[i];
        HWND handle = room.controls[i];
        if (!handle || !IsWindowVisible(handle)) continue;
        RECT client = parent_client(row);
        RECT r = placed(row, client.right, client.bottom);
        UINT flags = SWP_NOZORDER | SWP_NOOWNERZORDER;
        if (row.x_ratio == KEEP) flags |= SWP_NOMOVE;
        if (row.width_ratio == KEEP) flags |= SWP_NOSIZE;
        SetWindowPos(handle, HWND_NOTOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     flags);
    }
    if (room.page == ROOM_MINIMAP) minimap_show();
}

void room_fill_sides(const char* game) {
    HWND sides = control(ROOM_SIDE_COMBO);
    SendMessageA(sides, CB_RESETCONTENT, 0, 0);
    for (int side = 0; side < 16; side++) {
        const char* name = content_side_name(game, side);
        if (!*name) break;
        SendMessageA(sides, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
}

// Messages that raise no BN_CLICKED or CBN_SELCHANGE, so nothing is sent back.
void room_show_my_status(uint32_t status) {
    SendMessageA(control(ROOM_READY_CHECK), BM_SETCHECK,
                 (status & STATUS_READY) ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageA(control(ROOM_SPECTATE_CHECK), BM_SETCHECK,
                 (status & STATUS_PLAYER) ? BST_UNCHECKED : BST_CHECKED, 0);
    SendMessageA(control(ROOM_SIDE_COMBO), CB_SETCURSEL, status_side(status), 0);
    SendMessageA(control(ROOM_TEAM_NUMBER_COMBO), CB_SETCURSEL, status_team(status), 0);
    SendMessageA(control(ROOM_ALLY_TEAM_COMBO), CB_SETCURSEL, status_ally(status), 0);
}

// The page goes to the UI thread with the chat text, which shows it outside the lobby lock.
static void hand_over_tags(const std::string& tags) {
    LOBBY_LOCK_HELD();
    std::wstring page = from_server(tags, todays_server());
    std::lock_guard<std::mutex> hold(room.chat_mutex);
    room.tags_text.swap(page);
    room.tags_waiting = true;
}

static void show_page(RoomControl page) {
    ShowWindow(control(room.page), SW_HIDE);
    room.page = page;
    ShowWindow(control(room.page), SW_SHOW);
    battle_room_layout();
}

// The Host tab, with the page filled, for the founder alone.
static void show_host_controls(bool hosting) {
    LOBBY_LOCK_HELD();
    room.hosting = hosting;
    HWND tabs = control(ROOM_TABS);
    int count = static_cast<int>(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0));
    if (hosting) {
        host_page_fill();
        if (count == 3) {
            TCITEMA tab{};
            tab.mask = TCIF_TEXT;
            tab.pszText = const_cast<char*>("Host");
            SendMessageA(tabs, TCM_INSERTITEMA, 3, reinterpret_cast<LPARAM>(&tab));
        }
    } else if (count == 4) {
        if (room.page == ROOM_HOST_PAGE) {
            SendMessageA(tabs, TCM_SETCURSEL, 0, 0);
            show_page(ROOM_PLAYER_LIST);
        }
        SendMessageA(tabs, TCM_DELETEITEM, 3, 0);
    }
}

// Fills the room for the battle and shows it; the player list and my controls
// follow at the same catch-up, after it.
static void open_room(const Battle* battle) {
    show_host_controls(i_host_my_battle());
    room_fill_sides(battle->mod);
    battle_room_layout();
    ShowWindow(control(ROOM_WINDOW), SW_SHOW);
}

void battle_room_catch_up() {
    LOBBY_LOCK_HELD();
    if (room.closed) player_list_clear();
    // A battle that closed within the burst that confirmed the join has no room.
    const Battle* joined = room.to_open ? find_battle(room.to_open) : nullptr;
    if (joined)
        open_room(joined);
    else if (room.closed) {
        show_host_controls(false);
        ShowWindow(control(ROOM_WINDOW), SW_HIDE);
    }
    room.closed = false;
    room.to_open = 0;
    // Only while I am still in the battle that started: the engine is not
    // started for a battle I have left since.
    if (room.start_of && room.start_of == my_battle_id())
        for (; room.starts > 0; room.starts--) start_my_game();
    room.start_of = 0;
    room.starts = 0;
    // The page of every tag kept, once per catch-up however many lines changed
    // them; it is shown with the chat, after the lobby lock.
    if (room.kept_tags_changed) hand_over_tags(script_tags_page());
    room.kept_tags_changed = false;
    if (room.battle_changed && room.hosting) host_page_show_battle();
    room.battle_changed = false;
}

void battle_room_battle_changed(uint32_t battle_id) {
    LOBBY_LOCK_HELD();
    if (battle_id != my_battle_id() || !room.hosting) return;
    room.battle_changed = true;
    ui_marked(battle_room_catch_up);
}

// The marks are kept while the room does not exist yet (the login dialog
// still shows): its creation's catch-up shows them.
void battle_room_open(uint32_t battle_id) {
    LOBBY_LOCK_HELD();
    room.to_open = battle_id;
    ui_marked(battle_room_catch_up);
}

void battle_room_close() {
    LOBBY_LOCK_HELD();
    room.closed = true;
    room.to_open = 0;
    ui_marked(battle_room_catch_up);
}

void game_started() {
    LOBBY_LOCK_HELD();
    if (room.start_of != my_battle_id()) {
        room.start_of = my_battle_id();
        room.starts = 0;
    }
    room.starts++;
    ui_marked(battle_room_catch_up);
}

// The chat log keeps at most CHAT_LOG_LIMIT characters, as a Chat window's
// tab does: the oldest lines go when more comes, so that no amount of chat
// grows memory without bound.
static void append_to_chat_log(const std::wstring& text) {
    HWND log_control = control(ROOM_CHAT_LOG);
    if (!log_control) return;
    // The full 32-bit selection, so that it survives a log longer than 65535 characters.
    DWORD start = 0, end = 0;
    SendMessageW(log_control, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    size_t length = static_cast<size_t>(GetWindowTextLengthW(log_control));
    if (length + text.size() > CHAT_LOG_LIMIT) {
        // A quarter to spare, so that the log is trimmed now and then, not on
        // every line; whatever goes, goes in one replacement, the new text with it.
        std::wstring log = control_text(log_control);
        length = log.size();
        log += text;
        keep_last_wide(&log, CHAT_LOG_LIMIT * 3 / 4);
        size_t dropped = length + text.size() - log.size();
        SetWindowTextW(log_control, log.c_str());
        start = start > dropped ? static_cast<DWORD>(start - dropped) : 0;
        end = end > dropped ? static_cast<DWORD>(end - dropped) : 0;
        SendMessageW(log_control, EM_SETSEL, 2147483647, 2147483647);
        SendMessageW(log_control, EM_SCROLLCARET, 0, 0);
        if (start != end) SendMessageW(log_control, EM_SETSEL, start, end);
        return;
    }
    SendMessageW(log_control, EM_SETSEL, 2147483647, 2147483647);
    SendMessageW(log_control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(log_control, EM_SETSEL, start, end);
}

void chat_catch_up() {
    std::wstring text, tags;
    bool new_tags;
    {
        std::lock_guard<std::mutex> hold(room.chat_mutex);
        text.swap(room.chat_waiting);
        new_tags = room.tags_waiting;
        room.tags_waiting = false;
        tags.swap(room.tags_text);
    }
    if (!text.empty()) append_to_chat_log(text);
    if (new_tags && control(ROOM_INFO_PAGE)) SetWindowTextW(control(ROOM_INFO_PAGE), tags.c_str());
}

void chat_append(const char* text) {
    LOBBY_LOCK_HELD();
    {
        std::lock_guard<std::mutex> hold(room.chat_mutex);
        std::string piece;
        append_shown(&piece, text, &room.chat_column);
        room.chat_waiting += from_server(piece, todays_server());
        if (room.chat_waiting.size() > CHAT_LOG_LIMIT)
            keep_last_wide(&room.chat_waiting, CHAT_LOG_LIMIT);
    }
    ui_marked(chat_catch_up);
}

void show_script_tags(const char* tags) {
    LOBBY_LOCK_HELD();
    hand_over_tags(script_tags_page_of(tags));
    ui_marked(chat_catch_up);
    // The start position type among them shows on the Host page.
    battle_room_battle_changed(my_battle_id());
}

// The page of the tags kept is made by the room's catch-up and shown by the chat's.
static void tags_catch_up() {
    battle_room_catch_up();
    chat_catch_up();
}

void script_tags_changed() {
    LOBBY_LOCK_HELD();
    room.kept_tags_changed = true;
    ui_marked(tags_catch_up);
    battle_room_battle_changed(my_battle_id());
}

static bool checked(RoomControl box) {
    return SendMessageA(control(box), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

static uint32_t selection(RoomControl combo) {
    // No selection answers -1, which the 4-bit mask turns into 15.
    return static_cast<uint32_t>(SendMessageA(control(combo), CB_GETCURSEL, 0, 0)) & 15;
}

// The message handlers.

static void on_tab_change() {
    int index = static_cast<int>(SendMessageA(control(ROOM_TABS), TCM_GETCURFOCUS, 0, 0));
    int count = static_cast<int>(SendMessageA(control(ROOM_TABS), TCM_GETITEMCOUNT, 0, 0));
    if (index < 0 || index >= count || index > 3) return;
    show_page(pages[index]);
}

// A right-click on a row of the player list opens its menu where the mouse is.
static void on_player_list_click(const NMITEMACTIVATE* click) {
    if (click->iItem < 0) return;
    POINT at = click->ptAction;
    ClientToScreen(control(ROOM_PLAYER_LIST), &at);
    player_menu_open(click->iItem, at);
}

static LRESULT on_notify(const NMHDR* header) {
    LRESULT result = 0;
    if (header->hwndFrom == control(ROOM_TABS) && header->code == TCN_SELCHANGE)
        on_tab_change();
    else if (header->hwndFrom == control(ROOM_PLAYER_LIST) && header->code == NM_RCLICK)
        on_player_list_click(reinterpret_cast<const NMITEMACTIVATE*>(header));
    else
        host_page_notify(header, &result);
    return result;
}

// The chat input is a multi-line edit: Enter at the end of the text sends it,
// in the server's encoding (ui/text.h).
static void on_chat_input_update() {
    // Read whole, however long: a line cut at a buffer's end would lose its
    // final line break, and the Enter that should send it would send nothing.
    std::wstring typed = control_text(control(ROOM_CHAT_INPUT));
    size_t n = typed.size();
    if (n < 2 || typed[n - 2] != L'\r' || typed[n - 1] != L'\n') return;
    typed.resize(n - 2);
    {
        UiLobbyLock hold;
        battle_typed(to_server(typed, todays_server()).c_str());
    }
    SetWindowTextW(control(ROOM_CHAT_INPUT), L"");
}

// A status control changed: its own field goes out, on my status as the
// server last told it, so that a change the host made stays.
static const struct {
    RoomControl control;
    MyStatusField field;
} status_controls[] = {
    {ROOM_READY_CHECK, MyStatusField::ready},      {ROOM_SPECTATE_CHECK, MyStatusField::spectator},
    {ROOM_SIDE_COMBO, MyStatusField::side},        {ROOM_ALLY_TEAM_COMBO, MyStatusField::ally},
    {ROOM_TEAM_NUMBER_COMBO, MyStatusField::team},
};

static void on_status_change(HWND from) {
    for (const auto& c : status_controls) {
        if (control(c.control) != from) continue;
        bool check = c.control == ROOM_READY_CHECK || c.control == ROOM_SPECTATE_CHECK;
        unsigned value = check ? checked(c.control) : selection(c.control);
        UiLobbyLock hold;
        change_my_battle_status(c.field, value);
        return;
    }
}

static void on_command(WPARAM wparam, LPARAM lparam) {
    HWND from = reinterpret_cast<HWND>(lparam);
    WORD code = HIWORD(wparam);
    if (from == control(ROOM_CHAT_INPUT)) {
        if (code == EN_UPDATE) on_chat_input_update();
    } else if (from == control(ROOM_DOWNLOAD_BUTTON)) {
        if (code == BN_CLICKED) room_download_clicked(ROOM_DOWNLOAD_BUTTON);
    } else if (from == control(ROOM_CANCEL_BUTTON)) {
        if (code == BN_CLICKED) room_download_clicked(ROOM_CANCEL_BUTTON);
    } else if (host_page_command(from, code)) {
    } else if (code == BN_CLICKED || code == CBN_SELCHANGE) {
        on_status_change(from);
    }
}

static LRESULT CALLBACK battle_room_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CLOSE:
        // The room stays until the server confirms that I left.
        send_leave_battle();
        return 0;
    case WM_SIZE:
        battle_room_layout();
        return 0;
    case WM_NOTIFY:
        return on_notify(reinterpret_cast<const NMHDR*>(lparam));
    case WM_COMMAND:
        on_command(wparam, lparam);
        return 0;
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

// The room's fixed items: the team choices and the tabs.
static void fill_choices() {
    char item[16];
    for (int i = 1; i <= 16; i++) {
        snprintf(item, sizeof item, "Team %d", i);
        SendMessageA(control(ROOM_ALLY_TEAM_COMBO), CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(item));
    }
    for (int i = 1; i <= 16; i++) {
        snprintf(item, sizeof item, "ID %d", i);
        SendMessageA(control(ROOM_TEAM_NUMBER_COMBO), CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(item));
    }
    const char* tabs[] = {"Player List", "Battle Info", "Map"};
    for (int i = 0; i < 3; i++) {
        TCITEMA tab{};
        tab.mask = TCIF_TEXT;
        tab.pszText = const_cast<char*>(tabs[i]);
        SendMessageA(control(ROOM_TABS), TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&tab));
    }
}

// The tabs and the Host page hold controls of the room: what those tell
// their parent goes to the room, which handles them all.
static LRESULT CALLBACK to_the_room(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR, DWORD_PTR) {
    if (message == WM_COMMAND || message == WM_NOTIFY) {
        HWND from = message == WM_COMMAND ? reinterpret_cast<HWND>(lparam)
                                          : reinterpret_cast<const NMHDR*>(lparam)->hwndFrom;
        for (int i = 0; i < ROOM_CONTROLS; i++)
            if (from && room.controls[i] == from && control_table[i].parent != NO_PARENT &&
                control(control_table[i].parent) == window)
                return SendMessageW(control(ROOM_WINDOW), message, wparam, lparam);
    }
    return DefSubclassProc(window, message, wparam, lparam);
}

// Makes the room's window and controls, under the lobby lock, so that the
// reader thread finds either no room or a whole one.
static void create_room() {
    UiLobbyLock hold;
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = battle_room_proc;
    window_class.hInstance = app_instance;
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_MENU + 1);
    window_class.lpszClassName = "BattleRoom";
    RegisterClassExA(&window_class);

    // Created with no handle published, so the room's own messages during creation touch nothing.
    // The controls are wide, so that they keep every character of server
    // text and of what is typed.
    auto wide = [](const char* text) { return std::wstring(text, text + strlen(text)); };
    HWND handles[ROOM_CONTROLS];
    for (int i = 0; i < ROOM_CONTROLS; i++) {
        const ControlSpec& row = control_table[i];
        HWND parent = row.parent == NO_PARENT ? nullptr : handles[row.parent];
        RECT client{0, 0, 0, 0};
        if (parent) GetClientRect(parent, &client);
        RECT r = control_rect(row, client.right, client.bottom);
        std::wstring text = row.text ? wide(row.text) : L"";
        handles[i] = CreateWindowExW(0, wide(row.class_name).c_str(), text.c_str(), row.style,
                                     r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                                     nullptr, app_instance, nullptr);
    }
    for (int i = 0; i < ROOM_CONTROLS; i++) room.controls[i] = handles[i];

    SendMessageA(control(ROOM_CHAT_LOG), EM_LIMITTEXT, 2147483647, 0);
    fill_choices();
    player_list_setup(control(ROOM_PLAYER_LIST));
    SetWindowSubclass(control(ROOM_TABS), to_the_room, 0, 0);
    SetWindowSubclass(control(ROOM_HOST_PAGE), to_the_room, 0, 0);
    host_page_setup();
    host_minimap_setup();
    SendMessageA(control(ROOM_DOWNLOAD_BAR), PBM_SETRANGE32, 0, 100);
    // Lines that came while the login dialog closed: a battle the lobby
    // already holds as mine opens at the first catch-up, with all its rows.
    if (const Battle* mine = my_battle()) {
        if (!room.to_open) room.to_open = mine->id;
        for (const PlayerEntry* p = mine->players; p; p = p->next) player_list_update_row(p->name);
        for (const BotEntry* b = mine->bots; b; b = b->next) player_list_update_bot(b->name);
    }
    UpdateWindow(control(ROOM_WINDOW));
}

// What Tab completes in the room's input: the names of my battle's players.
static std::vector<std::string> room_player_names() {
    LOBBY_LOCK_HELD();
    std::vector<std::string> names;
    if (const Battle* battle = my_battle())
        for (const PlayerEntry* p = battle->players; p; p = p->next)
            if (strcmp(p->name, my_name) != 0) names.push_back(p->name);
    return names;
}

void battle_room_create() {
    ui_thread_start();
    create_room();
    chat_input_complete_names(control(ROOM_CHAT_INPUT), room_player_names);
    // A picture rendered before the room existed is shown now.
    minimap_take_over();
}
