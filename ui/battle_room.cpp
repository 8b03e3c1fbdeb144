// The "Battle Room" window of the battle I joined: chat, my status controls,
// and the player list, battle info and map pages.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "ui/battle_room.h"

#include "content/content.h"
#include "game/launch.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "lobby/shown_text.h"
#include "protocol/commands.h"
#include "protocol/dispatcher.h"
#include "ui/text.h"
#include "ui/text_windows.h"
#include "ui/ui.h"

constexpr DWORD combo_style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST;
constexpr DWORD check_style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;

// Parents come before their children, so each child is placed in its parent's real client area.
ControlSpec control_table[ROOM_ROWS] = {
    {nullptr, nullptr, "BattleRoom", "Battle Room", WS_OVERLAPPEDWINDOW, 0, 0, 600, 600, KEEP, 0,
     KEEP, 0},
    {nullptr, &control_table[0], "Edit", nullptr,
     WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, 0, 0, -300,
     -50, 0, 0, 1000, 1000},
    {nullptr, &control_table[0], "Edit", nullptr,
     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL, 0, -50, -300,
     50, 0, 1000, 1000, 0},
    {nullptr, &control_table[0], "Button", "Ready", check_style, -300, 0, 60, 27, 1000, 0, 0, 0},
    {nullptr, &control_table[0], "ComboBox", "Faction", combo_style, -180, 0, 60, 27, 1000, 0, 0,
     0},
    {nullptr, &control_table[0], "ComboBox", "Ally", combo_style, -120, 0, 60, 27, 1000, 0, 0, 0},
    {nullptr, &control_table[0], "ComboBox", "Team", combo_style, -60, 0, 60, 27, 1000, 0, 0, 0},
    {nullptr, &control_table[0], "Button", "Spectate", check_style, -240, 0, 60, 27, 1000, 0, 0, 0},
    {nullptr, &control_table[0], "SysTabControl32", "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
     -300, 27, 300, -27, 1000, 0, 0, 1000, &control_table[13]},
    {nullptr, &control_table[8], "SysListView32", nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT, 0,
     27, 0, -27, 0, 0, 1000, 1000},
    {nullptr, &control_table[8], "Edit", nullptr,
     WS_CHILD | WS_BORDER | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, 0, 27, 0, -27, 0, 0, 1000,
     1000},
    {nullptr, &control_table[8], "Static", nullptr, WS_CHILD | WS_BORDER | SS_BITMAP, 0, 27, 300,
     300, 0, 0, 1000, 0},
    // The download strip between my status controls and the tabs, hidden
    // while the battle has all it needs: what is missing, then Download, the
    // progress and its percentage, and Cancel.
    {nullptr, &control_table[0], "Static", nullptr, WS_CHILD | SS_LEFT | SS_NOPREFIX, -300, 27, 300,
     30, 1000, 0, 0, 0},
    {nullptr, &control_table[0], "Button", "Download", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, -300,
     57, 72, 27, 1000, 0, 0, 0},
    {nullptr, &control_table[0], PROGRESS_CLASSA, nullptr, WS_CHILD | PBS_SMOOTH, -224, 62, 118, 17,
     1000, 0, 0, 0},
    {nullptr, &control_table[0], "Static", nullptr,
     WS_CHILD | SS_RIGHT | SS_NOPREFIX | SS_CENTERIMAGE, -102, 57, 36, 27, 1000, 0, 0, 0},
    {nullptr, &control_table[0], "Button", "Cancel", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, -62, 57,
     62, 27, 1000, 0, 0, 0},
};

HWND& room_window = control_table[0].handle;
HWND& chat_log = control_table[1].handle;
HWND& chat_input = control_table[2].handle;
HWND& ready_check = control_table[3].handle;
HWND& faction_combo = control_table[4].handle;
HWND& ally_combo = control_table[5].handle;
HWND& team_combo = control_table[6].handle;
HWND& spectate_check = control_table[7].handle;
HWND& room_tabs = control_table[8].handle;
HWND& player_list = control_table[9].handle;
HWND& info_page = control_table[10].handle;
HWND& minimap_static = control_table[11].handle;
HWND& missing_line = control_table[12].handle;
HWND& download_button = control_table[13].handle;
HWND& download_bar = control_table[14].handle;
HWND& download_percent = control_table[15].handle;
HWND& cancel_button = control_table[16].handle;

static ControlSpec* const page_rows[3] = {&control_table[9], &control_table[10],
                                          &control_table[11]};
ControlSpec* current_page = page_rows[0];

RECT control_rect(const ControlSpec& row, int W, int H) {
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
    if (row.parent) GetClientRect(row.parent->handle, &client);
    return client;
}

// The row's own style, not its ancestors': the room may still be hidden.
static bool shows(const ControlSpec& row) {
    return row.handle && (GetWindowLongA(row.handle, GWL_STYLE) & WS_VISIBLE);
}

// The rectangle by the geometry, moved down below the row it follows while that row shows.
static RECT placed(const ControlSpec& row, int W, int H) {
    RECT r = control_rect(row, W, H);
    if (row.below && shows(*row.below)) {
        RECT above = control_rect(*row.below, W, H);
        if (above.bottom > r.top) r.top = above.bottom;
    }
    return r;
}

void battle_room_layout() {
    for (ControlSpec& row : control_table) {
        if (!row.handle || !IsWindowVisible(row.handle)) continue;
        RECT client = parent_client(row);
        RECT r = placed(row, client.right, client.bottom);
        UINT flags = SWP_NOZORDER | SWP_NOOWNERZORDER;
        if (row.x_ratio == KEEP) flags |= SWP_NOMOVE;
        if (row.width_ratio == KEEP) flags |= SWP_NOSIZE;
        SetWindowPos(row.handle, HWND_NOTOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     flags);
    }
    if (current_page == page_rows[2]) minimap_post();
}

// What the room must show at the next catch-up, marked by the reader as the
// lines come. Under the lobby lock. A close empties the player list before
// anything of a later join is shown, and the last of a join and a close
// decides whether the room shows, so a burst ends as the lines one by one would.
static bool room_closed;      // my user left a battle since the last catch-up
static uint32_t room_to_open; // the battle of a join confirmed after that, or 0
// The founder's starts of the game in my battle since the last catch-up, each
// launched then, as each would have been on its own line.
static uint32_t start_of; // the battle they were for, or 0
static unsigned starts;
// Today's server's tags, kept in the lobby, changed since the last catch-up.
static bool kept_tags_changed;

static void hand_over_tags(const std::string& tags);

void room_fill_factions(const char* mod) {
    SendMessageA(faction_combo, CB_RESETCONTENT, 0, 0);
    for (int side = 0; side < 16; side++) {
        const char* name = content_side_name(mod, side);
        if (!*name) break;
        SendMessageA(faction_combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
}

// Fills the room for the battle and shows it; the player list and my controls
// follow at the same catch-up, after it.
static void open_room(const Battle* battle) {
    room_fill_factions(battle->mod);
    battle_room_layout();
    ShowWindow(room_window, SW_SHOW);
}

void battle_room_catch_up() {
    LOBBY_LOCK_HELD();
    if (room_closed) {
        SendMessageA(player_list, LVM_DELETEALLITEMS, 0, 0);
        player_rows_cleared();
    }
    // A battle that closed within the burst that confirmed the join has no room.
    const Battle* joined = room_to_open ? find_battle(room_to_open) : nullptr;
    if (joined)
        open_room(joined);
    else if (room_closed)
        ShowWindow(room_window, SW_HIDE);
    room_closed = false;
    room_to_open = 0;
    // Only while I am still in the battle that started: the engine is not
    // started for a battle I have left since.
    if (start_of && start_of == my_battle_id())
        for (; starts > 0; starts--) launch_game();
    start_of = 0;
    starts = 0;
    // The page of every tag kept, once per catch-up however many lines changed
    // them; it is shown with the chat, after the lobby lock.
    if (kept_tags_changed && info_page) hand_over_tags(script_tags_page());
    kept_tags_changed = false;
}

void battle_room_open(uint32_t battle_id) {
    LOBBY_LOCK_HELD();
    if (!room_window) return;
    room_to_open = battle_id;
    if (is_ui_thread()) battle_room_catch_up();
}

void battle_room_close() {
    LOBBY_LOCK_HELD();
    if (!room_window) return;
    room_closed = true;
    room_to_open = 0;
    if (is_ui_thread()) battle_room_catch_up();
}

void game_started() {
    LOBBY_LOCK_HELD();
    if (start_of != my_battle_id()) {
        start_of = my_battle_id();
        starts = 0;
    }
    starts++;
    if (is_ui_thread()) battle_room_catch_up();
}

// The chat log keeps at most this much: the oldest lines go when more comes,
// so that no amount of chat grows memory without bound.
constexpr size_t CHAT_LOG_LIMIT = 256 * 1024;

static void append_to_chat_log(const std::wstring& text) {
    if (!chat_log) return;
    // The full 32-bit selection, so that it survives a log longer than 65535 characters.
    DWORD start = 0, end = 0;
    SendMessageW(chat_log, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    size_t length = static_cast<size_t>(GetWindowTextLengthW(chat_log));
    if (length + text.size() > CHAT_LOG_LIMIT) {
        // A quarter to spare, so that the log is trimmed now and then, not on
        // every line; whatever goes, goes in one replacement, the new text with it.
        std::wstring log = control_text(chat_log);
        length = log.size();
        log += text;
        keep_last_wide(&log, CHAT_LOG_LIMIT * 3 / 4);
        size_t dropped = length + text.size() - log.size();
        SetWindowTextW(chat_log, log.c_str());
        start = start > dropped ? static_cast<DWORD>(start - dropped) : 0;
        end = end > dropped ? static_cast<DWORD>(end - dropped) : 0;
        SendMessageW(chat_log, EM_SETSEL, 2147483647, 2147483647);
        SendMessageW(chat_log, EM_SCROLLCARET, 0, 0);
        if (start != end) SendMessageW(chat_log, EM_SETSEL, start, end);
        return;
    }
    SendMessageW(chat_log, EM_SETSEL, 2147483647, 2147483647);
    SendMessageW(chat_log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(chat_log, EM_SETSEL, start, end);
}

// The battle info page: one line per tag, the part after its last slash.
// At most this many lines, so that no server can make the page too long to lay out.
constexpr size_t TAG_LINES_LIMIT = 1000;

static std::string tags_page(const char* tags) {
    std::string page;
    size_t lines = 0, more = 0;
    auto add = [&](const char* begin, const char* end, const char* ending) {
        if (lines == TAG_LINES_LIMIT) {
            more++;
            return;
        }
        page += script_tag_line(begin, static_cast<size_t>(end - begin));
        page += ending;
        lines++;
    };
    const char* tag = tags;
    for (const char* tab; (tab = strchr(tag, '\t')); tag = tab + 1) add(tag, tab, "\t\r\n");
    if (*tag) add(tag, tag + strlen(tag), "\r\n");
    if (more) page += "[...] " + std::to_string(more) + " more\r\n";
    return page;
}

// Chat text and script tags on their way to the UI thread, already wide: the
// reader converts them as they come, while it knows the server they came from.
// Each piece appended on its own costs the edit control a pass over the whole
// log, so the pieces that arrive between two catch-ups go in together; and
// the reader never waits for the windows to take them.
static std::mutex chat_mutex;
static std::wstring chat_waiting;
static size_t chat_column; // the length in bytes of the line that the pieces end in
static bool tags_waiting;
static std::wstring tags_text;

void chat_catch_up() {
    std::wstring text, tags;
    bool new_tags;
    {
        std::lock_guard<std::mutex> hold(chat_mutex);
        text.swap(chat_waiting);
        new_tags = tags_waiting;
        tags_waiting = false;
        tags.swap(tags_text);
    }
    if (!text.empty()) append_to_chat_log(text);
    if (new_tags && info_page) SetWindowTextW(info_page, tags.c_str());
}

void chat_append(const char* text) {
    LOBBY_LOCK_HELD();
    if (!chat_log) return;
    {
        std::lock_guard<std::mutex> hold(chat_mutex);
        std::string piece;
        append_shown(&piece, text, &chat_column);
        chat_waiting += from_server(piece, todays_server());
        if (chat_waiting.size() > CHAT_LOG_LIMIT) keep_last_wide(&chat_waiting, CHAT_LOG_LIMIT);
    }
    if (is_ui_thread()) chat_catch_up();
}

// The page goes to the UI thread with the chat text, which shows it outside the lobby lock.
static void hand_over_tags(const std::string& tags) {
    LOBBY_LOCK_HELD();
    std::wstring page = from_server(tags, todays_server());
    std::lock_guard<std::mutex> hold(chat_mutex);
    tags_text.swap(page);
    tags_waiting = true;
}

void show_script_tags(const char* tags) {
    LOBBY_LOCK_HELD();
    if (!info_page) return;
    hand_over_tags(tags_page(tags));
    if (is_ui_thread()) chat_catch_up();
}

void script_tags_changed() {
    LOBBY_LOCK_HELD();
    if (!info_page) return;
    kept_tags_changed = true;
    if (!is_ui_thread()) return;
    battle_room_catch_up();
    chat_catch_up();
}

static void on_tab_change() {
    int index = static_cast<int>(SendMessageA(room_tabs, TCM_GETCURFOCUS, 0, 0));
    if (index < 0 || index > 2) return;
    ShowWindow(current_page->handle, SW_HIDE);
    current_page = page_rows[index];
    ShowWindow(current_page->handle, SW_SHOW);
    battle_room_layout();
}

static void run_chat_command(char* command) {
    LineCursor cursor{command};
    const char* word = next_word(&cursor);
    if (!word) return;
    if (strcmp(word, "start") == 0) {
        UiLobbyLock hold;
        launch_game();
    } else if (strcmp(word, "sayprivate") == 0) {
        const char* user = next_word(&cursor);
        const char* message = rest_of_line(&cursor);
        if (user && message) send_say_private(user, message);
    }
}

// The chat input is a multi-line edit: Enter at the end of the text sends it,
// in the server's encoding (ui/text.h).
static void on_chat_input_update() {
    // Read whole, however long: a line cut at a buffer's end would lose its
    // final line break, and the Enter that should send it would send nothing.
    std::wstring typed = control_text(chat_input);
    size_t n = typed.size();
    if (n < 2 || typed[n - 2] != L'\r' || typed[n - 1] != L'\n') return;
    typed.resize(n - 2);
    std::string text = to_server(typed, todays_server_now());
    if (text[0] != '/' && text[0] != '\\')
        send_say_battle(text.c_str());
    else
        run_chat_command(text.data() + 1);
    SetWindowTextW(chat_input, L"");
}

static bool checked(HWND box) { return SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

static uint32_t selection(HWND combo) {
    // No selection answers -1, which the 4-bit mask turns into 15.
    return static_cast<uint32_t>(SendMessageA(combo, CB_GETCURSEL, 0, 0)) & 15;
}

static void on_status_change() {
    UiLobbyLock hold;
    uint32_t* mine = find_player_status(my_name);
    if (!mine) return;
    uint32_t status = *mine;
    status = (status & ~STATUS_READY) | (checked(ready_check) ? uint32_t{STATUS_READY} : 0u);
    status = (status & ~STATUS_PLAYER) | (checked(spectate_check) ? 0u : uint32_t{STATUS_PLAYER});
    status = (status & ~(15u << STATUS_SIDE_SHIFT)) | selection(faction_combo) << STATUS_SIDE_SHIFT;
    status = (status & ~(15u << STATUS_ALLY_SHIFT)) | selection(ally_combo) << STATUS_ALLY_SHIFT;
    status = (status & ~(15u << STATUS_TEAM_SHIFT)) | selection(team_combo) << STATUS_TEAM_SHIFT;
    send_my_battle_status(status);
}

static void on_command(WPARAM wparam, LPARAM lparam) {
    HWND from = reinterpret_cast<HWND>(lparam);
    WORD code = HIWORD(wparam);
    if (from == chat_input) {
        if (code == EN_UPDATE) on_chat_input_update();
    } else if (from == download_button || from == cancel_button) {
        if (code == BN_CLICKED) room_download_clicked(from);
    } else if (code == BN_CLICKED || code == CBN_SELCHANGE) {
        on_status_change();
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
        if (reinterpret_cast<const NMHDR*>(lparam)->code == TCN_SELCHANGE) on_tab_change();
        return 0;
    case WM_COMMAND:
        on_command(wparam, lparam);
        return 0;
    case WM_MINIMAP:
        minimap_take_over();
        return 0;
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

void battle_room_create() {
    ui_thread_start();
    // Under the lobby lock, so that the reader thread finds either no room or a whole one.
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
    HWND handles[ROOM_ROWS];
    for (int i = 0; i < ROOM_ROWS; i++) {
        ControlSpec& row = control_table[i];
        RECT client{0, 0, 0, 0};
        if (row.parent) GetClientRect(handles[row.parent - control_table], &client);
        RECT r = control_rect(row, client.right, client.bottom);
        std::wstring text = row.text ? wide(row.text) : L"";
        handles[i] = CreateWindowExW(0, wide(row.class_name).c_str(), text.c_str(), row.style,
                                     r.left, r.top, r.right - r.left, r.bottom - r.top,
                                     row.parent ? handles[row.parent - control_table] : nullptr,
                                     nullptr, app_instance, nullptr);
    }
    for (int i = 0; i < ROOM_ROWS; i++) control_table[i].handle = handles[i];

    SendMessageA(chat_log, EM_LIMITTEXT, 2147483647, 0);
    char item[16];
    for (int i = 1; i <= 16; i++) {
        snprintf(item, sizeof item, "Team %d", i);
        SendMessageA(ally_combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    }
    for (int i = 1; i <= 16; i++) {
        snprintf(item, sizeof item, "ID %d", i);
        SendMessageA(team_combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    }
    const char* tabs[] = {"Player List", "Battle Info", "Map"};
    for (int i = 0; i < 3; i++) {
        TCITEMA tab{};
        tab.mask = TCIF_TEXT;
        tab.pszText = const_cast<char*>(tabs[i]);
        SendMessageA(room_tabs, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&tab));
    }
    struct {
        const char* header;
        int width;
    } columns[] = {{"name", 177}, {"rank", 18}, {"side", 40}, {"country", 26}, {"cpu", 37}};
    for (int i = 0; i < 5; i++) {
        LVCOLUMNA column{};
        column.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        column.cx = columns[i].width;
        column.pszText = const_cast<char*>(columns[i].header);
        column.iSubItem = i;
        SendMessageA(player_list, LVM_INSERTCOLUMNA, i, reinterpret_cast<LPARAM>(&column));
    }
    attach_icon_list(player_list);
    SendMessageA(player_list, LVM_ENABLEGROUPVIEW, TRUE, 0);
    for (int id = 0; id <= 16; id++) {
        wchar_t header[32];
        if (id < 16)
            swprintf(header, 32, L"Team %d", id + 1);
        else
            wcscpy(header, L"Spectators");
        LVGROUP group{};
        // The pre-Vista size of the record: 40 bytes on i686.
        group.cbSize = offsetof(LVGROUP, uAlign) + sizeof group.uAlign;
        group.mask = LVGF_HEADER | LVGF_GROUPID;
        group.pszHeader = header;
        group.iGroupId = id;
        SendMessageA(player_list, LVM_INSERTGROUP, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>(&group));
    }
    SendMessageA(player_list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_DOUBLEBUFFER,
                 LVS_EX_DOUBLEBUFFER);
    SendMessageA(download_bar, PBM_SETRANGE32, 0, 100);
    room_download_listen();
    UpdateWindow(room_window);
    // A picture rendered before the room existed is shown now.
    PostMessageA(room_window, WM_MINIMAP, 0, 0);
}
