// A session with the lobby server over the connection: the login or the
// registration that opens it, and the reader's side of it, which dispatches
// each line under the lobby lock and lets the windows catch up.
#pragma once

// Sends LOGIN with the name and the encoded password, on the open connection
// when there is one, else on a new one (connection_open); sets my_name and
// starts the keep-alive. Every failure to connect ends the process with status 1.
void connect_and_login(const char* name, const char* password);
// Sends REGISTER on a new connection: an account is made before any login.
void connect_and_register(const char* name, const char* password, const char* email);

// Called by the reader after each receive's lines: once nothing more waits to
// be read, or every CATCH_UP_MS while lines keep coming, the windows catch up
// with the lobby state. A burst then costs each window one refresh per
// catch-up rather than one per line, and a lone line shows at once.
constexpr int CATCH_UP_MS = 50;
void reader_settle(bool more_waiting);
