// The lobby's talk: the channels I am in, each with its topic, its members and
// its log; my private conversations; my private lines that wait for the
// server's echo; the joins I asked for; the server's list of channels; my
// ignore list; and the channels to join again at the next login.
//
// Plain records, written by the handlers and the chat commands and read by
// the Chat window, all under the lobby lock. Each change marks what the
// window must show (lobby/front_end.h); the window reads the records again
// at its catch-up. The records hold everything the window shows, so a window
// opened late shows what came before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lobby/front_end.h"

// Bounds that no server can push the client past.
constexpr size_t CHANNELS_LIMIT = 100; // a JOIN beyond them gets a console line, no tab
constexpr size_t CONVERSATIONS_LIMIT = 100;
constexpr size_t CHANNEL_MEMBERS_LIMIT = 20000;
constexpr size_t MEMBERS_LIMIT = 200000; // of all channels together
// Bytes kept of a line's text, a topic or a reason: four times the characters
// that a window shows of a line (lobby/shown_text.h), so that the window, not
// the model, cuts what it shows, at a character, however wide in UTF-8.
constexpr size_t CHAT_TEXT_LIMIT = 4096;
// What a tab's log keeps, as much as the battle room's log: older lines go.
// Bounded in lines as well as in bytes, since the window's log control costs
// a few KB a line however short it is; and all the logs together are bounded
// too, so that no server grows the process past a few tens of MB through
// chat, whatever tabs it opens: the log with the most lines (or bytes) gives
// its oldest up first, so that a flood in one tab leaves the quiet ones be.
constexpr size_t CHAT_LOG_LIMIT = 256 * 1024;
constexpr size_t CHAT_LOG_LINES_LIMIT = 2000;
constexpr size_t CHAT_LINES_LIMIT = 5000;            // of all the logs together
constexpr size_t CHAT_BYTES_LIMIT = 2 * 1024 * 1024; // of all the logs together
constexpr size_t CHANNEL_LIST_LIMIT = 10000;
constexpr size_t IGNORE_LIST_LIMIT = 1000;
constexpr size_t JOINS_WAITING_LIMIT = 100;
constexpr size_t LINES_WAITING_LIMIT = 100;
// A private line of mine whose echo has not come in this time was not
// delivered: the server echoes a line at once, and never one to a user who is
// not online.
constexpr long long ECHO_WAIT_MS = 5000;

// A channel's name as the server names it: one "#" in front is not part of
// it, and the rest is made as a user name is (ASCII letters, digits, "[",
// "]" and "_"), at most 20 of them. Null when the word is no such name.
const char* channel_name(const char* word);
// A user's name as the server makes them: those characters, 1 to 20.
bool is_user_name(const char* word);
// A user bridged from another chat network, "name:location": those
// characters and "#", ":" and ".", at most 41.
bool is_bridged_name(const char* word);
// Today's server gives each battle a channel, "__battle__" and a number,
// which is joined and left with the battle. No such channel has a tab.
bool is_battle_channel(const char* name);

// A tab of the Chat window, or none (an empty name).
struct ChatTab {
    ChatKind kind = ChatKind::channel;
    std::string name;
};

enum class ChatLineKind : uint8_t {
    said,    // who: text
    action,  // who does text (SAIDEX, /me)
    notice,  // the server's or the client's own word in the tab: no who
    joined,  // who came into the channel
    left,    // who left it; text: the reason the server gave, if any
    earlier, // a line of the log on disk from before the tab opened: text, as written there
    my_join, // the server confirmed my join: text, what the tab says of it
};

struct ChatLine {
    uint64_t number; // in its tab's log, from 1 on, never reused
    ChatLineKind kind;
    bool bridged;     // who speaks from another chat network
    bool names_me;    // someone else's line with my name or a highlight word in it
    bool undelivered; // a private line of mine that the server never echoed
    std::string who;
    std::string text; // cut to CHAT_TEXT_LIMIT bytes, never inside a UTF-8 sequence
    long long at;     // when it came, local time: chat_local_minute()
};

struct ChatLog {
    std::deque<ChatLine> lines;
    uint64_t next_number = 1;
    size_t bytes = 0; // what the lines cost, counted against CHAT_LOG_LIMIT
};
// What all the logs hold together, against CHAT_LINES_LIMIT and CHAT_BYTES_LIMIT.
size_t chat_lines_kept();
size_t chat_bytes_kept();

// Members in the order a person looks for them: by name, letter case aside.
struct MemberOrder {
    bool operator()(const std::string& a, const std::string& b) const;
};
struct ChannelMember {
    bool bridged = false;
};
struct Channel {
    std::string name;
    std::string key; // the key I joined it with; empty for none
    std::string topic, topic_author;
    std::map<std::string, ChannelMember, MemberOrder> members;
    bool members_cut = false; // more came than the bounds keep
    ChatLog log;
};
struct Conversation {
    std::string user;
    ChatLog log;
};

// The tabs, in the order they opened.
const std::vector<std::unique_ptr<Channel>>& my_channels();
const std::vector<std::unique_ptr<Conversation>>& my_conversations();
Channel* find_channel(const char* name);
Conversation* find_conversation(const char* user);
ChatLog* find_chat_log(ChatKind kind, const char* name);
size_t members_kept(); // of all channels

// What a member's icons show, from the user's client status.
struct MemberLook {
    bool bridged, in_game, away, bot, moderator;
};
MemberLook member_look(const std::string& name, const ChannelMember& member);

// A new connection, to the server named "host:port" (by default the
// connection's own): I am in no channel on it yet. The channels' tabs close;
// they stay remembered, to be joined again after the login. My private lines
// that waited for the old connection's echo show as not delivered.
void chat_connection_new();
void chat_connection_new(const std::string& server);
// A new connection that takes up a lost session, staying connected: the tabs
// of the channels to be joined again stay, logs and all, with no members
// until the server names them again; the others close. A remembered channel
// that the server then refuses closes its tab.
void chat_connection_again();
// Everything goes, the conversations and the remembered channels too.
void chat_clear();

// A join I asked for (`from`: the tab I asked in, to show a refusal in; none
// at the login, which joins the remembered channels again) waits for the
// server's JOIN or its refusal. The server answers in order.
void chat_join_asked(const char* channel, const char* key, const ChatTab& from,
                     bool at_login = false);
bool chat_join_waiting(const char* channel);
// The server's JOIN: a tab for the channel, with the key I asked with (or
// remembered), unless it is a battle's channel or CHANNELS_LIMIT are open
// (then a console line). Null then. A tab I asked for, not at the login, is
// shown. Only a channel I asked for is remembered: one that the server joins
// me to unasked is not joined again at the next login.
Channel* chat_joined(const char* channel);
// The server refused a join: of `channel` when the refusal names one that is
// waited for, else the oldest join waited for. The reason shows in the tab
// it was asked in, else on the console; the channel is not remembered.
void chat_join_refused(const char* channel, const char* reason);
// I left the channel, or the server took me out of it: its tab closes, and
// it is not remembered.
void chat_left(const char* channel);

// Members are kept by name: a name already there stays as it is, bridged or
// not. False when the bounds keep no more.
bool channel_add_member(Channel* channel, const char* name, bool bridged);
// False when there was no such member, or not of that kind.
bool channel_remove_member(Channel* channel, const char* name, bool bridged);
// The user's client status changed: the rows that show it.
void chat_user_changed(const char* user);
// The user left the server: from every channel.
void chat_user_gone(const char* user);
void channel_set_topic(Channel* channel, const char* author, const char* topic);

// Appends a line to the log, the text cut to CHAT_TEXT_LIMIT, and marks it.
void chat_add_line(ChatKind kind, const std::string& tab, ChatLineKind line_kind, const char* who,
                   const char* text, bool bridged = false);
// A notice in the tab, or on the console when there is no such tab.
void chat_notice(const ChatTab& tab, const std::string& text);
// The channel of the last SAY or SAYEX I sent: a refusal that names no
// channel belongs there.
void chat_said_in(const char* channel);
const std::string& chat_last_said();

// The conversation with the user, opened when it is not yet; null, and a
// console line, beyond CONVERSATIONS_LIMIT.
Conversation* conversation_open(const char* user);
void conversation_close(const char* user);

// A private line of mine went out. It shows once today's server echoes it;
// no echo within ECHO_WAIT_MS, and it shows as not delivered. A server of the
// older protocol echoes nothing: there the line shows at once.
void private_line_sent(const char* user, const char* text, bool action, long long now_ms);
// The server's echo of a private line of mine: the line shows in its
// conversation, opened if need be. An echo of a line not waited for (sent
// from the battle room, or overdue) shows as well.
void private_line_echoed(const char* user, const char* text, bool action);
// The lines whose echo is overdue at `now_ms` show as not delivered. Nothing
// here watches the clock: the Chat window's timer asks once a second.
void private_lines_overdue(long long now_ms);
size_t private_lines_waiting();
// The clock that private_line_sent and private_lines_overdue take: ms, steady.
long long chat_clock_ms();

// Local wall-clock time in minutes since 1970-01-01 00:00 of the local
// calendar, as lines are stamped with it; the clock that gives it can be
// set (null: the system's), so that a test says what time it is.
long long chat_local_minute();
void set_chat_local_clock(long long (*clock)());
// "HH:MM" and "YYYY-MM-DD HH:MM" of such a minute.
std::string chat_time_text(long long minute);
std::string chat_date_time_text(long long minute);

// Words besides my name that make a line stand out ([chat] highlight in
// tobrakin.ini): each matched as a whole word, letter case aside. Blank
// words are none; at most HIGHLIGHT_WORDS_LIMIT are kept.
constexpr size_t HIGHLIGHT_WORDS_LIMIT = 50;
void set_highlight_words(const std::vector<std::string>& words);
// Whether the text has my name or a highlight word in it as a word of its own.
bool text_stands_out(const std::string& text);

// The line as a log on disk keeps it, UTF-8 toward today's server:
// "[YYYY-MM-DD HH:MM] <who> text" and the like.
std::string chat_line_for_disk(const ChatLine& line);
// Where the lines go to disk and where the last of them come back from
// (account/chat_log_writer.h): set once at start-up; none by default, and
// then no line is kept on disk. `line` is called for each line added to a
// tab's log, but those of the log on disk; `last` when a tab opens, for the
// lines it shows first, at most CHAT_EARLIER_LINES. Under the lobby lock:
// neither waits for long.
constexpr size_t CHAT_EARLIER_LINES = 50;
struct ChatDisk {
    void (*line)(ChatKind kind, const std::string& tab, const ChatLine& line);
    std::vector<std::string> (*last)(ChatKind kind, const std::string& tab, size_t count);
};
void set_chat_disk(const ChatDisk* disk);

// Tab in the input: the name that completes the word before the caret, from
// the tab's members. The word is a prefix of the names it fits, letter case
// aside; the first in MemberOrder is chosen, and each Tab again with nothing
// typed in between takes the next, round. At the line's start the name is
// followed by ": ", elsewhere by a space.
struct NameCompletion {
    std::string line; // the input after the completion
    size_t caret = 0; // in bytes of `line`
    // For the Tab after: what was typed, where, and the name chosen.
    size_t word_start = 0;
    std::string typed, chosen;
};
// The names Tab completes in the tab: its members, or the user I talk with;
// never mine.
std::vector<std::string> chat_tab_names(const ChatTab& tab);
// False, and `completion` as it was, when no name fits or there is no word.
// `completion` holds the Tab before (or is empty): when `line` and `caret`
// are what it left, this Tab cycles on.
bool complete_name(const std::string& line, size_t caret, const std::vector<std::string>& names,
                   NameCompletion* completion);

// The server's list of channels (CHANNELS), as it came: a CHANNEL line after
// the list's end begins a new one.
struct ChannelListEntry {
    std::string name;
    unsigned users;
    std::string topic;
};
void channel_list_add(const char* name, unsigned users, const char* topic);
void channel_list_end();
const std::vector<ChannelListEntry>& channel_list();

// My ignore list, as the server keeps it: sent whole after the login, then
// each change on its own.
struct IgnoreEntry {
    std::string user, reason;
};
void ignore_list_begin();
// A user ignored again takes the new reason.
void ignore_list_add(const char* user, const char* reason);
void ignore_list_remove(const char* user);
const std::vector<IgnoreEntry>& ignore_list();

// The channels to join at the next login at a server: those I joined there
// (a /join, the channel list) and the server confirmed, with the keys I joined
// them with, until I leave them; at start-up, those of the settings
// (account/remembered_channels.h). Kept per server ("host:port"), as a
// channel's key is for the server it was typed for: at most CHANNELS_LIMIT
// for a server, the first ones, and REMEMBERED_SERVERS_LIMIT servers, those
// used last.
constexpr size_t REMEMBERED_SERVERS_LIMIT = 20;
struct RememberedChannel {
    std::string name, key;
};
struct RememberedServer {
    std::string server;
    std::vector<RememberedChannel> channels;
};
// Those of the server, in place of any it had.
void remember_channels(const std::string& server, const std::vector<RememberedChannel>& channels);
// Those of the server of this connection.
std::vector<RememberedChannel> remembered_channels();
// Of every server, without the lobby lock, for the end of the process: a copy
// under a lock of its own, which is never held while another is taken.
std::vector<RememberedServer> remembered_channels_at_end();
