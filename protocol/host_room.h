// What the founder of my battle does to shape it from the room: start boxes,
// bots, the players, the lock, the map and the options. Each procedure
// decides whether it may act (I found the battle, the thing named is in
// it, the value fits) and sends what protocol/host_commands.h builds; the
// windows only pass on what was clicked. Under the lobby lock, as everything
// that reads the lobby.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "content/catalogue.h"

// Whether I founded the battle I am in: the room shows the host's controls then.
bool i_host_my_battle();

// Start boxes, in units of 1/200 of the map. A drag from one corner to the
// other, in any direction and partly outside the map, gives the box for
// the lowest ally team that has none: clamped to the map, and nothing for a
// drag of no width or no height. The ally team it went to, or -1 for none.
int host_add_start_box(int x0, int y0, int x1, int y1);
// The box under the point goes (the highest ally team's, where they
// overlap, as the map page draws it last). The ally team, or -1.
int host_remove_start_box_at(int x, int y);

// How the players' start positions are chosen, as the engine reads
// game/startpostype; the host is offered these, in this order.
struct StartPosType {
    unsigned value;
    const char* label;
};
constexpr StartPosType START_POS_TYPES[] = {
    {0, "Fixed"}, {2, "Chosen in game"}, {3, "Chosen before the game"}};
bool host_set_start_pos_type(unsigned value);

// A bot as the Add bot dialog chooses it.
struct BotChoice {
    std::string name;
    CatalogueAI ai;
    unsigned ally = 0, team = 0, side = 0;
    uint32_t colour = 0; // 0xBBGGRR
};
// Why the bot cannot be added, or empty when it can. Its name must go on the
// line as a word and into the start script as a section's value: 1 to 20
// letters, digits and "_"; and no bot of my battle may have it already.
std::string bot_refusal(const BotChoice& bot);
bool host_add_bot(const BotChoice& bot);
// The founder may change or remove every bot of the battle, a player only
// those he added.
bool may_change_bot(const char* name);
bool remove_my_bot(const char* name);
enum class BotField : uint8_t { team, ally, side };
bool change_bot(const char* name, BotField field, unsigned value);

// The founder's hand on a player of the battle, as the player list's menu
// offers it. `value`: the team or ally team (0..15), or the colour 0xBBGGRR.
enum class PlayerAction : uint8_t { kick, spectator, team, ally, colour };
bool host_player_action(const char* user, PlayerAction action, uint32_t value);

// The battle as the founder tells everybody: the lock and the map.
bool host_set_locked(bool locked);
bool host_change_map(const CatalogueItem& map);

// A game's or map's option set as a script tag, game/modoptions/KEY or
// game/mapoptions/KEY, its key in lower case. Why the value does not fit the
// option (a bool is 0 or 1, a number within its bounds, a list's value one
// of its items' keys), or empty when it does.
std::string option_value_refusal(const ContentOption& option, const std::string& value);
bool host_set_option(OptionScope scope, const ContentOption& option, const std::string& value);

// The units the game shall not build, from the set disabled before to the
// set now: those added go out as DISABLEUNITS; since the protocol enables
// only all at once, a unit enabled again sends ENABLEALLUNITS and then the
// rest. Each name a word of letters, digits and "_", as the start script's
// [RESTRICT] carries it; one that is not refuses the change.
bool host_set_disabled_units(const std::vector<std::string>& before,
                             const std::vector<std::string>& after);
