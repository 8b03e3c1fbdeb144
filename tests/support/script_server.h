// A lobby server that a test scripts line by line: it listens on 127.0.0.1,
// points TOBRAKIN_SERVER at itself, greets each connection as a server does,
// tells the client it has no TLS, and keeps every line each connection sent.
// For the tests of the dialogs, which connect as the user clicks.
#pragma once

#include <memory>
#include <string>
#include <vector>

class ScriptServer {
  public:
    ScriptServer();
    ~ScriptServer();
    // Connections made so far, from 0.
    int connections() const;
    // The lines connection n sent, in order, PINGs and STLS left out.
    std::vector<std::string> lines(int n) const;
    // Whether connection n has been closed by the client.
    bool closed_by_client(int n) const;
    void send(int n, const std::string& line); // the line plus "\n"
    void close(int n);

    struct State;

  private:
    std::shared_ptr<State> state;
};
