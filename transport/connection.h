// The connection to the lobby server: its reader, its writer and the keep-alive.
#pragma once

#include <cstddef>
#include <string>

// The server's host and port: $TOBRAKIN_SERVER ("host" or "host:port"), else
// localhost:8200.
constexpr const char* DEFAULT_SERVER_HOST = "localhost";
constexpr unsigned DEFAULT_SERVER_PORT = 8200;

// What the connection hands to the layer above it (protocol/session.h).
struct ConnectionHooks {
    // Each line from the server, without its "\n", writable; on the reader thread.
    void (*line)(char* line);
    // After each receive's lines: whether more is already there to be read.
    void (*settle)(bool more_waiting);
    // The connection ended before the login was accepted.
    void (*lost)(const char* why);
};
// Set once, before the first connection.
void set_connection_hooks(const ConnectionHooks& hooks);

// Starts to open a new connection, ending the one there was, on a thread of
// its own, so that nothing that waits for the network runs on the caller's
// thread: it resolves the server's host, connects, upgrades to TLS when the
// server offers it and checks the certificate's pin. Once the connection is
// open, `first_line` (the LOGIN or the REGISTER) is the first line queued on
// it, the reader and the writer start, and `opened` runs on that thread with
// the line that connection_security gives. A failure is printed and goes to
// the hooks (lost). False, and nothing done, while an earlier attempt runs.
bool connection_open(const std::string& first_line, void (*opened)(const char* security));
// Gives up the attempt that runs, if one does: nothing more is sent on its
// connection, which its thread closes when it gets back, and nothing more of
// it is told or printed.
void connection_give_up();
// Gives up the attempt, and ends the connection of a login that was not
// accepted (the user declined the server's terms, or gave up): its reader
// dispatches nothing more, and what waits to be sent is dropped.
void connection_drop();
bool connection_is_open();
// Whether an attempt to open one runs (and was not given up).
bool connection_opening();
// One line for the login dialog: whether the connection is encrypted.
std::string connection_security();

// The server accepted the login: from now on a lost connection ends the
// process. Before, the hooks hear of it (lost).
void connection_logged_in();

// Queues one whole line, which must end with its only "\n", for the writer,
// and returns at once: no thread ever waits for the network to send. Lines go
// out whole and in the order they were queued, from whichever thread.
void send_line(const char* text);
// The same on the open connection only: false, and nothing sent, when there is none.
bool send_line_if_open(const char* text);

// The keep-alive thread: a PING every 10 s, the first at once. Started by the first login.
void start_keepalive();

// A server that has not taken what the client sends for this long, or lets
// this much pile up, is taken for gone: the connection ends.
constexpr int SEND_STALL_MS = 30000;
constexpr size_t SEND_QUEUE_LIMIT = 4u << 20;

// Ends the connection at the end of the process.
void close_connection();
