#include <gtest/gtest.h>

#include "lobby/lobby.h"
#include "tests/support/status_bits.h"
#include "ui/row_images.h"

namespace {

TEST(RowImages, BattleRowFirstRuleWins) {
    struct Case {
        const char* description;
        uint16_t passworded, locked;
        bool founder_known;
        uint8_t founder_status;
        RowIcon icon;
    } cases[] = {
        {"passworded, founder in game", 1, 0, true, IN_GAME, RowIcon::open_pw_game},
        {"locked, founder in game", 0, 1, true, IN_GAME, RowIcon::ingame},
        {"locked, founder not in game", 0, 1, true, 4, RowIcon::closed_game},
        {"founder unknown, open", 0, 0, false, 0, RowIcon::open_game},
        {"founder unknown counts as not in game", 0, 1, false, 0, RowIcon::closed_game},
        {"open, founder in game", 0, 0, true, IN_GAME | 4, RowIcon::ingame},
    };
    for (const Case& c : cases) {
        Battle battle{};
        battle.passworded = c.passworded;
        battle.locked = c.locked;
        User founder{};
        founder.status = c.founder_status;
        EXPECT_EQ(battle_row_icon(&battle, c.founder_known ? &founder : nullptr), c.icon)
            << c.description;
    }
}

TEST(RowImages, PlayerRowIconAndGroup) {
    struct Case {
        const char* description;
        uint8_t client;
        uint32_t battle;
        RowIcon icon;
        int group;
    } cases[] = {
        {"synced spectator", 0, SYNCED, RowIcon::spectator, SPECTATOR_GROUP},
        {"player of ally team 3", 0, SYNCED | PLAYER | ally(3) | READY, RowIcon::open_game, 3},
        {"player not ready", 0, SYNCED | PLAYER | ally(15), RowIcon::closed_game, 15},
        {"unsynced whatever ready and mode", 0, UNSYNCED | PLAYER | READY, RowIcon::unsynced, 0},
        {"sync state 3 counts as unsynced", 0, SYNCED | UNSYNCED | PLAYER, RowIcon::unsynced, 0},
        {"in game whatever the battle status", IN_GAME, UNSYNCED, RowIcon::ingame, SPECTATOR_GROUP},
        {"just joined, status 0", 0, 0, RowIcon::unsynced, SPECTATOR_GROUP},
        {"spectator's ally bits do not place it", 0, SYNCED | ally(5), RowIcon::spectator,
         SPECTATOR_GROUP},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(player_row_icon(c.client, c.battle), c.icon) << c.description;
        EXPECT_EQ(player_row_group(c.battle), c.group) << c.description;
    }
}

} // namespace
