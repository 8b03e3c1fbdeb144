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
#include "transport/line_buffer.h"
#include "transport/pins.h"
#include "transport/socket.h"
#include "transport/tls.h"

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How long a TLS handshake may take before the server is taken for gone.
constexpr int HANDSHAKE_MS = 15000;
// The writer hands the socket at most this much at a time, so that what
// still waits in its hands is known to the byte.
constexpr size_t SEND_PIECE = 64 * 1024;

static long long now_ms() {
    return std::chrono::duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One connection to the server. The reader and the writer each hold it, so
// that it lives, socket and all, until neither uses it any more.
struct Connection {
    // Set by the attempt's thread under current_mutex, since giving the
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
// The attempt to open the next one, while its thread runs and nobody gave it up.
static std::shared_ptr<Connection>& opening =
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

bool parse_server(const std::string& text, ServerAddress* server, std::string* why) {
    size_t colon = text.rfind(':');
    std::string host = text.substr(0, colon);
    unsigned long port = DEFAULT_SERVER_PORT;
    bool good = !host.empty() && host.find_first_of(" \t") == std::string::npos;
    if (good && colon != std::string::npos) {
        const char* digits = text.c_str() + colon + 1;
        char* end;
        port = strtoul(digits, &end, 10);
        good = *digits >= '0' && *digits <= '9' && *end == '\0' && port > 0 && port <= 65535;
    }
    if (!good) {
        *why = "The server is host or host:port, not \"" + text + "\".";
        return false;
    }
    server->host = host;
    server->port = static_cast<unsigned>(port);
    return true;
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
// client has nothing left to do and ends; before it, the login dialog says so
// and the next Connect makes a new connection.
static void connection_failed(const std::shared_ptr<Connection>& c, const std::string& message) {
    if (closing || c->dropped.exchange(true)) return;
    printf("%s\n", message.c_str());
    // Ended before the process ends, so that its end finds nothing to wait for.
    end_connection(c.get());
    if (c->logged_in) end_process(1);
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
        if (closing) return;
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

// Waits, at most timeout_ms, until `count` lines have come before the reader
// runs. Lines that come with them, and the start of the next, are kept for
// the reader. 1 when they came, 0 when not in time, -1 when the connection
// closed or failed first.
static int wait_for_early_lines(Connection* c, size_t count, int timeout_ms) {
    long long deadline = now_ms() + timeout_ms;
    while (c->early_lines.size() < count) {
        long long left = deadline - now_ms();
        if (left <= 0) return 0;
        int ready = socket_wait_readable(c->socket, static_cast<int>(left));
        if (ready == 0) return 0;
        char* space = line_buffer_space(&c->early);
        long got = ready < 0 ? -1 : socket_receive(c->socket, space, RECEIVE_SIZE);
        if (got <= 0) return -1;
        line_buffer_commit(
            &c->early, static_cast<size_t>(got),
            [](char* text, void* lines) {
                static_cast<std::vector<std::string>*>(lines)->push_back(text);
            },
            &c->early_lines);
    }
    return 1;
}

// A line as a server whose lines end in CR LF sends it, without the CR.
static std::string without_cr(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

static bool is_greeting(const std::string& line) {
    return line.rfind("TASserver ", 0) == 0 || line.rfind("TASSERVER ", 0) == 0 ||
           line == "TASserver" || line == "TASSERVER";
}

// A server's line inside a message of the client's: short, and nothing in it
// that acts on a terminal.
static std::string quoted(const std::string& line) {
    std::string text = "\"";
    for (size_t i = 0; i < line.size() && i < 60; i++) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        text +=
            c == '\t' ? std::string("\\t") : std::string(1, c < ' ' || c == 127 ? '?' : line[i]);
    }
    return text + (line.size() > 60 ? "...\"" : "\"");
}

static bool tls_required() {
    const char* setting = getenv("TOBRAKIN_REQUIRE_TLS");
    return setting && *setting && strcmp(setting, "0") != 0;
}

// A console line of the attempt, unless the user gave it up.
static void say(Connection* c, FILE* stream, const std::string& line) {
    if (!c->dropped) fprintf(stream, "%s\n", line.c_str());
}
// Why the attempt failed, said on the console.
static std::string failure(Connection* c, FILE* stream, const std::string& why) {
    say(c, stream, why);
    return why;
}
// What an attempt that the user gave up returns; nobody hears of it.
static const std::string given_up = "given up";

// Asks for TLS right after the greeting, as today's servers offer it. A server
// that does not know STLS answers something else, or nothing: the connection
// then goes on in clear, as toward servers of the older protocol, unless TLS
// is required, or the server is pinned, which means it has spoken TLS before.
// A late "OK cmd=STLS" would take the login in clear for its handshake, so
// the answer is waited for long. Returns why the connection cannot go on, or "".
static std::string offer_tls(Connection* c, const std::string& host, const PinResult& pin) {
    std::string refusal; // what the server did instead of agreeing
    int greeted = wait_for_early_lines(c, 1, GREETING_WAIT_MS);
    c->todays = greeted > 0 && is_greeting(without_cr(c->early_lines[0])) &&
                c->early_lines[0].rfind("TASSERVER", 0) == 0;
    if (greeted == 0) {
        refusal = "sent no greeting within " + std::to_string(GREETING_WAIT_MS / 1000) +
                  " s, so TLS could not be asked for";
    } else if (greeted < 0) {
        refusal = "closed the connection before its greeting";
    } else if (!is_greeting(without_cr(c->early_lines[0]))) {
        refusal = "greeted with " + quoted(c->early_lines[0]) + ", so TLS could not be asked for";
    } else if (c->dropped) {
        return given_up;
    } else if (!socket_send_all(c->socket, "STLS\n", 5)) {
        refusal = "closed the connection before STLS";
    } else {
        int answered = wait_for_early_lines(c, 2, STLS_ANSWER_MS);
        if (answered == 0)
            refusal = "did not answer STLS within " + std::to_string(STLS_ANSWER_MS / 1000) + " s";
        else if (answered < 0)
            refusal = "closed the connection instead of answering STLS";
        else if (without_cr(c->early_lines[1]) != "OK cmd=STLS")
            refusal = "answered STLS with " + quoted(c->early_lines[1]);
    }
    if (c->dropped) return given_up;
    const std::string pins = PIN_FILE;
    if (!refusal.empty()) {
        if (pin.check == PinCheck::pinned || pin.check == PinCheck::damaged)
            return failure(c, stdout,
                           "The server " + c->server + " " + refusal + ", but " + pins +
                               " holds its certificate: it has spoken TLS before, so it is not "
                               "served without TLS, and nothing more is sent to it. If the server "
                               "really dropped TLS, delete this line of " +
                               pins + ": " + pin.line);
        if (tls_required())
            return failure(c, stdout,
                           "The server " + c->server +
                               " does not offer TLS, and TOBRAKIN_REQUIRE_TLS asks for it: "
                               "not connecting.");
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            say(c, stdout,
                "The server " + c->server +
                    " does not offer TLS: the connection is not encrypted.");
        return "";
    }
    // TLS starts right after the answer: anything else in clear is not the server's.
    if (c->early_lines.size() > 2 || c->early.kept > 0)
        return failure(c, stdout,
                       "The server " + c->server +
                           " sent more in clear after agreeing to TLS: not connecting.");
    c->early_lines.clear();
    std::string why;
    c->tls = tls_connect(c->socket, host.c_str(), HANDSHAKE_MS, &why);
    if (c->dropped) return given_up;
    if (!c->tls)
        return failure(c, stdout, "The TLS handshake with " + c->server + " failed: " + why);
    return "";
}

// The least size of a server key that is taken: today's minimum for RSA, and
// for DSA, its like; 256 bits for elliptic curves.
static unsigned least_key_bits(const std::string& kind) {
    if (kind == "RSA" || kind == "DSA") return 2048;
    return kind == "EC" ? 256 : 0;
}

// Trust on first use: the certificate must be the one this server showed the
// first time, with a key that nobody can factor. Nothing has been sent yet,
// so a different or a weak one costs no secret. Returns why the connection
// cannot go on, or "".
static std::string check_certificate(Connection* c) {
    const std::string& server = c->server;
    TlsKey key = tls_certificate_key(c->tls);
    if (key.bits > 0 && key.bits < least_key_bits(key.kind))
        return failure(c, stdout,
                       "The certificate of " + server + " has a key of " +
                           std::to_string(key.bits) + " bits (" + key.kind + "), weaker than the " +
                           std::to_string(least_key_bits(key.kind)) +
                           " a server key needs today: whoever breaks it can pose as the "
                           "server. The connection is ended before anything is sent.");
    unsigned char sha256[32];
    tls_certificate_sha256(c->tls, sha256);
    std::string seen = sha256_hex(sha256);
    const std::string pins = PIN_FILE;
    PinResult pin = check_pin(PIN_FILE, server, sha256);
    switch (pin.check) {
    case PinCheck::kept:
        say(c, stdout,
            "First connection to " + server + ": its certificate (SHA-256 " + seen +
                ") is kept in " + pins + ".");
        break;
    case PinCheck::unkept:
        say(c, stdout,
            "First connection to " + server + ": its certificate is SHA-256 " + seen + "; " + pins +
                " could not be written, so it is not kept.");
        break;
    case PinCheck::differs:
        return failure(c, stdout,
                       "The certificate of " + server + " has changed: it is SHA-256 " + seen +
                           ", but " + pins + " holds SHA-256 " + pin.pinned +
                           " for it. The connection is ended before anything is sent. If the "
                           "change is expected, delete the line of " +
                           server + " in " + pins + ".");
    case PinCheck::damaged:
        return failure(c, stdout,
                       "The line of " + server + " in " + pins +
                           " holds no fingerprint that can be read. The connection is ended "
                           "before anything is sent. Correct that line or delete it.");
    case PinCheck::unreadable:
        return failure(c, stdout,
                       pins + " " + pin.why + ". It may hold the pin of " + server +
                           ", so the connection is ended before anything is sent.");
    default: // matches
        break;
    }
    say(c, stdout, "Secure connection to " + server + " (" + tls_protocol(c->tls) + ").");
    return "";
}

// Everything that waits for the network before the first line: on the
// attempt's own thread. Returns why the connection cannot be used, or "".
static std::string open_connection(Connection* c, const ServerAddress& server) {
    static std::atomic<bool> started{false};
    if (!started) {
        int code = socket_startup();
        if (code != 0) return failure(c, stdout, "WSAStartup failed: " + std::to_string(code));
        started = true;
    }
    c->server = server.name();
    // Before anything goes out: a pin file that cannot be read may hold this
    // server's pin, and a pinned server is never served in clear.
    PinResult pin = find_pin(PIN_FILE, c->server);
    if (pin.check == PinCheck::unreadable)
        return failure(c, stdout,
                       std::string(PIN_FILE) + " " + pin.why + ". It may hold the pin of " +
                           c->server + ", so the client does not connect.");
    uint32_t address;
    if (!socket_resolve(server.host.c_str(), &address))
        return failure(c, stdout, "Failed to find the lobby server host " + server.host);
    socket_handle s = socket_open_tcp();
    if (s == NO_SOCKET)
        return failure(c, stderr,
                       "Failed to create socket: " + socket_error_text(socket_last_error()));
    {
        std::lock_guard<std::mutex> hold(current_mutex);
        c->socket = s;
    }
    if (c->dropped) return given_up;
    // In slices, so that a host that drops the request (an overloaded
    // server, a full listen queue) is given up in time, and Esc at once.
    int connected = socket_connect_start(s, address, static_cast<uint16_t>(server.port));
    for (long long deadline = now_ms() + CONNECT_MS; connected == 0 && !c->dropped;) {
        long long left = deadline - now_ms();
        if (left <= 0)
            return failure(c, stderr,
                           "Failed to connect with server: " + c->server +
                               " did not answer within " + std::to_string(CONNECT_MS / 1000) +
                               " s.");
        connected = socket_connect_wait(s, static_cast<int>(std::min(left, 100LL)));
    }
    if (c->dropped) return given_up;
    if (connected < 0) {
        int error = socket_last_error();
        return failure(c, stderr, "Failed to connect with server: " + socket_error_text(error));
    }
    if (std::string why_not = offer_tls(c, server.host, pin); !why_not.empty()) return why_not;
    if (c->dropped) return given_up;
    return c->tls ? check_certificate(c) : "";
}

static std::string security_of(const Connection* c) {
    if (c->tls) return "Secure connection (" + tls_protocol(c->tls) + ")";
    return "Not secure: the connection is not encrypted";
}

// The attempt's thread: opens the connection, and hands it over as the
// current one, with its first line queued, unless the user gave it up
// meanwhile; the connection of an attempt that failed or was given up closes
// as this thread lets go of it.
static void attempt_loop(std::shared_ptr<Connection> c, ServerAddress server,
                         std::function<std::string(bool)> first_line, void (*opened)(const char*)) {
    std::string why = open_connection(c.get(), server);
    if (why.empty()) {
        // First in the queue, before any PING: the writer has not started.
        std::string line = first_line(c->todays);
        std::lock_guard<std::mutex> hold(c->queue_mutex);
        c->queue = line;
    }
    {
        std::lock_guard<std::mutex> hold(current_mutex);
        if (opening == c) opening.reset();
        if (c->dropped || closing) return;
        if (why.empty()) current = c;
    }
    if (!why.empty()) {
        if (hooks.lost) hooks.lost(why.c_str());
        return;
    }
    // Before the callback, which may start the keep-alive: its first PING is
    // this connection's, once.
    keepalive_connected();
    // Told before the writer sends the first line: the server's answer to it
    // must not reach the windows before the news that the connection is made.
    if (opened) opened(security_of(c.get()).c_str());
    std::thread(writer_loop, c).detach();
    std::thread(reader_loop, c).detach();
}

// Gives up an attempt, under current_mutex: a wait of its thread for the
// network ends at once, and its thread sends nothing more.
static void give_up(const std::shared_ptr<Connection>& attempt) {
    attempt->dropped = true;
    if (attempt->socket != NO_SOCKET) socket_end(attempt->socket);
}

// Ends a connection on purpose: nothing more of it is dispatched or told.
static void drop(Connection* c) {
    c->dropped = true;
    end_connection(c);
}

bool connection_open(const ServerAddress& server, const std::string& first_line,
                     void (*opened)(const char* security)) {
    return connection_open(
        server, [first_line](bool) { return first_line; }, opened);
}

bool connection_open(const ServerAddress& server,
                     std::function<std::string(bool todays)> first_line,
                     void (*opened)(const char* security)) {
    auto c = std::make_shared<Connection>();
    std::shared_ptr<Connection> old;
    {
        std::lock_guard<std::mutex> hold(current_mutex);
        if (opening) return false;
        opening = c;
        old.swap(current);
    }
    if (old) drop(old.get());
    std::thread(attempt_loop, c, server, std::move(first_line), opened).detach();
    return true;
}

void connection_give_up() {
    std::lock_guard<std::mutex> hold(current_mutex);
    if (opening) give_up(opening);
    opening.reset();
}

void connection_drop() {
    connection_give_up();
    std::shared_ptr<Connection> c;
    {
        std::lock_guard<std::mutex> hold(current_mutex);
        c.swap(current);
    }
    if (c) drop(c.get());
}

bool connection_is_open() { return current_connection() != nullptr; }

bool connection_opening() {
    std::lock_guard<std::mutex> hold(current_mutex);
    return opening != nullptr;
}

std::string connection_server() {
    std::shared_ptr<Connection> c = current_connection();
    return c ? c->server : "";
}

std::string connection_security() {
    std::shared_ptr<Connection> c = current_connection();
    return c ? security_of(c.get()) : "Not connected";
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
