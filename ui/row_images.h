// Which status icon and group a row shows; pure rules, kept apart from the
// list views so that they are tested natively.
#pragma once

#include <cstdint>

struct Battle;
struct User;

// In the order of the icon images; the last three are the Chat window's member icons.
enum class RowIcon {
    ingame,
    unsynced,
    spectator,
    closed_game,
    open_game,
    open_pw_game,
    away,
    bot,
    bridged,
};
constexpr int ROW_ICONS = 9;

constexpr int SPECTATOR_GROUP = 16;

// A battle row: passworded, then founder in game, then locked, else open.
RowIcon battle_row_icon(const Battle* battle, const User* founder);
// A player row: in game, unsynced, spectator, not ready, else ready.
RowIcon player_row_icon(uint8_t client_status, uint32_t battle_status);
// The player's ally team, or the spectators' group.
int player_row_group(uint32_t battle_status);
