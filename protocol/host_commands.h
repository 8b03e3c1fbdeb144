// What the founder of a battle sends: opening it, shaping it, and answering
// who may join. Each text that a person or the content library chose is
// checked before it goes out, so that nothing in it can end a field of the
// line (a blank where a word is meant, a TAB where a text is meant) or begin
// another line; a refusal says why, and nothing is sent.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A battle as the host dialog chooses it.
struct HostChoice {
    std::string title;
    std::string password; // empty: none
    unsigned max_players = 8;
    unsigned port = 8452;
    unsigned rank = 0; // the least rank the founder asks of a joiner
    std::string game;
    uint32_t game_hash = 0;
    std::string map;
    uint32_t map_hash = 0;
    std::string engine_name;    // "spring", as today's server wants it
    std::string engine_version; // as the content library reports it
};

// Why the choice cannot be opened, or empty when it can. This and
// send_open_battle run under the lobby lock: the server's kind decides.
std::string open_battle_refusal(const HostChoice& choice);
// OPENBATTLE in the form of the server that greeted: today's carries the
// engine's name and version before the map, and exactly four TABs; the older
// protocol's has the map, the title and the game after the map hash. False,
// and nothing sent, when open_battle_refusal refuses it.
bool send_open_battle(const HostChoice& choice);

// Start boxes in units of 1/200 of the map, as ADDSTARTRECT carries them.
void send_add_start_rect(unsigned ally, unsigned left, unsigned top, unsigned right,
                         unsigned bottom);
void send_remove_start_rect(unsigned ally);

// The founder's hand on the players. A name that the server could not have
// sent (lobby/chat.h's is_user_name) is refused: false, nothing sent.
bool send_kick(const char* user);
bool send_force_spectator(const char* user);
bool send_force_team(const char* user, unsigned team);
bool send_force_ally(const char* user, unsigned ally);
// The colour as the protocol has it: 0xBBGGRR.
bool send_force_colour(const char* user, uint32_t colour);

// Bots, named by a word of the same kind as a user's name; the AI as
// "ShortName|Version", or the short name alone when it has no version.
bool send_add_bot(const char* name, uint32_t status, uint32_t colour, const char* ai_name,
                  const char* ai_version);
bool send_update_bot(const char* name, uint32_t status, uint32_t colour);
bool send_remove_bot(const char* name);

// UPDATEBATTLEINFO: the battle's spectators, lock and map, as the founder
// tells everybody. False for a map name that cannot go on the line.
bool send_update_battle_info(unsigned spectators, bool locked, uint32_t map_hash, const char* map);

// Script tags as the engine reads them back: a key of lower-case letters,
// digits, "_" and "/" (game/modoptions/NAME, game/mapoptions/NAME,
// game/startpostype), a value without the script's own syntax characters nor
// a TAB or a line end. The first tag that is refused refuses them all: false.
bool script_tag_acceptable(const std::string& key, const std::string& value);
bool send_script_tags(const std::vector<std::pair<std::string, std::string>>& tags);
bool send_remove_script_tags(const std::vector<std::string>& keys);

// Units that the game shall not build, by their names in the game.
bool send_disable_units(const std::vector<std::string>& units);
void send_enable_all_units();

// The answers to JOINBATTLEREQUEST.
bool send_join_battle_accept(const char* user);
bool send_join_battle_deny(const char* user, const char* reason);
