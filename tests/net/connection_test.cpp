#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/connection.h"
#include "tests/support/test_peer.h"

namespace {

// Several threads sending at once, as the keep-alive, the status answers and
// the chat do: every line reaches the server whole, none glued to another.
TEST(Connection, LinesFromSeveralThreadsArriveWhole) {
    peer_sent_lines();
    constexpr int threads = 3, rounds = 2000;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; t++)
        senders.emplace_back([t] {
            // Long lines, so that a send that took them in parts would show.
            std::string body(3000 + 1000 * t, static_cast<char>('a' + t));
            for (int i = 0; i < rounds; i++)
                send_line(("SAYBATTLE " + std::to_string(t) + " " + std::to_string(i) + " " +
                           body + "\n")
                              .c_str());
        });
    for (std::thread& s : senders) s.join();
    std::vector<std::string> lines = peer_sent_lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * rounds));
    std::set<std::string> seen;
    for (const std::string& line : lines) {
        int t = -1, i = -1, n = 0;
        ASSERT_EQ(sscanf(line.c_str(), "SAYBATTLE %d %d %n", &t, &i, &n), 2) << line.substr(0, 40);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, threads);
        EXPECT_EQ(line.substr(static_cast<size_t>(n)),
                  std::string(3000 + 1000 * t, static_cast<char>('a' + t)));
        seen.insert(line.substr(0, static_cast<size_t>(n)));
    }
    EXPECT_EQ(seen.size(), lines.size()) << "no line twice";
}

} // namespace
