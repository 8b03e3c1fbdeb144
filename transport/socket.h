// The one TCP socket of the client, over Winsock or BSD sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using socket_handle = intptr_t;
constexpr socket_handle NO_SOCKET = -1;

// WSAStartup's result (0 when it worked); nothing to start natively.
int socket_startup();
void socket_cleanup();
socket_handle socket_open_tcp();
// The first IPv4 address of the host, in network byte order. Any thread:
// two connection attempts may resolve at once.
bool socket_resolve(const char* host, uint32_t* address);
bool socket_connect(socket_handle s, uint32_t address, uint16_t port);
// A connect that can be waited for in slices: socket_connect_start starts it
// and answers 1 connected, 0 on its way, -1 failed; socket_connect_wait waits
// up to timeout_ms and answers the same. Either leaves a connected socket
// blocking again; after -1 socket_last_error tells why.
int socket_connect_start(socket_handle s, uint32_t address, uint16_t port);
int socket_connect_wait(socket_handle s, int timeout_ms);
// Writes all n bytes; false on a failure.
bool socket_send_all(socket_handle s, const char* data, size_t n);
// Bytes received, 0 when the peer closed the connection, negative on failure.
long socket_receive(socket_handle s, char* data, size_t n);
// Bytes that a receive would return at once; 0 when none, or when it cannot tell.
long socket_pending(socket_handle s);
// The calling thread's last socket error.
int socket_last_error();
// "error <code>: <the system's text for it>" (FormatMessage on Windows,
// strerror natively): a socket call's failure for the console and the dialog.
std::string socket_error_text(int code);
// Whether bytes can be read within timeout_ms: 1 yes (or the peer closed),
// 0 not in that time, negative on failure.
int socket_wait_readable(socket_handle s, int timeout_ms);
// Ends the connection both ways while the reader may be waiting in a receive
// on it, which then returns; the handle stays valid, so that no other thread
// can meet a new socket under the same handle.
void socket_end(socket_handle s);
// Releases the handle, once no thread uses it any more.
void socket_close(socket_handle s);
