/*
 * Opens a plain TCP connection to the TLS peer and takes it through the text exchange that
 * precedes the handshake. Each step waits for its exact answer before the next is sent, and a
 * failure at any step ends the socket. On success the caller owns the socket.
 */
#include "tests/support/tls_peer_client.h"

#include <cstdlib>
#include <cstring>

std::string tls_peer_sha256_hex() {
    const char* hex = getenv("TOBRAKIN_TLS_PEER_SHA256");
    return hex ? hex : "";
}

// One byte at a time: nothing after the line may be taken from the socket,
// since the TLS bytes follow it.
static bool read_line(socket_handle s, std::string* line) {
    line->clear();
    char c;
    while (socket_receive(s, &c, 1) == 1) {
        if (c == '\n') return true;
        *line += c;
    }
    return false;
}

// Succeeds only on an exact match. If the connection ends early, the error quotes as much of the
// answer as had arrived.
static bool exchange(socket_handle s, const std::string& command, const std::string& answer,
                     std::string* error) {
    std::string line = command + "\n", got;
    if (!socket_send_all(s, line.data(), line.size()) || !read_line(s, &got) || got != answer) {
        *error = command + ": the peer answered \"" + got + "\", not \"" + answer + "\"";
        return false;
    }
    return true;
}

socket_handle tls_peer_open(const char* mode, std::string* error) {
    const char* peer = getenv("TOBRAKIN_TLS_PEER");
    // Splits at the last colon: "localhost:4433" gives the host "localhost" and the port 4433.
    const char* colon = peer ? strrchr(peer, ':') : nullptr;
    if (!colon) {
        *error = "TOBRAKIN_TLS_PEER is not set: run through tests/support/tls_peer.py";
        return NO_SOCKET;
    }
    std::string host(peer, colon);
    uint32_t address;
    // Stays NO_SOCKET if startup or resolving fails, which tells the error path whether there is a
    // socket to end.
    socket_handle s = NO_SOCKET;
    if (socket_startup() != 0 || !socket_resolve(host.c_str(), &address) ||
        (s = socket_open_tcp()) == NO_SOCKET ||
        !socket_connect(s, address, static_cast<uint16_t>(atoi(colon + 1)))) {
        *error = std::string("cannot connect to the TLS peer at ") + peer;
        if (s != NO_SOCKET) socket_end(s);
        return NO_SOCKET;
    }
    std::string greeting;
    if (!read_line(s, &greeting) || greeting.rfind("TASSERVER ", 0) != 0) {
        *error = "no greeting from the TLS peer";
    } else if (exchange(s, std::string("PEERMODE ") + mode, "OK cmd=PEERMODE", error) &&
               exchange(s, "STLS", "OK cmd=STLS", error)) {
        // Nothing past the STLS answer has been read, so the next byte received belongs to TLS.
        return s;
    }
    socket_end(s);
    return NO_SOCKET;
}
