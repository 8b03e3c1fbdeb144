#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

PlayerEntry* find_player(Battle* battle, const char* name) {
    if (!battle) return nullptr;
    for (PlayerEntry* p = battle->players; p; p = p->next)
        if (strcmp(p->name, name) == 0) return p;
    return nullptr;
}

uint32_t* find_player_status(const char* name) {
    PlayerEntry* player = find_player(my_battle(), name);
    return player ? &player->status : nullptr;
}

BotEntry* find_bot(Battle* battle, const char* name) {
    if (!battle) return nullptr;
    for (BotEntry* b = battle->bots; b; b = b->next)
        if (strcmp(b->name, name) == 0) return b;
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

void add_user(User* user) {
    LOBBY_LOCK_HELD();
    if (User* old = find_user(user->name)) remove_user(old);
    HASH_ADD_STR(UserTable, name, user);
    front_end().user_changed(user->name);
}

void remove_user(User* user) {
    LOBBY_LOCK_HELD();
    if (Battle* battle = find_battle(user->battle_id)) user_leave_battle(user, battle);
    HASH_DEL(UserTable, user);
    front_end().user_changed(user->name);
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
    for (PlayerEntry* p = battle->players; p;) {
        PlayerEntry* next = p->next;
        User* user = find_user(p->name);
        if (user && user->battle_id == battle->id) {
            user->battle_id = 0;
            front_end().user_changed(user->name);
        }
        free(p);
        p = next;
    }
    for (BotEntry* b = battle->bots; b;) {
        BotEntry* next = b->next;
        free(b);
        b = next;
    }
    free(battle);
    if (mine) {
        memset(start_rects, 0, sizeof start_rects);
        front_end().battle_room_close();
    }
}

void user_join_battle(User* user, Battle* battle) {
    LOBBY_LOCK_HELD();
    if (!user || !battle || user->battle_id == battle->id) return;
    if (Battle* old = find_battle(user->battle_id)) user_leave_battle(user, old);
    user->battle_id = battle->id;
    front_end().user_changed(user->name);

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
    for (BotEntry* b = battle->bots; b; b = b->next) front_end().player_list_update_bot(b->name);
}

void user_leave_battle(User* user, Battle* battle) {
    LOBBY_LOCK_HELD();
    if (!user || !battle || user->battle_id != battle->id) return;
    user->battle_id = 0;
    front_end().user_changed(user->name);

    PlayerEntry** link = &battle->players;
    while (*link && strcmp((*link)->name, user->name) != 0) link = &(*link)->next;
    if (!*link) return;
    PlayerEntry* gone = *link;
    *link = gone->next;
    free(gone);
    // Its bots play under its client: they go with it, as the server takes them.
    for (BotEntry** bot = &battle->bots; *bot;) {
        if (strcmp((*bot)->owner, user->name) != 0) {
            bot = &(*bot)->next;
            continue;
        }
        BotEntry* owned = *bot;
        *bot = owned->next;
        battle->bot_count--;
        if (my_battle_id() == battle->id) front_end().player_list_update_bot(owned->name);
        free(owned);
    }

    front_end().battle_list_update_row(battle->id);
    if (strcmp(user->name, my_name) == 0) front_end().battle_room_close();
    if (my_battle_id() == battle->id) front_end().player_list_update_row(user->name);
}

bool add_bot(Battle* battle, const BotEntry& bot) {
    LOBBY_LOCK_HELD();
    if (!battle || !bot.name[0]) return false;
    BotEntry* entry = find_bot(battle, bot.name);
    if (!entry) {
        if (battle->bot_count >= BOTS_LIMIT) return false;
        entry = static_cast<BotEntry*>(lobby_alloc(sizeof(BotEntry)));
        BotEntry** tail = &battle->bots;
        while (*tail) tail = &(*tail)->next;
        *tail = entry;
        battle->bot_count++;
    }
    BotEntry* next = entry->next;
    *entry = bot;
    entry->next = next;
    if (my_battle_id() == battle->id) front_end().player_list_update_bot(entry->name);
    return true;
}

void remove_bot(Battle* battle, const char* name) {
    LOBBY_LOCK_HELD();
    if (!battle) return;
    BotEntry** link = &battle->bots;
    while (*link && strcmp((*link)->name, name) != 0) link = &(*link)->next;
    if (!*link) return;
    BotEntry* gone = *link;
    *link = gone->next;
    battle->bot_count--;
    if (my_battle_id() == battle->id) front_end().player_list_update_bot(gone->name);
    free(gone);
}

// Never destroyed: a join may be asked while the process ends.
static std::mutex& script_password_mutex = *new std::mutex;
static std::string& script_password = *new std::string;

void set_my_script_password(const std::string& password) {
    std::lock_guard<std::mutex> hold(script_password_mutex);
    script_password = password;
}

std::string my_script_password() {
    std::lock_guard<std::mutex> hold(script_password_mutex);
    return script_password;
}

static std::string& battle_key = *new std::string; // under script_password_mutex

void set_my_battle_key(const std::string& key) {
    std::lock_guard<std::mutex> hold(script_password_mutex);
    battle_key = key;
}

std::string my_battle_key() {
    std::lock_guard<std::mutex> hold(script_password_mutex);
    return battle_key;
}

void lobby_forget() {
    LOBBY_LOCK_HELD();
    while (BattleTable) remove_battle(BattleTable);
    while (UserTable) remove_user(UserTable);
    memset(start_rects, 0, sizeof start_rects);
}
