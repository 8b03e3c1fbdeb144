// The TLS seam against a real TLS server (tests/support/tls_peer.py, Python's
// ssl module): natively with GnuTLS, under Wine with SChannel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "tests/support/tls_peer_client.h"
#include "transport/tls.h"

namespace {

const std::string greeting_start = "TASSERVER ";

// Line i of the peer's burst (burst_line in tls_peer.py): every 97th longer
// than a TLS record.
std::string burst_line(int i) {
    int length = i % 97 == 0 ? 16384 + (i * 131) % 30000 : (i * 37) % 300;
    std::string line = "B" + std::to_string(i) + " ";
    for (int j = 0; j < length; j++) line += static_cast<char>('a' + (i + j) % 26);
    return line;
}

// Line i that the writer sends and the peer echoes: every 53rd longer than a record.
std::string writer_line(int i) {
    int length = i % 53 == 0 ? 20000 + (i * 17) % 10000 : (i * 29) % 400;
    std::string line = "W" + std::to_string(i) + " ";
    for (int j = 0; j < length; j++) line += static_cast<char>('A' + (i + j) % 26);
    return line;
}

std::string hex(const unsigned char* bytes, size_t n) {
    std::string text;
    char two[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

// What the peer's VERSION answer names, in tls_protocol's words.
std::string protocol_name(const std::string& python_version) {
    if (python_version == "TLSv1.2") return "TLS 1.2";
    if (python_version == "TLSv1.3") return "TLS 1.3";
    return "unknown: " + python_version;
}

// A TLS session with the peer, read line by line in receives of changing
// sizes, so that lines and records are cut at every kind of place.
struct Session {
    socket_handle s = NO_SOCKET;
    TlsSession* tls = nullptr;
    std::string error;
    std::string held; // received and not yet returned as a line
    long last = 1;    // what the last receive returned
    size_t receives = 0;

    ~Session() {
        if (tls) tls_free(tls);
        if (s != NO_SOCKET) socket_end(s);
    }
    bool send(const std::string& text) { return tls_send_all(tls, text.data(), text.size()); }
    // The next line without its "\n"; false once a receive returned 0 or less.
    bool line(std::string* out) {
        static const size_t sizes[] = {3, 1000, 16384, 65536, 1};
        size_t end;
        while ((end = held.find('\n')) == std::string::npos) {
            char buffer[65536];
            last = tls_receive(tls, buffer, sizes[receives++ % 5]);
            if (last <= 0) return false;
            held.append(buffer, static_cast<size_t>(last));
        }
        out->assign(held, 0, end);
        held.erase(0, end + 1);
        return true;
    }
    // Sends a command and returns the answer's line.
    std::string ask(const std::string& command) {
        std::string answer;
        if (!send(command + "\n") || !line(&answer)) return "(no answer)";
        return answer;
    }
};

// Connects in the peer mode; a failed handshake leaves tls null and the reason in error.
std::unique_ptr<Session> open(const char* mode, int timeout_ms = 30000) {
    auto session = std::make_unique<Session>();
    session->s = tls_peer_open(mode, &session->error);
    if (session->s != NO_SOCKET)
        session->tls = tls_connect(session->s, "localhost", timeout_ms, &session->error);
    return session;
}

// An open session, its greeting read.
std::unique_ptr<Session> open_and_greet() {
    auto session = open("normal");
    std::string greeting;
    EXPECT_TRUE(session->tls) << session->error;
    if (session->tls) {
        EXPECT_TRUE(session->line(&greeting));
        EXPECT_EQ(greeting.rfind(greeting_start, 0), 0u) << greeting;
    }
    return session;
}

// The peer's greeting comes in the same write as the end of the handshake,
// so the first record lies in the handshake's last read (SECBUFFER_EXTRA).
struct HandshakeCase {
    const char* mode;
    const char* protocol; // what must be negotiated; null: whatever the peer says
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.mode; }

class Handshake : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(Handshake, PinsTheCertificateNamesTheProtocolAndKeepsTheFirstRecord) {
    const HandshakeCase& c = GetParam();
    auto session = open(c.mode);
    ASSERT_NE(session->s, NO_SOCKET) << session->error;
#ifdef _WIN32
    // Wine 8's SChannel has no TLS 1.3; Windows 11 may have it.
    if (!session->tls && std::string(c.mode) == "tls1.3") {
        EXPECT_FALSE(session->error.empty());
        EXPECT_EQ(session->error.find("timed out"), std::string::npos) << session->error;
        printf("TLS 1.3 alone refused here: %s\n", session->error.c_str());
        return;
    }
#endif
    ASSERT_TRUE(session->tls) << session->error;
    EXPECT_TRUE(session->error.empty()) << session->error;

    unsigned char sha256[32];
    tls_certificate_sha256(session->tls, sha256);
    ASSERT_FALSE(tls_peer_sha256_hex().empty());
    EXPECT_EQ(hex(sha256, sizeof sha256), tls_peer_sha256_hex());
    TlsKey key = tls_certificate_key(session->tls);
    EXPECT_EQ(key.kind, "RSA");
    EXPECT_EQ(key.bits, 2048u);

    // With TLS 1.2 the server's last handshake message ends the handshake,
    // and the greeting that came with it is there at once (with TLS 1.3 the
    // client finishes first, and the greeting may still be on its way). Once
    // part of it is read, the rest is what a receive returns at once.
    if (tls_protocol(session->tls) == "TLS 1.2") {
        EXPECT_GT(tls_pending(session->tls), 0);
    }
    char start[5];
    ASSERT_EQ(tls_receive(session->tls, start, sizeof start), 5);
    EXPECT_EQ(std::string(start, 5), greeting_start.substr(0, 5));
    long rest = tls_pending(session->tls);
    std::string greeting;
    ASSERT_TRUE(session->line(&greeting));
    EXPECT_EQ(rest, static_cast<long>(greeting.size() + 1));

    std::string version = session->ask("VERSION");
    ASSERT_EQ(version.rfind("VERSION ", 0), 0u) << version;
    std::string negotiated = protocol_name(version.substr(8));
    EXPECT_EQ(tls_protocol(session->tls), negotiated);
    if (c.protocol) {
        EXPECT_EQ(tls_protocol(session->tls), c.protocol);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Handshake,
                         ::testing::Values(HandshakeCase{"normal", nullptr},
                                           HandshakeCase{"tls1.2", "TLS 1.2"},
                                           HandshakeCase{"tls1.3", "TLS 1.3"}),
                         [](const auto& info) {
                             std::string name = info.param.mode;
                             name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
                             return name;
                         });

// A key of 512 bits is no matter for the handshake: the session tells its
// size, and the connection refuses it.
TEST(Tls, TellsAWeakKeyForWhatItIs) {
    auto session = open("weak");
    ASSERT_TRUE(session->tls) << session->error;
    unsigned char sha256[32];
    tls_certificate_sha256(session->tls, sha256);
    const char* weak = getenv("TOBRAKIN_TLS_PEER_WEAK_SHA256");
    ASSERT_TRUE(weak);
    EXPECT_EQ(hex(sha256, sizeof sha256), weak);
    TlsKey key = tls_certificate_key(session->tls);
    EXPECT_EQ(key.kind, "RSA");
    EXPECT_EQ(key.bits, 512u);
}

// Handshakes that must fail, each with a reason, none by hanging.
struct FailureCase {
    const char* mode;
    int timeout_ms;
    bool by_timeout; // whether the reason must be the time-out
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.mode; }

class FailedHandshake : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedHandshake, FailsWithAReason) {
    const FailureCase& c = GetParam();
    auto started = std::chrono::steady_clock::now();
    auto session = open(c.mode, c.timeout_ms);
    ASSERT_NE(session->s, NO_SOCKET) << session->error;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started)
                  .count();
    EXPECT_EQ(session->tls, nullptr);
    EXPECT_FALSE(session->error.empty());
    EXPECT_EQ(session->error.find("timed out") != std::string::npos, c.by_timeout)
        << session->error;
    if (c.by_timeout) {
        EXPECT_GE(ms, c.timeout_ms - 50) << "gave up before the time-out";
    }
    printf("%s: \"%s\" after %lld ms\n", c.mode, session->error.c_str(),
           static_cast<long long>(ms));
}

INSTANTIATE_TEST_SUITE_P(Peers, FailedHandshake,
                         ::testing::Values(FailureCase{"stall", 1500, true},
                                           FailureCase{"garbage", 30000, false},
                                           FailureCase{"hangup", 30000, false}),
                         [](const auto& info) { return std::string(info.param.mode); });

// Hundreds of kilobytes in lines of every length, records cut across
// receives and lines across records: every byte arrives, in order.
TEST(Tls, ABurstArrivesByteExact) {
    auto session = open_and_greet();
    ASSERT_TRUE(session->tls);
    constexpr int lines = 3000;
    ASSERT_TRUE(session->send("BURST " + std::to_string(lines) + "\n"));
    size_t bytes = 0;
    std::string line;
    for (int i = 0; i < lines; i++) {
        ASSERT_TRUE(session->line(&line)) << "ended after " << i << " lines: " << session->last;
        if (line != burst_line(i)) FAIL() << "line " << i << " differs: " << line.substr(0, 80);
        bytes += line.size() + 1;
    }
    EXPECT_GT(bytes, 1000000u);
    EXPECT_EQ(session->ask("VERSION").rfind("VERSION ", 0), 0u) << "in step after the burst";
}

// The reader decrypting a burst while the writer encrypts many lines, both at
// once on the one session, as the client's reader and keep-alive threads do
// (Wine's SChannel breaks on this without the lock): every byte both ways.
TEST(Tls, TheReaderAndTheWriterAtOnce) {
    auto session = open_and_greet();
    ASSERT_TRUE(session->tls);
    constexpr int burst_lines = 3000, writer_lines = 3000;
    std::atomic<int> written{-1};
    std::thread writer([&] {
        if (!session->send("BURST " + std::to_string(burst_lines) + "\n")) return;
        // Single lines and batches of up to 19, some of them several records long.
        for (int i = 0; i < writer_lines;) {
            std::string batch;
            for (int end = std::min(writer_lines, i + 1 + i % 19); i < end; i++)
                batch += writer_line(i) + "\n";
            if (!session->send(batch)) return;
        }
        written = writer_lines;
    });
    int burst_next = 0, echo_next = 0;
    std::string line, failure;
    while ((burst_next < burst_lines || echo_next < writer_lines) && failure.empty()) {
        if (!session->line(&line)) {
            failure = "the session ended: " + std::to_string(session->last);
        } else if (line[0] == 'B') {
            if (line != burst_line(burst_next))
                failure = "burst line " + std::to_string(burst_next) + " differs";
            burst_next++;
        } else if (line != writer_line(echo_next)) {
            failure = "echo of line " + std::to_string(echo_next) + " differs";
        } else {
            echo_next++;
        }
    }
    if (!failure.empty()) tls_shutdown(session->tls); // lets a blocked writer fail
    writer.join();
    EXPECT_EQ(failure, "") << line.substr(0, 80);
    EXPECT_EQ(written, writer_lines);
    EXPECT_EQ(burst_next, burst_lines);
    EXPECT_EQ(echo_next, writer_lines);
}

// How the peer ends the session, each way with its reason: close_notify with
// the TCP connection kept open (so only close_notify can end it) gives 0 and
// no reason; a TCP close between records 0 and the missing close_notify; a
// reset, a record that fails to decrypt, an alert, an oversized record, plain
// text or a close inside a record a failure with what it was. Either way the
// end stays, and nothing hangs.
struct EndCase {
    const char* command;
    long result;        // 0, -1 for any failure, or 1 for either (a reset that a send met
                        // first shows as a close)
    const char* reason; // a part of tls_end_reason; "" for none at all
    bool tcp_closed;    // the peer closes the TCP connection, so sends fail
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.command; }

class PeerEnds : public ::testing::TestWithParam<EndCase> {};

// Sends to a peer that is gone fail (the first may still be taken), and none
// ends the process with SIGPIPE. Bounded against a send that never fails.
void expect_sends_fail(Session* session) {
    bool failed = false;
    for (int i = 0; i < 2000 && !failed; i++) {
        failed = !session->send(std::string(1000, 'x') + "\n");
        if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(failed);
}

TEST_P(PeerEnds, TheReceiveReturnsTheEndWithItsReasonAndKeepsIt) {
    const EndCase& c = GetParam();
    auto session = open_and_greet();
    ASSERT_TRUE(session->tls);
    ASSERT_TRUE(session->send(std::string(c.command) + "\n"));
    std::string line;
    // A reset may throw away the last line before the client reads it.
    if (session->line(&line)) {
        EXPECT_EQ(line, "BYE");
        // Before the reader has seen the end, so that the sends reach the socket.
        if (c.tcp_closed) expect_sends_fail(session.get());
        EXPECT_FALSE(session->line(&line)) << line;
    } else {
        EXPECT_EQ(std::string(c.command), "RESET") << "no BYE: " << session->last;
        expect_sends_fail(session.get());
    }
    if (c.result == 0) {
        EXPECT_EQ(session->last, 0);
    } else if (c.result < 0) {
        EXPECT_LT(session->last, 0);
    } else {
        EXPECT_LE(session->last, 0);
    }
    std::string reason = tls_end_reason(session->tls);
    if (*c.reason) {
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    } else if (c.result == 0) {
        EXPECT_EQ(reason, "");
    }
    printf("%s: %ld, \"%s\"\n", c.command, session->last, reason.c_str());
    char byte;
    EXPECT_EQ(tls_receive(session->tls, &byte, 1), session->last) << "the end stays";
    EXPECT_EQ(tls_pending(session->tls), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PeerEnds,
    ::testing::Values(
        EndCase{"CLOSE", 0, "", false}, EndCase{"MIDLINE", 0, "", false},
        EndCase{"ABORT", 0, "without close_notify", true}, EndCase{"RESET", 1, "", true},
        EndCase{"CORRUPT", -1, "failed to decrypt", false}, EndCase{"ALERT", -1, "alert", false},
        EndCase{"PLAINALERT", -1, "alert: 40 (", false},
        EndCase{"OVERSIZED", -1, "record of 65535 bytes, longer than TLS allows", false},
        EndCase{"PLAINTEXT", -1, "plain text where TLS records belong: \"SERVERMSG", false},
        EndCase{"HALFRECORD", -1, "in the middle of a TLS record", true}),
    [](const auto& info) { return std::string(info.param.command); });

// tls_shutdown sends close_notify: the peer counts it and closes, and the
// session sends no more.
TEST(Tls, ShutdownSendsCloseNotify) {
    auto counter = open_and_greet();
    ASSERT_TRUE(counter->tls);
    std::string before = counter->ask("CLOSES");
    ASSERT_EQ(before.rfind("CLOSES ", 0), 0u) << before;

    auto session = open_and_greet();
    ASSERT_TRUE(session->tls);
    tls_shutdown(session->tls);
    std::string line;
    EXPECT_FALSE(session->line(&line)) << "the peer closes once it has close_notify: " << line;
    EXPECT_FALSE(session->send("VERSION\n"));

    EXPECT_EQ(counter->ask("CLOSES"), "CLOSES " + std::to_string(std::stoi(before.substr(7)) + 1));
}

} // namespace
