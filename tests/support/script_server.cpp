#include "tests/support/script_server.h"

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
using server_socket = SOCKET;
constexpr server_socket NO_PEER = INVALID_SOCKET;
static void close_socket(server_socket s) { closesocket(s); }
static void end_socket(server_socket s) { shutdown(s, SD_BOTH); }
static void set_env(const char* name, const char* value) { _putenv_s(name, value); }
using socklen_type = int;
constexpr int SEND_FLAGS = 0;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using server_socket = int;
constexpr server_socket NO_PEER = -1;
static void close_socket(server_socket s) { close(s); }
static void end_socket(server_socket s) { shutdown(s, SHUT_RDWR); }
static void set_env(const char* name, const char* value) { setenv(name, value, 1); }
using socklen_type = socklen_t;
// A client that went away must show as a failed send, not end the test with SIGPIPE.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#endif

struct Peer {
    server_socket socket;
    server_socket upstream = NO_PEER; // the TLS peer, when relayed
    std::vector<std::string> lines;
    bool asked_for_tls = false;
    int pings = 0;
    bool after_stls = false; // what follows is TLS, kept as bytes
    std::string tls_bytes;
    bool closed = false;
    // The threads that use the socket (its reader, and the relay down from the
    // TLS peer): the last to be done closes it, and the upstream with it, so
    // that no close races a receive or a send. Under the state's mutex.
    int holders = 1;
};

struct ScriptServer::State {
    Script script;
    Mode mode;
    server_socket listener;
    std::string address;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Peer>> peers;
    bool stopping = false;
};

static void send_all(server_socket s, const char* data, size_t n) {
    while (n > 0) {
        int sent = static_cast<int>(::send(s, data, static_cast<int>(n), SEND_FLAGS));
        if (sent <= 0) return;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
}
static void send_all(server_socket s, const std::string& bytes) {
    send_all(s, bytes.data(), bytes.size());
}

// One byte at a time, so that nothing after the line is taken from the socket.
static std::string read_line(server_socket s) {
    std::string line;
    for (char c; recv(s, &c, 1, 0) == 1 && c != '\n';) line += c;
    return line;
}

static server_socket connect_to(const char* host_port) {
    const char* colon = host_port ? strrchr(host_port, ':') : nullptr;
    if (!colon) return NO_PEER;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(atoi(colon + 1)));
    address.sin_addr.s_addr = inet_addr(std::string(host_port, colon).c_str());
    server_socket s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close_socket(s);
        return NO_PEER;
    }
    return s;
}

static void wait_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The TLS peer's side of a relayed connection, in the script's handshake
// mode; its greeting goes on to the client.
static server_socket open_upstream(const ScriptServer::Script& script, server_socket client) {
    server_socket upstream = connect_to(getenv("TOBRAKIN_TLS_PEER"));
    if (upstream == NO_PEER) {
        fputs("script server: no TLS peer; run the test through tests/support/tls_peer.py\n",
              stderr);
        return NO_PEER;
    }
    std::string greeting = read_line(upstream);
    send_all(upstream, "PEERMODE " + script.peer_mode + "\n");
    read_line(upstream);
    send_all(client, greeting + script.line_end);
    return upstream;
}

// Under the state's mutex, by a thread that is done with the peer's sockets.
static void let_go(Peer* peer) {
    if (--peer->holders > 0) return;
    close_socket(peer->socket);
    peer->socket = NO_PEER;
    if (peer->upstream != NO_PEER) close_socket(peer->upstream);
    peer->upstream = NO_PEER;
}

// The TLS peer's lines until its answer to STLS go down with the script's
// line ends, the answer as late as it says; the TLS bytes after it as they come.
static void relay_down(std::shared_ptr<ScriptServer::State> state, std::shared_ptr<Peer> peer) {
    const ScriptServer::Script& script = state->script;
    for (std::string line; (line = read_line(peer->upstream)) != "";) {
        if (line == "OK cmd=STLS") wait_ms(script.answer_delay_ms);
        send_all(peer->socket, line + script.line_end);
        if (line == "OK cmd=STLS") break;
    }
    char buffer[4096];
    for (int got; (got = static_cast<int>(recv(peer->upstream, buffer, sizeof buffer, 0))) > 0;)
        send_all(peer->socket, buffer, static_cast<size_t>(got));
    std::lock_guard<std::mutex> hold(state->mutex);
    end_socket(peer->socket);
    let_go(peer.get());
}

// The answer to STLS of a server without TLS, as late as the script says.
static void answer_stls(std::shared_ptr<ScriptServer::State> state, std::shared_ptr<Peer> peer) {
    wait_ms(state->script.answer_delay_ms);
    std::lock_guard<std::mutex> hold(state->mutex);
    if (!state->stopping && peer->socket != NO_PEER)
        send_all(peer->socket, state->script.stls_answer + state->script.line_end);
}

static void read_peer(std::shared_ptr<ScriptServer::State> state, std::shared_ptr<Peer> peer) {
    if (!state->script.reads) return;
    if (state->mode == ScriptServer::tls_relay) {
        server_socket upstream = open_upstream(state->script, peer->socket);
        std::lock_guard<std::mutex> hold(state->mutex);
        peer->upstream = upstream;
        if (upstream != NO_PEER) {
            peer->holders++;
            std::thread(relay_down, state, peer).detach();
        }
    }
    std::string partial;
    char buffer[4096];
    for (;;) {
        int got = static_cast<int>(recv(peer->socket, buffer, sizeof buffer, 0));
        std::lock_guard<std::mutex> hold(state->mutex);
        if (got <= 0) {
            peer->closed = true;
            if (peer->upstream != NO_PEER) end_socket(peer->upstream);
            let_go(peer.get());
            return;
        }
        if (peer->upstream != NO_PEER) send_all(peer->upstream, buffer, static_cast<size_t>(got));
        for (int i = 0; i < got; i++) {
            if (peer->after_stls) {
                peer->tls_bytes += buffer[i];
            } else if (buffer[i] != '\n') {
                partial += buffer[i];
            } else {
                if (partial == "STLS") {
                    peer->asked_for_tls = true;
                    // The TLS peer answers it; a server without TLS as its script says.
                    if (peer->upstream != NO_PEER)
                        peer->after_stls = true;
                    else if ((state->mode == ScriptServer::plain ||
                              state->mode == ScriptServer::todays) &&
                             !state->script.stls_answer.empty())
                        std::thread(answer_stls, state, peer).detach();
                } else if (partial == "PING") {
                    peer->pings++;
                } else {
                    peer->lines.push_back(partial);
                }
                partial.clear();
            }
        }
    }
}

static ScriptServer::Script script_of(ScriptServer::Mode mode) {
    ScriptServer::Script script;
    script.mode = mode;
    return script;
}

ScriptServer::ScriptServer(Mode mode) : ScriptServer(script_of(mode)) {}

ScriptServer::ScriptServer(const Script& script) : state(std::make_shared<State>()) {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    state->script = script;
    state->mode = script.mode;
    state->listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(state->listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(state->listener, 8);
    socklen_type size = sizeof address;
    getsockname(state->listener, reinterpret_cast<sockaddr*>(&address), &size);
    state->address = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    set_env("TOBRAKIN_SERVER", state->address.c_str());
    std::thread([s = state] {
        for (;;) {
            server_socket c = accept(s->listener, nullptr, nullptr);
            std::lock_guard<std::mutex> hold(s->mutex);
            if (s->stopping) {
                if (c != NO_PEER) close_socket(c);
#ifndef _WIN32
                close_socket(s->listener);
#endif
                return;
            }
            auto peer = std::make_shared<Peer>();
            peer->socket = c;
            s->peers.push_back(peer);
            bool greets = s->mode == plain || s->mode == todays;
            if (s->mode == plain) send_all(c, "TASserver 0.38 * 8201 0" + s->script.line_end);
            if (s->mode == todays) send_all(c, "TASSERVER 0.38-33 * 8201 0" + s->script.line_end);
            // A server that reads nothing answers STLS unasked, so that the client goes on.
            if (greets && !s->script.reads && !s->script.stls_answer.empty())
                send_all(c, s->script.stls_answer + s->script.line_end);
            std::thread(read_peer, s, peer).detach();
        }
    }).detach();
}

// The threads that wait on the sockets close them: here they are only ended,
// which wakes those waits. (Windows wakes a wait to accept only by closing.)
ScriptServer::~ScriptServer() {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->stopping = true;
#ifdef _WIN32
    close_socket(state->listener);
#else
    end_socket(state->listener);
#endif
    for (auto& peer : state->peers) {
        if (peer->socket == NO_PEER) continue;
        end_socket(peer->socket);
        if (peer->upstream != NO_PEER) end_socket(peer->upstream);
    }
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

std::vector<int> ScriptServer::tls_records(int n) const {
    std::lock_guard<std::mutex> hold(state->mutex);
    std::vector<int> types;
    if (n >= static_cast<int>(state->peers.size())) return types;
    // Each record: its type, two bytes of version, two of length, the body.
    const std::string& b = state->peers[n]->tls_bytes;
    for (size_t i = 0; i + 5 <= b.size(); i += 5 + (static_cast<unsigned char>(b[i + 3]) << 8 |
                                                    static_cast<unsigned char>(b[i + 4])))
        types.push_back(static_cast<unsigned char>(b[i]));
    return types;
}

bool ScriptServer::asked_for_tls(int n) const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return n < static_cast<int>(state->peers.size()) && state->peers[n]->asked_for_tls;
}

int ScriptServer::pings(int n) const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return n < static_cast<int>(state->peers.size()) ? state->peers[n]->pings : 0;
}

bool ScriptServer::closed_by_client(int n) const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return n < static_cast<int>(state->peers.size()) && state->peers[n]->closed;
}

std::string ScriptServer::address() const { return state->address; }

ServerAddress ScriptServer::server() const {
    ServerAddress server;
    std::string why;
    parse_server(state->address, &server, &why);
    return server;
}

void ScriptServer::send(int n, const std::string& line) {
    std::lock_guard<std::mutex> hold(state->mutex);
    if (n < static_cast<int>(state->peers.size()) && state->peers[n]->socket != NO_PEER)
        send_all(state->peers[n]->socket, line + "\n");
}

void ScriptServer::close(int n) {
    std::lock_guard<std::mutex> hold(state->mutex);
    if (n < static_cast<int>(state->peers.size()) && state->peers[n]->socket != NO_PEER)
        end_socket(state->peers[n]->socket);
}
