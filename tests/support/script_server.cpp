#include "tests/support/script_server.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
using server_socket = SOCKET;
static void close_socket(server_socket s) { closesocket(s); }
static void set_env(const char* name, const char* value) { _putenv_s(name, value); }
using socklen_type = int;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using server_socket = int;
static void close_socket(server_socket s) { close(s); }
static void set_env(const char* name, const char* value) { setenv(name, value, 1); }
using socklen_type = socklen_t;
#endif

struct Peer {
    server_socket socket;
    std::vector<std::string> lines;
    bool closed = false;
};

struct ScriptServer::State {
    server_socket listener;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Peer>> peers;
    bool stopping = false;
};

static void send_all(server_socket s, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        int sent = static_cast<int>(
            ::send(s, bytes.data() + done, static_cast<int>(bytes.size() - done), 0));
        if (sent <= 0) return;
        done += static_cast<size_t>(sent);
    }
}

static void read_peer(std::shared_ptr<ScriptServer::State> state, std::shared_ptr<Peer> peer) {
    std::string partial;
    char buffer[4096];
    for (;;) {
        int got = static_cast<int>(recv(peer->socket, buffer, sizeof buffer, 0));
        std::lock_guard<std::mutex> hold(state->mutex);
        if (got <= 0) {
            peer->closed = true;
            return;
        }
        for (int i = 0; i < got; i++) {
            if (buffer[i] != '\n') {
                partial += buffer[i];
                continue;
            }
            // A server without TLS answers STLS as an unknown command.
            if (partial == "STLS")
                send_all(peer->socket, "SERVERMSG STLS failed. Unknown command.\n");
            else if (partial != "PING")
                peer->lines.push_back(partial);
            partial.clear();
        }
    }
}

ScriptServer::ScriptServer() : state(std::make_shared<State>()) {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    state->listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(state->listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(state->listener, 8);
    socklen_type size = sizeof address;
    getsockname(state->listener, reinterpret_cast<sockaddr*>(&address), &size);
    char server[64];
    snprintf(server, sizeof server, "127.0.0.1:%u", ntohs(address.sin_port));
    set_env("TOBRAKIN_SERVER", server);
    std::thread([s = state] {
        for (;;) {
            server_socket c = accept(s->listener, nullptr, nullptr);
            std::lock_guard<std::mutex> hold(s->mutex);
            if (s->stopping) {
                close_socket(c);
                return;
            }
            auto peer = std::make_shared<Peer>();
            peer->socket = c;
            s->peers.push_back(peer);
            send_all(c, "TASserver 0.38 * 8201 0\n");
            std::thread(read_peer, s, peer).detach();
        }
    }).detach();
}

ScriptServer::~ScriptServer() {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->stopping = true;
    close_socket(state->listener);
    for (auto& peer : state->peers) close_socket(peer->socket);
}

int ScriptServer::connections() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return static_cast<int>(state->peers.size());
}

std::vector<std::string> ScriptServer::lines(int n) const {
    std::lock_guard<std::mutex> hold(state->mutex);
    if (n >= static_cast<int>(state->peers.size())) return {};
    return state->peers[n]->lines;
}

bool ScriptServer::closed_by_client(int n) const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return n < static_cast<int>(state->peers.size()) && state->peers[n]->closed;
}

void ScriptServer::send(int n, const std::string& line) {
    std::lock_guard<std::mutex> hold(state->mutex);
    if (n < static_cast<int>(state->peers.size())) send_all(state->peers[n]->socket, line + "\n");
}

void ScriptServer::close(int n) {
    std::lock_guard<std::mutex> hold(state->mutex);
    if (n < static_cast<int>(state->peers.size())) {
#ifdef _WIN32
        shutdown(state->peers[n]->socket, SD_BOTH);
#else
        shutdown(state->peers[n]->socket, SHUT_RDWR);
#endif
    }
}
