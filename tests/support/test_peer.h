// The server end of the client's one connection, for tests in one process:
// it accepts the client's connect_and_login, collects every line the client
// sends and can send the client raw bytes.
#pragma once

#include <string>
#include <vector>

#include "transport/connection.h"

// Listens on 127.0.0.1 and logs the client in to it. Once per process; the
// connection lives until the process ends.
void peer_connect(const char* name, const char* password);
// Where the peer listens.
const ServerAddress& peer_server();
// Whether the peer keeps what the client sends (the default). A long fuzz run
// turns it off, so that its answers to the server do not pile up; the peer
// then only drains the connection, and peer_sent_lines and peer_all_lines
// must not be called.
void peer_keep_lines(bool keep);
// Every line the client sent since the last call, PINGs left out. Sends a
// marker line of its own through send_line and waits for it, so nothing the
// client has already sent can be missed.
std::vector<std::string> peer_sent_lines();
// Every line received so far, PINGs included, in order of arrival.
std::vector<std::string> peer_all_lines();
// Bytes to the client, which its reader thread cuts into lines and dispatches.
void peer_send(const std::string& bytes);
// Waits until the client's reader has dispatched everything sent so far.
void peer_sync();
// Ends the connection from the server's side, as a server that goes away.
void peer_close();
