#include "protocol/host_room.h"

#include "lobby/server.h"
#include "tests/protocol/lobby_fixture.h"

namespace {

// Battle 5 founded by `founder` on Glacier Pass, with me, alice and a bot of
// each of us in it (the older protocol's lines).
Lines battle_lines(const std::string& founder) {
    return {"ADDUSER me SE 1",
            "ADDUSER alice SE 1",
            "BATTLEOPENED 5 0 0 " + founder + " 1.2.3.4 8452 8 0 0 100 Glacier Pass\tT\tIron Tide",
            "JOINEDBATTLE 5 " + std::string(founder == "me" ? "alice" : "me"),
            "JOINBATTLE 5 200",
            "UPDATEBATTLEINFO 5 2 0 100 Glacier Pass",
            "ADDBOT 5 MyBot me 1028 255 NullAI|0.1",
            "ADDBOT 5 HerBot alice 1028 255 NullAI|0.1"};
}

class HostRoom : public LobbyFixture {
  protected:
    void SetUp() override {
        LobbyFixture::SetUp();
        feed(battle_lines("me"));
        peer_sent_lines();
    }
    // Runs the founder's procedure under the lobby lock, as the room does.
    template <typename F> static auto held(F f) {
        LobbyLockGuard hold;
        return f();
    }
};

TEST_F(HostRoom, OnlyTheFounderHostsAndNothingIsSentForAnyoneElse) {
    EXPECT_TRUE(held(i_host_my_battle));
    reset_lobby();
    feed(battle_lines("alice"));
    peer_sent_lines();
    EXPECT_FALSE(held(i_host_my_battle));
    ContentOption on_off{"speed", "Speed", OptionType::boolean, "0", 0, 0, {}};
    EXPECT_EQ(held([] { return host_add_start_box(0, 0, 100, 100); }), -1);
    EXPECT_FALSE(held([] { return host_set_start_pos_type(2); }));
    EXPECT_FALSE(held([] { return host_player_action("alice", PlayerAction::kick, 0); }));
    EXPECT_FALSE(held([] { return host_set_locked(true); }));
    EXPECT_FALSE(held([] { return host_change_map({"Red Mesa", 3000000000u}); }));
    EXPECT_FALSE(held([&] { return host_set_option(OptionScope::game, on_off, "1"); }));
    // A player changes and removes his own bot only.
    EXPECT_FALSE(held([] { return remove_my_bot("HerBot"); }));
    EXPECT_FALSE(held([] { return change_bot("HerBot", BotField::team, 3); }));
    EXPECT_TRUE(held([] { return remove_my_bot("MyBot"); }));
    EXPECT_EQ(peer_sent_lines(), Lines{"REMOVEBOT MyBot"});
    // Out of the battle, I host nothing.
    feed({"LEAVEBATTLE 5", "BATTLECLOSED 5"});
    EXPECT_FALSE(held(i_host_my_battle));
}

// A drag in any direction, partly off the map, for the lowest ally team without a box.
TEST_F(HostRoom, ADragGivesTheNextAllyTeamItsBox) {
    struct Case {
        int x0, y0, x1, y1;
        int ally; // -1: nothing sent
        const char* line;
    } cases[] = {
        {10, 20, 60, 80, 0, "ADDSTARTRECT 0 10 20 60 80"},
        {190, 180, 140, 120, 1, "ADDSTARTRECT 1 140 120 190 180"}, // dragged up and left
        {-30, 150, 40, 260, 2, "ADDSTARTRECT 2 0 150 40 200"},     // past the edges
        {50, 50, 50, 90, -1, nullptr},                             // no width
        {-10, 10, -40, 90, -1, nullptr},                           // wholly off the map
    };
    for (const Case& c : cases) {
        int ally = held([&] { return host_add_start_box(c.x0, c.y0, c.x1, c.y1); });
        EXPECT_EQ(ally, c.ally) << c.x0 << " " << c.y0;
        Lines sent = peer_sent_lines();
        EXPECT_EQ(sent, c.line ? Lines{c.line} : Lines{}) << c.x0 << " " << c.y0;
        // The server's echo is what marks the ally team as having its box.
        if (c.line) feed({c.line});
    }
    // A box removed frees its ally team for the next drag.
    feed({"REMOVESTARTRECT 0"});
    EXPECT_EQ(held([] { return host_add_start_box(0, 0, 10, 10); }), 0);
    // With all sixteen taken, a drag gives nothing.
    for (int a = 0; a < 16; a++) feed({"ADDSTARTRECT " + std::to_string(a) + " 0 0 10 10"});
    peer_sent_lines();
    EXPECT_EQ(held([] { return host_add_start_box(0, 0, 10, 10); }), -1);
    EXPECT_EQ(peer_sent_lines(), Lines{});
}

TEST_F(HostRoom, ARightClickRemovesTheBoxUnderIt) {
    feed({"ADDSTARTRECT 0 0 0 100 100", "ADDSTARTRECT 3 50 50 150 150"});
    EXPECT_EQ(held([] { return host_remove_start_box_at(20, 20); }), 0);
    EXPECT_EQ(held([] { return host_remove_start_box_at(60, 60); }), 3); // drawn last, on top
    EXPECT_EQ(held([] { return host_remove_start_box_at(180, 20); }), -1);
    EXPECT_EQ(held([] { return host_remove_start_box_at(150, 150); }), 3); // its edge counts
    EXPECT_EQ(peer_sent_lines(),
              (Lines{"REMOVESTARTRECT 0", "REMOVESTARTRECT 3", "REMOVESTARTRECT 3"}));
}

TEST_F(HostRoom, TheStartPositionTypeIsAScriptTagOfTheEnginesValues) {
    for (const StartPosType& t : START_POS_TYPES)
        EXPECT_TRUE(held([&] { return host_set_start_pos_type(t.value); })) << t.label;
    EXPECT_FALSE(held([] { return host_set_start_pos_type(1); })); // random: not offered
    EXPECT_FALSE(held([] { return host_set_start_pos_type(4); }));
    EXPECT_EQ(peer_sent_lines(),
              (Lines{"SETSCRIPTTAGS game/startpostype=0", "SETSCRIPTTAGS game/startpostype=2",
                     "SETSCRIPTTAGS game/startpostype=3"}));
}

TEST_F(HostRoom, ABotIsAddedOnlyUnderANameTheLineAndTheScriptCarry) {
    BotChoice bot;
    bot.name = "Sparky_2";
    bot.ai = {"NullAI", "0.1"};
    bot.ally = 1;
    bot.team = 3;
    bot.side = 1;
    bot.colour = 0x00ff00;
    EXPECT_EQ(held([&] { return bot_refusal(bot); }), "");
    EXPECT_TRUE(held([&] { return host_add_bot(bot); }));
    bot.name = "Plain";
    bot.ai = {"Sparring", ""};
    EXPECT_TRUE(held([&] { return host_add_bot(bot); }));
    // player bit, team 3, ally 1, side 1
    uint32_t status = 1u << 10 | 3u << 2 | 1u << 6 | 1u << 24;
    EXPECT_EQ(peer_sent_lines(),
              (Lines{"ADDBOT Sparky_2 " + std::to_string(status) + " 65280 NullAI|0.1",
                     "ADDBOT Plain " + std::to_string(status) + " 65280 Sparring"}));

    struct Case {
        const char* description;
        void (*change)(BotChoice&);
    } refused[] = {
        {"a blank", [](BotChoice& b) { b.name = "two words"; }},
        {"no name", [](BotChoice& b) { b.name = ""; }},
        {"a script section", [](BotChoice& b) { b.name = "x]\n[GAME"; }},
        {"a script field", [](BotChoice& b) { b.name = "x;Password=y"; }},
        {"a clan's brackets", [](BotChoice& b) { b.name = "[AI]bot"; }},
        {"21 characters", [](BotChoice& b) { b.name = std::string(21, 'b'); }},
        {"a bot's name in the battle", [](BotChoice& b) { b.name = "HerBot"; }},
        {"no AI", [](BotChoice& b) { b.ai = {}; }},
        {"team 17", [](BotChoice& b) { b.team = 16; }},
        {"a blank in the AI", [](BotChoice& b) { b.ai.short_name = "Null AI"; }},
    };
    for (const Case& c : refused) {
        BotChoice b = bot;
        b.name = "Fine";
        c.change(b);
        EXPECT_FALSE(held([&] { return host_add_bot(b); })) << c.description;
    }
    EXPECT_EQ(peer_sent_lines(), Lines{});
}

TEST_F(HostRoom, TheFounderChangesAndRemovesEveryBot) {
    EXPECT_TRUE(held([] { return may_change_bot("HerBot"); }));
    EXPECT_FALSE(held([] { return may_change_bot("NoSuchBot"); }));
    EXPECT_TRUE(held([] { return change_bot("HerBot", BotField::team, 5); }));
    EXPECT_TRUE(held([] { return change_bot("HerBot", BotField::ally, 2); }));
    EXPECT_TRUE(held([] { return change_bot("HerBot", BotField::side, 1); }));
    EXPECT_FALSE(held([] { return change_bot("HerBot", BotField::side, 16); }));
    EXPECT_TRUE(held([] { return remove_my_bot("HerBot"); }));
    // 1028: the player bit and team 1. Each change is made on the status the
    // server last told, field by field.
    EXPECT_EQ(
        peer_sent_lines(),
        (Lines{"UPDATEBOT HerBot " + std::to_string(1024 | 5 << 2) + " 255",
               "UPDATEBOT HerBot " + std::to_string(1028 | 2 << 6) + " 255",
               "UPDATEBOT HerBot " + std::to_string(1028 | 1 << 24) + " 255", "REMOVEBOT HerBot"}));
}

TEST_F(HostRoom, ThePlayersMenuActsOnPlayersOfTheBattleOnly) {
    feed({"ADDUSER carol SE 1"}); // in the lobby, not in the battle
    struct Case {
        const char* user;
        PlayerAction action;
        uint32_t value;
        const char* line; // nullptr: refused
    } cases[] = {
        {"alice", PlayerAction::kick, 0, "KICKFROMBATTLE alice"},
        {"alice", PlayerAction::spectator, 0, "FORCESPECTATORMODE alice"},
        {"alice", PlayerAction::team, 15, "FORCETEAMNO alice 15"},
        {"alice", PlayerAction::ally, 2, "FORCEALLYNO alice 2"},
        {"alice", PlayerAction::colour, 0x0000ff, "FORCETEAMCOLOR alice 255"},
        {"me", PlayerAction::spectator, 0, "FORCESPECTATORMODE me"},
        {"me", PlayerAction::kick, 0, nullptr},
        {"alice", PlayerAction::team, 16, nullptr},
        {"alice", PlayerAction::colour, 0x1000000, nullptr},
        {"carol", PlayerAction::kick, 0, nullptr},
        {"nobody", PlayerAction::spectator, 0, nullptr},
    };
    for (const Case& c : cases) {
        bool sent = held([&] { return host_player_action(c.user, c.action, c.value); });
        EXPECT_EQ(sent, c.line != nullptr) << c.user << " " << static_cast<int>(c.action);
        EXPECT_EQ(peer_sent_lines(), c.line ? Lines{c.line} : Lines{}) << c.user;
    }
}

// The lock and the map go out together, each as the server last told the other.
TEST_F(HostRoom, TheLockAndTheMapKeepEachOther) {
    EXPECT_TRUE(held([] { return host_set_locked(true); }));
    feed({"UPDATEBATTLEINFO 5 2 1 100 Glacier Pass"});
    EXPECT_TRUE(held([] { return host_change_map({"Red Mesa", 3000000000u}); }));
    feed({"UPDATEBATTLEINFO 5 3 1 -1294967296 Red Mesa"});
    EXPECT_TRUE(held([] { return host_set_locked(false); }));
    EXPECT_FALSE(held([] { return host_change_map({"a\tb", 1}); }));
    EXPECT_EQ(peer_sent_lines(), (Lines{"UPDATEBATTLEINFO 2 1 100 Glacier Pass",
                                        "UPDATEBATTLEINFO 2 1 -1294967296 Red Mesa",
                                        "UPDATEBATTLEINFO 3 0 -1294967296 Red Mesa"}));
}

TEST_F(HostRoom, AnOptionsValueIsCheckedAgainstTheOption) {
    ContentOption on_off{"fog", "Fog of war", OptionType::boolean, "1", 0, 0, {}};
    ContentOption speed{"speed", "Speed", OptionType::number, "1", 0.5, 3, {}};
    ContentOption mode{"mode", "Mode", OptionType::list, "a", 0, 0, {{"a", "A"}, {"kill", "K"}}};
    struct Case {
        OptionScope scope;
        const ContentOption* option;
        const char* value;
        const char* line; // nullptr: refused
    } cases[] = {
        {OptionScope::game, &on_off, "0", "SETSCRIPTTAGS game/modoptions/fog=0"},
        {OptionScope::map, &on_off, "1", "SETSCRIPTTAGS game/mapoptions/fog=1"},
        {OptionScope::game, &speed, "2.5", "SETSCRIPTTAGS game/modoptions/speed=2.5"},
        {OptionScope::game, &speed, "0.5", "SETSCRIPTTAGS game/modoptions/speed=0.5"},
        {OptionScope::game, &mode, "kill", "SETSCRIPTTAGS game/modoptions/mode=kill"},
        {OptionScope::game, &on_off, "yes", nullptr},
        {OptionScope::game, &speed, "3.5", nullptr},
        {OptionScope::game, &speed, "1e0", nullptr},
        {OptionScope::game, &speed, "1;x=2", nullptr},
        {OptionScope::game, &speed, "", nullptr},
        {OptionScope::game, &mode, "KILL", nullptr},
        {OptionScope::game, &mode, "b", nullptr},
    };
    for (const Case& c : cases) {
        bool sent = held([&] { return host_set_option(c.scope, *c.option, c.value); });
        EXPECT_EQ(sent, c.line != nullptr) << c.option->key << "=" << c.value;
        EXPECT_EQ(peer_sent_lines(), c.line ? Lines{c.line} : Lines{}) << c.value;
    }
}

// The founder's page shows the start position type that the tags say, from
// either protocol, whatever the letter case of the key.
TEST_F(HostRoom, TheStartPositionTypeIsReadFromTheTags) {
    auto shown = [] { return held(start_pos_type); };
    EXPECT_EQ(shown(), -1);
    feed({"SETSCRIPTTAGS game/modoptions/x=1\tgame/startpostype=2"});
    EXPECT_EQ(shown(), 2);
    feed({"SETSCRIPTTAGS Game/StartPosType=3"});
    EXPECT_EQ(shown(), 3);
    feed({"SETSCRIPTTAGS game/startpostype=9"}); // none the engine has
    EXPECT_EQ(shown(), -1);
    feed({"SETSCRIPTTAGS game/startpostype=1", "REMOVESCRIPTTAGS game/other"});
    EXPECT_EQ(shown(), 1);
    feed({"REMOVESCRIPTTAGS GAME/STARTPOSTYPE"});
    EXPECT_EQ(shown(), -1);
    // Today's server, and a new battle's tags begin afresh.
    reset_lobby();
    feed({"TASSERVER 0.38-33 * 8201 0"});
    feed(battle_lines("me"));
    feed({"SETSCRIPTTAGS game/startpostype=0"});
    EXPECT_EQ(shown(), 0);
    feed({"LEAVEBATTLE 5", "JOINBATTLE 5 200"});
    EXPECT_EQ(shown(), -1);
}

// Units disabled one by one go out one by one; one enabled again enables all
// and disables the rest, since the protocol has no other way.
TEST_F(HostRoom, DisabledUnitsFollowTheSetChosen) {
    using Units = std::vector<std::string>;
    struct Case {
        Units before, after;
        Lines lines;
    } cases[] = {
        {{}, {"tank"}, {"DISABLEUNITS tank"}},
        {{"tank"}, {"tank", "plane", "nuke"}, {"DISABLEUNITS plane nuke"}},
        {{"tank", "plane"}, {"plane"}, {"ENABLEALLUNITS", "DISABLEUNITS plane"}},
        {{"plane"}, {}, {"ENABLEALLUNITS"}},
        {{"plane"}, {"plane"}, {}},
        {{}, {"tank", "bad name"}, {}},
        {{}, {"x;y"}, {}},
    };
    for (const Case& c : cases) {
        bool sent = held([&] { return host_set_disabled_units(c.before, c.after); });
        EXPECT_EQ(sent, !c.lines.empty());
        EXPECT_EQ(peer_sent_lines(), c.lines) << c.after.size();
    }
    reset_lobby();
    feed(battle_lines("alice"));
    peer_sent_lines();
    EXPECT_FALSE(held([] { return host_set_disabled_units({}, {"tank"}); }));
    EXPECT_EQ(peer_sent_lines(), Lines{});
}

} // namespace
