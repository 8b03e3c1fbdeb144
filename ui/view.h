// The view operations that the core calls to refresh the windows. The Windows
// program links the real windows (ui/); the native tests link a recorder.
// Every one of them does nothing while its window does not exist.
#pragma once

struct Battle;
struct User;

void battle_list_update_row(Battle* battle);
void battle_list_remove_row(Battle* battle);
void player_list_update_row(User* user);
void battle_room_open(Battle* battle);
void battle_room_close();
void chat_append(const char* text);
void show_script_tags(const char* tags);
void minimap_render();
// The reader has dispatched what it has received for now: whatever the
// operations above left for the UI thread (rows to refresh, chat text, a
// minimap to render) is made now, from the state as it is then. The caller
// holds the lobby lock.
void views_catch_up();
// Writes the start script for my battle and starts the engine (content/launch.cpp).
void launch_game();
