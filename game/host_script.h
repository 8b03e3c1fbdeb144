// The founder's start script: the whole game as the engine that hosts it
// reads it, from what the lobby holds of the battle. Every joiner's engine
// learns the game from the host's, so every value here that came from the
// server or from another player is checked: nobody may write a field or a
// section of their own (the engine's format reads ";", "{", "}", "[", "]",
// "=" and line ends as syntax).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A human in the battle, as the lobby holds it: team and ally team as the
// lobby numbers them (0 to 15), the colour as 0xBBGGRR.
struct ScriptPlayer {
    std::string name;
    std::string password; // the script password the server gave the host; empty: none
    std::string country;
    unsigned rank = 0;
    bool spectator = false;
    unsigned team = 0, ally = 0, side = 0, handicap = 0;
    uint32_t colour = 0;
};

struct ScriptBot {
    std::string name, owner; // the owner is a player of the battle
    std::string short_name, version;
    unsigned team = 0, ally = 0, side = 0, handicap = 0;
    uint32_t colour = 0;
};

// A start box in units of 1/200 of the map; all zero: none.
struct ScriptBox {
    unsigned left = 0, top = 0, right = 0, bottom = 0;
};

struct HostGame {
    std::string my_name;
    std::string host_ip; // where the host's engine listens; empty: everywhere
    unsigned port = 8452;
    unsigned start_delay = 0; // seconds from the last player loaded; 0: the engine's own
    std::string game;
    uint32_t game_hash = 0; // 0: not written, the engine takes what it has
    std::string map;
    uint32_t map_hash = 0;
    unsigned start_pos_type = 0; // 0 fixed, 1 random, 2 chosen in game, 3 chosen before
    std::vector<ScriptPlayer> players;
    std::vector<ScriptBot> bots;
    ScriptBox boxes[16];            // by the lobby's ally team
    std::vector<std::string> sides; // the game's side names, by index
    // The options as their script tags name them without "game/modoptions/"
    // or "game/mapoptions/".
    std::vector<std::pair<std::string, std::string>> mod_options, map_options;
    std::vector<std::string> disabled_units;
};

// The script, or empty with why in `refusal` when a value cannot be carried.
// Teams, ally teams and players are numbered densely from 0 in the order
// the lobby numbers them; a team's leader is its first player, or the owner
// of its first bot.
std::string host_script(const HostGame& game, std::string* refusal);
