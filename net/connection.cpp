/*
 * Connects to the lobby server, sends the login and starts two detached threads. The reader
 * receives bytes into a line buffer, which hands lines to the dispatcher under the lobby lock, and
 * then lets the windows catch up; the other thread sends a PING about every ten seconds. Senders
 * share one mutex, so their lines do not mix on the wire. A failed connect, send or receive ends
 * the process, unless close_connection has raised the closing flag first.
 */
#include "net/connection.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "net/dispatcher.h"
#include "net/line_buffer.h"
#include "net/socket.h"
#include "net/views.h"

static socket_handle connection = NO_SOCKET;
static std::mutex send_mutex;
// Set at exit, so that the reader and the senders take the closed socket for
// the end it is rather than for a lost connection.
static std::atomic<bool> closing{false};

[[noreturn]] static void fail(const char* message) {
    perror(message);
    exit(1);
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
    // "host:9000" passes; ":9000", "host:", "host:90x" and "host:70000" end the process. A setting
    // without a colon is a host alone and keeps the default port.
    if (colon == setting || *end != '\0' || value == 0 || value > 65535) {
        printf("TOBRAKIN_SERVER must be host or host:port, not \"%s\"\n", setting);
        exit(1);
    }
    host->assign(setting, colon);
    *port = static_cast<unsigned>(value);
}

void connect_and_login(const char* name, const char* password) {
    int code = socket_startup();
    if (code != 0) {
        printf("WSAStartup failed: %d\n", code);
        exit(1);
    }
    connection = socket_open_tcp();
    if (connection == NO_SOCKET) fail("Failed to create socket");

    std::string host;
    unsigned port;
    server_address(&host, &port);
    uint32_t address;
    if (!socket_resolve(host.c_str(), &address)) {
        printf("Failed to find the lobby server host %s\n", host.c_str());
        exit(1);
    }
    if (!socket_connect(connection, address, static_cast<uint16_t>(port)))
        fail("Failed to connect with server");

    std::string login = std::string("LOGIN ") + name + " " + password + " 0 * Tobrakin\n";
    send_line(login.c_str());
    copy_field(my_name, name);

    // The threads start last: both use the connection without opening it, and LOGIN is thus on its
    // way before the first PING.
    std::thread(reader_loop).detach();
    std::thread(keepalive_loop).detach();
}

// strpbrk finds the first break, which must be the last character: "PING\n" goes out, while
// "PING", "PING\r\n" and "A\nB\n" are dropped with a message and the process goes on.
void send_line(const char* text) {
    size_t n = strlen(text);
    // Only the final "\n" may end the line: a break inside it would let the
    // text smuggle a second command onto the wire.
    if (n == 0 || text[n - 1] != '\n' || strpbrk(text, "\r\n") != text + n - 1) {
        fputs("refused to send a line with a line break inside it\n", stderr);
        return;
    }
    std::lock_guard<std::mutex> hold(send_mutex);
    if (!socket_send_all(connection, text, n)) {
        // A send that the exit's own closing of the connection broke is no failure.
        if (closing) return;
        printf("send failed: %d\n", socket_last_error());
        exit(1);
    }
}

// The lock is taken anew for each line, so another thread can get it between two lines of a burst
// but does not see a line half applied.
static void dispatch_locked(char* line, void*) {
    LobbyLockGuard hold;
    dispatch_line(line);
}

// The caller must not hold the lobby lock, which is not recursive. With a last refresh at 1000 ms
// and more bytes waiting, a call at 1030 returns and one at 1050 refreshes; with nothing waiting
// it refreshes at once. A skipped refresh is made up by a call after a later receive.
void reader_settle(bool more_waiting) {
    using namespace std::chrono;
    // The reader's, but tests stand in for the reader from their own threads.
    static std::atomic<steady_clock::rep> last{0};
    steady_clock::rep now = steady_clock::now().time_since_epoch().count();
    if (more_waiting && now - last.load() < duration_cast<steady_clock::duration>(
                                                milliseconds(CATCH_UP_MS)).count())
        return;
    last.store(now);
    LobbyLockGuard hold;
    views_catch_up();
}

void reader_loop() {
    LineBuffer buffer;
    for (;;) {
        char* space = line_buffer_space(&buffer);
        long got = socket_receive(connection, space, RECEIVE_SIZE);
        if (got <= 0) {
            if (closing) {
                line_buffer_free(&buffer);
                return;
            }
            if (got == 0)
                printf("Connection closed by the server\n");
            else
                printf("Connection to the server failed: %d\n", socket_last_error());
            exit(1);
        }
        line_buffer_commit(&buffer, static_cast<size_t>(got), dispatch_locked, nullptr);
        reader_settle(socket_pending(connection) > 0);
    }
}

void keepalive_loop() {
    for (;;) {
        send_line("PING\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(10000));
    }
}

void close_connection() {
    // The flag goes up before the socket ends, so a reader woken by that end already finds it set.
    closing = true;
    socket_end(connection);
    socket_cleanup();
}
