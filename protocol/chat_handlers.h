// Handlers of what today's server says in channels and private
// conversations; each reads its line through the cursor, which stands after
// the command word.
#pragma once

struct LineCursor;

void on_say_private_echo(LineCursor* cursor);
// Channels and conversations, as today's server sends them (lobby/chat.h).
void on_join(LineCursor* cursor);
void on_joined(LineCursor* cursor);
void on_left(LineCursor* cursor);
void on_clients(LineCursor* cursor);
void on_channel_topic(LineCursor* cursor);
void on_said_channel(LineCursor* cursor);
void on_said_ex_channel(LineCursor* cursor);
void on_channel_message(LineCursor* cursor);
void on_channel_join_failed(LineCursor* cursor);
void on_clients_from(LineCursor* cursor);
void on_joined_from(LineCursor* cursor);
void on_left_from(LineCursor* cursor);
void on_said_from(LineCursor* cursor);
void on_said_private(LineCursor* cursor);
void on_said_private_ex(LineCursor* cursor);
void on_say_private_ex_echo(LineCursor* cursor);
void on_ring(LineCursor* cursor);
void on_channel(LineCursor* cursor);
void on_end_of_channels(LineCursor* cursor);
void on_ignore_list_begin(LineCursor* cursor);
void on_ignore(LineCursor* cursor);
void on_unignore(LineCursor* cursor);
