/*
 * Plays the server for a client in the same process, over a loopback socket. peer_connect must run
 * first: a short-lived thread accepts the client and answers its opening lines, then a detached
 * collector takes over all receiving. The collector cuts the bytes into lines and files them in
 * two containers under lines_mutex, waking whoever waits in peer_sent_lines. Data for the client
 * goes the other way straight from the calling thread, without the mutex.
 */
#include "tests/support/test_peer.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "protocol/session.h"
#include "transport/connection.h"

#ifdef _WIN32
#include <winsock2.h>
using peer_socket = SOCKET;
static void close_peer(peer_socket s) { closesocket(s); }
using socklen_type = int;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using peer_socket = int;
static void close_peer(peer_socket s) { close(s); }
using socklen_type = socklen_t;
#endif

// Set by the greeting thread in peer_connect; the join there makes it visible to the threads that
// use it afterwards.
static peer_socket peer = static_cast<peer_socket>(-1);
static ServerAddress& server_address = *new ServerAddress;
// Never destroyed, as the peer's thread may collect until the process ends.
static std::mutex& lines_mutex = *new std::mutex;
static std::condition_variable& lines_changed = *new std::condition_variable;
// Emptied from the front by peer_sent_lines, while all_lines only grows.
static std::deque<std::string>& lines = *new std::deque<std::string>;
static std::vector<std::string>& all_lines = *new std::vector<std::string>;
static int marker_count = 0;
static bool keep_lines = true; // guarded by lines_mutex

// partial outlives each receive, so a line split between two of them is put together: "PI" and
// then "NG\n" gives "PING". The thread ends when the connection does.
static void collect() {
    std::string partial;
    char buffer[65536];
    for (;;) {
        int got = static_cast<int>(recv(peer, buffer, sizeof buffer, 0));
        if (got <= 0) return;
        std::lock_guard<std::mutex> hold(lines_mutex);
        for (int i = 0; i < got; i++) {
            if (buffer[i] == '\n') {
                if (keep_lines) {
                    lines.push_back(partial);
                    all_lines.push_back(partial);
                }
                // Cleared even when lines are not kept, or a long run would gather into one
                // endless string.
                partial.clear();
            } else {
                partial += buffer[i];
            }
        }
        lines_changed.notify_all();
    }
}

void peer_keep_lines(bool keep) {
    std::lock_guard<std::mutex> hold(lines_mutex);
    keep_lines = keep;
}

void peer_connect(const char* name, const char* password) {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    peer_socket listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back below.
    address.sin_port = 0;
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    socklen_type size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    server_address = {"127.0.0.1", ntohs(address.sin_port)};
    // The greeting comes first, as from a server, and the client's STLS is
    // answered as by a server that has no TLS, so the client need not wait.
    std::thread greet([listener] {
        peer = accept(listener, nullptr, nullptr);
        const char greeting[] = "TASserver 0.38 * 8201 0\n";
        send(peer, greeting, sizeof greeting - 1, 0);
        std::string line;
        for (char c; recv(peer, &c, 1, 0) == 1 && c != '\n';) line += c;
        const char answer[] = "SERVERMSG STLS failed. Unknown command.\n";
        if (line == "STLS") send(peer, answer, sizeof answer - 1, 0);
    });
    if (!connect_and_login(server_address, name, password)) abort();
    // The listener must stay open until accept has returned. The join also leaves the socket to
    // one receiver, collect, from here on.
    greet.join();
    close_peer(listener);
    // The connection is made on a thread of its own; the tests send on it.
    for (int i = 0; !connection_is_open(); i++) {
        // At least 20 seconds, as each of the 20000 rounds sleeps 1 ms or more.
        if (i == 20000) {
            fputs("test peer: the client never connected\n", stderr);
            abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::thread(collect).detach();
}

const ServerAddress& peer_server() { return server_address; }

std::vector<std::string> peer_sent_lines() {
    // A new number for each call keeps its marker apart from earlier ones. The counter is outside
    // the mutex, so calls must not overlap.
    std::string marker = "TEST-MARKER " + std::to_string(++marker_count);
    send_line((marker + "\n").c_str());
    std::unique_lock<std::mutex> hold(lines_mutex);
    std::vector<std::string> result;
    for (;;) {
        lines_changed.wait(hold, [] { return !lines.empty(); });
        std::string line = lines.front();
        lines.pop_front();
        if (line == marker) return result;
        if (line != "PING") result.push_back(line);
    }
}

std::vector<std::string> peer_all_lines() {
    // This also empties the queue, so the next peer_sent_lines returns only later lines. The
    // markers themselves stay in all_lines.
    peer_sent_lines();
    std::lock_guard<std::mutex> hold(lines_mutex);
    return all_lines;
}

void peer_send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A send may take only part of the bytes, so the loop goes on from where it stopped.
        int sent = static_cast<int>(
            send(peer, bytes.data() + done, static_cast<int>(bytes.size() - done), 0));
        if (sent <= 0) {
            fputs("test peer: send failed\n", stderr);
            abort();
        }
        done += static_cast<size_t>(sent);
    }
}

// Only shuts the socket down: the handle stays valid for the collector, whose receive then returns
// and ends its thread.
void peer_close() {
#ifdef _WIN32
    shutdown(peer, SD_BOTH);
#else
    shutdown(peer, SHUT_RDWR);
#endif
}
