// What the connection attempt (connection_attempt.cpp) and the running
// connection (connection.cpp) share; for transport/ alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/connection.h"
#include "transport/line_buffer.h"
#include "transport/socket.h"
#include "transport/tls.h"

long long now_ms();

// One connection to the server. The reader and the writer each hold it, so
// that it lives, socket and all, until neither uses it any more.
struct Connection {
    // Set by the attempt's thread under the connections' mutex, since giving the
    // attempt up ends it from another thread.
    socket_handle socket = NO_SOCKET;
    TlsSession* tls = nullptr; // once the server agreed to STLS
    std::string server;        // host:port, for messages and the pins

    std::mutex queue_mutex;
    std::condition_variable queue_changed; // the writer waits for lines
    std::condition_variable drained;       // the end of the process waits for the writer
    std::string queue;                     // whole lines, in order
    bool ended = false;                    // under queue_mutex: the writer stops
    // What the writer took from the queue and has not yet handed the socket.
    std::atomic<size_t> unsent{0};

    // Ended or given up on purpose: nothing more is dispatched, sent or told.
    std::atomic<bool> dropped{false};
    std::atomic<bool> logged_in{false};      // the server accepted a login on it
    bool todays = false;                     // it greeted as today's server
    std::atomic<long long> sending_since{0}; // when the writer's current send began; 0: none
    std::atomic<long long> received_at{0};   // when the reader last received anything
    // The attempt failed a check of the server's TLS or certificate.
    bool untrusted = false;

    // What came before the reader started: lines, and the start of the next.
    std::vector<std::string> early_lines;
    LineBuffer early;

    ~Connection() {
        if (tls) tls_free(tls);
        if (socket != NO_SOCKET) socket_close(socket);
        line_buffer_free(&early);
    }
};

// Which connection is the current one and which attempt runs, both under
// `mutex`, as is an attempt's socket while its thread sets it, since giving
// the attempt up ends it from another thread. Lives as long as the process:
// none of it is destroyed, so that no exit can tear it down under a thread
// that still runs.
struct Connections {
    std::mutex mutex;
    std::shared_ptr<Connection> current;
    // The attempt to open the next one, while its thread runs and nobody gave it up.
    std::shared_ptr<Connection> opening;
    // Set at the end of the process, so that the reader and the writer take
    // the closed socket for the end it is rather than for a lost connection.
    std::atomic<bool> closing{false};
};
Connections& connections();

// The hooks' `lost`, when set: the connection ended before the login was accepted.
void tell_lost(const std::string& why, ConnectionEnd end);
// An opened connection, made the current one with its first line queued:
// the keep-alive hears of it, then `opened`, then its writer and reader start.
void run_connection(const std::shared_ptr<Connection>& c, void (*opened)(const char* security));
// Ends a connection on purpose: nothing more of it is dispatched or told.
void drop_connection(Connection* c);
