/*
 * Builds the lines the client sends to the server and turns what is typed in a chat tab into them.
 * The send functions format their fields and hand over lines ending in a newline; those that carry
 * chat text split it into one message per line first. Typed input enters at chat_typed: plain text
 * goes to say_in, and text after a slash goes through run_typed_command, which ends in a sent
 * line, a change to the tabs or a notice. The typed, join and close entry points need the lobby
 * lock, because they change the lobby's chat records along with sending.
 */
#include "protocol/commands.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "content/sync.h"
#include "lobby/chat.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "protocol/dispatcher.h"
#include "transport/connection.h"

void send_join_battle(uint32_t id) {
    // The longest line fits: 11 characters of command and blank, 10 digits, the newline and the
    // terminator make 23.
    char line[32];
    snprintf(line, sizeof line, "JOINBATTLE %u\n", id);
    send_line(line);
}

// A chat text that holds line breaks (a multi-line paste) goes out as one
// message per line, so that no text can put a second command on the wire.
// Empty lines between breaks are dropped; a text without breaks goes out as
// it is, even when empty.
static std::vector<std::string> text_lines(const char* text) {
    if (!strpbrk(text, "\r\n")) return {text};
    // "a\r\n\r\nb" gives "a" and "b", the whole run of breaks being skipped at once. A text of
    // nothing but breaks gives no lines, so nothing is sent.
    std::vector<std::string> lines;
    for (const char* p = text; *p;) {
        size_t n = strcspn(p, "\r\n");
        if (n) lines.emplace_back(p, n);
        p += n;
        p += strspn(p, "\r\n");
    }
    return lines;
}

static void send_text_lines(const std::string& prefix, const char* text) {
    for (const std::string& line : text_lines(text)) send_line((prefix + line + "\n").c_str());
}

void send_say_battle(const char* text) { send_text_lines("SAYBATTLE ", text); }

void send_say_private(const char* user, const char* text) {
    send_text_lines(std::string("SAYPRIVATE ") + user + " ", text);
}

void send_my_battle_status(uint32_t status) {
    // Whatever sync bits the caller passed are replaced and the other bits kept: status 0 with
    // sync state 2 becomes 2 << 22 = 8388608. The result is printed as signed, so a status with
    // bit 31 set goes out negative.
    uint32_t sync = static_cast<uint32_t>(sync_state()) & 3;
    status = (status & ~(3u << STATUS_SYNC_SHIFT)) | (sync << STATUS_SYNC_SHIFT);
    char line[40];
    snprintf(line, sizeof line, "MYBATTLESTATUS %d %d\n", static_cast<int32_t>(status), 0);
    send_line(line);
}

void resend_my_battle_status() {
    const uint32_t* mine = find_player_status(my_name);
    if (!mine) return;
    // The stored status is only read here, so a second call before it changes sends the line
    // again.
    if (status_sync(*mine) == static_cast<unsigned>(sync_state())) return;
    send_my_battle_status(*mine);
}

void send_leave_battle() { send_line("LEAVEBATTLE\n"); }

bool send_confirm_agreement(const char* code) {
    // The temporary string lives until the call returns, so its c_str() stays valid. An empty code
    // sends the bare word without a trailing blank.
    return send_line_if_open(*code ? (std::string("CONFIRMAGREEMENT ") + code + "\n").c_str()
                                   : "CONFIRMAGREEMENT\n");
}

void send_join_battle_with_password(uint32_t id, const char* password) {
    send_line(("JOINBATTLE " + std::to_string(id) + " " + password + "\n").c_str());
}

// Channels and conversations.

void send_say(const char* channel, const char* text) {
    send_text_lines(std::string("SAY ") + channel + " ", text);
}

void send_say_ex(const char* channel, const char* text) {
    send_text_lines(std::string("SAYEX ") + channel + " ", text);
}

void send_say_private_ex(const char* user, const char* text) {
    send_text_lines(std::string("SAYPRIVATEEX ") + user + " ", text);
}

void send_join(const char* channel, const char* key) {
    std::string line = std::string("JOIN ") + channel;
    // A null key and an empty one both mean no key, and then no blank follows the channel.
    if (key && *key) line += std::string(" ") + key;
    send_line((line + "\n").c_str());
}

void send_leave(const char* channel) {
    send_line((std::string("LEAVE ") + channel + "\n").c_str());
}

void send_channels() { send_line("CHANNELS\n"); }

// The reason is the rest of the line; a TAB in it would begin another tag.
void send_ignore(const char* user, const char* reason) {
    std::string line = std::string("IGNORE userName=") + user;
    // Only the first line of the reason is kept: "spam\tand\nmore" becomes "spam and". A null
    // reason, or one that starts with a break, sends no reason tag.
    std::string why = reason ? reason : "";
    why.resize(strcspn(why.c_str(), "\r\n"));
    for (char& c : why)
        if (c == '\t') c = ' ';
    if (!why.empty()) line += "\treason=" + why;
    send_line((line + "\n").c_str());
}

void send_unignore(const char* user) {
    send_line((std::string("UNIGNORE userName=") + user + "\n").c_str());
}

void send_ignore_list() { send_line("IGNORELIST\n"); }

void chat_join(const char* channel, const char* key, const ChatTab& from) {
    LOBBY_LOCK_HELD();
    // The asking tab is noted before the line goes out, so that a refusal finds where to show.
    chat_join_asked(channel, key, from);
    send_join(channel, key);
}

void chat_close(const ChatTab& tab) {
    LOBBY_LOCK_HELD();
    // A conversation exists only on this side, so closing it sends nothing. A channel is dropped
    // here at once, without waiting for the server, and one not joined is ignored.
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
        // Text for a channel that is no longer joined is dropped without a notice.
        if (!find_channel(tab.name.c_str())) return;
        (action ? send_say_ex : send_say)(tab.name.c_str(), text);
        chat_said_in(tab.name.c_str());
        return;
    }
    long long now = chat_clock_ms();
    // Split here rather than in the send function, because each line needs its own record to be
    // matched with its own echo. The send function then finds no break and sends the line whole.
    for (const std::string& line : text_lines(text)) {
        (action ? send_say_private_ex : send_say_private)(tab.name.c_str(), line.c_str());
        private_line_sent(tab.name.c_str(), line.c_str(), action, now);
    }
}

static void join_typed(const ChatTab& tab, const char* word, const char* key) {
    // The word is null when nothing followed /join. An open channel is looked for before the limit
    // is checked, so it can still be shown when the limit is reached.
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
    // Must succeed before the tab is shown or anything is said in it. Without text the command
    // only opens and shows the conversation.
    if (!conversation_open(user)) {
        chat_notice(tab, "/msg: " + std::to_string(CONVERSATIONS_LIMIT) +
                             " conversations are open; close one first.");
        return;
    }
    front_end().chat_tab_shown(ChatKind::conversation, user);
    if (text && *text) say_in(ChatTab{ChatKind::conversation, user}, text, false);
}

static std::string ignore_list_text() {
    const std::vector<IgnoreEntry>& ignored = ignore_list();
    if (ignored.empty()) return "Nobody is ignored.";
    std::string text = "Ignored:";
    // The last entry is known by its address and gets no comma: "Ignored: a (spam), b".
    for (const IgnoreEntry& e : ignored)
        text += " " + e.user + (e.reason.empty() ? "" : " (" + e.reason + ")") +
                (&e == &ignored.back() ? "" : ",");
    return text;
}

static void run_typed_command(const ChatTab& tab, char* command) {
    // The words are cut in place, so they point into `command` and last only as long as the
    // caller's buffer.
    LineCursor cursor{command};
    const char* word = next_word(&cursor);
    if (!word) return;
    std::string name = word;
    if (name == "me") {
        if (const char* text = rest_of_line(&cursor)) say_in(tab, text, true);
    } else if (name == "join") {
        // Taken in a statement of its own: C++ does not fix the order in which arguments are
        // evaluated, so two next_word calls in one argument list could swap channel and key.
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
        else if (name == "ignore")
            send_ignore(user, rest_of_line(&cursor));
        else
            send_unignore(user);
    } else if (name == "ignores") {
        chat_notice(tab, ignore_list_text());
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
    // Only a slash in the very first position makes a command; after a blank it is plain text.
    if (*text != '/') {
        say_in(tab, text, false);
        return;
    }
    // A command is one line: nothing after a line break goes with it.
    std::string command(text + 1, strcspn(text + 1, "\r\n"));
    // Needs the writable copy, as the parser writes into it. A lone "/" leaves it empty, and
    // nothing happens.
    run_typed_command(tab, command.data());
}
