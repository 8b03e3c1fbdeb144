#include "transport/connection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process/process_end.h"
#include "transport/line_buffer.h"
#include "transport/pins.h"
#include "transport/socket.h"
#include "transport/tls.h"

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How long the client waits for the server's greeting and for its answer to
// STLS before it goes on without them, as toward a server that knows neither.
constexpr int GREETING_WAIT_MS = 2000;
// How long a TLS handshake may take before the server is taken for gone.
constexpr int HANDSHAKE_MS = 15000;

static long long now_ms() {
    return std::chrono::duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One connection to the server. The reader and the writer each hold it, so
// that it lives, socket and all, until neither uses it any more.
struct Connection {
    socket_handle socket = NO_SOCKET;
    TlsSession* tls = nullptr; // once the server agreed to STLS
    std::string server;        // host:port, for messages and the pins

    std::mutex queue_mutex;
    std::condition_variable queue_changed;
    std::string queue;  // whole lines, in order
    bool ended = false; // under queue_mutex: the writer stops

    std::atomic<bool> dropped{false};        // ended on purpose: nothing more is dispatched
    std::atomic<bool> logged_in{false};      // the server accepted a login on it
    std::atomic<long long> sending_since{0}; // when the writer's current send began; 0: none

    // What came before the reader started: lines, and the start of the next.
    std::vector<std::string> early_lines;
    LineBuffer early;

    ~Connection() {
        if (tls) tls_free(tls);
        if (socket != NO_SOCKET) socket_close(socket);
        line_buffer_free(&early);
    }
};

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

// What the reader, the writer and the keep-alive share lives as long as the
// process: none of it is destroyed, so that no exit can tear it down under a
// thread that still runs.
static std::mutex& current_mutex = *new std::mutex;
static std::shared_ptr<Connection>& current =
    *new std::shared_ptr<Connection>; // under current_mutex
// Set at the end of the process, so that the reader and the writer take the
// closed socket for the end it is rather than for a lost connection.
static std::atomic<bool> closing{false};

static ConnectionHooks hooks; // set before the first connection

void set_connection_hooks(const ConnectionHooks& h) { hooks = h; }

static std::shared_ptr<Connection> current_connection() {
    std::lock_guard<std::mutex> hold(current_mutex);
    return current;
}

[[noreturn]] static void fail(const char* message) {
    perror(message);
    end_process(1);
}

static void server_address(std::string* host, unsigned* port) {
    *host = DEFAULT_SERVER_HOST;
    *port = DEFAULT_SERVER_PORT;
    const char* setting = getenv("TOBRAKIN_SERVER");
    if (!setting || !*setting) return;
    const char* colon = strrchr(setting, ':');
    if (!colon) {
        *host = setting;
        return;
    }
    char* end;
    unsigned long value = strtoul(colon + 1, &end, 10);
    if (colon == setting || *end != '\0' || value == 0 || value > 65535) {
        printf("TOBRAKIN_SERVER must be host or host:port, not \"%s\"\n", setting);
        end_process(1);
    }
    host->assign(setting, colon);
    *port = static_cast<unsigned>(value);
}

// Ends a connection: its writer stops, its reader wakes and stops.
static void end_connection(Connection* c) {
    {
        std::lock_guard<std::mutex> hold(c->queue_mutex);
        c->ended = true;
        c->queue.clear();
    }
    c->queue_changed.notify_all();
    if (c->tls) tls_shutdown(c->tls);
    socket_end(c->socket);
}

// A connection that ended without the client asking. After the login the
// client has nothing left to do and ends; before it, the login dialog says so
// and the next Connect makes a new connection.
static void connection_failed(const std::shared_ptr<Connection>& c, const std::string& message) {
    if (closing || c->dropped.exchange(true)) return;
    printf("%s\n", message.c_str());
    if (c->logged_in) end_process(1);
    end_connection(c.get());
    {
        std::lock_guard<std::mutex> hold(current_mutex);
        if (current == c) current.reset();
    }
    if (hooks.lost) hooks.lost(message.c_str());
}

static void writer_loop(std::shared_ptr<Connection> c) {
    std::string batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(c->queue_mutex);
            c->queue_changed.wait(hold, [&] { return c->ended || !c->queue.empty(); });
            if (c->ended) return;
            batch.swap(c->queue);
        }
        // All that waits goes out in one write: lines stay whole and in order,
        // and a burst of answers costs one send, not one per line.
        c->sending_since = now_ms();
        bool sent = connection_send(c.get(), batch.data(), batch.size());
        c->sending_since = 0;
        batch.clear();
        if (!sent) {
            char message[64];
            snprintf(message, sizeof message, "send failed: %d", socket_last_error());
            connection_failed(c, message);
            return;
        }
    }
}

// Queues a whole line for the connection's writer.
static void queue_line(const std::shared_ptr<Connection>& c, const char* text, size_t n) {
    bool too_much;
    {
        std::lock_guard<std::mutex> hold(c->queue_mutex);
        if (c->ended) return;
        too_much = c->queue.size() + n > SEND_QUEUE_LIMIT;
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

void send_line(const char* text) {
    size_t n = strlen(text);
    // Only the final "\n" may end the line: a break inside it would let the
    // text smuggle a second command onto the wire.
    if (n == 0 || text[n - 1] != '\n' || strpbrk(text, "\r\n") != text + n - 1) {
        fputs("refused to send a line with a line break inside it\n", stderr);
        return;
    }
    std::shared_ptr<Connection> c = current_connection();
    if (!c) {
        // Only a cancelled login leaves the windows without a connection.
        if (closing) return;
        puts("send failed: not connected to the server");
        end_process(1);
    }
    queue_line(c, text, n);
}

static void hand_up(char* line, void* arg) {
    auto* c = static_cast<Connection*>(arg);
    // A dropped connection's last receive may still hold lines; they belong
    // to a login that is over.
    if (c->dropped || !hooks.line) return;
    hooks.line(line);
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
            line_buffer_free(&buffer);
            if (closing || c->dropped) return;
            char message[64];
            if (got == 0)
                snprintf(message, sizeof message, "Connection closed by the server");
            else
                snprintf(message, sizeof message, "Connection to the server failed: %d", error);
            connection_failed(c, message);
            return;
        }
        line_buffer_commit(&buffer, static_cast<size_t>(got), hand_up, c.get());
        if (hooks.settle) hooks.settle(connection_pending(c.get()) > 0);
    }
}

static std::mutex& keepalive_mutex = *new std::mutex;
static std::condition_variable& keepalive_wake = *new std::condition_variable;
static long long next_ping = 0; // under keepalive_mutex

// Every 10 s a PING, the first right after the first LOGIN; and once a second
// a look at the writer, which may be stuck in a send to a server that reads
// nothing.
static void keepalive_loop() {
    std::unique_lock<std::mutex> hold(keepalive_mutex);
    for (;;) {
        long long now = now_ms();
        if (std::shared_ptr<Connection> c = current_connection()) {
            long long since = c->sending_since;
            if (since && now - since > SEND_STALL_MS) {
                hold.unlock();
                connection_failed(c, "The server has taken nothing the client sent for " +
                                         std::to_string(SEND_STALL_MS / 1000) +
                                         " seconds. The connection is ended.");
                hold.lock();
            } else if (now >= next_ping) {
                queue_line(c, "PING\n", 5);
                next_ping = now + 10000;
            }
        }
        long long wait = next_ping - now_ms();
        keepalive_wake.wait_for(hold, milliseconds(wait < 1 ? 1 : wait > 1000 ? 1000 : wait));
    }
}

// Waits, at most timeout_ms, until `count` lines have come before the reader
// runs. Lines that come with them, and the start of the next, are kept for the reader.
static bool wait_for_early_lines(Connection* c, size_t count, int timeout_ms) {
    long long deadline = now_ms() + timeout_ms;
    while (c->early_lines.size() < count) {
        long long left = deadline - now_ms();
        if (left <= 0 || socket_wait_readable(c->socket, static_cast<int>(left)) <= 0) return false;
        char* space = line_buffer_space(&c->early);
        long got = socket_receive(c->socket, space, RECEIVE_SIZE);
        if (got <= 0) return false;
        line_buffer_commit(
            &c->early, static_cast<size_t>(got),
            [](char* text, void* lines) {
                static_cast<std::vector<std::string>*>(lines)->push_back(text);
            },
            &c->early_lines);
    }
    return true;
}

static bool is_greeting(const std::string& line) {
    return line.rfind("TASserver ", 0) == 0 || line.rfind("TASSERVER ", 0) == 0 ||
           line == "TASserver" || line == "TASSERVER";
}

static bool tls_required() {
    const char* setting = getenv("TOBRAKIN_REQUIRE_TLS");
    return setting && *setting && strcmp(setting, "0") != 0;
}

// Asks for TLS right after the greeting, as today's servers offer it. A server
// that does not know STLS answers something else, or nothing for a while:
// the connection then goes on in clear, as toward servers of the older
// protocol, unless TLS is required.
static void offer_tls(Connection* c, const std::string& host) {
    bool agreed = false;
    if (wait_for_early_lines(c, 1, GREETING_WAIT_MS) && is_greeting(c->early_lines[0]) &&
        socket_send_all(c->socket, "STLS\n", 5) && wait_for_early_lines(c, 2, GREETING_WAIT_MS))
        agreed = c->early_lines[1] == "OK cmd=STLS";
    if (!agreed) {
        if (tls_required()) {
            printf("The server %s does not offer TLS, and TOBRAKIN_REQUIRE_TLS asks for it: "
                   "not connecting.\n",
                   c->server.c_str());
            end_process(1);
        }
        static bool said;
        if (!said)
            printf("The server %s does not offer TLS: the connection is not encrypted.\n",
                   c->server.c_str());
        said = true;
        return;
    }
    // TLS starts right after the answer: anything else in clear is not the server's.
    if (c->early_lines.size() > 2 || c->early.kept > 0) {
        printf("The server %s sent more in clear after agreeing to TLS: not connecting.\n",
               c->server.c_str());
        end_process(1);
    }
    c->early_lines.clear();
    std::string why;
    c->tls = tls_connect(c->socket, host.c_str(), HANDSHAKE_MS, &why);
    if (!c->tls) {
        printf("The TLS handshake with %s failed: %s\n", c->server.c_str(), why.c_str());
        end_process(1);
    }
}

// Trust on first use: the certificate must be the one this server showed the
// first time. Nothing has been sent yet, so a different one costs no secret.
static void check_certificate(Connection* c) {
    unsigned char sha256[32];
    tls_certificate_sha256(c->tls, sha256);
    std::string seen = sha256_hex(sha256);
    const char* server = c->server.c_str();
    PinResult pin = check_pin(PIN_FILE, c->server, sha256);
    switch (pin.check) {
    case PinCheck::kept:
        printf("First connection to %s: its certificate (SHA-256 %s) is kept in %s.\n", server,
               seen.c_str(), PIN_FILE);
        break;
    case PinCheck::unkept:
        printf("First connection to %s: its certificate is SHA-256 %s; %s could not be written, "
               "so it is not kept.\n",
               server, seen.c_str(), PIN_FILE);
        break;
    case PinCheck::matches:
        break;
    case PinCheck::differs:
        printf("The certificate of %s has changed: it is SHA-256 %s, but %s holds SHA-256 %s for "
               "it. The connection is ended before anything is sent. If the change is expected, "
               "delete the line of %s in %s.\n",
               server, seen.c_str(), PIN_FILE, pin.pinned.c_str(), server, PIN_FILE);
        end_process(1);
    case PinCheck::damaged:
        printf("The line of %s in %s holds no fingerprint that can be read. The connection is "
               "ended before anything is sent. Correct that line or delete it.\n",
               server, PIN_FILE);
        end_process(1);
    }
    printf("Secure connection to %s (%s).\n", server, tls_protocol(c->tls).c_str());
}

void connection_open() {
    connection_drop();
    static bool started = false;
    if (!started) {
        started = true;
        int code = socket_startup();
        if (code != 0) {
            printf("WSAStartup failed: %d\n", code);
            end_process(1);
        }
    }
    auto c = std::make_shared<Connection>();
    c->socket = socket_open_tcp();
    if (c->socket == NO_SOCKET) fail("Failed to create socket");

    std::string host;
    unsigned port;
    server_address(&host, &port);
    c->server = host + ":" + std::to_string(port);
    uint32_t address;
    if (!socket_resolve(host.c_str(), &address)) {
        printf("Failed to find the lobby server host %s\n", host.c_str());
        end_process(1);
    }
    if (!socket_connect(c->socket, address, static_cast<uint16_t>(port)))
        fail("Failed to connect with server");

    offer_tls(c.get(), host);
    if (c->tls) check_certificate(c.get());

    {
        std::lock_guard<std::mutex> hold(current_mutex);
        current = c;
    }
    std::thread(writer_loop, c).detach();
    std::thread(reader_loop, c).detach();
}

void connection_drop() {
    std::shared_ptr<Connection> c;
    {
        std::lock_guard<std::mutex> hold(current_mutex);
        c.swap(current);
    }
    if (!c) return;
    c->dropped = true;
    end_connection(c.get());
}

bool connection_is_open() { return current_connection() != nullptr; }

std::string connection_security() {
    std::shared_ptr<Connection> c = current_connection();
    if (!c) return "Not connected";
    if (c->tls) return "Secure connection (" + tls_protocol(c->tls) + ")";
    return "Not secure: the connection is not encrypted";
}

void connection_logged_in() {
    if (std::shared_ptr<Connection> c = current_connection()) c->logged_in = true;
}

void start_keepalive() {
    static std::once_flag once;
    std::call_once(once, [] { std::thread(keepalive_loop).detach(); });
    keepalive_wake.notify_one();
}

void close_connection() {
    closing = true;
    std::shared_ptr<Connection> c = current_connection();
    if (c) {
        if (c->tls) tls_shutdown(c->tls);
        socket_end(c->socket);
    }
    socket_cleanup();
}
