#include "protocol/host_handlers.h"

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
};

TEST_F(HostHandlers, TheAnswerToOpeningABattle) {
    host();
    EXPECT_EQ(views_of({"OPENBATTLE 5"}), Lines{"battle_open_answered opened "});
    EXPECT_EQ(views_of({"OPENBATTLEFAILED Port is out of range: 1-65535: 0"}),
              Lines{"battle_open_answered failed Port is out of range: 1-65535: 0"});
    EXPECT_EQ(views_of({"OPENBATTLEFAILED"}), Lines{"battle_open_answered failed "});
    // A battle that is not mine, or none, is no answer.
    EXPECT_EQ(views_of({"OPENBATTLE 6", "OPENBATTLE 99", "OPENBATTLE", "OPENBATTLE x"}), Lines{});
}

TEST_F(HostHandlers, JoinRequestsAreAnsweredByTheLock) {
    host();
    feed({"JOINBATTLEREQUEST alice 10.0.0.2", "JOINBATTLEREQUEST bad\tname 1.2.3.4",
          "JOINBATTLEREQUEST"});
    EXPECT_EQ(peer_sent_lines(), Lines{"JOINBATTLEACCEPT alice"});
    feed({"UPDATEBATTLEINFO 5 0 1 100 Glacier Pass", "JOINBATTLEREQUEST alice 10.0.0.2"});
    EXPECT_EQ(peer_sent_lines(), Lines{"JOINBATTLEDENY alice The battle is locked"});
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
