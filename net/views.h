// The view operations that the server command handlers and the reader call.
// Declared here, where they are called; the windows (ui/ and app/) implement
// them, and native tests link a recorder instead. Each does nothing while its
// window does not exist. They run on the reader thread, under the lobby lock,
// and never wait for the UI thread except where said.
#pragma once

#include "lobby/views.h"

struct Battle;

// Fills the room for the battle and shows it; waits for the UI thread.
void battle_room_open(Battle* battle);
void chat_append(const char* text);
void show_script_tags(const char* tags);
void minimap_render();
// The reader has dispatched what it has received for now: whatever the
// operations above left for the UI thread (rows to refresh, chat text, a
// minimap to render) is made now, from the state as it is then. The caller
// holds the lobby lock.
void views_catch_up();

// What the server answers to a login, a registration and a join, for the
// dialogs. They may run on any thread; none of them waits for the UI thread.
void login_accepted();
void login_denied(const char* reason);
// The server's terms, which a new account accepts before its first login.
void agreement_received(const char* text);
void registration_answered(bool accepted, const char* reason);
// The connection ended before the login was accepted.
void login_connection_lost(const char* why);
void join_battle_failed(const char* reason);
void server_message_box(const char* text);
