// A session with the lobby server over the connection: the login or the
// registration that opens it, and the reader's side of it, which dispatches
// each line under the lobby lock and lets the windows catch up.
#pragma once

#include <string>

#include "transport/connection.h"

// Logs in to the server with the name and the encoded password: sends LOGIN
// at once on the open connection when it is one to that server, else starts
// a new one (connection_open), whose thread sends LOGIN once it is open; sets
// my_name first and starts the keep-alive. Returns at once; the front end
// hears that the LOGIN is on its way (login_connected) or why the connection
// failed (login_connection_lost). False, and nothing done, while an earlier
// connection is still being made.
bool connect_and_login(const ServerAddress& server, const char* name, const char* password);
// The LOGIN line. Toward today's server the agent is followed by a TAB, 0 (no
// machine id), a TAB and the flags "sp u": the battle's chat comes in its
// channel, as every channel's, and script passwords pass. Older servers take
// the agent alone.
std::string login_line(const char* name, const char* password, bool todays);
// Sends REGISTER on a new connection to the server, in the same way: an
// account is made before any login.
bool connect_and_register(const ServerAddress& server, const char* name, const char* password,
                          const char* email);

// Called by the reader after each receive's lines: once nothing more waits to
// be read, the windows catch up with the lobby state; while lines keep
// coming, every CATCH_UP_MS at first, then less often as the burst goes on,
// at least every LONGEST_CATCH_UP_MS: half the burst's age apart, so that a
// long burst costs the windows a few catch-ups, each of which refreshes and
// sorts all its rows, and the reader the time they hold the lobby lock. A
// burst then costs each window one refresh per catch-up rather than one per
// line, and a lone line shows at once.
constexpr int CATCH_UP_MS = 50;
constexpr int LONGEST_CATCH_UP_MS = 500;
void reader_settle(bool more_waiting);

// After the login (LOGININFOEND), toward today's server: joins the channels
// remembered (lobby/chat.h) again, and asks for my ignore list.
void rejoin_channels();
