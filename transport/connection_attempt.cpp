// The attempt to open a connection, on a thread of its own: it resolves the
// server, connects, waits for the greeting, asks for TLS and checks the
// certificate against the pins, then hands the connection over to be run
// (connection.cpp).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport/connection.h"
#include "transport/connection_state.h"
#include "transport/line_buffer.h"
#include "transport/pins.h"
#include "transport/socket.h"
#include "transport/tls.h"

// How long a TLS handshake may take before the server is taken for gone.
constexpr int HANDSHAKE_MS = 15000;

static std::mutex& current_mutex = connections().mutex;
static std::shared_ptr<Connection>& current = connections().current;
static std::shared_ptr<Connection>& opening = connections().opening;
static std::atomic<bool>& closing = connections().closing;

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
// Why the server is not trusted: said, and no attempt again would do better.
static std::string distrust(Connection* c, const std::string& why) {
    c->untrusted = true;
    return failure(c, stdout, why);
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
            return distrust(c,
                            "The server " + c->server + " " + refusal + ", but " + pins +
                                " holds its certificate: it has spoken TLS before, so it is not "
                                "served without TLS, and nothing more is sent to it. If the server "
                                "really dropped TLS, delete this line of " +
                                pins + ": " + pin.line);
        if (tls_required())
            return distrust(c, "The server " + c->server +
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
        return distrust(c, "The server " + c->server +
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
        return distrust(c, "The certificate of " + server + " has a key of " +
                               std::to_string(key.bits) + " bits (" + key.kind +
                               "), weaker than the " + std::to_string(least_key_bits(key.kind)) +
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
        return distrust(c, "The certificate of " + server + " has changed: it is SHA-256 " + seen +
                               ", but " + pins + " holds SHA-256 " + pin.pinned +
                               " for it. The connection is ended before anything is sent. If the "
                               "change is expected, delete the line of " +
                               server + " in " + pins + ".");
    case PinCheck::damaged:
        return distrust(c, "The line of " + server + " in " + pins +
                               " holds no fingerprint that can be read. The connection is ended "
                               "before anything is sent. Correct that line or delete it.");
    case PinCheck::unreadable:
        return distrust(c, pins + " " + pin.why + ". It may hold the pin of " + server +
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
        return distrust(c, std::string(PIN_FILE) + " " + pin.why + ". It may hold the pin of " +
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
        tell_lost(why, c->untrusted ? ConnectionEnd::untrusted : ConnectionEnd::failed);
        return;
    }
    run_connection(c, opened);
}

// Gives up an attempt, under current_mutex: a wait of its thread for the
// network ends at once, and its thread sends nothing more.
static void give_up(const std::shared_ptr<Connection>& attempt) {
    attempt->dropped = true;
    if (attempt->socket != NO_SOCKET) socket_end(attempt->socket);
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
    if (old) drop_connection(old.get());
    std::thread(attempt_loop, c, server, std::move(first_line), opened).detach();
    return true;
}

void connection_give_up() {
    std::lock_guard<std::mutex> hold(current_mutex);
    if (opening) give_up(opening);
    opening.reset();
}

bool connection_opening() {
    std::lock_guard<std::mutex> hold(current_mutex);
    return opening != nullptr;
}
