/*
 * Gives the rest of the client one set of TCP calls over IPv4, whichever system it is built for.
 * Each half of the #ifdef defines the same primitives, and the code after #endif builds resolving,
 * connecting, error text and complete sends on them. A connection goes through socket_startup,
 * socket_open_tcp and a connect, either in one call or started and then waited for, before bytes
 * move. No state is kept here: the blocking mode lives in the socket and the failure code in the
 * system's last error, which the next socket call may replace.
 */
#include "transport/socket.h"

#include <cstring>

// The system's send buffer, kept small and fixed: what the server has not
// taken then waits in the client's own queue, where its bound sees it,
// rather than in megabytes the system would otherwise grow the buffer to.
constexpr int SEND_BUFFER = 256 * 1024;

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

int socket_startup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
}
void socket_cleanup() { WSACleanup(); }
socket_handle socket_open_tcp() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return NO_SOCKET;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&SEND_BUFFER),
               sizeof SEND_BUFFER);
    return static_cast<socket_handle>(s);
}
int socket_last_error() { return WSAGetLastError(); }
static std::string error_text(int code) {
    char text[512];
    // System messages may hold placeholders such as %1; without IGNORE_INSERTS the call would look
    // for arguments that are not passed. A result of 0 means that no text was found.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    return n ? std::string(text, n) : "no text for this code";
}
void socket_end(socket_handle s) { shutdown(static_cast<SOCKET>(s), SD_BOTH); }
void socket_close(socket_handle s) { closesocket(static_cast<SOCKET>(s)); }
int socket_wait_readable(socket_handle s, int timeout_ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(s), &readable);
    // select wants seconds and microseconds apart: 2500 ms becomes 2 s and 500000 us.
    timeval wait{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int n = select(0, &readable, nullptr, nullptr, &wait);
    return n == SOCKET_ERROR ? -1 : n;
}

static int send_some(socket_handle s, const char* data, size_t n) {
    // Winsock takes the length as an int, so one call is capped at 1 GiB; socket_send_all loops
    // over the rest.
    int chunk = n > 0x40000000 ? 0x40000000 : static_cast<int>(n);
    int sent = send(static_cast<SOCKET>(s), data, chunk, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}
long socket_receive(socket_handle s, char* data, size_t n) {
    return recv(static_cast<SOCKET>(s), data, static_cast<int>(n), 0);
}
long socket_pending(socket_handle s) {
    u_long n = 0;
    return ioctlsocket(static_cast<SOCKET>(s), FIONREAD, &n) == 0 ? static_cast<long>(n) : 0;
}
static void set_blocking(socket_handle s, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &non_blocking);
}
static bool connect_in_progress() { return WSAGetLastError() == WSAEWOULDBLOCK; }
static void set_last_error(int code) { WSASetLastError(code); }
// Windows tells a failed connect in the exception set, a made one in the write set.
static int wait_connected(socket_handle s, int timeout_ms) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(static_cast<SOCKET>(s), &writable);
    FD_SET(static_cast<SOCKET>(s), &failed);
    timeval wait{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // The count covers both sets, so a positive result only says that the attempt is over;
    // socket_connect_wait then asks the socket how it ended.
    return select(0, nullptr, &writable, &failed, &wait);
}
using option_length = int;

#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

int socket_startup() { return 0; }
void socket_cleanup() {}
socket_handle socket_open_tcp() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return NO_SOCKET;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &SEND_BUFFER, sizeof SEND_BUFFER);
    return s;
}
int socket_last_error() { return errno; }
static std::string error_text(int code) { return strerror(code); }
void socket_end(socket_handle s) { shutdown(static_cast<int>(s), SHUT_RDWR); }
void socket_close(socket_handle s) { close(static_cast<int>(s)); }
int socket_wait_readable(socket_handle s, int timeout_ms) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    int n;
    // A hang-up or an error also makes poll return 1, and the receive that follows tells which it
    // was. A signal starts the wait again with the full timeout_ms.
    do n = poll(&p, 1, timeout_ms);
    while (n < 0 && errno == EINTR);
    return n;
}

static long send_some(socket_handle s, const char* data, size_t n) {
    // A closed peer must show as a failed send, not as SIGPIPE.
    ssize_t sent;
    // EINTR means that no byte was taken, so repeating the call sends nothing twice.
    do sent = send(static_cast<int>(s), data, n, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}
long socket_receive(socket_handle s, char* data, size_t n) {
    ssize_t got;
    do got = recv(static_cast<int>(s), data, n, 0);
    while (got < 0 && errno == EINTR);
    return got;
}
long socket_pending(socket_handle s) {
    int n = 0;
    return ioctl(static_cast<int>(s), FIONREAD, &n) == 0 ? n : 0;
}
static void set_blocking(socket_handle s, bool blocking) {
    int flags = fcntl(static_cast<int>(s), F_GETFL);
    fcntl(static_cast<int>(s), F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}
static bool connect_in_progress() { return errno == EINPROGRESS; }
static void set_last_error(int code) { errno = code; }
static int wait_connected(socket_handle s, int timeout_ms) {
    pollfd p{static_cast<int>(s), POLLOUT, 0};
    int n;
    do n = poll(&p, 1, timeout_ms);
    while (n < 0 && errno == EINTR);
    return n;
}
using option_length = socklen_t;
#endif

std::string socket_error_text(int code) {
    std::string text = error_text(code);
    // The system's text may end with a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return "error " + std::to_string(code) + ": " + text;
}

bool socket_resolve(const char* host, uint32_t* address) {
    addrinfo wanted{};
    wanted.ai_family = AF_INET;
    wanted.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The address is written only on success, and is already in network byte order, which is why
    // address_of converts the port alone.
    if (getaddrinfo(host, nullptr, &wanted, &found) != 0 || !found) return false;
    *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

static sockaddr_in address_of(uint32_t address, uint16_t port) {
    sockaddr_in server;
    memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = address;
    return server;
}

bool socket_connect(socket_handle s, uint32_t address, uint16_t port) {
    sockaddr_in server = address_of(address, port);
    // The decltype is SOCKET on Windows and int elsewhere; its operand is never evaluated, so no
    // socket is opened here.
    return connect(static_cast<decltype(socket(0, 0, 0))>(s), reinterpret_cast<sockaddr*>(&server),
                   sizeof server) == 0;
}

int socket_connect_start(socket_handle s, uint32_t address, uint16_t port) {
    sockaddr_in server = address_of(address, port);
    // Must come before connect, which would otherwise block until the attempt ends. After a 0 the
    // socket stays non-blocking until socket_connect_wait sees it connected.
    set_blocking(s, false);
    if (connect(static_cast<decltype(socket(0, 0, 0))>(s), reinterpret_cast<sockaddr*>(&server),
                sizeof server) == 0) {
        set_blocking(s, true);
        return 1;
    }
    return connect_in_progress() ? 0 : -1;
}

int socket_connect_wait(socket_handle s, int timeout_ms) {
    int ready = wait_connected(s, timeout_ms);
    // Nothing has changed yet, so the caller may wait again for another slice.
    if (ready == 0) return 0;
    if (ready < 0) return -1;
    int error = 0;
    option_length size = sizeof error;
    if (getsockopt(static_cast<decltype(socket(0, 0, 0))>(s), SOL_SOCKET, SO_ERROR,
                   reinterpret_cast<char*>(&error), &size) != 0)
        return -1;
    if (error != 0) {
        // SO_ERROR hands the connect's failure over as a value, not as the last error; storing it
        // lets socket_last_error report it.
        set_last_error(error);
        return -1;
    }
    set_blocking(s, true);
    return 1;
}

bool socket_send_all(socket_handle s, const char* data, size_t n) {
    while (n > 0) {
        auto sent = send_some(s, data, n);
        // Counting 0 as a failure keeps the loop from spinning. After false, part of the data may
        // already be sent. If a send takes 262144 of 300000 bytes, the next pass starts there with
        // 37856 left.
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}
