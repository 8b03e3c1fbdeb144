#include "ui/row_images.h"

#include "lobby/lobby.h"

// A null founder skips the in-game test. A passworded battle keeps its icon even while its founder
// is in game.
RowIcon battle_row_icon(const Battle* battle, const User* founder) {
    if (battle->passworded) return RowIcon::open_pw_game;
    if (founder && (founder->status & CLIENT_INGAME)) return RowIcon::ingame;
    if (battle->locked) return RowIcon::closed_game;
    return RowIcon::open_game;
}

RowIcon player_row_icon(uint8_t client_status, uint32_t battle_status) {
    if (client_status & CLIENT_INGAME) return RowIcon::ingame;
    if (status_sync(battle_status) != 1) return RowIcon::unsynced;
    if (!(battle_status & STATUS_PLAYER)) return RowIcon::spectator;
    if (!(battle_status & STATUS_READY)) return RowIcon::closed_game;
    return RowIcon::open_game;
}

int player_row_group(uint32_t battle_status) {
    return (battle_status & STATUS_PLAYER) ? static_cast<int>(status_ally(battle_status))
                                           : SPECTATOR_GROUP;
}
