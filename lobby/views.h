// The view operations that the lobby state calls when users join and leave
// battles. Declared here, where they are called; the windows (ui/) implement
// them, and native tests link a recorder instead. Each does nothing while its
// window does not exist.
#pragma once

struct Battle;
struct User;

void battle_list_update_row(Battle* battle);
void battle_list_remove_row(Battle* battle);
// Inserts, refreshes or deletes the user's row, by whether the user is in my battle.
void player_list_update_row(User* user);
void battle_room_close();
