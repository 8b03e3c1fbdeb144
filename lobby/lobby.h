// The client's picture of the lobby: users, battles with their player lists,
// and the start areas of my battle. Plain global records; the reader thread
// changes them while it holds the lobby lock (lobby_lock.h).
#pragma once

#include <cstdint>
#include <string>

#include "uthash.h"

// Bits of a player's battle status word.
enum : uint32_t {
    STATUS_READY = 1u << 1,
    STATUS_TEAM_SHIFT = 2,
    STATUS_ALLY_SHIFT = 6,
    STATUS_PLAYER = 1u << 10,
    STATUS_HANDICAP_SHIFT = 11,
    STATUS_SYNC_SHIFT = 22,
    STATUS_SIDE_SHIFT = 24,
};
// Bits of a user's client status.
enum : uint8_t {
    CLIENT_INGAME = 1u << 0,
    CLIENT_AWAY = 1u << 1,
    CLIENT_RANK_SHIFT = 2,
    CLIENT_MODERATOR = 1u << 5,
    CLIENT_BOT = 1u << 6,
};

inline unsigned status_team(uint32_t s) { return (s >> STATUS_TEAM_SHIFT) & 15; }
inline unsigned status_ally(uint32_t s) { return (s >> STATUS_ALLY_SHIFT) & 15; }
inline unsigned status_sync(uint32_t s) { return (s >> STATUS_SYNC_SHIFT) & 3; }
inline unsigned status_side(uint32_t s) { return (s >> STATUS_SIDE_SHIFT) & 15; }
inline unsigned status_handicap(uint32_t s) { return (s >> STATUS_HANDICAP_SHIFT) & 127; }
inline unsigned client_rank(uint8_t s) { return (s >> CLIENT_RANK_SHIFT) & 7; }

// Membership is kept once: a battle's player list says who is in it, and a
// user's battle_id names the one battle whose list holds the user, 0 for none.
// The two change together, only in user_join_battle and user_leave_battle, and
// in remove_battle, which takes everybody out.
struct User {
    char name[21];
    char country[3];
    uint32_t cpu;
    uint32_t battle_id;  // 0: in no battle
    uint8_t status;      // client status
    uint8_t cpu_unknown; // announced without a cpu value (today's servers send an account id)
    UT_hash_handle hh;
};

struct PlayerEntry {
    char name[24];
    uint32_t status; // battle status in this battle
    int32_t colour;  // team colour, 0xBBGGRR, as the server last told it
    // The password that today's server gives the founder with the join, which
    // the founder's start script asks of the player's engine; empty: none.
    char script_password[65];
    PlayerEntry* next;
};

// A bot (an AI player) in a battle: it has no user, plays under its owner's
// client, and counts in no player count of the server's. A battle holds at
// most BOTS_LIMIT; the server sends the bots of my battle only.
constexpr int BOTS_LIMIT = 32;
struct BotEntry {
    char name[24];
    char owner[21];
    uint32_t status; // battle status: team, ally team, side
    int32_t colour;
    char ai[65]; // the AI's name (and version), as the owner gave it
    BotEntry* next;
};

struct Battle {
    uint32_t id;
    char map[129];
    char mod[129];
    char title[129];
    char host_ip[16];
    char founder[21];
    uint32_t map_hash;
    uint32_t mod_hash; // 0 until the server confirms my join
    uint32_t host_port;
    uint16_t passworded;
    uint16_t locked;
    uint16_t type;
    uint16_t nat_type;
    uint16_t max_players;
    uint16_t spectators;
    uint16_t rank;
    PlayerEntry* players; // in order of joining, each user once
    BotEntry* bots;       // in order of adding, each name once
    uint16_t bot_count;
    char engine[33]; // as today's servers announce it; empty from others
    char engine_version[33];
    char channel[33]; // the battle's chat channel, as today's servers name it; empty from others
    UT_hash_handle hh;
};

// Units of 1/200 of the map's width or height; all zero means unset.
struct StartRect {
    uint16_t left, top, right, bottom;
};

extern User* UserTable;
extern Battle* BattleTable;
extern StartRect start_rects[16];
extern char my_name[32];

// Zero-filled allocation for the lobby records; running out of memory ends the process.
void* lobby_alloc(size_t size);
User* new_user();
Battle* new_battle();

// Copies text into a fixed field, cut to fit; never writes past the field.
void copy_field(char* field, size_t width, const char* text);
template <size_t N> void copy_field(char (&field)[N], const char* text) {
    copy_field(field, N, text);
}

Battle* find_battle(uint32_t id);
User* find_user(const char* name);
User* my_user();
uint32_t my_battle_id();
Battle* my_battle();
uint32_t* find_player_status(const char* name);
int count_players(const Battle* battle);
// Humans only, as the server counts them: bots fill no place of the battle.
int count_active_players(const Battle* battle);
PlayerEntry* find_player(Battle* battle, const char* name);
BotEntry* find_bot(Battle* battle, const char* name);

// The changes, under the lobby lock. A key is in its table once: a user or a
// battle added under the key of one already there replaces it, which first
// goes as remove_user or remove_battle takes it.
void add_user(User* user);
void remove_user(User* user);
void add_battle(Battle* battle);
// Everybody in the battle is then in no battle; for my battle the room
// closes and the start areas clear, as when I leave.
void remove_battle(Battle* battle);
// A user joining a battle leaves the one it was in; joining the battle it is
// in changes nothing.
void user_join_battle(User* user, Battle* battle);
// A user who is not in the battle stays as it is.
void user_leave_battle(User* user, Battle* battle);

// Bots. Adding one of a name already there replaces its record; past
// BOTS_LIMIT a new name is refused (false). My battle's player list hears of
// each change.
bool add_bot(Battle* battle, const BotEntry& bot);
void remove_bot(Battle* battle, const char* name);

// The script password sent with my last join toward today's server, which
// the start script carries as MyPasswd so that the host knows me; empty for
// none. Any thread: the join is asked without the lobby lock.
void set_my_script_password(const std::string& password);
std::string my_script_password();
// The key (the battle's password) sent with my last join, empty for none:
// a lost session's battle is joined again with it. Any thread, as above.
void set_my_battle_key(const std::string& key);
std::string my_battle_key();

// Every battle and every user goes, with the marks a removal makes (my
// battle's room closes): a new login to the same server fills the tables
// again, as the first one did.
void lobby_forget();
