// The battle room, as the player rows, the minimap, the download strip and
// the tests reach it: its controls by name, and what they do to it.
#pragma once

#include <windows.h>

#include <cstdint>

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
    ROOM_CONTROLS
};

// The control's window; nullptr while the room does not exist.
HWND room_control(RoomControl control);
// The page that the tabs show: ROOM_PLAYER_LIST, ROOM_INFO_PAGE or ROOM_MINIMAP.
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
