// Handlers of what today's server says in channels and private
// conversations (lobby/chat.h), and of the ignore list.
#include "protocol/chat_handlers.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lobby/chat.h"
#include "lobby/console.h"
#include "lobby/front_end.h"
#include "lobby/lobby.h"
#include "protocol/dispatcher.h"
#include "protocol/handler_support.h"
#include "protocol/handlers.h"

Channel* my_channel(const char* word) { return find_channel(channel_name(word)); }

// The server's echo of a private message I sent, so that it shows in the log
// where the answer will come.
void on_say_private_echo(LineCursor* cursor) {
    const char* word = next_word(cursor);
    const char* rest = rest_of_line(cursor);
    chat_line({"to ", or_empty(word), ": ", or_empty(rest)});
    if (is_user_name(word)) private_line_echoed(word, or_empty(rest), false);
}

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

std::string tag_value(const char* tags, const char* key) {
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
void chat_failed(const char* tags) {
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
