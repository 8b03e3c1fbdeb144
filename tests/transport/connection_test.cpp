#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "protocol/session.h"
#include "tests/protocol/net_environment.h"
#include "tests/support/recording_view.h"
#include "tests/support/test_peer.h"
#include "transport/connection.h"

namespace {

using std::chrono::milliseconds;

size_t catch_ups() {
    std::vector<std::string> views = recorded_views();
    return static_cast<size_t>(std::count(views.begin(), views.end(), "views_catch_up"));
}

// Whether the views recorded a catch-up after the last record `view`.
bool caught_up_after(const std::string& view) {
    std::vector<std::string> views = recorded_views();
    auto last = std::find(views.rbegin(), views.rend(), view);
    return last != views.rend() && std::find(views.rbegin(), last, "views_catch_up") != last;
}

// Waits, bounded only against a reader that never does it, until the
// windows have caught up after the record `view`.
bool wait_for_catch_up_after(const std::string& view) {
    for (int i = 0; i < 20000; i++) {
        if (caught_up_after(view)) return true;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
}

// Nothing on its way from the peer, and the catch-up after its last line (the
// script tags that peer_sync sends) made: the records start empty.
void settle_and_forget() {
    peer_sync();
    std::vector<std::string> views = recorded_views();
    auto sync = std::find_if(views.rbegin(), views.rend(), [](const std::string& v) {
        return v.rfind("show_script_tags ", 0) == 0;
    });
    ASSERT_NE(sync, views.rend());
    ASSERT_TRUE(wait_for_catch_up_after(*sync));
    clear_recorded_views();
}

// The windows catch up once the reader has dispatched all that came: a lone
// line shows at once, after its own view operations.
TEST(Connection, TheReaderLetsTheWindowsCatchUpOnceNothingMoreWaits) {
    settle_and_forget();
    peer_send("SAIDPRIVATE bob one\nSAIDPRIVATE bob two\n");
    EXPECT_TRUE(wait_for_catch_up_after("chat_append two"));
}

// While lines keep coming, the windows still catch up every CATCH_UP_MS.
TEST(Connection, ACatchUpComesAtLeastEveryIntervalWhileLinesKeepComing) {
    settle_and_forget();
    std::this_thread::sleep_for(milliseconds(CATCH_UP_MS + 10));
    reader_settle(true);
    EXPECT_EQ(catch_ups(), 1u);
    reader_settle(false);
    EXPECT_EQ(catch_ups(), 2u) << "nothing more waiting: always";
}

// Several threads sending at once, as the keep-alive, the status answers and
// the chat do: every line reaches the server whole, none glued to another.
TEST(Connection, LinesFromSeveralThreadsArriveWhole) {
    peer_sent_lines();
    // Less than the writer's queue takes, however slowly the peer reads.
    constexpr int threads = 3, rounds = 500;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; t++)
        senders.emplace_back([t] {
            // Long lines, so that a send that took them in parts would show.
            std::string body(1000 + 500 * t, static_cast<char>('a' + t));
            for (int i = 0; i < rounds; i++)
                send_line(
                    ("SAYBATTLE " + std::to_string(t) + " " + std::to_string(i) + " " + body + "\n")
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
                  std::string(1000 + 500 * t, static_cast<char>('a' + t)));
        seen.insert(line.substr(0, static_cast<size_t>(n)));
    }
    EXPECT_EQ(seen.size(), lines.size()) << "no line twice";
}

// A LOGIN on the open connection goes out only once my_name is the new
// name: the reader compares the server's answers with it, under the lobby
// lock. While another thread holds that lock, nothing may leave yet: once the
// login waits for the lock, peer_sent_lines' marker goes out behind anything
// it would have sent.
TEST(Session, MyNameIsSetBeforeTheLoginGoesOut) {
    peer_sent_lines();
    const char* password = "X03MO1qnZdYdgyfeuILPmQ==";
    std::thread login;
    std::vector<std::string> while_held;
    {
        LobbyLockGuard hold;
        int waiting = lobby_lock_waiters();
        login = std::thread([&] { connect_and_login(peer_server(), "renamed", password); });
        for (int i = 0; i < 20000 && lobby_lock_waiters() == waiting; i++)
            std::this_thread::sleep_for(milliseconds(1));
        EXPECT_GT(lobby_lock_waiters(), waiting) << "the login never came to the lobby lock";
        while_held = peer_sent_lines();
    }
    login.join();
    EXPECT_EQ(while_held, std::vector<std::string>{}) << "a LOGIN went out before my_name was set";
    EXPECT_STREQ(my_name, "renamed");
    EXPECT_EQ(peer_sent_lines(),
              std::vector<std::string>{"LOGIN renamed " + std::string(password) + " 0 * Tobrakin"});
    // The name of the other tests again.
    connect_and_login(peer_server(), login_name_used.c_str(), password);
    EXPECT_EQ(std::string(my_name), my_name_at_login);
    peer_sent_lines();
}

} // namespace
