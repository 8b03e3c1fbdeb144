// The running connection: its writer, its reader and the keep-alive, and the
// end of the process's connection. The attempt that opens one is in
// connection_attempt.cpp.
#include "transport/connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process/process_end.h"
#include "transport/connection_state.h"
#include "transport/line_buffer.h"
#include "transport/socket.h"
#include "transport/tls.h"

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The writer hands the socket at most this much at a time, so that what
// still waits in its hands is known to the byte.
constexpr size_t SEND_PIECE = 64 * 1024;

long long now_ms() {
    return std::chrono::duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The connection's bytes, through TLS when it is on.
static bool connection_send(Connection* c, const char* data, size_t n) {
    return c->tls ? tls_send_all(c->tls, data, n) : socket_send_all(c->socket, data, n);
}
static long connection_receive(Connection* c, char* data, size_t n) {
    return c->tls ? tls_receive(c->tls, data, n) : socket_receive(c->socket, data, n);
}
static long connection_pending(Connection* c) {
    return c->tls ? tls_pending(c->tls) : socket_pending(c->socket);
}

Connections& connections() {
    static Connections& all = *new Connections;
    return all;
}
static std::mutex& current_mutex = connections().mutex;
static std::shared_ptr<Connection>& current = connections().current;
static std::atomic<bool>& closing = connections().closing;

static ConnectionHooks hooks; // set before the first connection

void set_connection_hooks(const ConnectionHooks& h) { hooks = h; }

void tell_lost(const std::string& why, ConnectionEnd end) {
    if (hooks.lost) hooks.lost(why.c_str(), end);
}

static std::atomic<bool> staying{false};

void connection_stay(bool stay) { staying = stay; }
bool connection_staying() { return staying; }

static std::shared_ptr<Connection> current_connection() {
    std::lock_guard<std::mutex> hold(current_mutex);
    return current;
}

// Ends a connection: its writer stops, its reader wakes and stops.
static void end_connection(Connection* c) {
    {
        std::lock_guard<std::mutex> hold(c->queue_mutex);
        c->ended = true;
        c->queue.clear();
    }
    c->queue_changed.notify_all();
    c->drained.notify_all();
    if (c->tls) tls_shutdown(c->tls);
    socket_end(c->socket);
}

// A connection that ended without the client asking. After the login the
// client has nothing left to do and ends, unless it stays connected; before
// it, the login dialog says so and the next Connect makes a new connection.
static void connection_failed(const std::shared_ptr<Connection>& c, const std::string& message) {
    if (closing || c->dropped.exchange(true)) return;
    printf("%s\n", message.c_str());
    // Ended before the process ends, so that its end finds nothing to wait for.
    end_connection(c.get());
    bool logged_in = c->logged_in;
    if (logged_in && !staying) end_process(1);
    {
        std::lock_guard<std::mutex> hold(current_mutex);
        if (current == c) current.reset();
    }
    tell_lost(message, logged_in ? ConnectionEnd::logged_in : ConnectionEnd::failed);
}

static void writer_loop(std::shared_ptr<Connection> c) {
    std::string batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(c->queue_mutex);
            c->drained.notify_all();
            c->queue_changed.wait(hold, [&] { return c->ended || !c->queue.empty(); });
            if (c->ended) return;
            batch.swap(c->queue);
            c->unsent = batch.size();
        }
        // All that waits goes out together: lines stay whole and in order,
        // and a burst of answers costs one send, not one per line.
        c->sending_since = now_ms();
        for (size_t at = 0; at < batch.size();) {
            size_t n = std::min(SEND_PIECE, batch.size() - at);
            if (!connection_send(c.get(), batch.data() + at, n)) {
                char message[64];
                snprintf(message, sizeof message, "send failed: %d", socket_last_error());
                connection_failed(c, message);
                return;
            }
            at += n;
            c->unsent -= n;
        }
        c->sending_since = 0;
        batch.clear();
    }
}

// Queues a whole line for the connection's writer.
static void queue_line(const std::shared_ptr<Connection>& c, const char* text, size_t n) {
    bool too_much;
    {
        std::lock_guard<std::mutex> hold(c->queue_mutex);
        if (c->ended) return;
        too_much = c->queue.size() + c->unsent + n > SEND_QUEUE_LIMIT;
        if (!too_much) c->queue.append(text, n);
    }
    if (too_much) {
        connection_failed(c, "The server takes nothing the client sends: more than " +
                                 std::to_string(SEND_QUEUE_LIMIT >> 20) +
                                 " MiB wait to be sent. The connection is ended.");
        return;
    }
    c->queue_changed.notify_one();
}

// Only the final "\n" may end the line: a break inside it would let the
// text smuggle a second command onto the wire.
static bool one_line(const char* text, size_t n) {
    if (n > 0 && text[n - 1] == '\n' && strpbrk(text, "\r\n") == text + n - 1) return true;
    fputs("refused to send a line with a line break inside it\n", stderr);
    return false;
}

void send_line(const char* text) {
    size_t n = strlen(text);
    if (!one_line(text, n)) return;
    std::shared_ptr<Connection> c = current_connection();
    if (!c) {
        // Only a cancelled login leaves the windows without a connection: the
        // send fails as a send on no socket does, with the system's code.
        // Staying connected, the windows outlive a connection: what they
        // send meanwhile goes nowhere, and the next login starts afresh.
        if (closing) return;
        if (staying) {
            // The command alone: the rest may be a private line.
            printf("Not connected: %.*s not sent\n", static_cast<int>(strcspn(text, " \n")), text);
            return;
        }
        socket_send_all(NO_SOCKET, text, n);
        printf("send failed: %d\n", socket_last_error());
        end_process(1);
    }
    queue_line(c, text, n);
}

bool send_line_if_open(const char* text) {
    std::shared_ptr<Connection> c = current_connection();
    if (!c) return false;
    size_t n = strlen(text);
    if (one_line(text, n)) queue_line(c, text, n);
    return true;
}

static void hand_up(char* line, void* arg) {
    auto* c = static_cast<Connection*>(arg);
    // A dropped connection's last receive may still hold lines; they belong
    // to a login that is over.
    if (c->dropped || !hooks.line) return;
    hooks.line(line);
}

// The console line for the end of a connection: what the server did, in a
// line of its own for each way.
static std::string end_message(Connection* c, long got, int error, bool in_a_line) {
    std::string reason = c->tls ? tls_end_reason(c->tls) : "";
    if (got < 0)
        return "Connection to the server failed: " +
               (c->tls ? reason : "receive failed: " + socket_error_text(error));
    std::string message = "Connection closed by the server";
    if (c->tls && !reason.empty()) message += " without close_notify";
    if (in_a_line) message += ", in the middle of a line";
    return message;
}

static void reader_loop(std::shared_ptr<Connection> c) {
    for (std::string& line : c->early_lines) hand_up(line.data(), c.get());
    c->early_lines.clear();
    LineBuffer buffer = std::move(c->early);
    for (;;) {
        char* space = line_buffer_space(&buffer);
        long got = connection_receive(c.get(), space, RECEIVE_SIZE);
        if (got <= 0) {
            int error = socket_last_error();
            bool in_a_line = buffer.kept > 0;
            line_buffer_free(&buffer);
            if (closing || c->dropped) return;
            connection_failed(c, end_message(c.get(), got, error, in_a_line));
            return;
        }
        c->received_at = now_ms();
        line_buffer_commit(&buffer, static_cast<size_t>(got), hand_up, c.get());
        if (hooks.settle) hooks.settle(connection_pending(c.get()) > 0);
    }
}

static std::mutex& keepalive_mutex = *new std::mutex;
static std::condition_variable& keepalive_wake = *new std::condition_variable;
static long long next_ping = 0; // under keepalive_mutex

// Every 10 s a PING, the first right after the first line of each
// connection; and once a second a look at the writer, which may be stuck in
// a send to a server that reads nothing. With no connection it sleeps until
// there is one.
static void keepalive_loop() {
    std::unique_lock<std::mutex> hold(keepalive_mutex);
    for (;;) {
        std::shared_ptr<Connection> c = current_connection();
        if (!c) {
            keepalive_wake.wait(hold);
            continue;
        }
        long long now = now_ms();
        long long since = c->sending_since;
        if (since && now - since > SEND_STALL_MS) {
            hold.unlock();
            connection_failed(c, "The server has taken nothing the client sent for " +
                                     std::to_string(SEND_STALL_MS / 1000) +
                                     " seconds. The connection is ended.");
            hold.lock();
            continue;
        }
        // Every PING has its PONG: a server silent for this long is gone,
        // however open its socket looks. Only when staying connected, where
        // it is the one sign that a new connection is needed.
        if (staying && c->logged_in && now - c->received_at > SILENCE_MS) {
            hold.unlock();
            connection_failed(c, "The server has sent nothing for " +
                                     std::to_string(SILENCE_MS / 1000) +
                                     " seconds. The connection is ended.");
            hold.lock();
            continue;
        }
        if (now >= next_ping) {
            queue_line(c, "PING\n", 5);
            next_ping = now + 10000;
        }
        long long wait = std::clamp(next_ping - now, 1LL, 1000LL);
        c.reset(); // a connection that ends meanwhile is not held here
        keepalive_wake.wait_for(hold, milliseconds(wait));
    }
}

// A connection became the current one: its first PING follows its first line.
static void keepalive_connected() {
    {
        std::lock_guard<std::mutex> hold(keepalive_mutex);
        next_ping = 0;
    }
    keepalive_wake.notify_one();
}

void drop_connection(Connection* c) {
    c->dropped = true;
    end_connection(c);
}

static std::string security_of(const Connection* c) {
    if (c->tls) return "Secure connection (" + tls_protocol(c->tls) + ")";
    return "Not secure: the connection is not encrypted";
}

void run_connection(const std::shared_ptr<Connection>& c, void (*opened)(const char* security)) {
    c->received_at = now_ms();
    // Before the callback, which may start the keep-alive: its first PING is
    // this connection's, once.
    keepalive_connected();
    // Told before the writer sends the first line: the server's answer to it
    // must not reach the windows before the news that the connection is made.
    if (opened) opened(security_of(c.get()).c_str());
    std::thread(writer_loop, c).detach();
    std::thread(reader_loop, c).detach();
}

void connection_drop() {
    connection_give_up();
    std::shared_ptr<Connection> c;
    {
        std::lock_guard<std::mutex> hold(current_mutex);
        c.swap(current);
    }
    if (c) drop_connection(c.get());
}

bool connection_is_open() { return current_connection() != nullptr; }

std::string connection_server() {
    std::shared_ptr<Connection> c = current_connection();
    return c ? c->server : "";
}

std::string connection_security() {
    std::shared_ptr<Connection> c = current_connection();
    return c ? security_of(c.get()) : "Not connected";
}

bool connection_encrypted() {
    std::shared_ptr<Connection> c = current_connection();
    return c && c->tls;
}

void connection_logged_in() {
    if (std::shared_ptr<Connection> c = current_connection()) c->logged_in = true;
}

void start_keepalive() {
    static std::once_flag once;
    std::call_once(once, [] { std::thread(keepalive_loop).detach(); });
    keepalive_wake.notify_one();
}

// What the writer still has to send: in its queue or in its hands.
static void drain(Connection* c) {
    std::unique_lock<std::mutex> hold(c->queue_mutex);
    c->drained.wait_for(hold, milliseconds(DRAIN_MS),
                        [c] { return c->ended || (c->queue.empty() && c->unsent == 0); });
}

void close_connection() {
    closing = true;
    connection_give_up();
    std::shared_ptr<Connection> c = current_connection();
    if (c) {
        // A chat line typed just before, the LEAVEBATTLE of the closed room.
        drain(c.get());
        if (c->tls) tls_shutdown(c->tls);
        socket_end(c->socket);
    }
    socket_cleanup();
}
