// The connection to the lobby server: its reader, its writer and the keep-alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The lobby server: a host, and a port that is 8200 unless given.
constexpr const char* DEFAULT_SERVER_HOST = "localhost";
constexpr unsigned DEFAULT_SERVER_PORT = 8200;
struct ServerAddress {
    std::string host;
    unsigned port = DEFAULT_SERVER_PORT;
    // "host:port", as the pins and the remembered login name the server.
    std::string name() const { return host + ":" + std::to_string(port); }
};
// "host" or "host:port"; false, with the reason in *why, for any other text.
bool parse_server(const std::string& text, ServerAddress* server, std::string* why);

// How a connection ended, for the layer above: whether another attempt may
// fare better.
enum class ConnectionEnd : uint8_t {
    // Could not be made, or ended before its login was accepted.
    failed,
    // The server failed the checks of its TLS or of its certificate (a changed
    // pin, a weak key, TLS dropped by a pinned server), or the pins could not
    // be read: trying again would only try the same.
    untrusted,
    // A connection that was logged in ended while the client stays connected.
    logged_in,
};

// What the connection hands to the layer above it (protocol/session.h).
struct ConnectionHooks {
    // Each line from the server, without its "\n", writable; on the reader thread.
    void (*line)(char* line);
    // After each receive's lines: whether more is already there to be read.
    void (*settle)(bool more_waiting);
    // The connection ended before the login was accepted, or after it while
    // the client stays connected (connection_stay).
    void (*lost)(const char* why, ConnectionEnd end);
};
// Set once, before the first connection.
void set_connection_hooks(const ConnectionHooks& hooks);

// How long the client waits for the server's greeting before it goes on
// without it, as toward a server of the older protocol; for the answer to
// STLS, which a slow server may give late and a late one must never find a
// login in clear behind it; for the TCP connection itself.
constexpr int GREETING_WAIT_MS = 2000;
constexpr int STLS_ANSWER_MS = 10000;
constexpr int CONNECT_MS = 10000;

// Starts to open a new connection to the server, ending the one there was,
// on a thread of its own, so that nothing that waits for the network runs on
// the caller's thread: it resolves the server's host, connects, upgrades to
// TLS when the server offers it and checks the certificate's pin and key. A
// server pinned in tobrakin.pins has spoken TLS before and is refused without
// it. Once the connection is open, `first_line` (the LOGIN or the REGISTER)
// is the first line queued on it, the reader and the writer start, and
// `opened` runs on that thread with the line that connection_security gives.
// A failure is printed and goes to the hooks (lost). False, and nothing done,
// while an earlier attempt runs.
bool connection_open(const ServerAddress& server, const std::string& first_line,
                     void (*opened)(const char* security));
// The same, with the first line made once the server has greeted (or the wait
// for its greeting ended): `todays` when it greeted as today's server does
// ("TASSERVER"), which takes more in a LOGIN than older servers.
bool connection_open(const ServerAddress& server,
                     std::function<std::string(bool todays)> first_line,
                     void (*opened)(const char* security));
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
// The host:port of the open connection, or "" when there is none.
std::string connection_server();
// One line for the login dialog: whether the connection is encrypted.
std::string connection_security();
// Whether the open connection is TLS; false when there is none.
bool connection_encrypted();

// The server accepted the login: from now on a lost connection ends the
// process, unless the client stays connected. Before, the hooks hear of it
// (lost).
void connection_logged_in();
// "Stay connected": a logged-in connection that ends goes to the hooks
// (lost, ConnectionEnd::logged_in) instead of ending the process; a line
// sent meanwhile is dropped; and a server that sends nothing for SILENCE_MS
// (it answers each PING) is taken for gone. Any thread.
void connection_stay(bool stay);
bool connection_staying();
constexpr int SILENCE_MS = 60000;

// Queues one whole line, which must end with its only "\n", for the writer,
// and returns at once: no thread ever waits for the network to send. Lines go
// out whole and in the order they were queued, from whichever thread.
void send_line(const char* text);
// The same on the open connection only: false, and nothing sent, when there is none.
bool send_line_if_open(const char* text);

// The keep-alive thread: a PING every 10 s, the first right after the first
// line of each connection; with no connection it sleeps until there is one.
// Started by the first login.
void start_keepalive();

// A server that has not taken what the client sends for this long, or lets
// this much wait to be sent (in the queue and in the writer's hands), is
// taken for gone: the connection ends.
constexpr int SEND_STALL_MS = 30000;
constexpr size_t SEND_QUEUE_LIMIT = 4u << 20;

// At the orderly end of the process, what waits to be sent goes out first,
// for at most this long.
constexpr int DRAIN_MS = 2000;
// Ends the connection at the end of the process.
void close_connection();
