// A session with the lobby server over the connection: the login or the
// registration that opens it, and the reader's side of it, which dispatches
// each line under the lobby lock and lets the windows catch up.
#pragma once

// Logs in with the name and the encoded password: sends LOGIN at once on the
// open connection when there is one, else starts a new one
// (connection_open), whose thread sends LOGIN once it is open; sets my_name
// and starts the keep-alive. Returns at once; the front end hears that the
// LOGIN is on its way (login_connected) or why the connection failed
// (login_connection_lost). False, and nothing done, while an earlier
// connection is still being made.
bool connect_and_login(const char* name, const char* password);
// Sends REGISTER on a new connection, in the same way: an account is made
// before any login.
bool connect_and_register(const char* name, const char* password, const char* email);

// Called by the reader after each receive's lines: once nothing more waits to
// be read, or every CATCH_UP_MS while lines keep coming, the windows catch up
// with the lobby state. A burst then costs each window one refresh per
// catch-up rather than one per line, and a lone line shows at once.
constexpr int CATCH_UP_MS = 50;
void reader_settle(bool more_waiting);
