// The login as each kind of server gets it, on connections of its own: the
// greeting decides the LOGIN line, and today's server's login joins the
// remembered channels again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lobby/chat.h"
#include "lobby/lobby_lock.h"
#include "protocol/session.h"
#include "tests/support/recording_view.h"
#include "tests/support/script_server.h"
#include "transport/connection.h"

namespace {

using Lines = std::vector<std::string>;

// Waits for what only a broken client never does; the bound is not a measure.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 60000; i++) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class Session : public ::testing::Test {
  protected:
    void SetUp() override {
        record_front_end();
        LobbyLockGuard hold;
        chat_clear();
    }
    void TearDown() override { connection_drop(); }
    // Logs in, has the server end the login, and returns all that the client
    // sent up to then: a marker that the client sends once the reader has
    // handled the login's end comes after it.
    static Lines log_in(ScriptServer& server) {
        EXPECT_TRUE(connect_and_login(server.server(), "bob", "X03MO1qnZdYdgyfeuILPmQ=="));
        EXPECT_TRUE(eventually([&] { return server.lines(0).size() == 1; }));
        server.send(0, "LOGININFOEND");
        server.send(0, "SERVERMSGBOX handled");
        EXPECT_TRUE(eventually([] {
            Lines views = recorded_views();
            return std::find(views.begin(), views.end(), "server_message_box handled") !=
                   views.end();
        }));
        send_line("TEST-MARKER\n");
        EXPECT_TRUE(eventually([&] {
            Lines lines = server.lines(0);
            return !lines.empty() && lines.back() == "TEST-MARKER";
        }));
        Lines lines = server.lines(0);
        lines.pop_back();
        return lines;
    }
};

TEST_F(Session, TodaysServerGetsTheFlagsAndTheChannelsAgain) {
    ScriptServer server(ScriptServer::todays);
    {
        // Those of another server (another port) stay with it.
        LobbyLockGuard hold;
        remember_channels(server.server().name(), {{"main", ""}, {"secret", "sesame"}});
        remember_channels("127.0.0.1:1", {{"other", "its_key"}});
    }
    clear_recorded_views();
    EXPECT_EQ(log_in(server),
              (Lines{"LOGIN bob X03MO1qnZdYdgyfeuILPmQ== 0 * Tobrakin\t0\tsp u b", "JOIN main",
                     "JOIN secret sesame", "IGNORELIST", "FRIENDLIST", "FRIENDREQUESTLIST"}));
}

TEST_F(Session, AnOlderServerGetsTheLoginAsEver) {
    ScriptServer server(ScriptServer::plain);
    clear_recorded_views();
    EXPECT_EQ(log_in(server), (Lines{"LOGIN bob X03MO1qnZdYdgyfeuILPmQ== 0 * Tobrakin"}));
}

} // namespace
