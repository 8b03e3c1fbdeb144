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
void keepalive_loop();
// Runs at process exit.
void close_connection();
