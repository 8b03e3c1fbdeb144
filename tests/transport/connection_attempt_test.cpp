// Opening and ending the connection against scripted servers: what the client
// sends (and never sends) before TLS, toward servers that are pinned, slow,
// weak or that do not answer, and how each end is told. The hooks stand in
// for the session; every attempt runs on the connection's own thread, as in
// the program. Run through tests/support/tls_peer.py, which the relayed
// servers hand their connections to.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "tests/support/fresh_folder.h"
#include "tests/support/full_listener.h"
#include "tests/support/script_server.h"
#include "transport/connection.h"
#include "transport/pins.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// What the hooks and the opened callback heard, from the connection's threads.
// Never destroyed: a connection's thread may still hear something while the
// test program exits.
std::mutex& heard_mutex = *new std::mutex;
std::condition_variable& heard_changed = *new std::condition_variable;
std::vector<std::string>& lost = *new std::vector<std::string>;
std::vector<ConnectionEnd>& ends = *new std::vector<ConnectionEnd>;
std::vector<std::string>& lines_read = *new std::vector<std::string>;
std::vector<std::string>& opened = *new std::vector<std::string>;

void on_line(char* line) {
    std::lock_guard<std::mutex> hold(heard_mutex);
    lines_read.push_back(line);
    heard_changed.notify_all();
}
void on_settle(bool) {}
void on_lost(const char* why, ConnectionEnd end) {
    std::lock_guard<std::mutex> hold(heard_mutex);
    lost.push_back(why);
    ends.push_back(end);
    heard_changed.notify_all();
}
void on_opened(const char* security) {
    std::lock_guard<std::mutex> hold(heard_mutex);
    opened.push_back(security);
    heard_changed.notify_all();
}

class Hooks : public ::testing::Environment {
  public:
    void SetUp() override { set_connection_hooks({on_line, on_settle, on_lost}); }
};
const auto* environment = ::testing::AddGlobalTestEnvironment(new Hooks);

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits, bounded only against a client that never does it.
bool eventually(const std::function<bool()>& condition, int seconds = 60) {
    for (auto start = Clock::now(); seconds_since(start) < seconds;) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// The end of one attempt: opened (with how it is secured) or lost (with why).
struct Outcome {
    bool opened = false;
    std::string told; // the security line, or why it failed
    // Whether another attempt may fare better, when it failed.
    ConnectionEnd end = ConnectionEnd::failed;
    double seconds = 0;
};

const std::string login = "LOGIN bob X03MO1qnZdYdgyfeuILPmQ== 0 * Tobrakin\n";

Outcome open_to(const ServerAddress& server, const std::string& first_line = login) {
    {
        std::lock_guard<std::mutex> hold(heard_mutex);
        lost.clear();
        ends.clear();
        opened.clear();
        lines_read.clear();
    }
    auto start = Clock::now();
    EXPECT_TRUE(connection_open(server, first_line, on_opened));
    std::unique_lock<std::mutex> hold(heard_mutex);
    bool ended = heard_changed.wait_for(hold, std::chrono::seconds(60),
                                        [] { return !lost.empty() || !opened.empty(); });
    Outcome outcome;
    if (!ended) {
        ADD_FAILURE() << "the attempt never ended";
        return outcome;
    }
    outcome.opened = !opened.empty();
    outcome.told = outcome.opened ? opened[0] : lost[0];
    if (!outcome.opened) outcome.end = ends[0];
    outcome.seconds = seconds_since(start);
    return outcome;
}

// Why the open connection ended, once it did.
std::string end_told() {
    std::unique_lock<std::mutex> hold(heard_mutex);
    if (!heard_changed.wait_for(hold, std::chrono::seconds(60), [] { return !lost.empty(); }))
        return "(the connection never ended)";
    return lost[0];
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test in a folder of its own, where the pins are written.
class Connect : public FreshFolder {
  protected:
    Connect() : FreshFolder("connect") {}
    void TearDown() override {
        connection_drop();
        FreshFolder::TearDown();
    }
    static void pin(const ServerAddress& server, const std::string& fingerprint) {
        std::ofstream(PIN_FILE, std::ios::binary) << server.name() << " " << fingerprint << "\n";
    }
};

const std::string some_fingerprint(64, 'a');

// A server pinned in tobrakin.pins has spoken TLS before. Whatever comes
// between instead of its agreement to STLS, nothing more goes to it: not the
// LOGIN, not a PING. The same server without a pin is served in clear, after
// the waits the client gives each answer.
TEST_F(Connect, APinnedServerIsNeverServedInClear) {
    struct Case {
        const char* description;
        ScriptServer::Script script;
        const char* told; // why the pinned one is refused
        bool asks_for_tls;
        double least_seconds; // what the client waits before it goes on in clear
    } cases[] = {
        {"STLS answered with FAILED",
         {ScriptServer::plain, "FAILED msg=TLS is switched off\tcmd=STLS"},
         "answered STLS with \"FAILED msg=TLS is switched off\\tcmd=STLS\"",
         true,
         0},
        {"STLS answered as an unknown command, as by a server of the older protocol",
         {ScriptServer::plain},
         "answered STLS with \"SERVERMSG STLS failed. Unknown command.\"",
         true,
         0},
        // A server that sends nothing: the client waits 2 s for a greeting.
        {"no greeting at all",
         {ScriptServer::silent},
         "sent no greeting within 2 s, so TLS could not be asked for",
         false,
         GREETING_WAIT_MS / 1000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        for (bool pinned : {true, false}) {
            SCOPED_TRACE(pinned ? "pinned" : "not pinned");
            ScriptServer server(c.script);
            fs::remove(PIN_FILE);
            if (pinned) pin(server.server(), some_fingerprint);
            Outcome outcome = open_to(server.server());
            EXPECT_EQ(server.asked_for_tls(0), c.asks_for_tls);
            if (pinned) {
                EXPECT_FALSE(outcome.opened);
                EXPECT_EQ(outcome.end, ConnectionEnd::untrusted);
                EXPECT_TRUE(has(outcome.told, c.told)) << outcome.told;
                EXPECT_TRUE(has(outcome.told, "delete this line of tobrakin.pins: " +
                                                  server.address() + " " + some_fingerprint))
                    << outcome.told;
                EXPECT_TRUE(eventually([&] { return server.closed_by_client(0); }));
                EXPECT_EQ(server.lines(0), std::vector<std::string>{}) << "nothing after STLS";
                EXPECT_EQ(server.pings(0), 0);
            } else {
                EXPECT_TRUE(outcome.opened) << outcome.told;
                EXPECT_EQ(outcome.told, "Not secure: the connection is not encrypted");
                EXPECT_GE(outcome.seconds, c.least_seconds - 0.05);
                EXPECT_TRUE(eventually([&] { return server.lines(0).size() == 1; }));
                EXPECT_EQ(server.lines(0),
                          std::vector<std::string>{login.substr(0, login.size() - 1)});
            }
            connection_drop();
        }
    }
}

// STLS never answered: the client waits long for the answer, since a late
// one would take a login in clear for its handshake, and then refuses the
// pinned server.
TEST_F(Connect, APinnedServerThatNeverAnswersStlsIsRefusedAfterTheWait) {
    ScriptServer::Script script;
    script.stls_answer = "";
    ScriptServer server(script);
    pin(server.server(), some_fingerprint);
    Outcome outcome = open_to(server.server());
    EXPECT_FALSE(outcome.opened);
    EXPECT_TRUE(has(outcome.told, "did not answer STLS within 10 s")) << outcome.told;
    EXPECT_GE(outcome.seconds, STLS_ANSWER_MS / 1000.0 - 0.05);
    EXPECT_EQ(server.lines(0), std::vector<std::string>{});
}

// Honest servers that agree as they may: late, or with lines that end in
// CR LF. The LOGIN goes inside TLS, never in clear into the handshake.
TEST_F(Connect, ASlowOrCrLfServerGetsTheLoginInsideTls) {
    struct Case {
        const char* description;
        int delay_ms;
        const char* line_end;
    } cases[] = {
        {"OK cmd=STLS after 2.5 s", 2500, "\n"},
        {"OK cmd=STLS with CR LF", 0, "\r\n"},
    };
    const char* peer_sha256 = getenv("TOBRAKIN_TLS_PEER_SHA256");
    ASSERT_TRUE(peer_sha256) << "run through tests/support/tls_peer.py";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        for (bool pinned : {false, true}) {
            SCOPED_TRACE(pinned ? "pinned" : "not pinned");
            ScriptServer::Script script;
            script.mode = ScriptServer::tls_relay;
            script.answer_delay_ms = c.delay_ms;
            script.line_end = c.line_end;
            ScriptServer server(script);
            fs::remove(PIN_FILE);
            if (pinned) pin(server.server(), peer_sha256);
            Outcome outcome = open_to(server.server());
            EXPECT_TRUE(outcome.opened) << outcome.told;
            EXPECT_EQ(outcome.told.rfind("Secure connection (TLS 1.", 0), 0u) << outcome.told;
            // The TLS peer takes the LOGIN: it came through TLS.
            EXPECT_TRUE(eventually([] {
                std::lock_guard<std::mutex> hold(heard_mutex);
                return std::find(lines_read.begin(), lines_read.end(), "ACCEPTED bob") !=
                       lines_read.end();
            }));
            EXPECT_EQ(server.lines(0), std::vector<std::string>{}) << "nothing in clear but STLS";
            std::vector<int> records = server.tls_records(0);
            EXPECT_NE(std::find(records.begin(), records.end(), 23), records.end());
            EXPECT_EQ(has(read_file(PIN_FILE), peer_sha256), true) << "the pin kept or matched";
            connection_drop();
        }
    }
}

// A key that can be factored is refused before anything is sent, and not pinned.
TEST_F(Connect, AWeakServerKeyIsRefusedAndNotPinned) {
    ScriptServer::Script script;
    script.mode = ScriptServer::tls_relay;
    script.peer_mode = "weak";
    ScriptServer server(script);
    Outcome outcome = open_to(server.server());
    EXPECT_FALSE(outcome.opened);
    EXPECT_TRUE(has(outcome.told, "has a key of 512 bits (RSA), weaker than the 2048"))
        << outcome.told;
    EXPECT_EQ(outcome.end, ConnectionEnd::untrusted);
    EXPECT_TRUE(eventually([&] { return server.closed_by_client(0); }));
    for (int type : server.tls_records(0)) EXPECT_NE(type, 23) << "no application data";
    EXPECT_FALSE(fs::exists(PIN_FILE));
}

// A pin file that exists and cannot be read may hold the server's pin: the
// client does not even connect.
TEST_F(Connect, APinFileThatCannotBeReadRefusesTheConnection) {
    ScriptServer server;
    fs::create_directories(PIN_FILE);
    Outcome outcome = open_to(server.server());
    EXPECT_FALSE(outcome.opened);
    EXPECT_EQ(outcome.told.rfind("tobrakin.pins cannot be ", 0), 0u) << outcome.told;
    EXPECT_EQ(outcome.end, ConnectionEnd::untrusted);
    EXPECT_TRUE(has(outcome.told, "It may hold the pin of " + server.address())) << outcome.told;
    EXPECT_EQ(server.connections(), 0);
}

// Toward a host that drops the connection request, the attempt ends within
// its bound and says so, rather than when the system gives up minutes later;
// given up, it ends at once.
TEST_F(Connect, AConnectThatIsNeverAnsweredEndsWithinItsBound) {
    FullListener full;
    Outcome outcome = open_to(full.server);
    EXPECT_FALSE(outcome.opened);
    EXPECT_EQ(outcome.told, "Failed to connect with server: " + full.server.name() +
                                " did not answer within 10 s.");
    EXPECT_GE(outcome.seconds, CONNECT_MS / 1000.0 - 0.05);
    EXPECT_EQ(outcome.end, ConnectionEnd::failed) << "a later attempt may get through";

    EXPECT_TRUE(connection_open(full.server, login, on_opened));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    connection_give_up();
    EXPECT_FALSE(connection_opening());
    EXPECT_TRUE(connection_open(full.server, login, on_opened)) << "a new attempt may start";
    connection_give_up();
}

// A server that takes nothing: lines pile up in the queue and in the
// writer's hands, past what the system buffers, until the bound ends the
// connection at once, with the bound as its reason, not the stall's.
TEST_F(Connect, WhatPilesUpEndsTheConnectionByTheQueueBound) {
    struct Case {
        const char* description;
        size_t first_line; // bytes of one long line, which the writer takes alone
        size_t rows;       // bytes of chat rows after it
    } cases[] = {
        {"a paste of 6.7 MB of chat", 0, 6700000},
        {"a line of 4 MB in the writer's hands, then 2 MB of chat", 4000000, 2000000},
    };
    const std::string row = "SAYBATTLE " + std::string(90, 'x') + "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        ScriptServer::Script script;
        script.reads = false;
        ScriptServer server(script);
        Outcome outcome = open_to(server.server());
        ASSERT_TRUE(outcome.opened) << outcome.told;
        auto start = Clock::now();
        if (c.first_line) {
            send_line(("SAYBATTLE " + std::string(c.first_line, 'y') + "\n").c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        for (size_t queued = 0; queued < c.rows && send_line_if_open(row.c_str());)
            queued += row.size();
        EXPECT_EQ(end_told(), "The server takes nothing the client sends: more than 4 MiB wait "
                              "to be sent. The connection is ended.");
        EXPECT_LT(seconds_since(start), SEND_STALL_MS / 1000.0) << "not by the stall";
    }
}

// Each way the server ends a connection after TLS is told in words of its own.
TEST_F(Connect, EachEndOfATlsConnectionSaysWhatHappened) {
    struct Case {
        const char* command; // tls_peer.py's, which ends the connection its way
        const char* told;
    } cases[] = {
        {"CLOSE", "Connection closed by the server"},
        {"MIDLINE", "Connection closed by the server, in the middle of a line"},
        {"ABORT", "Connection closed by the server without close_notify"},
        {"CORRUPT",
         "Connection to the server failed: a TLS record from the server failed to decrypt"},
        {"ALERT", "Connection to the server failed: the server sent a "},
        {"PLAINALERT", "Connection to the server failed: the server sent a fatal TLS alert: 40 ("},
        {"OVERSIZED", "Connection to the server failed: the server sent a TLS record of 65535 "
                      "bytes, longer than TLS allows"},
        {"PLAINTEXT", "Connection to the server failed: the server sent plain text where TLS "
                      "records belong: \"SERVERMSG plain text after the handshake"},
        {"HALFRECORD",
         "Connection to the server failed: the connection closed in the middle of a TLS record"},
    };
    ScriptServer::Script script;
    script.mode = ScriptServer::tls_relay;
    ScriptServer server(script);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Outcome outcome = open_to(server.server(), std::string(c.command) + "\n");
        ASSERT_TRUE(outcome.opened) << outcome.told;
        std::string told = end_told();
        EXPECT_EQ(told.rfind(c.told, 0), 0u) << told;
        if (std::string(c.told).find("Connection closed") == 0) {
            EXPECT_EQ(told, c.told);
        }
    }
}

TEST_F(Connect, TheCloseOfAConnectionInClearIsTold) {
    ScriptServer server;
    ASSERT_TRUE(open_to(server.server()).opened);
    ASSERT_TRUE(eventually([&] { return server.lines(0).size() == 1; }));
    server.close(0);
    EXPECT_EQ(end_told(), "Connection closed by the server");
}

#ifndef _WIN32
// Voluntary and involuntary context switches of all the process's threads.
long context_switches() {
    long total = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                total += atol(line.c_str() + line.find(':') + 1);
    }
    return total;
}

// The keep-alive sends its first PING right after the first line of each
// connection; with none, it sleeps until there is one, also once the time
// of its next PING has passed, rather than wake about a thousand times a second.
TEST_F(Connect, TheKeepAlivePingsEachNewConnectionAtOnceAndSleepsWithoutOne) {
    ScriptServer server;
    ASSERT_TRUE(open_to(server.server()).opened);
    start_keepalive();
    EXPECT_TRUE(eventually([&] { return server.pings(0) == 1; }));
    connection_drop();
    ASSERT_TRUE(open_to(server.server()).opened);
    EXPECT_TRUE(eventually([&] { return server.pings(1) == 1; }, 5))
        << "the new connection's first PING waits for the old one's interval";
    auto pinged = Clock::now();
    connection_drop();
    // Past the time of the next PING, without a connection: the process is
    // idle, the ScriptServer's threads in their receives, this one asleep.
    std::this_thread::sleep_until(pinged + std::chrono::milliseconds(10500));
    long before = context_switches();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long woke = context_switches() - before;
    EXPECT_LT(woke, 50) << "the keep-alive woke without a connection";
    printf("without a connection: %ld context switches in 0.5 s\n", woke);
}

// The child cases below run in processes of their own, since the end of the
// connection is the end of the process.
int run_child(const char* test, const std::string& out_path) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n] = '\0';
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::string filter = std::string("--gtest_filter=Connect.DISABLED_") + test;
    char also[] = "--gtest_also_run_disabled_tests";
    char* argv[] = {self, also, filter.data(), nullptr};
    pid_t child;
    if (posix_spawn(&child, self, &files, nullptr, argv, environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ServerAddress server_of_variable() {
    ServerAddress server;
    std::string why;
    const char* text = getenv("TOBRAKIN_SERVER");
    EXPECT_TRUE(text && parse_server(text, &server, &why));
    return server;
}

const std::string chat_line = "SAYBATTLE " + std::string(1000, 'c');

// Queues 2,000 lines and ends the process the orderly way.
TEST_F(Connect, DISABLED_EndsWithLinesQueued) {
    ASSERT_TRUE(open_to(server_of_variable()).opened);
    for (int i = 0; i < 2000; i++) send_line((chat_line + "\n").c_str());
    close_connection();
}

// At the orderly end, what waits to be sent goes out before the close.
TEST_F(Connect, TheOrderlyEndSendsWhatWaitsFirst) {
    ScriptServer server;
    EXPECT_EQ(run_child("EndsWithLinesQueued", (dir / "child.out").string()), 0);
    EXPECT_TRUE(eventually([&] { return server.closed_by_client(0); }));
    std::vector<std::string> lines = server.lines(0);
    EXPECT_EQ(lines.size(), 2001u) << "the LOGIN and every chat line";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), chat_line), 2000);
}

// A command when no login was made: the send fails as a send on no socket does.
TEST_F(Connect, DISABLED_SendsWithoutAConnection) { send_line("SAYBATTLE hello\n"); }

TEST_F(Connect, ASendWithoutAConnectionFailsWithTheSystemsCode) {
    std::string out = (dir / "child.out").string();
    EXPECT_EQ(run_child("SendsWithoutAConnection", out), 1);
    std::string said = read_file(out);
    int code = 0;
    EXPECT_EQ(sscanf(said.substr(said.rfind("send failed: ")).c_str(), "send failed: %d", &code), 1)
        << said;
    EXPECT_NE(code, 0) << said;
}
#endif

} // namespace
