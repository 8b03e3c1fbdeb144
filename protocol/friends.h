// The friends' lines of today's server, both ways (lobby/friends.h keeps
// what they say). The older protocol has none of them.
#pragma once

struct LineCursor;

void on_friend_list_begin(LineCursor* cursor);
void on_friend_list(LineCursor* cursor);
void on_friend_list_end(LineCursor* cursor);
void on_friend_request_list_begin(LineCursor* cursor);
void on_friend_request_list(LineCursor* cursor);
void on_friend_request_list_end(LineCursor* cursor);
void on_friend_request(LineCursor* cursor);
void on_friend(LineCursor* cursor);
void on_unfriend(LineCursor* cursor);

// Asks for both lists, as after the login. Today's server only.
void send_friend_lists();
// False, and nothing sent, for a name the server could not have given, or
// toward the older protocol. The message is the rest of the line: a TAB or a
// line end in it is a blank. Under the lobby lock.
bool send_friend_request(const char* user, const char* message);
bool send_accept_friend_request(const char* user);
bool send_decline_friend_request(const char* user);
bool send_unfriend(const char* user);
