// The client's side of tests/support/tls_peer.py before TLS: connects to the
// peer named by TOBRAKIN_TLS_PEER, chooses the handshake's mode and does the
// lobby's STLS exchange, so that the socket is ready for tls_connect.
#pragma once

#include <string>

#include "transport/socket.h"

// The peer's certificate SHA-256 as the wrapper found it (hex), or "".
std::string tls_peer_sha256_hex();
// NO_SOCKET on failure, with the reason in *error.
socket_handle tls_peer_open(const char* mode, std::string* error);
