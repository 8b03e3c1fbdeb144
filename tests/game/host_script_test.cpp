#include "game/host_script.h"

#include <gtest/gtest.h>

namespace {

// Two players on lobby teams 3 and 7 in lobby ally teams 2 and 5, a
// spectator, and a bot owned by the second player on team 9 with the first
// player's allies: numbered 0, 1, 2 for the teams and 0, 1 for the allies.
HostGame evening_game() {
    HostGame g;
    g.my_name = "[AB]host";
    g.port = 8452;
    g.game = "Iron Tide 1.2";
    g.game_hash = 3000000000u;
    g.map = "Glacier Pass";
    g.map_hash = 100;
    g.start_pos_type = 2;
    ScriptPlayer host;
    host.name = "[AB]host";
    host.country = "FI";
    host.rank = 3;
    host.team = 3;
    host.ally = 2;
    host.side = 1;
    host.colour = 0x0000ff; // red
    ScriptPlayer alice;
    alice.name = "alice";
    alice.password = "5f3a9c";
    alice.country = "SE";
    alice.team = 7;
    alice.ally = 5;
    alice.colour = 0xff0000; // blue
    alice.handicap = 20;
    ScriptPlayer watcher;
    watcher.name = "watcher";
    watcher.spectator = true;
    watcher.team = 3; // a spectator's team is no team
    g.players = {host, alice, watcher};
    ScriptBot bot;
    bot.name = "Bot1";
    bot.owner = "alice";
    bot.short_name = "NullAI";
    bot.version = "0.1";
    bot.team = 9;
    bot.ally = 2;
    bot.colour = 0x00ff00;
    g.bots = {bot};
    g.boxes[2] = {0, 0, 50, 200};
    g.boxes[5] = {150, 0, 200, 200};
    g.sides = {"Vanguard", "Legion"};
    g.mod_options = {{"speed", "1.5"}};
    g.map_options = {{"weather", "snow"}};
    g.disabled_units = {"tank"};
    return g;
}

TEST(HostScript, TheWholeGameNumberedDensely) {
    std::string why;
    std::string script = host_script(evening_game(), &why);
    EXPECT_EQ(why, "");
    EXPECT_EQ(script,
              "[GAME]\n{\n"
              "\tHostIP=;\n\tHostPort=8452;\n\tIsHost=1;\n\tMyPlayerName=[AB]host;\n"
              "\tGameType=Iron Tide 1.2;\n\tMapName=Glacier Pass;\n"
              "\tModHash=3000000000;\n\tMapHash=100;\n\tStartPosType=2;\n"
              "\tNumPlayers=3;\n\tNumTeams=3;\n\tNumAllyTeams=2;\n"
              "\t[PLAYER0]\n\t{\n\t\tName=[AB]host;\n\t\tSpectator=0;\n\t\tTeam=0;\n"
              "\t\tCountryCode=FI;\n\t\tRank=3;\n\t}\n"
              "\t[PLAYER1]\n\t{\n\t\tName=alice;\n\t\tPassword=5f3a9c;\n\t\tSpectator=0;\n"
              "\t\tTeam=1;\n\t\tCountryCode=SE;\n\t\tRank=0;\n\t}\n"
              "\t[PLAYER2]\n\t{\n\t\tName=watcher;\n\t\tSpectator=1;\n\t\tRank=0;\n\t}\n"
              "\t[AI0]\n\t{\n\t\tName=Bot1;\n\t\tShortName=NullAI;\n\t\tVersion=0.1;\n"
              "\t\tTeam=2;\n\t\tHost=1;\n\t}\n"
              "\t[TEAM0]\n\t{\n\t\tTeamLeader=0;\n\t\tAllyTeam=0;\n"
              "\t\tRGBColor=1.000 0.000 0.000;\n\t\tSide=Legion;\n\t\tHandicap=0;\n\t}\n"
              "\t[TEAM1]\n\t{\n\t\tTeamLeader=1;\n\t\tAllyTeam=1;\n"
              "\t\tRGBColor=0.000 0.000 1.000;\n\t\tSide=Vanguard;\n\t\tHandicap=20;\n\t}\n"
              "\t[TEAM2]\n\t{\n\t\tTeamLeader=1;\n\t\tAllyTeam=0;\n"
              "\t\tRGBColor=0.000 1.000 0.000;\n\t\tSide=Vanguard;\n\t\tHandicap=0;\n\t}\n"
              "\t[ALLYTEAM0]\n\t{\n\t\tNumAllies=0;\n"
              "\t\tStartRectLeft=0.000;\n\t\tStartRectTop=0.000;\n"
              "\t\tStartRectRight=0.250;\n\t\tStartRectBottom=1.000;\n\t}\n"
              "\t[ALLYTEAM1]\n\t{\n\t\tNumAllies=0;\n"
              "\t\tStartRectLeft=0.750;\n\t\tStartRectTop=0.000;\n"
              "\t\tStartRectRight=1.000;\n\t\tStartRectBottom=1.000;\n\t}\n"
              "\t[MODOPTIONS]\n\t{\n\t\tspeed=1.5;\n\t}\n"
              "\t[MAPOPTIONS]\n\t{\n\t\tweather=snow;\n\t}\n"
              "\tNumRestrictions=1;\n\t[RESTRICT]\n\t{\n\t\tUnit0=tank;\n\t\tLimit0=0;\n\t}\n"
              "}\n");
}

// Whatever came from the server or another player and would write a field or
// a section of its own refuses the script whole: no engine starts on half a game.
TEST(HostScript, AValueThatWouldWriteItsOwnFieldRefusesTheScript) {
    struct Case {
        const char* description;
        void (*change)(HostGame&);
    } cases[] = {
        {"a map name with a section", [](HostGame& g) { g.map = "x;\n}\n[PLAYER9]\n{"; }},
        {"a game name with a field end", [](HostGame& g) { g.game = "a;IsHost=0"; }},
        {"no map", [](HostGame& g) { g.map = ""; }},
        {"a player's name with a blank", [](HostGame& g) { g.players[1].name = "al ice"; }},
        {"a player's name with a semicolon", [](HostGame& g) { g.players[1].name = "a;b"; }},
        {"a password with a brace", [](HostGame& g) { g.players[1].password = "}x"; }},
        {"a country with a line end", [](HostGame& g) { g.players[1].country = "S\nE"; }},
        {"the same player twice", [](HostGame& g) { g.players[2].name = "alice"; }},
        {"a bot's AI with an equals sign", [](HostGame& g) { g.bots[0].short_name = "a=b"; }},
        {"a bot without an AI", [](HostGame& g) { g.bots[0].short_name = ""; }},
        {"a bot of nobody here", [](HostGame& g) { g.bots[0].owner = "mallory"; }},
        {"a side's name with a bracket", [](HostGame& g) { g.sides[1] = "[x]"; }},
        {"an option's key in capitals", [](HostGame& g) { g.mod_options[0].first = "Speed"; }},
        {"an option's value with a brace", [](HostGame& g) { g.map_options[0].second = "}"; }},
        {"a unit with a semicolon", [](HostGame& g) { g.disabled_units[0] = "a;b"; }},
    };
    for (const Case& c : cases) {
        HostGame g = evening_game();
        c.change(g);
        std::string why;
        EXPECT_EQ(host_script(g, &why), "") << c.description;
        EXPECT_NE(why, "") << c.description;
    }
}

// A bot on a team of its own is led by its owner; bots and players sharing a
// team make one team; boxes past the map's edge stop at it.
TEST(HostScript, TeamsOfBotsAndSharedTeams) {
    HostGame g = evening_game();
    g.players.resize(1);
    g.players[0].team = 4;
    g.bots[0].owner = g.players[0].name;
    g.bots[0].team = 4;
    g.boxes[2] = {0, 0, 250, 300};
    std::string script = host_script(g, nullptr);
    EXPECT_NE(script.find("\tNumTeams=1;\n"), std::string::npos) << script;
    EXPECT_NE(script.find("\t\tTeam=0;\n\t\tHost=0;\n"), std::string::npos) << script;
    EXPECT_NE(script.find("StartRectRight=1.000;\n\t\tStartRectBottom=1.000;"), std::string::npos)
        << script;
    EXPECT_EQ(script.find("[TEAM1]"), std::string::npos) << script;
}

} // namespace
