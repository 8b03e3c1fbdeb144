// Everything the core asks of the windows, in one place. The program sets the
// windows' front end once at start-up (ui/front_end.h); the native tests set a
// recorder; until then a front end that does nothing stands in, so the core
// works without windows.
//
// Battles are named by id and users by name, never by pointers into the
// lobby tables: an operation reads the state again when it acts.
//
// Threads: the lobby operations run wherever the lobby state changes (the
// reader, under the lobby lock) and only mark what the windows must show;
// the windows apply the marks at the next catch-up, on the UI thread. None of
// them waits for the UI thread. The dialog operations only post to the
// dialog that waits for them.
#pragma once

#include <cstdint>

// The Chat window's tabs are named by kind and name: a channel and a user may
// have the same name, and their tabs are two.
enum class ChatKind : uint8_t { channel, conversation };

struct FrontEnd {
    // The lobby as the windows show it. Under the lobby lock.
    void (*battle_list_update_row)(uint32_t battle_id);
    void (*battle_list_remove_row)(uint32_t battle_id);
    // The user's row in my battle's player list: inserted, refreshed or
    // deleted by whether the user is in my battle when the row is made.
    void (*player_list_update_row)(const char* user_name);
    // The bot's row in my battle's player list, in the same way: by whether
    // my battle holds the bot when the row is made. Bots and users are
    // named apart, so a bot may have a user's name.
    void (*player_list_update_bot)(const char* bot_name);
    // The server confirmed my join: the room fills for the battle and shows.
    void (*battle_room_open)(uint32_t battle_id);
    void (*battle_room_close)();
    void (*chat_append)(const char* text);
    // My battle's script tags, TAB-separated "key=value" texts, as the older
    // protocol sends them: each line replaces the one before.
    void (*show_script_tags)(const char* tags);
    // The tags that today's server adds up, kept in lobby/server.h, changed:
    // the battle info page shows them at the next catch-up.
    void (*script_tags_changed)();
    void (*minimap_render)();
    // The founder of my battle started the game: the program launches the engine.
    void (*game_started)();
    // The download (content/download.h) moved on: the windows follow its
    // state; `ended`: it is over, and the content library was read again.
    // Under the lobby lock, on the download's threads.
    void (*download_changed)(bool ended);
    // The reader has dispatched what it has received for now: the windows
    // catch up with what was marked; more_coming while the burst goes on,
    // so that they may hold back their painting until it ends. Under the
    // lobby lock.
    void (*catch_up)(bool more_coming);

    // What the server answers to a login, a registration and a join, and
    // what it sends as a box. Any thread.
    void (*login_accepted)();
    void (*login_denied)(const char* reason);
    // The server's terms, which a new account accepts before its first login.
    void (*agreement_received)(const char* text);
    void (*registration_answered)(bool accepted, const char* reason);
    // The connection that a login or a registration asked for is open and
    // its LOGIN or REGISTER on the way: the line that says how it is secured.
    void (*login_connected)(const char* security);
    // The connection ended, or could not be made, before the login was accepted.
    void (*login_connection_lost)(const char* why);
    void (*join_battle_failed)(const char* reason);
    void (*server_message_box)(const char* text);

    // The Chat window: a tab per channel I am in and per private
    // conversation, each as lobby/chat.h keeps it. Under the lobby lock, as
    // the lobby operations above; the window reads the tab again when it acts.
    void (*chat_tab_opened)(ChatKind kind, const char* name);
    void (*chat_tab_closed)(ChatKind kind, const char* name);
    // The user asked for this tab (a /join confirmed, a /msg): the window turns to it.
    void (*chat_tab_shown)(ChatKind kind, const char* name);
    // Lines were added at the end of the tab's log (and old ones may have gone
    // from its front): the window shows those after the last it showed.
    void (*chat_lines_added)(ChatKind kind, const char* name);
    void (*chat_topic_changed)(const char* channel);
    // The member's row in the channel's member list: inserted, refreshed or
    // deleted by whether the member is in the channel when the row is made.
    void (*chat_member_changed)(const char* channel, const char* member);
    // The server's list of channels came in whole.
    void (*chat_channel_list_changed)();
    // A user rang me: the window asks for attention.
    void (*chat_ring)(const char* user);
    // My friends or the friend requests changed (lobby/friends.h). Under the lobby lock.
    void (*friends_changed)();
    // The server's answer to the battle I asked to open: opened, or why not.
    // Under the lobby lock.
    void (*battle_open_answered)(bool opened, const char* reason);
    // The user's record changed: announced, gone, a new client status, into
    // or out of a battle. The Users tab refreshes the user's row at the next
    // catch-up, reading whether the user is still there. Under the lobby lock.
    void (*user_changed)(const char* user_name);
    // Staying connected (protocol/reconnect.h): the state of a lost
    // connection, in a line to show with a Cancel ("Connection lost (why);
    // connecting again in 4 s"), again each second of the wait; empty once
    // logged in again. Under the lobby lock, on the reconnect thread, which
    // then lets the windows catch up.
    void (*reconnect_changed)(const char* text);
};

// Set once, before the threads that call it start; the front end must live
// as long as the process.
void set_front_end(const FrontEnd* front_end);
const FrontEnd& front_end();
