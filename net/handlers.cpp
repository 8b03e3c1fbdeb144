/*
 * Turns the server's commands into changes of the lobby records and refreshes of the windows. A
 * handler reads its arguments from the cursor in line order, single words first and then the rest,
 * looks up the battle or user they name, changes the record and only then calls the views, which
 * read the new state. The handlers share the global lobby tables and take no lock themselves: the
 * lobby lock must be held around them, as the reader does for each line.
 */
#include "net/handlers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lobby/lobby.h"
#include "net/commands.h"
#include "net/dispatcher.h"
#include "content/launch.h"
#include "net/views.h"

// Reads 64 bits signed and keeps the low 32, so "-1" and "4294967295" both give 4294967295,
// whatever the width of long. Text that starts with no number gives 0.
unsigned protocol_number(const char* text) {
    return static_cast<unsigned>(static_cast<unsigned long long>(strtoll(text, nullptr, 10)));
}

// Scratch space for a "%s" conversion: as long as the text it reads from, so
// that a word too long for its field is read whole and then cut to fit,
// rather than spilling into the following conversions.
struct Word {
    std::string buffer;
    // The NUL filling makes text() an empty string when the conversion never takes place.
    explicit Word(const char* source) : buffer(strlen(source) + 1, '\0') {}
    char* target() { return buffer.data(); }
    const char* text() const { return buffer.c_str(); }
};

// The battle whose id a word gives; none without a word.
static Battle* battle_of(const char* word) {
    return word ? find_battle(protocol_number(word)) : nullptr;
}

void on_login_info_end(LineCursor*) {
    for (Battle* battle = BattleTable; battle; battle = static_cast<Battle*>(battle->hh.next))
        battle_list_update_row(battle);
}

void on_battle_opened(LineCursor* cursor) {
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    Battle* battle = new_battle();
    Word founder(rest), host_ip(rest);
    // The last three fields are split at TABs because they may hold spaces, as in "Map One\tMy
    // game\tSome Mod". The width 128 leaves the last byte of each 129-byte field for the NUL.
    sscanf(rest, "%u %hu %hu %s %s %u %hu %hu %hu  %u %128[^\t] %128[^\t] %128[^\t]", &battle->id,
           &battle->type, &battle->nat_type, founder.target(), host_ip.target(), &battle->host_port,
           &battle->max_players, &battle->passworded, &battle->rank, &battle->map_hash, battle->map,
           battle->title, battle->mod);
    copy_field(battle->founder, founder.text());
    copy_field(battle->host_ip, host_ip.text());
    // The battle enters the table before its founder joins it, and the row is refreshed after
    // both. The founder is looked up by the cut name; user names are cut to the same width, so a
    // long one still matches.
    add_battle(battle);
    user_join_battle(find_user(battle->founder), battle);
    battle_list_update_row(battle);
}

void on_battle_closed(LineCursor* cursor) {
    if (Battle* battle = battle_of(next_word(cursor))) remove_battle(battle);
}

void on_update_battle_info(LineCursor* cursor) {
    Battle* battle = battle_of(next_word(cursor));
    if (!battle) return;
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    // sscanf overwrites the hash in place, so the old one is saved first. A change of spectators
    // or lock refreshes the row alone; the minimap is drawn again only when the map of my battle
    // changed.
    uint32_t old_map_hash = battle->map_hash;
    sscanf(rest, "%hu %hu %u %128[^\t]", &battle->spectators, &battle->locked, &battle->map_hash,
           battle->map);
    battle_list_update_row(battle);
    if (my_battle_id() == battle->id && battle->map_hash != old_map_hash) minimap_render();
}

void on_add_user(LineCursor* cursor) {
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    User* user = new_user();
    Word name(rest), country(rest);
    sscanf(rest, "%s %s %u", name.target(), country.target(), &user->cpu);
    copy_field(user->name, name.text());
    copy_field(user->country, country.text());
    add_user(user);
}

void on_client_status(LineCursor* cursor) {
    const char* word = next_word(cursor);
    if (!word) return;
    User* user = find_user(word);
    if (!user) return;
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    uint8_t old_status = user->status;
    user->status = static_cast<uint8_t>(protocol_number(rest));
    if (user->battle_id == 0) return;

    // Only the step from not in game to in game counts: a status going from 4 to 5 sets the bit,
    // while 5 sent again does not. So a repeated status does not launch the game twice, and the
    // launch waits for the founder of my battle.
    bool entered_game = !(old_status & CLIENT_INGAME) && (user->status & CLIENT_INGAME);
    if (entered_game) {
        Battle* battle = find_battle(user->battle_id);
        if (battle && strcmp(user->name, battle->founder) == 0) {
            battle_list_update_row(battle);
            if (my_battle_id() == user->battle_id) launch_game();
        }
    }
    if (user->battle_id == my_battle_id()) player_list_update_row(user);
}

void on_client_battle_status(LineCursor* cursor) {
    const char* word = next_word(cursor);
    if (!word) return;
    const char* rest = rest_of_line(cursor);
    uint32_t* status = find_player_status(word);
    if (status && rest) *status = protocol_number(rest);
    // The row is refreshed even when no status was stored; the view itself decides by whether the
    // user is in my battle.
    if (User* user = find_user(word)) player_list_update_row(user);
}

void on_remove_user(LineCursor* cursor) {
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    if (User* user = find_user(rest)) remove_user(user);
}

void on_joined_battle(LineCursor* cursor) {
    Battle* battle = battle_of(next_word(cursor));
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    user_join_battle(find_user(rest), battle);
}

void on_left_battle(LineCursor* cursor) {
    Battle* battle = battle_of(next_word(cursor));
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    user_leave_battle(find_user(rest), battle);
}

void on_said(LineCursor* cursor) {
    const char* word = next_word(cursor);
    const char* rest = rest_of_line(cursor);
    // The line goes out in pieces, and a missing name or text becomes an empty piece, so the chat
    // still gets a whole line with its CR LF.
    chat_append(word ? word : "");
    chat_append(": ");
    chat_append(rest ? rest : "");
    chat_append("\r\n");
}

void on_set_script_tags(LineCursor* cursor) {
    if (const char* rest = rest_of_line(cursor)) show_script_tags(rest);
}

// Passes the player bit alone, 1u << 10 = 1024; the ready, team, ally, sync and side bits are
// zero.
void on_request_battle_status(LineCursor*) { send_my_battle_status(STATUS_PLAYER); }

void on_join_battle(LineCursor* cursor) {
    Battle* battle = battle_of(next_word(cursor));
    if (!battle) return;
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    // The hash is stored before the room opens, so the room finds the join already confirmed.
    battle->mod_hash = protocol_number(rest);
    battle_room_open(battle);
}

void on_add_start_rect(LineCursor* cursor) {
    const char* word = next_word(cursor);
    if (!word) return;
    unsigned ally = protocol_number(word);
    // The number is unsigned, so this one test keeps the index within the 16 rectangles: "16" is
    // dropped, and so is "-1", which arrives as 4294967295.
    if (ally > 15) return;
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    StartRect* rect = &start_rects[ally];
    // "0 0 200 40" is a strip along the top edge, the full width and a fifth of the height
    // (40/200).
    sscanf(rest, "%hu %hu %hu %hu ", &rect->left, &rect->top, &rect->right, &rect->bottom);
    minimap_render();
}

void on_remove_start_rect(LineCursor* cursor) {
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    unsigned ally = protocol_number(rest);
    if (ally > 15) return;
    // Clearing an area that was not set writes zeros over zeros, so a repeated removal does no
    // harm.
    start_rects[ally] = StartRect{};
    minimap_render();
}
