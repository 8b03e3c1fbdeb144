// A listener on 127.0.0.1 whose queue is full: the system drops further
// connection requests, as an overloaded server does, and a connect to it waits.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>
#include <vector>

#include "transport/connection.h"

struct FullListener {
#ifdef _WIN32
    using handle = SOCKET;
#else
    using handle = int;
#endif
    handle listener;
    std::vector<handle> waiting;
    ServerAddress server;
    FullListener() {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 0);
#ifdef _WIN32
        int size = sizeof address;
#else
        socklen_t size = sizeof address;
#endif
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        server = {"127.0.0.1", ntohs(address.sin_port)};
        for (int i = 0; i < 4; i++) {
            handle s = socket(AF_INET, SOCK_STREAM, 0);
#ifdef _WIN32
            u_long non_blocking = 1;
            ioctlsocket(s, FIONBIO, &non_blocking);
#else
            fcntl(s, F_SETFL, O_NONBLOCK);
#endif
            connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
            waiting.push_back(s);
        }
        // Time for the handshakes to end in the queue: no assertion rests on it,
        // as a connect that finds room only ends sooner than the test wants.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~FullListener() {
        for (handle s : waiting) close(s);
        close(listener);
    }
    static void close(handle s) {
#ifdef _WIN32
        closesocket(s);
#else
        ::close(s);
#endif
    }
};
