// The one connection to the lobby server, its reader and keep-alive threads.
#pragma once

// The server's host and port: $TOBRAKIN_SERVER ("host" or "host:port"), else
// localhost:8200.
constexpr const char* DEFAULT_SERVER_HOST = "localhost";
constexpr unsigned DEFAULT_SERVER_PORT = 8200;

// Connects, sends LOGIN with the name and the encoded password, sets my_name
// and starts the two threads. Every failure ends the process with status 1.
void connect_and_login(const char* name, const char* password);
// Sends one whole line, which must end with its only "\n"; serialised across
// threads. A failed send ends the process with status 1.
void send_line(const char* text);
void reader_loop();
// Called by the reader after each receive's lines: once nothing more waits to
// be read, or every CATCH_UP_MS while lines keep coming, the windows catch up
// with the lobby state (views_catch_up). A burst then costs each window one
// refresh per catch-up rather than one per line, and a lone line shows at once.
constexpr int CATCH_UP_MS = 50;
void reader_settle(bool more_waiting);
void keepalive_loop();
// Runs at process exit.
void close_connection();
