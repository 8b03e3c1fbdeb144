#include "protocol/host_commands.h"
#include "tests/protocol/lobby_fixture.h"

namespace {

class HostCommands : public LobbyFixture {
  protected:
    static HostChoice choice() {
        HostChoice c;
        c.title = "Evening  game";
        c.max_players = 6;
        c.port = 8452;
        c.game = "Iron Tide 1.2";
        c.game_hash = 3000000000u; // goes out as the signed number the server reads
        c.map = "Glacier Pass";
        c.map_hash = 100;
        c.engine_name = "spring";
        c.engine_version = "105.0";
        return c;
    }
    static std::string refusal(const HostChoice& c) {
        LobbyLockGuard hold;
        return open_battle_refusal(c);
    }
    static bool open(const HostChoice& c) {
        LobbyLockGuard hold;
        return send_open_battle(c);
    }
};

TEST_F(HostCommands, OpenBattleInTheFormOfTheServerThatGreeted) {
    HostChoice open_choice = choice(), locked = choice();
    locked.password = "sesame";
    locked.rank = 3;

    EXPECT_TRUE(open(open_choice));
    EXPECT_TRUE(open(locked));
    EXPECT_EQ(peer_sent_lines(), (Lines{"OPENBATTLE 0 0 * 8452 6 -1294967296 0 100 "
                                        "Glacier Pass\tEvening  game\tIron Tide 1.2",
                                        "OPENBATTLE 0 0 sesame 8452 6 -1294967296 3 100 "
                                        "Glacier Pass\tEvening  game\tIron Tide 1.2"}));

    feed({"TASSERVER 0.38-33 * 8201 0"});
    EXPECT_TRUE(open(open_choice));
    std::string line = peer_sent_lines().at(0);
    EXPECT_EQ(line, "OPENBATTLE 0 0 * 8452 6 -1294967296 0 100 "
                    "spring\t105.0\tGlacier Pass\tEvening  game\tIron Tide 1.2");
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 4);
}

// No choice may end a field or the line early: it is refused, and nothing goes out.
TEST_F(HostCommands, AChoiceThatWouldBreakTheLineIsRefused) {
    struct Case {
        const char* description;
        void (*change)(HostChoice&);
        bool todays;
    } cases[] = {
        {"a TAB in the title", [](HostChoice& c) { c.title = "a\tb"; }, false},
        {"a line break in the title", [](HostChoice& c) { c.title = "a\r\nLEAVEBATTLE"; }, false},
        {"no title", [](HostChoice& c) { c.title = ""; }, false},
        {"a blank in the password", [](HostChoice& c) { c.password = "two words"; }, false},
        {"the password that means none", [](HostChoice& c) { c.password = "*"; }, false},
        {"a TAB in the map", [](HostChoice& c) { c.map = "x\ty"; }, false},
        {"no game", [](HostChoice& c) { c.game = ""; }, false},
        {"a game without checksum", [](HostChoice& c) { c.game_hash = 0; }, false},
        {"one player", [](HostChoice& c) { c.max_players = 1; }, false},
        {"port 0", [](HostChoice& c) { c.port = 0; }, false},
        {"port 65536", [](HostChoice& c) { c.port = 65536; }, false},
        {"rank 8", [](HostChoice& c) { c.rank = 8; }, false},
        {"no engine version toward today's server", [](HostChoice& c) { c.engine_version = ""; },
         true},
        {"a blank in the engine's name", [](HostChoice& c) { c.engine_name = "a b"; }, true},
    };
    for (const Case& k : cases) {
        reset_lobby();
        if (k.todays) feed({"TASSERVER 0.38-33 * 8201 0"});
        HostChoice c = choice();
        k.change(c);
        EXPECT_FALSE(refusal(c).empty()) << k.description;
        EXPECT_FALSE(open(c)) << k.description;
        EXPECT_EQ(peer_sent_lines(), Lines{}) << k.description;
    }
    // Toward the older protocol the engine is not asked for.
    reset_lobby();
    HostChoice c = choice();
    c.engine_version = "";
    EXPECT_EQ(refusal(c), "");
}

TEST_F(HostCommands, TheFoundersLines) {
    send_add_start_rect(1, 0, 10, 250, 200); // past the map's edge: at the edge
    send_remove_start_rect(1);
    EXPECT_TRUE(send_kick("alice"));
    EXPECT_TRUE(send_force_spectator("alice"));
    EXPECT_TRUE(send_force_team("alice", 3));
    EXPECT_TRUE(send_force_ally("alice", 1));
    EXPECT_TRUE(send_force_colour("alice", 0x00ff8000));
    EXPECT_TRUE(send_add_bot("Bot1", 1u << 10 | 2u << 2, 0x0000ff, "NullAI", "0.1"));
    EXPECT_TRUE(send_add_bot("Bot2", 0, 0, "NullAI", ""));
    EXPECT_TRUE(send_update_bot("Bot1", 0, 0xffffff));
    EXPECT_TRUE(send_remove_bot("Bot1"));
    EXPECT_TRUE(send_update_battle_info(2, true, 3000000000u, "Red Mesa"));
    EXPECT_TRUE(send_script_tags({{"game/startpostype", "2"}, {"game/modoptions/speed", "1.5"}}));
    EXPECT_TRUE(send_remove_script_tags({"game/modoptions/speed"}));
    EXPECT_TRUE(send_disable_units({"tank", "plane"}));
    send_enable_all_units();
    EXPECT_TRUE(send_join_battle_accept("carol"));
    EXPECT_TRUE(send_join_battle_deny("dave", "locked for now"));
    EXPECT_TRUE(send_join_battle_deny("erin", ""));
    EXPECT_EQ(peer_sent_lines(),
              (Lines{"ADDSTARTRECT 1 0 10 200 200", "REMOVESTARTRECT 1", "KICKFROMBATTLE alice",
                     "FORCESPECTATORMODE alice", "FORCETEAMNO alice 3", "FORCEALLYNO alice 1",
                     "FORCETEAMCOLOR alice 16744448", "ADDBOT Bot1 1032 255 NullAI|0.1",
                     "ADDBOT Bot2 0 0 NullAI", "UPDATEBOT Bot1 0 16777215", "REMOVEBOT Bot1",
                     "UPDATEBATTLEINFO 2 1 -1294967296 Red Mesa",
                     "SETSCRIPTTAGS game/startpostype=2\tgame/modoptions/speed=1.5",
                     "REMOVESCRIPTTAGS game/modoptions/speed", "DISABLEUNITS tank plane",
                     "ENABLEALLUNITS", "JOINBATTLEACCEPT carol",
                     "JOINBATTLEDENY dave locked for now", "JOINBATTLEDENY erin"}));
}

// Names, AIs, tags and units that would end a word, a field or the line, or
// write a field of their own into the start script, are refused whole.
TEST_F(HostCommands, WhatWouldBreakALineOrTheScriptIsRefused) {
    EXPECT_FALSE(send_kick("alice bob"));
    EXPECT_FALSE(send_kick("alice\nLEAVEBATTLE"));
    EXPECT_FALSE(send_kick(nullptr));
    EXPECT_FALSE(send_force_team("", 1));
    EXPECT_FALSE(send_add_bot("Bot 1", 0, 0, "NullAI", ""));
    EXPECT_FALSE(send_add_bot("Bot1", 0, 0, "Null AI", ""));
    EXPECT_FALSE(send_add_bot("Bot1", 0, 0, "Null|AI", ""));
    EXPECT_FALSE(send_add_bot("Bot1", 0, 0, "NullAI", "1 2"));
    EXPECT_FALSE(send_update_battle_info(0, false, 1, "a\tb"));
    EXPECT_FALSE(send_update_battle_info(0, false, 1, ""));
    struct Tag {
        const char* key;
        const char* value;
    } refused[] = {
        {"Game/ModOptions/X", "1"}, // the server lowers keys: two keys would be one
        {"game/modoptions/x y", "1"},
        {"game/modoptions/x=y", "1"},
        {"game/modoptions/", "1"},
        {"", "1"},
        {"game/modoptions/x", "1;\n}\n[PLAYER9]\n{"},
        {"game/modoptions/x", "a=b"},
        {"game/modoptions/x", "a\tb"},
    };
    for (const Tag& t : refused) {
        EXPECT_FALSE(script_tag_acceptable(t.key, t.value)) << t.key << " " << t.value;
        EXPECT_FALSE(send_script_tags({{"game/startpostype", "1"}, {t.key, t.value}}))
            << t.key << " " << t.value;
    }
    EXPECT_FALSE(send_script_tags({}));
    EXPECT_FALSE(send_remove_script_tags({"game/x", "Game/Y"}));
    EXPECT_FALSE(send_disable_units({"tank", "two words"}));
    EXPECT_FALSE(send_disable_units({}));
    EXPECT_FALSE(send_join_battle_deny("dave", "no\r\nLEAVEBATTLE"));
    EXPECT_EQ(peer_sent_lines(), Lines{});
}

} // namespace
