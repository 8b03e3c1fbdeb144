// What the windows share: the module instance, the status icons, and the UI
// thread's way of taking the lobby lock.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <string>

#include "ui/row_images.h"

struct Letter;

extern HINSTANCE app_instance;

// The status icons' images, loaded by load_icons.
HIMAGELIST icon_images();
// The image index of a status icon in icon_images(); -1 for one that did not load.
int icon_for(RowIcon icon);

void load_icons();
void attach_icon_list(HWND list_view);

void battle_list_create();
// Joins the battle as the battle list does, asking for its password over the
// owner when it has one. UI thread, without the lobby lock.
void join_battle_asking_password(HWND owner, uint32_t battle_id);
void battle_room_create();

// The windows' side of the front end (ui/front_end.cpp gathers them). Each
// does nothing while its window does not exist. Under the lobby lock, they
// only mark what their window must show; the next catch-up shows it. Called
// on the UI thread itself, they show it at once.
void battle_list_update_row(uint32_t battle_id);
void battle_list_remove_row(uint32_t battle_id);
// The reconnect's line below the battle list, with its Cancel; empty: none.
void battle_list_reconnect_changed(const char* text);
void player_list_update_row(const char* user_name);
void player_list_update_bot(const char* bot_name);
void battle_room_open(uint32_t battle_id);
void battle_room_close();
// The founder of my battle started the game: the catch-up launches the engine.
void game_started();
// The download moved on: the room's download strip follows it (ui/room_download.cpp).
void room_download_changed(bool ended);
void chat_append(const char* text);
void show_script_tags(const char* tags);
void script_tags_changed();
void minimap_render();
void views_catch_up(bool more_coming);
void join_battle_failed(const char* reason);
void server_message_box(const char* text);
// Shows a box's letter over the battle list (ui/battle_list.cpp).
void server_box_mail(const Letter& box);
// Sets the current minimap picture on the map page. UI thread only.
void minimap_show();

// The UI thread's lock on the lobby state. It serves the messages sent to
// this thread while it waits, so that no sender waits behind the lock.
void ui_lock_lobby();

// Starts the UI thread's part in the threads; called before the first window.
void ui_thread_start();
// Whether the calling thread is the UI thread (known once ui_thread_start ran).
bool is_ui_thread();
// The end of every view operation's mark: on the UI thread itself the mark
// is shown at once, by the view's own catch-up; elsewhere it waits for the
// reader's catch-up.
void ui_marked(void (*catch_up)());

// The mailbox: how the server's answers to a login and a registration, its
// terms and its boxes reach the dialogs. Any thread posts, and never waits;
// the connect attempt, which posts some of them, never takes the lobby lock,
// so they cannot be marks. One posted message tells the UI thread, which
// hands each letter, in order, to the handler that the mailbox's table names
// for its kind; a handler may open a dialog, in whose loop later letters go
// on arriving (ui/ui_thread.cpp).
enum class Mail : uint8_t {
    login_accepted,
    login_denied,    // text: the reason
    terms,           // text: the terms; the latest replace those that wait
    registration,    // flag: accepted; text: the reason
    login_lost,      // text: why the connection ended
    login_connected, // text: how the new connection is secured
    // The server's boxes: a few are kept, one shown at a time, none inside
    // another; the last one kept counts those dropped after it.
    join_failed,
    server_box,
};
struct Letter {
    Mail kind;
    bool flag;
    std::string text;   // as the server sent it
    std::wstring shown; // a box's text as shown, converted as it came
    unsigned more;      // a box: how many were dropped after it
};
void ui_mail(Letter letter);
// Drops the letters of the kind that wait, not the one being delivered:
// terms of a login that is over.
void ui_mail_drop(Mail kind);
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
