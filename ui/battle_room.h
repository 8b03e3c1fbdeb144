// The battle room, as the player rows, the minimap, the download strip and
// the tests reach it: its controls by name, and what they do to it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The room's controls, in the order of the table that makes them: each
// parent before its children.
enum RoomControl {
    ROOM_WINDOW,
    ROOM_CHAT_LOG,
    ROOM_CHAT_INPUT,
    ROOM_READY_CHECK,
    ROOM_SIDE_COMBO,
    ROOM_ALLY_TEAM_COMBO,   // its items read "Team 1".."Team 16"
    ROOM_TEAM_NUMBER_COMBO, // its items read "ID 1".."ID 16"
    ROOM_SPECTATE_CHECK,
    ROOM_TABS,
    // The tabs' pages.
    ROOM_PLAYER_LIST,
    ROOM_INFO_PAGE,
    ROOM_MINIMAP,
    // The download strip above the tabs (ui/room_download.cpp).
    ROOM_MISSING_LINE,
    ROOM_DOWNLOAD_BUTTON,
    ROOM_DOWNLOAD_BAR,
    ROOM_DOWNLOAD_PERCENT,
    ROOM_CANCEL_BUTTON,
    // The Host page, a tab that only the battle's founder has (ui/host_page.cpp).
    ROOM_HOST_PAGE,
    ROOM_LOCK_CHECK,
    ROOM_ADD_BOT_BUTTON,
    ROOM_MAP_LABEL,
    ROOM_MAP_COMBO, // the maps of the content library
    ROOM_START_LABEL,
    ROOM_START_COMBO, // START_POS_TYPES' labels
    ROOM_OPTIONS_LIST,
    ROOM_UNITS_LIST, // the game's units, a tick for each one disabled
    ROOM_HOST_STATUS,
    ROOM_START_BUTTON, // last: the controls before it keep their places among their class
    ROOM_CONTROLS
};

// The control's window; nullptr while the room does not exist.
HWND room_control(RoomControl control);
// The page that the tabs show: ROOM_PLAYER_LIST, ROOM_INFO_PAGE, ROOM_MINIMAP or ROOM_HOST_PAGE.
RoomControl room_page();

void battle_room_layout();
// Refills the side list with the sides of the game; nothing is selected after it.
void room_fill_sides(const char* game);
// Sets my status controls to my status, without sending anything back.
void room_show_my_status(uint32_t status);

// The player list's columns, icons and groups, made once with the room (ui/player_list.cpp).
void player_list_setup(HWND list);
// Empties the player list, under the lobby lock.
void player_list_clear();

// Shows the picture that was rendered before the room existed (ui/minimap.cpp).
void minimap_take_over();

// The download strip's Download and Cancel buttons' clicks (ui/room_download.cpp).
void room_download_clicked(RoomControl button);

// Whether the room shows the founder's controls: it opened for a battle that
// I founded. UI thread.
bool room_hosting();

// The Host page and the start boxes on the map page (ui/host_page.cpp): made
// with the room; filled, under the lobby lock, when it opens for its founder.
void host_page_setup();
void host_minimap_setup();
void host_page_fill();
// The lock, the map and the start position type as the server last told
// them. Under the lobby lock.
void host_page_show_battle();
// The battle's record changed: the room's catch-up shows my battle's lock and
// map on the Host page. Under the lobby lock.
void battle_room_battle_changed(uint32_t battle_id);
// A command or a notification of the page's controls: true when it was theirs.
bool host_page_command(HWND from, WORD code);
bool host_page_notify(const NMHDR* header, LRESULT* result);

// The user's or the bot's name of the player list's row, under the lobby lock.
bool player_list_row_name(int row, std::string* name, bool* is_bot);
// The row's context menu at the point on the screen (ui/player_menu.cpp).
void player_menu_open(int row, POINT screen);
