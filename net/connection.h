// The connection to the lobby server: its reader, its writer and the keep-alive.
#pragma once

#include <cstddef>
#include <string>

// The server's host and port: $TOBRAKIN_SERVER ("host" or "host:port"), else
// localhost:8200.
constexpr const char* DEFAULT_SERVER_HOST = "localhost";
constexpr unsigned DEFAULT_SERVER_PORT = 8200;

// Sends LOGIN with the name and the encoded password, on the open connection
// when there is one, else on a new one (connection_open); sets my_name and
// starts the keep-alive. Every failure to connect ends the process with status 1.
void connect_and_login(const char* name, const char* password);
// Sends REGISTER on a new connection: an account is made before any login.
void connect_and_register(const char* name, const char* password, const char* email);
// Opens a new connection, ending the one there was: connects, upgrades to TLS
// when the server offers it, and starts the reader and the writer.
void connection_open();
// Ends the connection of a login that was not accepted (the user declined the
// server's terms, or gave up): its reader dispatches nothing more, and what
// waits to be sent is dropped.
void connection_drop();
bool connection_is_open();
// One line for the login dialog: whether the connection is encrypted.
std::string connection_security();

// The server accepted the login: from now on a lost connection ends the
// process. Before, the login dialog hears of it (login_connection_lost).
void connection_logged_in();

// Queues one whole line, which must end with its only "\n", for the writer,
// and returns at once: no thread ever waits for the network to send. Lines go
// out whole and in the order they were queued, from whichever thread.
void send_line(const char* text);

// Called by the reader after each receive's lines: once nothing more waits to
// be read, or every CATCH_UP_MS while lines keep coming, the windows catch up
// with the lobby state (views_catch_up). A burst then costs each window one
// refresh per catch-up rather than one per line, and a lone line shows at once.
constexpr int CATCH_UP_MS = 50;
void reader_settle(bool more_waiting);

// A server that has not taken what the client sends for this long, or lets
// this much pile up, is taken for gone: the connection ends.
constexpr int SEND_STALL_MS = 30000;
constexpr size_t SEND_QUEUE_LIMIT = 4u << 20;

// Ends the connection at the end of the process.
void close_connection();
