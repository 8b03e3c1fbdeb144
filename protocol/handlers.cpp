#include "protocol/handlers.h"
#include "protocol/host_open.h"

#include "protocol/handler_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "lobby/chat.h"
#include "lobby/friends.h"
#include "lobby/front_end.h"
#include "lobby/lobby.h"
#include "lobby/server.h"
#include "protocol/commands.h"
#include "lobby/console.h"
#include "protocol/dispatcher.h"
#include "protocol/friends.h"
#include "protocol/my_status.h"
#include "protocol/reconnect.h"
#include "protocol/session.h"
#include "transport/connection.h"

unsigned protocol_number(const char* text) {
    return static_cast<unsigned>(static_cast<unsigned long long>(strtoll(text, nullptr, 10)));
}

// Scratch space for a "%s" conversion: as long as the text it reads from, so
// that a word too long for its field is read whole and then cut to fit,
// rather than spilling into the following conversions.
struct Word {
    std::string buffer;
    explicit Word(const char* source) : buffer(strlen(source) + 1, '\0') {}
    char* target() { return buffer.data(); }
    const char* text() const { return buffer.c_str(); }
};

void chat_line(std::initializer_list<const char*> pieces) {
    for (const char* piece : pieces) front_end().chat_append(piece);
    front_end().chat_append("\r\n");
}

// The battle whose id a word gives; none without a word.
static Battle* battle_of(const char* word) {
    return word ? find_battle(protocol_number(word)) : nullptr;
}

// Today's server names each battle's channel; only a name of a battle's
// channel is taken, so that no battle can take a channel's chat.
static void set_battle_channel(Battle* battle, const char* name) {
    std::string given = name; // the name may be the field itself
    const char* channel = channel_name(given.c_str());
    if (channel && is_battle_channel(channel))
        copy_field(battle->channel, channel);
    else
        battle->channel[0] = '\0';
}

bool my_battle_channel(const char* name) {
    const Battle* battle = my_battle();
    return name && battle && battle->channel[0] && strcmp(battle->channel, name) == 0;
}

void on_login_info_end(LineCursor*) {
    for (Battle* battle = BattleTable; battle; battle = static_cast<Battle*>(battle->hh.next))
        front_end().battle_list_update_row(battle->id);
    rejoin_channels();
    my_status_after_login();
    if (todays_server()) send_friend_lists();
    reconnect_restore();
}

// A text field of a record, with its width.
struct TextField {
    char* field;
    size_t width;
    template <size_t N> TextField(char (&f)[N]) : field(f), width(N) {}
};

// Reads the TAB-separated texts at the end of a line into the fields, in
// order, as the server that sent the line writes them. The older protocol
// reads each as " %128[^\t]" does: white space in front of it is skipped, so
// an empty text is passed over and the next one takes its place; a text
// longer than its field goes on into the next field; the first text missing
// ends the reading. Today's server sends every text, none empty: each fills
// its own field, cut to fit.
static void read_texts(const char* p, std::initializer_list<TextField> fields) {
    bool todays = todays_server();
    for (const TextField& text : fields) {
        if (!todays) {
            p += strspn(p, " \t\n\v\f\r");
            if (!*p) return;
        }
        size_t n = strcspn(p, "\t");
        size_t kept = std::min(n, text.width - 1);
        memcpy(text.field, p, kept);
        text.field[kept] = '\0';
        p += todays ? n + (p[n] == '\t') : kept;
    }
}

void on_battle_opened(LineCursor* cursor) {
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    Battle* battle = new_battle();
    Word founder(rest), host_ip(rest);
    int hash_end = -1;
    sscanf(rest, "%u %hu %hu %s %s %u %hu %hu %hu %u%n", &battle->id, &battle->type,
           &battle->nat_type, founder.target(), host_ip.target(), &battle->host_port,
           &battle->max_players, &battle->passworded, &battle->rank, &battle->map_hash, &hash_end);
    if (hash_end >= 0) {
        // The texts begin after the blank that ends the map hash; today's
        // server puts the engine's name and version before the map.
        const char* texts = rest + hash_end + (rest[hash_end] == ' ');
        if (todays_server())
            read_texts(texts, {battle->engine, battle->engine_version, battle->map, battle->title,
                               battle->mod, battle->channel});
        else
            read_texts(texts, {battle->map, battle->title, battle->mod});
    }
    copy_field(battle->founder, founder.text());
    copy_field(battle->host_ip, host_ip.text());
    set_battle_channel(battle, battle->channel);
    // Battle id 0 stands for "in no battle" in every user record.
    if (battle->id == 0) {
        free(battle);
        return;
    }
    // A battle announced again under its id replaces the one before.
    add_battle(battle);
    user_join_battle(find_user(battle->founder), battle);
    front_end().battle_list_update_row(battle->id);
    reconnect_battle_opened(battle->id);
}

void on_battle_closed(LineCursor* cursor) {
    if (Battle* battle = battle_of(next_word(cursor))) remove_battle(battle);
}

void on_update_battle_info(LineCursor* cursor) {
    Battle* battle = battle_of(next_word(cursor));
    if (!battle) return;
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    uint32_t old_map_hash = battle->map_hash;
    sscanf(rest, "%hu %hu %u %128[^\t]", &battle->spectators, &battle->locked, &battle->map_hash,
           battle->map);
    front_end().battle_list_update_row(battle->id);
    if (my_battle_id() == battle->id && battle->map_hash != old_map_hash)
        front_end().minimap_render();
}

void on_add_user(LineCursor* cursor) {
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    User* user = new_user();
    Word name(rest), country(rest);
    // Where the older protocol has the cpu value, today's server sends an
    // account id (or "None") and then the lobby's name: the cpu is unknown.
    if (todays_server()) {
        sscanf(rest, "%s %s", name.target(), country.target());
        user->cpu_unknown = 1;
    } else {
        sscanf(rest, "%s %s %u", name.target(), country.target(), &user->cpu);
    }
    copy_field(user->name, name.text());
    copy_field(user->country, country.text());
    // A user announced again under its name replaces the one before.
    add_user(user);
    if (is_friend(user->name)) {
        print_server_text("", user->name, ", a friend, is online");
        friend_news(std::string(user->name) + ", a friend, is online.");
    }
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
    chat_user_changed(user->name);
    if (user->status != old_status) front_end().user_changed(user->name);
    if (user->battle_id == 0) return;

    bool entered_game = !(old_status & CLIENT_INGAME) && (user->status & CLIENT_INGAME);
    if (entered_game) {
        Battle* battle = find_battle(user->battle_id);
        if (battle && strcmp(user->name, battle->founder) == 0) {
            front_end().battle_list_update_row(battle->id);
            // My own start, as the server repeats it, launched my engine already.
            if (my_battle_id() == user->battle_id && strcmp(user->name, my_name) != 0)
                front_end().game_started();
        }
    }
    if (user->battle_id == my_battle_id()) front_end().player_list_update_row(user->name);
}

// The team colour after the status: today's server sends it, 0xBBGGRR as a
// signed number; none reads as 0.
static int32_t colour_after_status(const char* rest) {
    const char* p = rest + strspn(rest, " ");
    p += strcspn(p, " ");
    return static_cast<int32_t>(protocol_number(p));
}

// The fields of my status that someone else changed, as the room's controls
// name them: "ID" is the team, "Team" the ally team.
static std::string forced_change(uint32_t old, int32_t old_colour, uint32_t now, int32_t colour) {
    std::string what;
    auto add = [&](const std::string& part) { what += (what.empty() ? "" : ", ") + part; };
    if ((old ^ now) & STATUS_PLAYER) add(now & STATUS_PLAYER ? "a player" : "a spectator");
    if (status_team(old) != status_team(now)) add("ID " + std::to_string(status_team(now) + 1));
    if (status_ally(old) != status_ally(now)) add("Team " + std::to_string(status_ally(now) + 1));
    if (status_handicap(old) != status_handicap(now))
        add("handicap " + std::to_string(status_handicap(now)) + "%");
    if (old_colour != colour) {
        char rgb[16];
        auto c = static_cast<uint32_t>(colour);
        snprintf(rgb, sizeof rgb, "#%02X%02X%02X", c & 255, (c >> 8) & 255, (c >> 16) & 255);
        add(std::string("colour ") + rgb);
    }
    return what;
}

void on_client_battle_status(LineCursor* cursor) {
    const char* word = next_word(cursor);
    if (!word) return;
    const char* rest = rest_of_line(cursor);
    PlayerEntry* player = find_player(my_battle(), word);
    if (player && rest) {
        uint32_t status = protocol_number(rest);
        int32_t colour = colour_after_status(rest);
        if (strcmp(word, my_name) == 0 && !my_status_is_echo(status, colour)) {
            std::string what = forced_change(player->status, player->colour, status, colour);
            if (!what.empty())
                chat_line({"Your battle status was changed for you: ", what.c_str(), "."});
        }
        player->status = status;
        player->colour = colour;
    }
    if (User* user = find_user(word)) front_end().player_list_update_row(user->name);
}

void on_remove_user(LineCursor* cursor) {
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    if (User* user = find_user(rest)) {
        chat_user_gone(user->name);
        if (is_friend(user->name))
            friend_news(std::string(user->name) + ", a friend, went offline.");
        remove_user(user);
    }
}

// Whether the battle's founder, not I, plays its game now.
static bool game_running_in(const Battle* battle) {
    if (!battle || strcmp(battle->founder, my_name) == 0) return false;
    const User* founder = find_user(battle->founder);
    return founder && (founder->status & CLIENT_INGAME);
}

// Today's server sends the joiner's script password after the name, to the
// host and the joiner alone: the name is the first word.
void on_joined_battle(LineCursor* cursor) {
    Battle* battle = battle_of(next_word(cursor));
    const char* name = next_word(cursor);
    if (!name) return;
    User* user = find_user(name);
    bool joins_me = user && battle && user == my_user() && user->battle_id != battle->id;
    user_join_battle(user, battle);
    // The founder's start script asks the player's engine for this password.
    const char* password = next_word(cursor);
    PlayerEntry* player = battle && user ? find_player(battle, user->name) : nullptr;
    if (player && strcmp(battle->founder, my_name) == 0)
        copy_field(player->script_password,
                   password && strlen(password) < sizeof player->script_password ? password : "");
    // A game already running is watched: the engine starts at once, as the
    // founder's start would have started it; unless mine still runs, from
    // before a lost connection.
    if (joins_me && my_battle_id() == battle->id && game_running_in(battle) &&
        !(my_status_bits() & CLIENT_INGAME)) {
        chat_line({"The game is running: you watch it as a spectator."});
        front_end().game_started();
    }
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
    chat_line({or_empty(word), ": ", or_empty(rest)});
}

// A greeting starts a connection and tells which protocol the server speaks.
// The login of a lost session taken up keeps the channels' tabs.
static void chat_connection_begins() {
    if (reconnect_logging_in())
        chat_connection_again();
    else
        chat_connection_new();
}
void on_greeting(LineCursor*) {
    server_greeted(false);
    chat_connection_begins();
    friends_clear();
}
void on_todays_greeting(LineCursor*) {
    server_greeted(true);
    chat_connection_begins();
    friends_clear();
}

// The older protocol sends the battle's tags whole each time; today's server
// sends a joiner every tag at once, then only the tags that change, and takes
// tags away with REMOVESCRIPTTAGS. Its tags are kept, and the windows show
// them as they are at their next catch-up, so that a line costs what it holds.
void on_set_script_tags(LineCursor* cursor) {
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    start_pos_type_note(rest);
    if (!todays_server()) {
        script_tags_replace(rest);
        front_end().show_script_tags(rest);
        return;
    }
    script_tags_set(rest);
    front_end().script_tags_changed();
}

void on_remove_script_tags(LineCursor* cursor) {
    bool removed = false;
    while (const char* key = next_word(cursor)) {
        start_pos_type_forget(key);
        removed = script_tags_remove(key) || removed;
    }
    if (removed) front_end().script_tags_changed();
}

// A spectator while the game runs: a player's place in it is taken.
void on_request_battle_status(LineCursor*) {
    // The battle of a lost session, joined again: as I was in it, not ready.
    uint32_t kept;
    if (reconnect_battle_status(my_battle_id(), &kept))
        send_my_battle_status(kept);
    else
        send_my_battle_status(game_running_in(my_battle()) ? 0 : uint32_t{STATUS_PLAYER});
}

void on_join_battle(LineCursor* cursor) {
    Battle* battle = battle_of(next_word(cursor));
    if (!battle) return;
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    battle->mod_hash = protocol_number(rest);
    // Today's server names the battle's channel after the hash.
    if (const char* blank = strchr(rest, ' ')) set_battle_channel(battle, blank + 1);
    // The server confirms my join: the battle I was in, if another, is left
    // before the room opens for this one.
    if (Battle* mine = my_battle(); mine && mine != battle) user_leave_battle(my_user(), mine);
    // A new battle's tags come after its confirmation.
    script_tags_clear();
    sent_statuses_clear();
    front_end().battle_room_open(battle->id);
    // The map page shows this battle's map, not the one of the battle before.
    front_end().minimap_render();
}

void on_add_start_rect(LineCursor* cursor) {
    const char* word = next_word(cursor);
    if (!word) return;
    unsigned ally = protocol_number(word);
    if (ally > 15) return;
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    StartRect* rect = &start_rects[ally];
    sscanf(rest, "%hu %hu %hu %hu ", &rect->left, &rect->top, &rect->right, &rect->bottom);
    front_end().minimap_render();
}

void on_remove_start_rect(LineCursor* cursor) {
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    unsigned ally = protocol_number(rest);
    if (ally > 15) return;
    start_rects[ally] = StartRect{};
    front_end().minimap_render();
}

// My name is the one the server accepted, which may be spelt otherwise than
// typed: a server may find accounts without regard to letter case, and it
// names me so in every line after.
void on_accepted(LineCursor* cursor) {
    if (const char* name = next_word(cursor)) copy_field(my_name, name);
    connection_logged_in();
    reconnect_accepted();
    front_end().login_accepted();
}

void on_denied(LineCursor* cursor) {
    const char* reason = or_empty(rest_of_line(cursor));
    if (!reconnect_heard_refusal(reason)) front_end().login_denied(reason);
}

void on_agreement(LineCursor* cursor) { terms_add_line(or_empty(rest_of_line(cursor))); }

void on_agreement_end(LineCursor*) {
    if (!reconnect_heard_terms()) front_end().agreement_received(terms_text().c_str());
    terms_clear();
}

void on_registration_accepted(LineCursor*) { front_end().registration_answered(true, ""); }

void on_registration_denied(LineCursor* cursor) {
    front_end().registration_answered(false, or_empty(rest_of_line(cursor)));
}

void on_join_battle_failed(LineCursor* cursor) {
    front_end().join_battle_failed(or_empty(rest_of_line(cursor)));
}

void on_server_msg(LineCursor* cursor) {
    const char* rest = or_empty(rest_of_line(cursor));
    print_server_text("Server: ", rest);
    if (my_battle()) chat_line({"Server: ", rest});
    // Today's server refuses an open with a message, not OPENBATTLEFAILED.
    host_open_refused(rest);
}

void on_server_msg_box(LineCursor* cursor) {
    const char* rest = or_empty(rest_of_line(cursor));
    print_server_text("Server: ", rest);
    front_end().server_message_box(rest);
}

void on_failed(LineCursor* cursor) {
    const char* rest = or_empty(rest_of_line(cursor));
    print_server_text("FAILED ", rest);
    chat_failed(rest);
}

// "ADDBOT battleID name owner battleStatus teamColor AI": the AI's name is the
// rest of the line. A bot plays under its owner's client, so the owner is in
// the battle.
void on_add_bot(LineCursor* cursor) {
    Battle* battle = battle_of(next_word(cursor));
    const char* name = next_word(cursor);
    const char* owner = next_word(cursor);
    const char* status = next_word(cursor);
    const char* colour = next_word(cursor);
    const char* ai = rest_of_line(cursor);
    if (!battle || !status || !find_player(battle, owner)) return;
    BotEntry bot{};
    copy_field(bot.name, name);
    copy_field(bot.owner, owner);
    bot.status = protocol_number(status);
    bot.colour = static_cast<int32_t>(protocol_number(or_empty(colour)));
    copy_field(bot.ai, or_empty(ai));
    add_bot(battle, bot);
}

// "UPDATEBOT battleID name battleStatus teamColor".
void on_update_bot(LineCursor* cursor) {
    Battle* battle = battle_of(next_word(cursor));
    const char* name = next_word(cursor);
    const char* status = next_word(cursor);
    const char* colour = next_word(cursor);
    if (!battle || !status) return;
    const BotEntry* old = find_bot(battle, name);
    if (!old) return;
    BotEntry bot = *old;
    bot.status = protocol_number(status);
    bot.colour = static_cast<int32_t>(protocol_number(or_empty(colour)));
    add_bot(battle, bot);
}

void on_remove_bot(LineCursor* cursor) {
    Battle* battle = battle_of(next_word(cursor));
    const char* name = next_word(cursor);
    if (battle && name) remove_bot(battle, name);
}

// The host removed me from its battle; LEFTBATTLE follows and closes the
// room. Today's server names the host; the older protocol names nobody. It
// is told in the room's log, on the console and in a box, which stays until
// the player has read it, after the room has gone.
void on_force_quit_battle(LineCursor* cursor) {
    const char* by = next_word(cursor);
    const Battle* battle = my_battle();
    std::string text = "You were removed from the battle";
    if (battle) text += std::string(" \"") + battle->title + "\"";
    text += by ? std::string(" by ") + by + "." : std::string(" by its host.");
    chat_line({text.c_str()});
    print_server_text("Removed from the battle by ", by ? by : "its host");
    front_end().server_message_box(text.c_str());
}
