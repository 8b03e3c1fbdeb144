// The rows of the battle room's player list, and my status controls, which
// follow my own row.
#include <windows.h>
#include <commctrl.h>

#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/content.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "ui/battle_room.h"
#include "ui/list_view.h"
#include "ui/row_images.h"
#include "ui/text.h"
#include "ui/ui.h"

// The player list's state. Under the lobby lock, so that the reader can
// tell, without asking the UI thread, when a refresh would change nothing.
struct PlayerList {
    HWND list; // the room's player list, once it exists
    // The list's own id of each user's row, by the user's exact name. The
    // list's search by text ignores letter case, which would give "Zed" and
    // "zed" one row; and it walks the rows, where the id is found at once.
    std::unordered_map<std::string, UINT> row_ids;
    // Names of the users whose rows the reader asked to refresh, in order,
    // since the UI thread last brought the list up to date. Each refresh
    // depends only on the lobby state, so the UI thread makes them at the
    // next catch-up, together, from the state as it is then, and the reader
    // does not wait for the list: a flood of statuses would otherwise cost a
    // cross-thread message each.
    std::vector<std::string> rows_waiting;
    std::unordered_set<std::string> names_waiting;
    // The same for the bots' rows, apart: a bot may have a user's name.
    std::unordered_map<std::string, UINT> bot_row_ids;
    std::vector<std::string> bots_waiting;
    std::unordered_set<std::string> bot_names_waiting;
};

static PlayerList players;

void player_list_setup(HWND list) {
    struct {
        const wchar_t* header;
        int width;
    } columns[] = {{L"name", 177}, {L"rank", 18}, {L"side", 40},   {L"country", 26},
                   {L"cpu", 37},   {L"team", 40}, {L"colour", 60}, {L"bot of", 120}};
    for (int i = 0; i < static_cast<int>(std::size(columns)); i++)
        add_list_column(list, i, columns[i].header, columns[i].width);
    attach_icon_list(list);
    SendMessageA(list, LVM_ENABLEGROUPVIEW, TRUE, 0);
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
        SendMessageA(list, LVM_INSERTGROUP, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>(&group));
    }
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_DOUBLEBUFFER, LVS_EX_DOUBLEBUFFER);
    players.list = list;
}

void player_list_clear() {
    LOBBY_LOCK_HELD();
    SendMessageA(players.list, LVM_DELETEALLITEMS, 0, 0);
    players.row_ids.clear();
    players.bot_row_ids.clear();
}

static bool has_row_named(const char* name) { return players.row_ids.count(name) != 0; }

// The row of this exact name among the users' or the bots' rows, or -1.
static int row_in(std::unordered_map<std::string, UINT>& ids, const char* name) {
    auto it = ids.find(name);
    if (it == ids.end()) return -1;
    int row = static_cast<int>(SendMessageA(players.list, LVM_MAPIDTOINDEX, it->second, 0));
    if (row < 0) ids.erase(it);
    return row;
}

static int row_named(const char* name) { return row_in(players.row_ids, name); }

static void delete_row_in(std::unordered_map<std::string, UINT>& ids, const char* name) {
    int row = row_in(ids, name);
    if (row < 0) return;
    SendMessageA(players.list, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
    ids.erase(name);
}

static void delete_row_named(const char* name) { delete_row_in(players.row_ids, name); }

// A new row of the name at the top; its id is kept. -1 when the list refused it.
static int insert_row(std::unordered_map<std::string, UINT>& ids, const char* name, bool todays) {
    std::wstring shown = from_server(name, todays);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = 0;
    item.pszText = shown.data();
    int row = static_cast<int>(
        SendMessageW(players.list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (row >= 0)
        ids[name] = static_cast<UINT>(SendMessageA(players.list, LVM_MAPINDEXTOID, row, 0));
    return row;
}

// The columns that users and bots share: side, team, colour.
static void set_battle_columns(int row, uint32_t status, int32_t colour) {
    set_subitem_text(
        players.list, row, 2,
        from_server(content_side_name(my_battle()->mod, static_cast<int>(status_side(status))),
                    false));
    wchar_t text[16];
    swprintf(text, 16, L"ID %u", status_team(status) + 1);
    set_subitem_text(players.list, row, 5, text);
    auto c = static_cast<uint32_t>(colour); // 0xBBGGRR
    swprintf(text, 16, L"#%02X%02X%02X", c & 255, (c >> 8) & 255, (c >> 16) & 255);
    set_subitem_text(players.list, row, 6, text);
}

static void update_row(User* user) {
    if (!user || !players.list) return;
    defer_repaint(players.list);
    if (user->battle_id != my_battle_id()) {
        delete_row_named(user->name);
        return;
    }
    int row = row_named(user->name);
    const PlayerEntry* found = find_player(my_battle(), user->name);
    if (!found) return;
    uint32_t status = found->status;
    // The texts are the server's, shown wide (ui/text.h); the rows are found
    // by their ids, never by the text they show.
    bool todays = todays_server();
    if (row < 0) row = insert_row(players.row_ids, user->name, todays);
    if (row < 0) return;
    LVITEMA image{};
    image.mask = LVIF_IMAGE | LVIF_GROUPID;
    image.iItem = row;
    image.iImage = icon_for(player_row_icon(user->status, status));
    image.iGroupId = player_row_group(status);
    SendMessageA(players.list, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&image));

    set_subitem_number(players.list, row, 1, client_rank(user->status));
    set_battle_columns(row, status, found->colour);
    set_subitem_text(players.list, row, 3, from_server(user->country, todays));
    if (user->cpu_unknown)
        set_subitem_text(players.list, row, 4, L"");
    else
        set_subitem_number(players.list, row, 4, user->cpu);
    if (user == my_user()) room_show_my_status(status);
}

// A bot's row: its own icon, in the group of its ally team, with its owner and AI.
static void update_bot_row(const char* name) {
    if (!players.list) return;
    defer_repaint(players.list);
    const BotEntry* bot = find_bot(my_battle(), name);
    if (!bot) {
        delete_row_in(players.bot_row_ids, name);
        return;
    }
    bool todays = todays_server();
    int row = row_in(players.bot_row_ids, name);
    if (row < 0) row = insert_row(players.bot_row_ids, name, todays);
    if (row < 0) return;
    LVITEMA image{};
    image.mask = LVIF_IMAGE | LVIF_GROUPID;
    image.iItem = row;
    image.iImage = icon_for(RowIcon::bot);
    image.iGroupId = player_row_group(bot->status | STATUS_PLAYER);
    SendMessageA(players.list, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&image));
    set_battle_columns(row, bot->status, bot->colour);
    std::string of = std::string(bot->owner) + (bot->ai[0] ? ": " : "") + bot->ai;
    set_subitem_text(players.list, row, 7, from_server(of, todays));
}

bool player_list_row_name(int row, std::string* name, bool* is_bot) {
    LOBBY_LOCK_HELD();
    if (!players.list || row < 0) return false;
    UINT id = static_cast<UINT>(SendMessageA(players.list, LVM_MAPINDEXTOID, row, 0));
    for (bool bots : {false, true})
        for (const auto& [row_name, row_id] : bots ? players.bot_row_ids : players.row_ids)
            if (row_id == id) {
                *name = row_name;
                *is_bot = bots;
                return true;
            }
    return false;
}

void player_list_catch_up() {
    LOBBY_LOCK_HELD();
    // Without the list (the room is made after the login) the rows wait for it.
    if (!players.list) return;
    std::vector<std::string> bots;
    bots.swap(players.bots_waiting);
    players.bot_names_waiting.clear();
    for (const std::string& name : bots) update_bot_row(name.c_str());
    std::vector<std::string> names;
    names.swap(players.rows_waiting);
    players.names_waiting.clear();
    for (const std::string& name : names) {
        if (User* user = find_user(name.c_str()))
            update_row(user);
        else // gone from the lobby: its row goes, as its leave would have taken it
            delete_row_named(name.c_str());
    }
}

void player_list_update_bot(const char* name) {
    LOBBY_LOCK_HELD();
    if (players.bot_names_waiting.insert(name).second) players.bots_waiting.push_back(name);
    if (is_ui_thread()) player_list_catch_up();
}

void player_list_update_row(const char* name) {
    LOBBY_LOCK_HELD();
    // A user outside my battle without a row changes nothing; a login announces
    // thousands of them.
    const User* user = find_user(name);
    bool in_my_battle = user && user->battle_id == my_battle_id();
    if (!in_my_battle && !has_row_named(name) && !players.names_waiting.count(name)) return;
    if (players.names_waiting.insert(name).second) players.rows_waiting.push_back(name);
    ui_marked(player_list_catch_up);
}
