// A lobby server that a test scripts line by line: it listens on 127.0.0.1,
// points TOBRAKIN_SERVER at itself, and keeps every line each connection sent.
// For the tests of the dialogs, which connect as the user clicks.
#pragma once

#include <memory>
#include <string>
#include <vector>

class ScriptServer {
  public:
    enum Mode {
        // Greets each connection as a server does and tells the client it has no TLS.
        plain,
        // Takes each connection and says nothing, ever.
        silent,
        // Relays each connection to the TLS peer that tests/support/tls_peer.py
        // runs beside the test (TOBRAKIN_TLS_PEER), held to TLS 1.2, so that
        // the records the client sends after STLS can be told apart.
        tls_relay,
    };
    explicit ScriptServer(Mode mode = plain);
    ~ScriptServer();
    // Connections made so far, from 0.
    int connections() const;
    // The lines connection n sent in clear, in order, PINGs and STLS left out.
    std::vector<std::string> lines(int n) const;
    // The content type of each TLS record connection n sent after its STLS
    // (20 change cipher spec, 21 alert, 22 handshake, 23 application data).
    std::vector<int> tls_records(int n) const;
    // Whether connection n has been closed by the client.
    bool closed_by_client(int n) const;
    // The host:port that TOBRAKIN_SERVER names.
    std::string address() const;
    void send(int n, const std::string& line); // the line plus "\n"
    void close(int n);

    struct State;

  private:
    std::shared_ptr<State> state;
};
