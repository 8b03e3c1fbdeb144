// The TLS handshake against tests/support/tls_peer.py on 127.0.0.1: the time
// of tls_connect alone, after the plain STLS exchange, run after run. The
// first one of the process stands apart: it loads the TLS libraries (under
// Wine, the system's GnuTLS behind SChannel), as the client's one handshake does.
//   tls_handshake [RUNS [MODE]]    default: 20 normal (see tls_peer.py for the modes)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/tls_peer_client.h"
#include "transport/tls.h"

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 20;
    const char* mode = argc > 2 ? argv[2] : "normal";
    std::vector<double> ms;
    std::string protocol;
    for (int i = 0; i <= runs; i++) {
        std::string error;
        socket_handle s = tls_peer_open(mode, &error);
        if (s == NO_SOCKET) {
            fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        auto start = std::chrono::steady_clock::now();
        TlsSession* t = tls_connect(s, "localhost", 10000, &error);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (!t) {
            fprintf(stderr, "handshake %d: %s\n", i, error.c_str());
            return 1;
        }
        // The greeting inside TLS, so that the session is known to work.
        char c = 0;
        while (c != '\n' && tls_receive(t, &c, 1) == 1) {
        }
        if (c != '\n') {
            fprintf(stderr, "handshake %d: no greeting\n", i);
            return 1;
        }
        protocol = tls_protocol(t);
        tls_shutdown(t);
        tls_free(t);
        socket_end(s);
    }
    std::vector<double> rest(ms.begin() + 1, ms.end());
    std::sort(rest.begin(), rest.end());
    printf("tls_connect, %s, peer mode %s: first of the process %.1f ms", protocol.c_str(), mode,
           ms[0]);
    if (!rest.empty())
        printf("; then %zu runs: min %.1f, median %.1f, max %.1f ms", rest.size(), rest.front(),
               rest[rest.size() / 2], rest.back());
    printf("\n");
    return 0;
}
