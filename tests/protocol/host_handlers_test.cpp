#include "protocol/host_handlers.h"

#include <chrono>

#include "protocol/host_open.h"
#include "protocol/typed.h"
#include "tests/protocol/lobby_fixture.h"

namespace {

class HostHandlers : public LobbyFixture {
  protected:
    // Me as the founder of battle 5, toward today's server.
    void host(bool locked = false) {
        feed({"TASSERVER 0.38-33 * 8201 0", "ACCEPTED me", "ADDUSER me FI 1 lobby",
              "ADDUSER alice SE 2 lobby",
              "BATTLEOPENED 5 0 0 me 1.2.3.4 8452 4 0 0 100 spring\t105.0\tGlacier Pass\tT\t"
              "Iron Tide",
              "BATTLEOPENED 6 0 0 alice 1.2.3.5 8452 4 0 0 100 spring\t105.0\tGlacier Pass\tU\t"
              "Iron Tide"});
        if (locked) feed({"UPDATEBATTLEINFO 5 0 1 100 Glacier Pass"});
        peer_sent_lines();
        clear_recorded_views();
    }
    // The older protocol's server, where an open may be sent over plain TCP.
    static void older_lobby() {
        feed({"ACCEPTED me", "ADDUSER me FI 1 lobby", "ADDUSER alice SE 2 lobby",
              "BATTLEOPENED 6 0 0 alice 1.2.3.5 8452 4 0 0 100 Glacier Pass\tU\tIron Tide"});
    }

    static HostChoice a_choice() {
        HostChoice c;
        c.title = "Evening game";
        c.game = "Iron Tide";
        c.game_hash = 200;
        c.map = "Glacier Pass";
        c.map_hash = 100;
        c.engine_name = "spring";
        c.engine_version = "105.0";
        return c;
    }

    static std::string open(long long now_ms = 0) {
        LobbyLockGuard hold;
        return host_open(a_choice(), now_ms);
    }

    static void check(long long now_ms) {
        LobbyLockGuard hold;
        host_open_check(now_ms);
    }
};

// The battle I asked for opens on its own id only; any other id, or one
// while I asked for nothing, changes nothing.
TEST_F(HostHandlers, OnlyTheBattleIAskedForAnswersTheOpen) {
    older_lobby();
    EXPECT_EQ(views_of({"OPENBATTLE 6", "OPENBATTLEFAILED stray"}), Lines{});
    EXPECT_EQ(open(), "");
    EXPECT_EQ(peer_sent_lines(),
              Lines{"OPENBATTLE 0 0 * 8452 8 200 0 100 Glacier Pass\tEvening game\tIron Tide"});
    feed({"BATTLEOPENED 7 0 0 me 1.2.3.4 8452 8 0 0 100 Glacier Pass\tEvening game\tIron Tide"});
    EXPECT_EQ(views_of({"OPENBATTLE 6", "OPENBATTLE 99", "OPENBATTLE", "OPENBATTLE x"}), Lines{});
    EXPECT_EQ(views_of({"OPENBATTLE 7"}), Lines{"battle_open_answered opened "});
    // Answered once: the same line again is no answer.
    EXPECT_EQ(views_of({"OPENBATTLE 7"}), Lines{});
}

// Whatever refuses an open ends the wait with its reason, once: the
// protocol's refusal, the message by which today's server refuses, or no
// answer at all within the bound.
TEST_F(HostHandlers, EveryRefusalOfAnOpenIsTold) {
    struct Case {
        const char* description;
        Lines lines;
        long long checked_at;
        Lines views;
    } cases[] = {
        {"OPENBATTLEFAILED",
         {"OPENBATTLEFAILED Port is out of range: 1-65535: 0"},
         0,
         {"battle_open_answered failed Port is out of range: 1-65535: 0"}},
        {"OPENBATTLEFAILED without a reason",
         {"OPENBATTLEFAILED"},
         0,
         {"battle_open_answered failed The server refused."}},
        {"a server message",
         {"SERVERMSG A TLS connection is required to host battles. Please upgrade your client."},
         0,
         {"battle_open_answered failed A TLS connection is required to host battles. Please "
          "upgrade your client."}},
        {"no answer yet", {}, HOST_ANSWER_MS - 1, {}},
        {"no answer",
         {},
         HOST_ANSWER_MS,
         {"battle_open_answered failed The server did not answer within 15 seconds."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        reset_lobby();
        older_lobby();
        EXPECT_EQ(open(), "");
        clear_recorded_views();
        feed(c.lines);
        check(c.checked_at);
        EXPECT_EQ(recorded_views(), c.views);
        if (c.views.empty()) {
            check(1LL << 50); // ends the wait that is still pending
            continue;
        }
        // The wait is over; what comes later answers nothing.
        EXPECT_EQ(views_of({"OPENBATTLEFAILED late"}), Lines{});
        check(c.checked_at + 10 * HOST_ANSWER_MS);
        EXPECT_EQ(recorded_views(), Lines{});
    }
}

// Today's server hosts only over TLS: over the test's plain connection the
// open is refused before anything goes out, and so is a choice it would cut.
TEST_F(HostHandlers, TodaysServerOverPlainTcpIsOfferedNoOpen) {
    host();
    std::string why = open();
    EXPECT_NE(why.find("encrypted (TLS)"), std::string::npos) << why;
    {
        LobbyLockGuard hold;
        EXPECT_EQ(host_offer_refusal(), why);
        EXPECT_FALSE(host_open_pending());
    }
    EXPECT_EQ(peer_sent_lines(), Lines{});
}

TEST_F(HostHandlers, JoinRequestsAreAnsweredByTheLock) {
    host();
    feed({"JOINBATTLEREQUEST alice 10.0.0.2", "JOINBATTLEREQUEST bad\tname 1.2.3.4",
          "JOINBATTLEREQUEST"});
    EXPECT_EQ(peer_sent_lines(), Lines{"JOINBATTLEACCEPT alice"});
    feed({"UPDATEBATTLEINFO 5 0 1 100 Glacier Pass", "JOINBATTLEREQUEST alice 10.0.0.2"});
    EXPECT_EQ(peer_sent_lines(), Lines{"JOINBATTLEDENY alice The battle is locked"});
    // Someone the server never announced, or who is in the battle already, is not answered.
    feed({"UPDATEBATTLEINFO 5 0 0 100 Glacier Pass", "JOINBATTLEREQUEST nobody 10.0.0.9",
          "JOINEDBATTLE 5 alice", "JOINBATTLEREQUEST alice 10.0.0.2"});
    EXPECT_EQ(peer_sent_lines(), Lines{});
}

// However many requests a server sends, the answers stay within the bucket.
TEST_F(HostHandlers, AFloodOfJoinRequestsGetsBoundedAnswers) {
    host();
    auto began = std::chrono::steady_clock::now();
    feed(Lines(5000, "JOINBATTLEREQUEST alice 10.0.0.2"));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    size_t answers = peer_sent_lines().size();
    EXPECT_GE(answers, 1u);
    EXPECT_LE(answers, JOIN_ANSWERS_BURST + static_cast<size_t>(seconds * JOIN_ANSWERS_PER_S) + 1);
}

// The founder keeps the script password that today's server sends with a
// join; a joiner keeps none of anybody's, and one too long is none.
TEST_F(HostHandlers, TheFounderKeepsTheJoinersScriptPasswords) {
    host();
    feed({"ADDUSER bob DE 3 lobby", "JOINEDBATTLE 5 alice 0f1e2d3c",
          "JOINEDBATTLE 5 bob " + std::string(100, 'a'), "JOINEDBATTLE 6 me",
          "ADDUSER carol US 4 lobby", "JOINEDBATTLE 6 carol c0ffee"});
    LobbyLockGuard hold;
    EXPECT_STREQ(find_player(find_battle(5), "alice")->script_password, "0f1e2d3c");
    EXPECT_STREQ(find_player(find_battle(5), "bob")->script_password, "");
    EXPECT_STREQ(find_player(find_battle(6), "carol")->script_password, "");
}

// My own start, as the server repeats it to me, launches no second engine.
TEST_F(HostHandlers, MyOwnInGameBitStartsNothing) {
    host();
    EXPECT_EQ(views_of({"CLIENTSTATUS me 1"}),
              (Lines{"battle_list_update_row 5", "player_list_update_row me"}));
}

// "/start" as the founder, on a script that cannot be written: the room says
// why, and I am not set in game.
TEST_F(HostHandlers, AStartThatCannotBeWrittenSaysWhyInTheRoom) {
    host();
    feed({"JOINBATTLE 5 200", "SETSCRIPTTAGS game/modoptions/bad-key=1"});
    peer_sent_lines();
    clear_recorded_views();
    {
        LobbyLockGuard hold;
        battle_typed("/start");
    }
    EXPECT_EQ(recorded_views(),
              (Lines{"chat_append The game cannot start: the option bad-key cannot be carried.",
                     "chat_append \r\n"}));
    EXPECT_EQ(peer_sent_lines(), Lines{});
}

// A request while I found no battle, or of another battle's founder, changes nothing.
TEST_F(HostHandlers, ARequestWhenIHostNothingIsNotAnswered) {
    feed({"TASSERVER 0.38-33 * 8201 0", "ACCEPTED me", "ADDUSER me FI 1 lobby",
          "ADDUSER alice SE 2 lobby",
          "BATTLEOPENED 6 0 0 alice 1.2.3.5 8452 4 0 0 100 spring\t105.0\tGlacier Pass\tU\t"
          "Iron Tide",
          "JOINBATTLEREQUEST bob 10.0.0.3", "JOINEDBATTLE 6 me", "JOINBATTLEREQUEST bob 10.0.0.3"});
    EXPECT_EQ(peer_sent_lines(), Lines{});
}

} // namespace
