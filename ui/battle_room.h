// The battle room's table-driven controls, shared with the player rows and the minimap.
#pragma once

#include <windows.h>

#include <climits>

// One control of the room: its parent row, what it is, and where it goes as a
// share of the parent's client area (thousandths) plus pixels.
struct ControlSpec {
    HWND handle;
    const ControlSpec* parent;
    const char* class_name;
    const char* text;
    DWORD style;
    int x_offset, y_offset, width_offset, height_offset;
    // INT_MIN in x_ratio: the layout keeps the position; in width_ratio: the size.
    int x_ratio, y_ratio, width_ratio, height_ratio;
    // A row of the same parent: while that row's control is visible, this
    // control starts below it (its bottom stays), so a strip that shows only
    // now and then leaves no gap while it is hidden.
    const ControlSpec* below = nullptr;
};

constexpr int KEEP = INT_MIN;

constexpr int ROOM_ROWS = 17;
extern ControlSpec control_table[ROOM_ROWS];
extern HWND& room_window;
extern HWND& chat_log;
extern HWND& chat_input;
extern HWND& ready_check;
extern HWND& faction_combo;
extern HWND& ally_combo;
extern HWND& team_combo;
extern HWND& spectate_check;
extern HWND& room_tabs;
extern HWND& player_list;
extern HWND& info_page;
extern HWND& minimap_static;
// The download strip above the tabs (ui/room_download.cpp).
extern HWND& missing_line;
extern HWND& download_button;
extern HWND& download_bar;
extern HWND& download_percent;
extern HWND& cancel_button;
extern ControlSpec* current_page;

void battle_room_layout();
// Refills the faction list with the sides of the mod; nothing is selected after it.
void room_fill_factions(const char* mod);
// Takes note that the player list lost all its rows.
void player_rows_cleared();
// The rectangle of a row in a parent client area of W x H, in signed 32-bit arithmetic.
RECT control_rect(const ControlSpec& row, int W, int H);

// Posted to the room window when the map page must show the minimap again (ui/minimap.cpp).
constexpr UINT WM_MINIMAP = WM_APP + 1;
void minimap_take_over();

// The download strip (ui/room_download.cpp): the room's creation makes it
// listen to the download; its Download and Cancel buttons' clicks.
void room_download_listen();
void room_download_clicked(HWND button);
