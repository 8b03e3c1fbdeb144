// What the windows share: the module instance, the status icons, and the UI
// thread's way of taking the lobby lock.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>

#include "ui/row_images.h"

extern HINSTANCE app_instance;

extern HIMAGELIST icon_list;
extern int icon_ingame, icon_unsynced, icon_spectator, icon_closed_game, icon_open_game,
    icon_open_pw_game;
// The Chat window's member icons.
extern int icon_away, icon_bot, icon_bridged;

// The image index of a status icon in icon_list.
int icon_for(RowIcon icon);

// Posts a message with a heap copy of the text in lParam (a std::string that
// the receiver deletes); false, and nothing left behind, when the window is gone.
bool post_text(HWND window, UINT message, WPARAM wparam, const char* text);

void load_icons();
void attach_icon_list(HWND list_view);

void battle_list_create();
void battle_room_create();

// The windows' side of the front end (ui/front_end.cpp gathers them). Each
// does nothing while its window does not exist. Under the lobby lock, they
// only mark what their window must show; the next catch-up shows it. Called
// on the UI thread itself, they show it at once.
void battle_list_update_row(uint32_t battle_id);
void battle_list_remove_row(uint32_t battle_id);
void player_list_update_row(const char* user_name);
void player_list_update_bot(const char* bot_name);
void battle_room_open(uint32_t battle_id);
void battle_room_close();
// The founder of my battle started the game: the catch-up launches the engine.
void game_started();
void chat_append(const char* text);
void show_script_tags(const char* tags);
void script_tags_changed();
void minimap_render();
void views_catch_up(bool more_coming);
void join_battle_failed(const char* reason);
void server_message_box(const char* text);
// Hands the current minimap picture to the map page, without waiting.
void minimap_post();

// The UI thread's lock on the lobby state. It serves the messages sent to
// this thread while it waits, so that no sender waits behind the lock.
void ui_lock_lobby();

// Starts the UI thread's part in the threads; called before the first window.
void ui_thread_start();
// Whether the calling thread is the UI thread (known once ui_thread_start ran).
bool is_ui_thread();
// Holds back the painting of a list whose rows change in quick succession:
// it paints once when the burst of changes ends, or, when its end is not
// known, once its changes pause; and twice a second while they go on,
// instead of once per server line. UI thread only.
void defer_repaint(HWND list);

// What views_catch_up makes on the UI thread, in this order. The first six
// read the lobby state, and their caller holds the lobby lock; the last three
// need no lock (the rows that battle_list_catch_up read from the state are
// shown by battle_list_show_new, the picture that minimap_catch_up made by
// minimap_show_new). A view operation called on the UI thread itself catches
// its window up at once.
void battle_list_catch_up();
// The room's opening and closing, then the launch.
void battle_room_catch_up();
// The room's download strip: what my battle lacks, and the download's progress.
void room_download_catch_up();
void player_list_catch_up();
void minimap_catch_up();
// The Chat window's tabs, logs, topics, members and channel list (ui/chat_window.cpp).
void chat_window_catch_up();
void battle_list_show_new();
void minimap_show_new();
void chat_catch_up();

struct UiLobbyLock {
    UiLobbyLock() { ui_lock_lobby(); }
    ~UiLobbyLock();
    UiLobbyLock(const UiLobbyLock&) = delete;
    UiLobbyLock& operator=(const UiLobbyLock&) = delete;
};
