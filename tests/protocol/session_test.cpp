// The login as each kind of server gets it, on connections of its own: the
// greeting decides the LOGIN line, and today's server's login joins the
// remembered channels again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lobby/chat.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "protocol/commands.h"
#include "protocol/my_status.h"
#include "protocol/reconnect.h"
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

// The waits grow from 2 s to a minute and stay there, each within a quarter
// of its step either way, never past the minute; a handful of attempts fit
// in the first minute even at the shortest waits.
TEST(ReconnectPolicy, WaitsDoubleUpToAMinuteWithJitter) {
    const unsigned steps[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
    for (unsigned n = 1; n <= 8; n++) {
        SCOPED_TRACE(n);
        unsigned step = steps[n - 1];
        EXPECT_EQ(reconnect_wait_ms(n, 0.0), step * 3 / 4);
        EXPECT_EQ(reconnect_wait_ms(n, 0.5), step);
        EXPECT_EQ(reconnect_wait_ms(n, 1.0), std::min(step * 5 / 4, RECONNECT_LONGEST_MS));
    }
    EXPECT_EQ(reconnect_wait_ms(1000000, 1.0), RECONNECT_LONGEST_MS) << "no overflow";
    unsigned attempts = 0;
    for (unsigned n = 1, at = 0; (at += reconnect_wait_ms(n, 0.0)) < 60000; n++) attempts++;
    EXPECT_EQ(attempts, 5u);
}

TEST(ReconnectPolicy, OnlyTheOldSessionStillHeldIsTriedAgain) {
    struct Case {
        const char* reason;
        long long since_loss_ms;
        bool again;
    } cases[] = {
        {"Already logged in.", 1000, true},
        {"Already logged in.", ALREADY_LOGGED_IN_MS - 1, true},
        {"Already logged in.", ALREADY_LOGGED_IN_MS, false},
        {"Invalid password", 1000, false},
        {"You are banned from the server", 1000, false},
        {"", 1000, false},
        {"Already", 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(refusal_tried_again(c.reason, c.since_loss_ms), c.again);
    }
}

bool recorded(const std::string& view) {
    Lines views = recorded_views();
    return std::find(views.begin(), views.end(), view) != views.end();
}

bool recorded_starting(const std::string& start) {
    Lines views = recorded_views();
    return std::any_of(views.begin(), views.end(),
                       [&](const std::string& v) { return v.rfind(start, 0) == 0; });
}

bool has_line(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool has_line_starting(const Lines& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

std::string last_notice(ChatKind kind, const char* tab) {
    LobbyLockGuard hold;
    const ChatLog* log = find_chat_log(kind, tab);
    return log && !log->lines.empty() ? log->lines.back().text : "(no tab)";
}

class Reconnect : public Session {
  protected:
    void SetUp() override {
        Session::SetUp();
        reconnect_stay(true);
    }
    void TearDown() override {
        reconnect_stay(false);
        Session::TearDown();
        LobbyLockGuard hold;
        lobby_forget();
        chat_clear();
    }
    // The lobby of today's server after a login on connection n: alice's
    // passworded battle 7.
    static void lobby_on(ScriptServer& server, int n) {
        server.send(n, "ACCEPTED bob");
        server.send(n, "ADDUSER alice FI 1 Tobrakin");
        server.send(n, "ADDUSER bob FI 2 Tobrakin");
        server.send(n, "BATTLEOPENED 7 0 0 alice 127.0.0.1 8452 8 1 0 6 spring\t105.0\tMap\t"
                       "T\tMod\t__battle__7");
        server.send(n, "LOGININFOEND");
    }
};

// A session in two channels, a conversation and a battle, away: the server
// goes, the windows hear of the wait, and the next connection takes it all up
// as it was, with the battle's key, and my battle status without ready.
TEST_F(Reconnect, ALostSessionIsTakenUpAsItWas) {
    ScriptServer server(ScriptServer::todays);
    {
        LobbyLockGuard hold;
        remember_channels(server.server().name(), {{"main", ""}, {"secret", "sesame"}});
    }
    ASSERT_TRUE(connect_and_login(server.server(), "bob", "X03MO1qnZdYdgyfeuILPmQ=="));
    ASSERT_TRUE(eventually([&] { return server.lines(0).size() == 1; }));
    lobby_on(server, 0);
    ASSERT_TRUE(eventually([&] { return has_line(server.lines(0), "JOIN secret sesame"); }));
    server.send(0, "JOIN main");
    server.send(0, "JOIN secret");
    server.send(0, "CLIENTS main alice bob");
    send_join_battle_with_password(7, "pw");
    ASSERT_TRUE(eventually([&] { return has_line_starting(server.lines(0), "JOINBATTLE 7 pw "); }));
    server.send(0, "JOINBATTLE 7 1234 __battle__7");
    server.send(0, "JOINEDBATTLE 7 bob");
    // Ready, team 3, ally 1, a player.
    uint32_t status =
        STATUS_READY | (3u << STATUS_TEAM_SHIFT) | (1u << STATUS_ALLY_SHIFT) | STATUS_PLAYER;
    server.send(0, "CLIENTBATTLESTATUS bob " + std::to_string(status) + " 255");
    server.send(0, "SERVERMSGBOX in");
    ASSERT_TRUE(eventually([] { return recorded("server_message_box in"); }));
    {
        LobbyLockGuard hold;
        ASSERT_EQ(my_battle_id(), 7u);
        ASSERT_TRUE(find_channel("main"));
        ASSERT_EQ(find_channel("main")->members.size(), 2u);
        conversation_open("alice");
        away_typed("");
    }
    clear_recorded_views();

    server.close(0);
    // The wait is told, with the reason; the tabs and the room say so once.
    ASSERT_TRUE(eventually([] {
        return recorded_starting("reconnect_changed Connection lost (Connection closed by the "
                                 "server); connecting again in ");
    }));
    for (auto [kind, tab] : {std::pair{ChatKind::channel, "main"},
                             {ChatKind::channel, "secret"},
                             {ChatKind::conversation, "alice"}})
        EXPECT_EQ(last_notice(kind, tab),
                  "Connection lost (Connection closed by the server): connecting again.")
            << tab;
    EXPECT_TRUE(recorded("chat_append Connection lost (Connection closed by the server): "
                         "connecting again."));

    ASSERT_TRUE(eventually([&] { return server.connections() == 2 && !server.lines(1).empty(); }));
    EXPECT_EQ(server.lines(1)[0], "LOGIN bob X03MO1qnZdYdgyfeuILPmQ== 0 * Tobrakin\t0\tsp u b");
    {
        // Until the server accepts it, the old lobby stays as the windows show it.
        LobbyLockGuard hold;
        EXPECT_TRUE(find_battle(7));
    }
    lobby_on(server, 1);
    ASSERT_TRUE(eventually([&] { return has_line_starting(server.lines(1), "JOINBATTLE 7 pw "); }));
    Lines again = server.lines(1);
    for (const char* line : {"JOIN main", "JOIN secret sesame", "MYSTATUS 2"})
        EXPECT_TRUE(has_line(again, line)) << line;
    // The channels' tabs stayed through it, logs and all, without members
    // until the server names them again; the conversation too.
    {
        LobbyLockGuard hold;
        ASSERT_TRUE(find_channel("main"));
        EXPECT_TRUE(find_channel("main")->members.empty());
        EXPECT_TRUE(find_conversation("alice"));
        EXPECT_EQ(my_battle_id(), 0u) << "the old session's battle went with it";
    }
    EXPECT_FALSE(recorded("chat_tab_closed channel main"));
    server.send(1, "JOIN main");
    server.send(1, "JOINBATTLE 7 1234 __battle__7");
    server.send(1, "JOINEDBATTLE 7 bob");
    server.send(1, "REQUESTBATTLESTATUS");
    // As it was, not ready; the sync bits are those of the content here.
    uint32_t unready = status & ~uint32_t{STATUS_READY};
    ASSERT_TRUE(eventually([&] {
        for (const std::string& line : server.lines(1)) {
            unsigned long sent;
            if (sscanf(line.c_str(), "MYBATTLESTATUS %lu", &sent) == 1)
                return (sent & ~(3ul << STATUS_SYNC_SHIFT)) == unready;
        }
        return false;
    })) << ::testing::PrintToString(server.lines(1));
    EXPECT_TRUE(eventually([] { return recorded("reconnect_changed "); }));
    EXPECT_EQ(last_notice(ChatKind::conversation, "alice"), "Connected again.");
    // Before the server goes with this scope: its close is no loss to stay through.
    reconnect_stay(false);
    connection_drop();
}

// The battle is joined again only under the founder it had: there at the
// login, or opened again soon after by that founder (a restarted server
// counts its ids from the start again, and its hosts come back after it).
TEST_F(Reconnect, TheBattleIsJoinedAgainUnderItsFounderAlone) {
    struct Case {
        const char* description;
        const char* founder_at_login; // of battle 7 at the login again; null: none
        const char* opened_after;     // who opens battle 7 after LOGININFOEND; null: nobody
        bool joined;
    } cases[] = {
        {"there under another founder", "carol", nullptr, false},
        {"opened again after the login by its founder", nullptr, "alice", true},
        {"opened again after the login by another", nullptr, "carol", false},
    };
    const std::string opened = " 127.0.0.1 8452 8 0 0 6 spring\t105.0\tMap\tT\tMod\t__battle__7";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        reconnect_stay(true);
        ScriptServer server(ScriptServer::todays);
        ASSERT_TRUE(connect_and_login(server.server(), "bob", "X03MO1qnZdYdgyfeuILPmQ=="));
        ASSERT_TRUE(eventually([&] { return server.lines(0).size() == 1; }));
        for (const char* line : {"ACCEPTED bob", "ADDUSER alice FI 1 Tobrakin",
                                 "ADDUSER bob FI 2 Tobrakin", "ADDUSER carol FI 3 Tobrakin"})
            server.send(0, line);
        server.send(0, "BATTLEOPENED 7 0 0 alice" + opened);
        server.send(0, "LOGININFOEND");
        send_join_battle(7);
        ASSERT_TRUE(eventually([&] { return has_line_starting(server.lines(0), "JOINBATTLE 7"); }));
        server.send(0, "JOINBATTLE 7 1234 __battle__7");
        server.send(0, "JOINEDBATTLE 7 bob");
        server.send(0, "SERVERMSGBOX in");
        ASSERT_TRUE(eventually([] { return recorded("server_message_box in"); }));
        server.close(0);
        ASSERT_TRUE(eventually([&] { return !server.lines(1).empty(); }));
        for (const char* line : {"ACCEPTED bob", "ADDUSER alice FI 1 Tobrakin",
                                 "ADDUSER bob FI 2 Tobrakin", "ADDUSER carol FI 3 Tobrakin"})
            server.send(1, line);
        if (c.founder_at_login)
            server.send(1, std::string("BATTLEOPENED 7 0 0 ") + c.founder_at_login + opened);
        server.send(1, "LOGININFOEND");
        if (c.opened_after)
            server.send(1, std::string("BATTLEOPENED 7 0 0 ") + c.opened_after + opened);
        // All of it handled, and whatever it sent, before the marker.
        server.send(1, "SERVERMSGBOX done");
        ASSERT_TRUE(eventually([] { return recorded("server_message_box done"); }));
        send_line("TEST-MARKER\n");
        ASSERT_TRUE(eventually([&] { return has_line(server.lines(1), "TEST-MARKER"); }));
        EXPECT_EQ(has_line_starting(server.lines(1), "JOINBATTLE 7 * "), c.joined)
            << ::testing::PrintToString(server.lines(1));
        reconnect_stay(false);
        connection_drop();
        clear_recorded_views();
    }
}

// No attempt follows a refusal but the old session's, nor a server whose
// terms must be accepted again; the refusal of the old session is tried
// again, on a connection of its own.
TEST_F(Reconnect, ARefusedLoginEndsTheAttemptsButTheOldSessionsRefusal) {
    struct Case {
        const char* refusal;
        int connections;
        const char* told;
    } cases[] = {
        {"DENIED Bad username/password", 2,
         "not connecting again: the server refused the login: Bad username/password."},
        {"AGREEMENTEND", 2, "not connecting again: the server asks you to accept its terms first."},
        {"DENIED Already logged in.", 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        reconnect_stay(true);
        ScriptServer server(ScriptServer::todays);
        ASSERT_TRUE(connect_and_login(server.server(), "bob", "X03MO1qnZdYdgyfeuILPmQ=="));
        ASSERT_TRUE(eventually([&] { return server.lines(0).size() == 1; }));
        lobby_on(server, 0);
        ASSERT_TRUE(eventually([&] { return has_line(server.lines(0), "IGNORELIST"); }));
        clear_recorded_views();
        server.close(0);
        ASSERT_TRUE(eventually([&] { return server.lines(1).size() == 1; }));
        server.send(1, c.refusal);
        if (c.told) {
            ASSERT_TRUE(eventually([&] {
                Lines views = recorded_views();
                return std::any_of(views.begin(), views.end(), [&](const std::string& v) {
                    return v.find(c.told) != std::string::npos;
                });
            }));
            EXPECT_TRUE(eventually([&] { return server.closed_by_client(1); }));
            // The decision is the last word: no wait is counted down after it.
            Lines views = recorded_views();
            auto told = std::find_if(views.begin(), views.end(), [&](const std::string& v) {
                return v.find(c.told) != std::string::npos;
            });
            EXPECT_TRUE(std::none_of(told, views.end(), [](const std::string& v) {
                return v.find("connecting again in") != std::string::npos;
            }));
        } else {
            ASSERT_TRUE(eventually([&] { return server.lines(2).size() == 1; }));
        }
        EXPECT_EQ(server.connections(), c.connections);
        reconnect_stay(false);
        connection_drop();
    }
}

} // namespace
