// What a person types and asks for in the windows, turned into the lines the
// client sends (protocol/commands.h) and changes of the lobby.
#pragma once

struct ChatTab;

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

// A line typed in the battle room, on the UI thread under the lobby lock.
// Plain text is said in the battle (SAYBATTLE), even an empty line. A command begins with "/"
// (or a backslash) and is one line:
//   /start                   starts the engine for my battle, as the founder's start would
//   /sayprivate user text    SAYPRIVATE
//   /away [text]             turns my away status over
// Any other answers with a line in the room's log.
void battle_typed(const char* text);
