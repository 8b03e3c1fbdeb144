#include "protocol/handlers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "lobby/chat.h"
#include "lobby/front_end.h"
#include "lobby/lobby.h"
#include "lobby/server.h"
#include "protocol/commands.h"
#include "lobby/console.h"
#include "protocol/dispatcher.h"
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

// What the lines that show a text take: a missing word or rest is empty text.
static const char* or_empty(const char* text) { return text ? text : ""; }

// One line of the chat log, in the pieces it comes in, ended by CR LF.
static void chat_line(std::initializer_list<const char*> pieces) {
    for (const char* piece : pieces) front_end().chat_append(piece);
    front_end().chat_append("\r\n");
}

// The battle whose id a word gives; none without a word.
static Battle* battle_of(const char* word) {
    return word ? find_battle(protocol_number(word)) : nullptr;
}

// Channels and conversations: what today's server says in them.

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

// The battle room shows my battle's channel.
static bool my_battle_channel(const char* name) {
    const Battle* battle = my_battle();
    return name && battle && battle->channel[0] && strcmp(battle->channel, name) == 0;
}

// The channel I am in that the word names; none for any other, and for a
// battle's channel, which has no tab.
static Channel* my_channel(const char* word) { return find_channel(channel_name(word)); }

static void chat_failed(const char* tags);

void on_login_info_end(LineCursor*) {
    for (Battle* battle = BattleTable; battle; battle = static_cast<Battle*>(battle->hh.next))
        front_end().battle_list_update_row(battle->id);
    rejoin_channels();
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
    if (user->battle_id == 0) return;

    bool entered_game = !(old_status & CLIENT_INGAME) && (user->status & CLIENT_INGAME);
    if (entered_game) {
        Battle* battle = find_battle(user->battle_id);
        if (battle && strcmp(user->name, battle->founder) == 0) {
            front_end().battle_list_update_row(battle->id);
            if (my_battle_id() == user->battle_id) front_end().game_started();
        }
    }
    if (user->battle_id == my_battle_id()) front_end().player_list_update_row(user->name);
}

void on_client_battle_status(LineCursor* cursor) {
    const char* word = next_word(cursor);
    if (!word) return;
    const char* rest = rest_of_line(cursor);
    uint32_t* status = find_player_status(word);
    if (status && rest) *status = protocol_number(rest);
    if (User* user = find_user(word)) front_end().player_list_update_row(user->name);
}

void on_remove_user(LineCursor* cursor) {
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    if (User* user = find_user(rest)) {
        chat_user_gone(user->name);
        remove_user(user);
    }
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
    chat_line({or_empty(word), ": ", or_empty(rest)});
}

// A greeting starts a connection and tells which protocol the server speaks.
void on_greeting(LineCursor*) {
    server_greeted(false);
    chat_connection_new();
}
void on_todays_greeting(LineCursor*) {
    server_greeted(true);
    chat_connection_new();
}

// The older protocol sends the battle's tags whole each time; today's server
// sends a joiner every tag at once, then only the tags that change, and takes
// tags away with REMOVESCRIPTTAGS. Its tags are kept, and the windows show
// them as they are at their next catch-up, so that a line costs what it holds.
void on_set_script_tags(LineCursor* cursor) {
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    if (!todays_server()) {
        front_end().show_script_tags(rest);
        return;
    }
    script_tags_set(rest);
    front_end().script_tags_changed();
}

void on_remove_script_tags(LineCursor* cursor) {
    bool removed = false;
    while (const char* key = next_word(cursor)) removed = script_tags_remove(key) || removed;
    if (removed) front_end().script_tags_changed();
}

void on_request_battle_status(LineCursor*) { send_my_battle_status(STATUS_PLAYER); }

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
    front_end().battle_room_open(battle->id);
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
    front_end().login_accepted();
}

void on_denied(LineCursor* cursor) { front_end().login_denied(or_empty(rest_of_line(cursor))); }

void on_agreement(LineCursor* cursor) { terms_add_line(or_empty(rest_of_line(cursor))); }

void on_agreement_end(LineCursor*) {
    front_end().agreement_received(terms_text().c_str());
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

// The server's echo of a private message I sent, so that it shows in the log
// where the answer will come.
void on_say_private_echo(LineCursor* cursor) {
    const char* word = next_word(cursor);
    const char* rest = rest_of_line(cursor);
    chat_line({"to ", or_empty(word), ": ", or_empty(rest)});
    if (is_user_name(word)) private_line_echoed(word, or_empty(rest), false);
}

// Channels and conversations.

void on_join(LineCursor* cursor) {
    if (const char* name = channel_name(next_word(cursor))) chat_joined(name);
}

void on_joined(LineCursor* cursor) {
    Channel* channel = my_channel(next_word(cursor));
    const char* user = next_word(cursor);
    if (!channel || !is_user_name(user) || channel->members.count(user)) return;
    if (!channel_add_member(channel, user, false) || strcmp(user, my_name) == 0) return;
    chat_add_line(ChatKind::channel, channel->name, ChatLineKind::joined, user, "");
}

// "LEFT channel user [reason]". Today's server tells everybody of a closed
// battle's channel, and the one who leaves of its own leaving: a channel I
// am not in, or have left already, is none of mine.
void on_left(LineCursor* cursor) {
    Channel* channel = my_channel(next_word(cursor));
    const char* user = next_word(cursor);
    if (!channel || !user) return;
    const char* reason = or_empty(rest_of_line(cursor));
    if (strcmp(user, my_name) == 0) {
        std::string out = "Out of #" + channel->name + (*reason ? ": " : "");
        print_server_text(out.c_str(), reason);
        std::string name = channel->name;
        chat_left(name.c_str());
        return;
    }
    if (channel_remove_member(channel, user, false))
        chat_add_line(ChatKind::channel, channel->name, ChatLineKind::left, user, reason);
}

// The members there were when I joined, in one or more lines.
void on_clients(LineCursor* cursor) {
    Channel* channel = my_channel(next_word(cursor));
    if (!channel) return;
    while (const char* user = next_word(cursor))
        if (is_user_name(user) && !channel_add_member(channel, user, false)) return;
}

// "CHANNELTOPIC channel author [topic]": an empty topic is none.
void on_channel_topic(LineCursor* cursor) {
    Channel* channel = my_channel(next_word(cursor));
    const char* author = next_word(cursor);
    if (!channel || !author) return;
    channel_set_topic(channel, author, or_empty(rest_of_line(cursor)));
}

// Chat in a channel, my own lines among it: the server sends them back to me.
// In my battle's channel it is the battle's chat, shown as ever.
static void said_in_channel(LineCursor* cursor, ChatLineKind kind, bool bridged) {
    const char* name = next_word(cursor);
    const char* user = next_word(cursor);
    const char* text = or_empty(rest_of_line(cursor));
    if (!user) return;
    if (my_battle_channel(name)) {
        chat_line({user, ": ", text});
        return;
    }
    Channel* channel = my_channel(name);
    if (!channel || !(bridged ? is_bridged_name(user) : is_user_name(user))) return;
    chat_add_line(ChatKind::channel, channel->name, kind, user, text, bridged);
}

void on_said_channel(LineCursor* cursor) { said_in_channel(cursor, ChatLineKind::said, false); }
void on_said_ex_channel(LineCursor* cursor) {
    said_in_channel(cursor, ChatLineKind::action, false);
}
void on_said_from(LineCursor* cursor) { said_in_channel(cursor, ChatLineKind::said, true); }

void on_channel_message(LineCursor* cursor) {
    const char* name = next_word(cursor);
    const char* text = or_empty(rest_of_line(cursor));
    if (my_battle_channel(name)) {
        chat_line({"* ", text});
        return;
    }
    if (Channel* channel = my_channel(name))
        chat_add_line(ChatKind::channel, channel->name, ChatLineKind::notice, "", text);
}

// Today's server refuses a join in three shapes: "JOINFAILED reason" (a name
// it does not take), "JOINFAILED Channel 'name' is associated to a battle..."
// and "JOINFAILED channel reason". A first word that is a join waited for is
// the third; the other two belong to the oldest join, as the server answers
// in order.
void on_channel_join_failed(LineCursor* cursor) {
    const char* rest = or_empty(rest_of_line(cursor));
    size_t n = strcspn(rest, " ");
    std::string first(rest, n);
    const char* name = channel_name(first.c_str());
    if (name && rest[n] == ' ' && chat_join_waiting(name))
        chat_join_refused(name, rest + n + 1);
    else
        chat_join_refused(nullptr, rest);
}

// The value of a "key=value" among TAB-separated tags; empty when there is none.
static std::string tag_value(const char* tags, const char* key) {
    size_t key_length = strlen(key);
    for (const char* p = tags; *p;) {
        size_t n = strcspn(p, "\t");
        if (n > key_length && strncmp(p, key, key_length) == 0 && p[key_length] == '=')
            return std::string(p + key_length + 1, n - key_length - 1);
        p += n + (p[n] == '\t');
    }
    return "";
}

// "FAILED msg=...\tcmd=...": a refused JOIN is one that waits; a refused SAY
// names its channel ("Not present in channel main") or, when the server
// leaves it out, belongs to the channel I said something in last.
static void chat_failed(const char* tags) {
    std::string command = tag_value(tags, "cmd"), message = tag_value(tags, "msg");
    if (command == "JOIN") {
        chat_join_refused(nullptr, message.c_str());
        return;
    }
    if (command != "SAY" && command != "SAYEX") return;
    size_t last_word = message.rfind(' ');
    Channel* channel =
        my_channel(message.c_str() + (last_word == std::string::npos ? 0 : last_word + 1));
    if (!channel) channel = find_channel(chat_last_said().c_str());
    if (channel)
        chat_add_line(ChatKind::channel, channel->name, ChatLineKind::notice, "", message.c_str());
}

// Users bridged from another chat network, sent with the "u" flag.
void on_clients_from(LineCursor* cursor) {
    Channel* channel = my_channel(next_word(cursor));
    if (!channel || !next_word(cursor)) return; // the bridge
    while (const char* user = next_word(cursor))
        if (is_bridged_name(user) && !channel_add_member(channel, user, true)) return;
}

void on_joined_from(LineCursor* cursor) {
    Channel* channel = my_channel(next_word(cursor));
    const char* bridge = next_word(cursor);
    const char* user = next_word(cursor);
    if (!channel || !bridge || !is_bridged_name(user) || channel->members.count(user)) return;
    if (channel_add_member(channel, user, true))
        chat_add_line(ChatKind::channel, channel->name, ChatLineKind::joined, user, "", true);
}

void on_left_from(LineCursor* cursor) {
    Channel* channel = my_channel(next_word(cursor));
    const char* user = next_word(cursor);
    if (!channel || !user) return;
    if (channel_remove_member(channel, user, true))
        chat_add_line(ChatKind::channel, channel->name, ChatLineKind::left, user,
                      or_empty(rest_of_line(cursor)), true);
}

// A private line to me: its conversation, opened if need be; and the battle
// room's log, as ever.
void on_said_private(LineCursor* cursor) {
    const char* user = next_word(cursor);
    const char* text = rest_of_line(cursor);
    chat_line({or_empty(user), ": ", or_empty(text)});
    if (is_user_name(user) && conversation_open(user))
        chat_add_line(ChatKind::conversation, user, ChatLineKind::said, user, or_empty(text));
}

void on_said_private_ex(LineCursor* cursor) {
    const char* user = next_word(cursor);
    const char* text = or_empty(rest_of_line(cursor));
    if (is_user_name(user) && conversation_open(user))
        chat_add_line(ChatKind::conversation, user, ChatLineKind::action, user, text);
}

void on_say_private_ex_echo(LineCursor* cursor) {
    const char* user = next_word(cursor);
    if (is_user_name(user)) private_line_echoed(user, or_empty(rest_of_line(cursor)), true);
}

void on_ring(LineCursor* cursor) {
    const char* user = next_word(cursor);
    if (!is_user_name(user)) return;
    printf("%s rings\n", user);
    front_end().chat_ring(user);
}

// "CHANNEL name users [topic]", the server's answer to CHANNELS, up to ENDOFCHANNELS.
void on_channel(LineCursor* cursor) {
    const char* name = channel_name(next_word(cursor));
    const char* users = next_word(cursor);
    if (!name || !users || is_battle_channel(name)) return;
    channel_list_add(name, protocol_number(users), or_empty(rest_of_line(cursor)));
}

void on_end_of_channels(LineCursor*) { channel_list_end(); }

// The ignore list, "userName=name[\treason=...]" a line.
void on_ignore_list_begin(LineCursor*) { ignore_list_begin(); }

void on_ignore(LineCursor* cursor) {
    const char* tags = or_empty(rest_of_line(cursor));
    std::string user = tag_value(tags, "userName");
    if (is_user_name(user.c_str()))
        ignore_list_add(user.c_str(), tag_value(tags, "reason").c_str());
}

void on_unignore(LineCursor* cursor) {
    std::string user = tag_value(or_empty(rest_of_line(cursor)), "userName");
    ignore_list_remove(user.c_str());
}
