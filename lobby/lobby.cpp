/*
 * Keeps the users by name and the battles by id in two hash tables, and who is in which battle.
 * That is recorded twice, in the user's battle_id and in the battle's player list, and the join,
 * leave and remove functions change both before they mark the player rows. A record added to a
 * table belongs to it and is freed on removal, so pointers to it end there. Changes need the lobby
 * lock.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process/process_end.h"

[[noreturn]] static void lobby_out_of_memory() {
    fputs("out of memory\n", stderr);
    end_process(-1);
}
// uthash keeps a uthash_fatal that is already defined, so this must stand before the include that
// brings uthash in.
#define uthash_fatal(msg) lobby_out_of_memory()

#include "lobby/front_end.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"

User* UserTable = nullptr;
Battle* BattleTable = nullptr;
StartRect start_rects[16];
char my_name[32];

// Never returns null, and the memory is zeroed: a new user starts in no battle, a new battle with
// an empty player list.
void* lobby_alloc(size_t size) {
    void* p = calloc(1, size);
    if (!p) lobby_out_of_memory();
    return p;
}

User* new_user() { return static_cast<User*>(lobby_alloc(sizeof(User))); }
Battle* new_battle() { return static_cast<Battle*>(lobby_alloc(sizeof(Battle))); }

// The width counts the terminator and must be at least 1: "abcdef" into a width of 4 becomes
// "abc".
void copy_field(char* field, size_t width, const char* text) {
    size_t n = strnlen(text, width - 1);
    memcpy(field, text, n);
    field[n] = '\0';
}

Battle* find_battle(uint32_t id) {
    Battle* battle = nullptr;
    HASH_FIND(hh, BattleTable, &id, sizeof id, battle);
    return battle;
}

User* find_user(const char* name) {
    User* user = nullptr;
    HASH_FIND_STR(UserTable, name, user);
    return user;
}

User* my_user() { return find_user(my_name); }

uint32_t my_battle_id() {
    User* me = my_user();
    return me ? me->battle_id : 0;
}

Battle* my_battle() { return find_battle(my_battle_id()); }

uint32_t* find_player_status(const char* name) {
    Battle* battle = my_battle();
    if (!battle) return nullptr;
    for (PlayerEntry* p = battle->players; p; p = p->next)
        if (strcmp(p->name, name) == 0) return &p->status;
    return nullptr;
}

int count_players(const Battle* battle) {
    int n = 0;
    for (const PlayerEntry* p = battle->players; p; p = p->next) n++;
    return n;
}

int count_active_players(const Battle* battle) {
    return count_players(battle) - battle->spectators;
}

// A user of the same name is taken out of its battle and freed first, so the table holds one
// record per name.
void add_user(User* user) {
    LOBBY_LOCK_HELD();
    if (User* old = find_user(user->name)) remove_user(old);
    HASH_ADD_STR(UserTable, name, user);
}

void remove_user(User* user) {
    LOBBY_LOCK_HELD();
    if (Battle* battle = find_battle(user->battle_id)) user_leave_battle(user, battle);
    HASH_DEL(UserTable, user);
    free(user);
}

void add_battle(Battle* battle) {
    LOBBY_LOCK_HELD();
    if (Battle* old = find_battle(battle->id)) remove_battle(old);
    HASH_ADD(hh, BattleTable, id, sizeof battle->id, battle);
}

void remove_battle(Battle* battle) {
    LOBBY_LOCK_HELD();
    HASH_DEL(BattleTable, battle);
    front_end().battle_list_remove_row(battle->id);
    // Its players are in no battle any more. Were they left with its id, a
    // later battle of the same id would take them, me included.
    bool mine = my_battle_id() == battle->id;
    // The user may be gone or in another battle by now, so only a battle_id that still names this
    // battle is cleared.
    for (PlayerEntry* p = battle->players; p;) {
        PlayerEntry* next = p->next;
        User* user = find_user(p->name);
        if (user && user->battle_id == battle->id) user->battle_id = 0;
        free(p);
        p = next;
    }
    free(battle);
    // Decided before the loop, which sets my own battle_id to 0.
    if (mine) {
        memset(start_rects, 0, sizeof start_rects);
        front_end().battle_room_close();
    }
}

void user_join_battle(User* user, Battle* battle) {
    LOBBY_LOCK_HELD();
    if (!user || !battle || user->battle_id == battle->id) return;
    // Must come before the new id is set: user_leave_battle does nothing unless battle_id still
    // names the old battle.
    if (Battle* old = find_battle(user->battle_id)) user_leave_battle(user, old);
    user->battle_id = battle->id;

    auto* entry = static_cast<PlayerEntry*>(lobby_alloc(sizeof(PlayerEntry)));
    copy_field(entry->name, user->name);
    PlayerEntry** tail = &battle->players;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;

    bool me = strcmp(user->name, my_name) == 0;
    if (me) memset(start_rects, 0, sizeof start_rects);
    front_end().battle_list_update_row(battle->id);
    if (my_battle_id() != battle->id) return;
    if (!me) {
        front_end().player_list_update_row(user->name);
        return;
    }
    // I join: everybody already in the battle gets a row, not only those
    // whose status comes later.
    for (PlayerEntry* p = battle->players; p; p = p->next)
        front_end().player_list_update_row(p->name);
}

void user_leave_battle(User* user, Battle* battle) {
    LOBBY_LOCK_HELD();
    if (!user || !battle || user->battle_id != battle->id) return;
    user->battle_id = 0;

    PlayerEntry** link = &battle->players;
    while (*link && strcmp((*link)->name, user->name) != 0) link = &(*link)->next;
    if (!*link) return;
    PlayerEntry* gone = *link;
    *link = gone->next;
    free(gone);

    front_end().battle_list_update_row(battle->id);
    if (strcmp(user->name, my_name) == 0) front_end().battle_room_close();
    if (my_battle_id() == battle->id) front_end().player_list_update_row(user->name);
}
