// The lines the client sends to the server besides LOGIN and PING.
#pragma once

#include <cstdint>

struct ChatTab;

void send_join_battle(uint32_t id);
// A battle that has a password: the password is one word.
void send_join_battle_with_password(uint32_t id, const char* password);
// Accepts the server's terms for a new account, with the code it sent by
// e-mail, if any. The terms belong to a login that is not accepted yet, so a
// connection that has ended takes nothing and ends nothing: false then.
bool send_confirm_agreement(const char* code);
void send_say_battle(const char* text);
void send_say_private(const char* user, const char* text);
// Sends the status with my sync state (content/sync.h) in bits 22-23. Under
// the lobby lock.
void send_my_battle_status(uint32_t status);
// Sends my stored status again when the sync state computed now is not the
// one it carries, as after the content library changed; nothing when I have
// no entry in a battle. Under the lobby lock.
void resend_my_battle_status();
void send_leave_battle();

// Channels and conversations. Each text goes out as one line per line it
// holds, as the chat texts above.
void send_say(const char* channel, const char* text);
void send_say_ex(const char* channel, const char* text);
void send_say_private_ex(const char* user, const char* text);
void send_join(const char* channel, const char* key);
void send_leave(const char* channel);
void send_channels();
// IGNORE userName=user[\treason=reason]: the server filters what the user says to me.
void send_ignore(const char* user, const char* reason);
void send_unignore(const char* user);
void send_ignore_list();

// What the Chat window asks, on the UI thread under the lobby lock, with the
// tab it was asked in (lobby/chat.h).
//
// A line typed in the tab. Plain text is said there: SAY in a channel,
// SAYPRIVATE in a conversation, where it shows once the server echoes it
// (private_lines_overdue marks it not delivered otherwise). A command is
// one line, "/" and its word:
//   /me text                 SAYEX, or SAYPRIVATEEX in a conversation
//   /join channel [key]      JOIN; the tab opens, and is shown, when the server agrees
//   /leave                   leaves the channel, or closes the conversation
//   /msg user [text]         opens or shows the conversation, and says the text there
//   /channels                CHANNELS: the list shows once the server sent it
//   /ignore user [reason]    IGNORE; /unignore user: UNIGNORE
//   /ignores                 the ignore list, as a notice in the tab
// A command in doubt (no such name, too many tabs) answers with a notice in the tab.
void chat_typed(const ChatTab& tab, const char* text);
// Joins the channel (also from the channel list); a refusal shows in `from`.
void chat_join(const char* channel, const char* key, const ChatTab& from);
// Closing a tab: a channel is left, a conversation closed.
void chat_close(const ChatTab& tab);
