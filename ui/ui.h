// What the windows share: the module instance, the status icons, and the UI
// thread's way of taking the lobby lock.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "ui/row_images.h"

extern HINSTANCE app_instance;

extern HIMAGELIST icon_list;
extern int icon_ingame, icon_no1, icon_spectator, icon_closed_game, icon_open_game,
    icon_open_pw_game;

// The image index of a status icon in icon_list.
int icon_for(RowIcon icon);

void load_icons();
void attach_icon_list(HWND list_view);

void battle_list_create();
void battle_room_create();
// Hands the current minimap picture to the map page, without waiting.
void minimap_post();

// The UI thread's lock on the lobby state. It must not simply block: the
// reader thread, holding the lock, may be waiting in SendMessage for this
// thread, so sent messages are served while it waits.
void ui_lock_lobby();

struct UiLobbyLock {
    UiLobbyLock() { ui_lock_lobby(); }
    ~UiLobbyLock();
    UiLobbyLock(const UiLobbyLock&) = delete;
    UiLobbyLock& operator=(const UiLobbyLock&) = delete;
};
