// A lobby server that a test scripts line by line: it listens on 127.0.0.1,
// points TOBRAKIN_SERVER at itself, and keeps every line each connection sent.
// For the tests of the connection and of the dialogs, which connect as the
// user clicks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transport/connection.h"

class ScriptServer {
  public:
    enum Mode {
        // Greets each connection as a server does and tells the client it has no TLS.
        plain,
        // The same, greeting as today's server does ("TASSERVER").
        todays,
        // Takes each connection and says nothing, ever.
        silent,
        // Relays each connection to the TLS peer that tests/support/tls_peer.py
        // runs beside the test (TOBRAKIN_TLS_PEER), so that the records the
        // client sends after STLS can be told apart.
        tls_relay,
    };
    // How the server goes about it, beyond its mode.
    struct Script {
        Mode mode = plain;
        // plain and todays: the answer to STLS; empty: none, ever.
        std::string stls_answer = "SERVERMSG STLS failed. Unknown command.";
        // The answer to STLS (the TLS peer's, when relayed) comes this much later.
        int answer_delay_ms = 0;
        // How the lines before TLS end.
        std::string line_end = "\n";
        // tls_relay: how the TLS peer goes about its handshake (PEERMODE).
        std::string peer_mode = "tls1.2";
        // False: the server takes nothing the client sends, so that it backs up.
        bool reads = true;
    };
    explicit ScriptServer(Mode mode = plain);
    explicit ScriptServer(const Script& script);
    ~ScriptServer();
    // Connections made so far, from 0.
    int connections() const;
    // The lines connection n sent in clear, in order, PINGs and STLS left out.
    std::vector<std::string> lines(int n) const;
    // Whether connection n asked for TLS, and how many PINGs it sent in clear.
    bool asked_for_tls(int n) const;
    int pings(int n) const;
    // The content type of each TLS record connection n sent after its STLS
    // (20 the switch to the agreed cipher, 21 alert, 22 handshake, 23 application data).
    std::vector<int> tls_records(int n) const;
    // Whether connection n has been closed by the client.
    bool closed_by_client(int n) const;
    // The host:port that TOBRAKIN_SERVER names.
    std::string address() const;
    ServerAddress server() const;
    void send(int n, const std::string& line); // the line plus "\n"
    void close(int n);

    struct State;

  private:
    std::shared_ptr<State> state;
};
