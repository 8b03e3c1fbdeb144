#include "protocol/typed.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lobby/chat.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "protocol/commands.h"
#include "protocol/dispatcher.h"
#include "protocol/handler_support.h"
#include "protocol/my_status.h"
void chat_join(const char* channel, const char* key, const ChatTab& from) {
    LOBBY_LOCK_HELD();
    chat_join_asked(channel, key, from);
    send_join(channel, key);
}

void chat_close(const ChatTab& tab) {
    LOBBY_LOCK_HELD();
    if (tab.kind == ChatKind::conversation) {
        conversation_close(tab.name.c_str());
    } else if (find_channel(tab.name.c_str())) {
        send_leave(tab.name.c_str());
        chat_left(tab.name.c_str());
    }
}

// My lines in a tab: SAY or SAYEX in a channel, SAYPRIVATE or SAYPRIVATEEX in
// a conversation, where each waits for the server's echo.
static void say_in(const ChatTab& tab, const char* text, bool action) {
    if (tab.kind == ChatKind::channel) {
        if (!find_channel(tab.name.c_str())) return;
        (action ? send_say_ex : send_say)(tab.name.c_str(), text);
        chat_said_in(tab.name.c_str());
        return;
    }
    long long now = chat_clock_ms();
    for (const std::string& line : text_lines(text)) {
        (action ? send_say_private_ex : send_say_private)(tab.name.c_str(), line.c_str());
        private_line_sent(tab.name.c_str(), line.c_str(), action, now);
    }
}

static void join_typed(const ChatTab& tab, const char* word, const char* key) {
    const char* name = channel_name(word);
    if (!name) {
        chat_notice(tab, std::string("/join: ") +
                             (word ? "\"" + std::string(word) + "\" is no channel name"
                                   : "which channel?"));
    } else if (is_battle_channel(name)) {
        chat_notice(tab, "/join: #" + std::string(name) +
                             " is a battle's; it is joined with the battle.");
    } else if (find_channel(name)) {
        front_end().chat_tab_shown(ChatKind::channel, name);
    } else if (my_channels().size() >= CHANNELS_LIMIT) {
        chat_notice(tab, "/join: " + std::to_string(CHANNELS_LIMIT) +
                             " channels are open; leave one first.");
    } else {
        chat_join(name, key, tab);
    }
}

static void message_typed(const ChatTab& tab, const char* user, const char* text) {
    if (!is_user_name(user)) {
        chat_notice(tab, std::string("/msg: ") +
                             (user ? "\"" + std::string(user) + "\" is no user name" : "to whom?"));
        return;
    }
    if (!conversation_open(user)) {
        chat_notice(tab, "/msg: " + std::to_string(CONVERSATIONS_LIMIT) +
                             " conversations are open; close one first.");
        return;
    }
    const ChatTab conversation{ChatKind::conversation, user};
    // Without a text the person wants to talk: the window turns to the
    // conversation. With one from another tab, the line goes there and the
    // window stays, saying so, so that the next line typed is not private by
    // surprise.
    if (!text || !*text) {
        front_end().chat_tab_shown(ChatKind::conversation, user);
        return;
    }
    say_in(conversation, text, false);
    if (tab.kind != ChatKind::conversation || tab.name != user)
        chat_notice(tab, "To " + std::string(user) +
                             ", privately: " + std::string(text, strcspn(text, "\r\n")) +
                             " (their conversation's tab has it)");
}

static std::string ignore_list_text() {
    const std::vector<IgnoreEntry>& ignored = ignore_list();
    if (ignored.empty()) return "Nobody is ignored.";
    std::string text = "Ignored:";
    for (const IgnoreEntry& e : ignored)
        text += " " + e.user + (e.reason.empty() ? "" : " (" + e.reason + ")") +
                (&e == &ignored.back() ? "" : ",");
    return text;
}

static void run_typed_command(const ChatTab& tab, char* command) {
    LineCursor cursor{command};
    const char* word = next_word(&cursor);
    if (!word) return;
    std::string name = word;
    if (name == "me") {
        if (const char* text = rest_of_line(&cursor)) say_in(tab, text, true);
    } else if (name == "join") {
        const char* channel = next_word(&cursor);
        join_typed(tab, channel, next_word(&cursor));
    } else if (name == "leave") {
        chat_close(tab);
    } else if (name == "msg") {
        const char* user = next_word(&cursor);
        message_typed(tab, user, rest_of_line(&cursor));
    } else if (name == "channels") {
        send_channels();
    } else if (name == "ignore" || name == "unignore") {
        const char* user = next_word(&cursor);
        if (!is_user_name(user))
            chat_notice(tab,
                        "/" + name + ": " +
                            (user ? "\"" + std::string(user) + "\" is no user name" : "whom?"));
        else if (name == "ignore") {
            send_ignore(user, rest_of_line(&cursor));
            chat_notice(tab, "Ignoring " + std::string(user) +
                                 ": the server no longer passes on what they say to you.");
        } else {
            send_unignore(user);
            chat_notice(tab, "No longer ignoring " + std::string(user) + ".");
        }
    } else if (name == "ignores") {
        chat_notice(tab, ignore_list_text());
    } else if (name == "away") {
        chat_notice(tab, away_typed(rest_of_line(&cursor)));
    } else {
        chat_notice(tab, "/" + name +
                             " is no command here. The commands: /me text, /join channel "
                             "[key], /leave, /msg user text, /channels, /ignore user [reason], "
                             "/unignore user, /ignores.");
    }
}

void chat_typed(const ChatTab& tab, const char* text) {
    LOBBY_LOCK_HELD();
    if (!text || !*text) return;
    if (*text != '/') {
        say_in(tab, text, false);
        return;
    }
    // A command is one line: nothing after a line break goes with it.
    std::string command(text + 1, strcspn(text + 1, "\r\n"));
    run_typed_command(tab, command.data());
}

// The battle room's typed lines.

void battle_typed(const char* text) {
    LOBBY_LOCK_HELD();
    if (!text) return;
    // An empty line is said too, as the room has always sent it.
    if (*text != '/' && *text != '\\') {
        send_say_battle(text);
        return;
    }
    std::string command(text + 1, strcspn(text + 1, "\r\n"));
    LineCursor cursor{command.data()};
    const char* word = next_word(&cursor);
    if (!word) return;
    std::string name = word;
    if (name == "start") {
        start_my_game();
    } else if (name == "sayprivate") {
        const char* user = next_word(&cursor);
        const char* message = rest_of_line(&cursor);
        if (user && message) send_say_private(user, message);
    } else if (name == "away") {
        chat_line({away_typed(rest_of_line(&cursor)).c_str()});
    } else {
        std::string answer = "/" + name +
                             " is no command here. The commands: /start, /sayprivate user "
                             "text, /away [text].";
        chat_line({answer.c_str()});
    }
}
