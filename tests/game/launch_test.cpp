#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "game/launch.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "tests/support/fake_content.h"
#include "tests/support/fresh_folder.h"

namespace fs = std::filesystem;

namespace {

// A file that does not exist gives an empty string, so the waiting loops below may call this
// before the engine has written its record. Binary mode keeps "\r\n" visible to the comparisons.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test runs in a fresh working directory, where the script is written.
class Launch : public FreshFolder {
  protected:
    Launch() : FreshFolder("launch") {}
    LobbyLockGuard hold; // the lobby changes below and the launch, as the program makes them
    void SetUp() override {
        set_my_script_password("");
        while (BattleTable) remove_battle(BattleTable);
        while (UserTable) remove_user(UserTable);
        copy_field(my_name, "me");
        FreshFolder::SetUp();
    }
    Battle* join(const char* founder, const char* ip, uint32_t port) {
        Battle* b = new_battle();
        b->id = 4;
        copy_field(b->founder, founder);
        copy_field(b->host_ip, ip);
        b->host_port = port;
        add_battle(b);
        User* me = new_user();
        copy_field(me->name, "me");
        add_user(me);
        user_join_battle(me, b);
        return b;
    }
    static PlayerEntry* me_in(Battle* b) { return find_player(b, "me"); }
};

std::string script(const char* ip, const char* port, const char* host, const char* name,
                   const char* password = "") {
#ifdef _WIN32
    const char* nl = "\r\n";
#else
    const char* nl = "\n";
#endif
    return std::string("[GAME]") + nl + "{" + nl + "\tHostIP=" + ip + ";" + nl +
           "\tHostPort=" + port + ";" + nl + "\tIsHost=" + host + ";" + nl +
           "\tMyPlayerName=" + name + ";" + nl +
           (*password ? std::string("\tMyPasswd=") + password + ";" + nl : "") + "}" + nl;
}

TEST_F(Launch, WritesTheSevenLines) {
    struct Case {
        const char* description;
        const char* founder;
        uint32_t port;
        const char* expected_port;
        const char* is_host;
    } cases[] = {
        {"another founder", "alice", 8452, "8452", "0"},
        {"a founder differing only in case is not me", "Me", 8452, "8452", "0"},
        {"port 0 and no range check", "alice", 0, "0", "0"},
        {"a port above 16 bits as stored", "alice", 4294967295u, "4294967295", "0"},
    };
    for (const Case& c : cases) {
        while (BattleTable) remove_battle(BattleTable);
        while (UserTable) remove_user(UserTable);
        join(c.founder, "10.1.2.3", c.port);
        ::testing::internal::CaptureStderr();
        launch_game();
        // There is no engine in the test's folder.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Launch failed: could not start spring.exe\n");
        EXPECT_EQ(read_file("script.txt"), script("10.1.2.3", c.expected_port, c.is_host, "me"))
            << c.description;
    }
}

// The password my join carried lets the host know me; anything but hex
// digits is no password of ours and is not written.
TEST_F(Launch, WritesMyScriptPassword) {
    struct Case {
        const char* password;
        const char* written;
    } cases[] = {
        {"0f1e2d3c4b5a69788796a5b4c3d2e1f0", "0f1e2d3c4b5a69788796a5b4c3d2e1f0"},
        {"", ""},
        {"ab;IsHost=1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        while (BattleTable) remove_battle(BattleTable);
        while (UserTable) remove_user(UserTable);
        join("alice", "10.1.2.3", 8452);
        set_my_script_password(c.password);
        ::testing::internal::CaptureStderr();
        launch_game();
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(read_file("script.txt"), script("10.1.2.3", "8452", "0", "me", c.written));
    }
}

TEST_F(Launch, EachLaunchReplacesTheScript) {
    join("alice", "10.1.2.3", 1);
    launch_game();
    find_battle(4)->host_port = 2;
    launch_game();
    // The whole file is compared, so a script appended to the first one would fail as well.
    EXPECT_EQ(read_file("script.txt"), script("10.1.2.3", "2", "0", "me"));
}

TEST_F(Launch, InNoBattleNothingHappens) {
    User* me = new_user();
    copy_field(me->name, "me");
    add_user(me);
    launch_game();
    EXPECT_FALSE(fs::exists("script.txt"));
}

TEST_F(Launch, AnUnwritableScriptGivesTheMessageAndNoScript) {
    join("alice", "10.1.2.3", 1);
    // Unlike permission bits, this also stops a process running as root.
    fs::create_directory("script.txt"); // a folder in the file's place cannot be opened
    ::testing::internal::CaptureStderr();
    launch_game();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Launch failed: Could not open script.txt for writing\n");
    EXPECT_TRUE(fs::is_directory("script.txt"));
}

// The script is the engine's own syntax: a host or a name that could close
// the section or open another is never written.
TEST_F(Launch, RefusesAHostOrANameThatTheScriptCannotCarry) {
    struct Case {
        const char* description;
        const char* host;
        const char* name;
        bool written;
    } cases[] = {
        {"an IPv4 address", "10.1.2.3", "me", true},
        {"an IPv6 address", "fe80::1", "me", true},
        {"a host name", "game-host.example", "me", true},
        {"a name with the brackets of a clan tag", "10.1.2.3", "[TAG]me_2", true},
        {"a section smuggled in through the host", "1;}[X]{;IsHost=1", "me", false},
        {"a blank in the host", "10.1.2.3 x", "me", false},
        {"no host", "", "me", false},
        {"a field ended in the name", "10.1.2.3", "me;IsHost=1", false},
        {"a blank in the name", "10.1.2.3", "m e", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        while (BattleTable) remove_battle(BattleTable);
        while (UserTable) remove_user(UserTable);
        // Without this, the script written for the clan tag case would still be there when the
        // first refused case looks for one.
        fs::remove("script.txt");
        // The same name goes into my_name and into the user entry below, so a refusal comes from
        // the text and not from my being in no battle.
        copy_field(my_name, c.name);
        Battle* b = new_battle();
        b->id = 4;
        copy_field(b->founder, "alice");
        copy_field(b->host_ip, c.host);
        add_battle(b);
        User* me = new_user();
        copy_field(me->name, c.name);
        add_user(me);
        me->battle_id = 4;
        ::testing::internal::CaptureStderr();
        launch_game();
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(fs::exists("script.txt"), c.written);
        if (!c.written) {
            // Searching backwards from position 0 can only match at the start, so this tests the
            // prefix and leaves the reason open.
            EXPECT_EQ(said.rfind("Launch refused: ", 0), 0u) << said;
        }
    }
}

// The founder's script is the whole game, from what the lobby holds: the
// players with the passwords the server gave me, the bots, the start boxes,
// the tags and the disabled units.
TEST_F(Launch, TheFounderWritesTheWholeGame) {
    fake_content_install({{"Glacier Pass", 100, {}}},
                         {{"Iron Tide", 200, "irontide.sdz", {"Vanguard", "Legion"}}});
    Battle* b = join("me", "10.1.2.3", 8452);
    copy_field(b->map, "Glacier Pass");
    b->map_hash = 100;
    copy_field(b->mod, "Iron Tide");
    b->mod_hash = 200;
    me_in(b)->status = STATUS_PLAYER | 1u << STATUS_TEAM_SHIFT | 1u << STATUS_SIDE_SHIFT;
    User* alice = new_user();
    copy_field(alice->name, "alice");
    copy_field(alice->country, "SE");
    alice->status = 3 << CLIENT_RANK_SHIFT;
    add_user(alice);
    user_join_battle(alice, b);
    PlayerEntry* a = find_player(b, "alice");
    a->status = STATUS_PLAYER | 4u << STATUS_TEAM_SHIFT | 2u << STATUS_ALLY_SHIFT;
    copy_field(a->script_password, "c0ffee");
    BotEntry bot{};
    copy_field(bot.name, "Robo");
    copy_field(bot.owner, "me");
    copy_field(bot.ai, "NullAI|0.1");
    bot.status = 9u << STATUS_TEAM_SHIFT | 2u << STATUS_ALLY_SHIFT;
    add_bot(b, bot);
    start_rects[2] = {0, 100, 200, 200};
    script_tags_set("game/modoptions/maxunits=500\tgame/mapoptions/weather=snow\t"
                    "game/startpostype=2\tgame/restrict/tank=0");
    disabled_units_add("plane tank");

    ::testing::internal::CaptureStderr();
    std::string why;
    EXPECT_FALSE(launch_game(nullptr, &why)); // no engine in the folder
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(why, "Launch failed: could not start spring.exe");
    std::string text = read_file("script.txt");
    for (const char* part :
         {"\tIsHost=1;", "\tMyPlayerName=me;", "\tGameType=Iron Tide;", "\tMapName=Glacier Pass;",
          "\tModHash=200;", "\tMapHash=100;", "\tStartPosType=2;",
          "[PLAYER1]\n\t{\n\t\tName=alice;\n\t\tPassword=c0ffee;\n\t\tSpectator=0;\n\t\tTeam=1;"
          "\n\t\tCountryCode=SE;\n\t\tRank=3;",
          "[AI0]\n\t{\n\t\tName=Robo;\n\t\tShortName=NullAI;\n\t\tVersion=0.1;\n\t\tTeam=2;"
          "\n\t\tHost=0;",
          "[TEAM0]\n\t{\n\t\tTeamLeader=0;\n\t\tAllyTeam=0;\n\t\tRGBColor=0.000 0.000 0.000;"
          "\n\t\tSide=Legion;",
          "[ALLYTEAM1]\n\t{\n\t\tNumAllies=0;\n\t\tStartRectLeft=0.000;\n\t\tStartRectTop=0.500;",
          "[MODOPTIONS]\n\t{\n\t\tmaxunits=500;", "[MAPOPTIONS]\n\t{\n\t\tweather=snow;",
          "NumRestrictions=2;", "Unit0=tank;", "Unit1=plane;"}) {
        std::string expected = part;
#ifdef _WIN32
        for (size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2)
            expected.replace(at, 1, "\r\n");
#endif
        EXPECT_NE(text.find(expected), std::string::npos) << part << "\n" << text;
    }
    script_tags_clear();
    fake_content_install({}, {});
}

// A value the script cannot carry starts nothing and says why.
TEST_F(Launch, TheFounderIsToldWhyTheScriptCannotBeWritten) {
    Battle* b = join("me", "10.1.2.3", 8452);
    copy_field(b->map, "Glacier Pass");
    copy_field(b->mod, "Iron Tide");
    script_tags_set("game/modoptions/bad-key=1");
    ::testing::internal::CaptureStderr();
    std::string why;
    EXPECT_FALSE(launch_game(nullptr, &why));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), why + "\n");
    EXPECT_EQ(why, "The game cannot start: the option bad-key cannot be carried.");
    EXPECT_FALSE(game_running());
    script_tags_clear();
}

// A game that still runs is not started again, however often the founder's
// in-game bit rises; once it has ended, the watch says so under the lobby
// lock, and the next start starts one.
std::atomic<int> ends{0};
void count_end() {
    EXPECT_TRUE(lobby_lock_held());
    ends++;
}

TEST_F(Launch, NoSecondEngineWhileTheFirstRunsAndItsEndIsTold) {
#ifdef _WIN32
    fs::copy_file(fs::path(TEST_RUN_DIR) / "spring.exe", "spring.exe");
    auto starts = [] {
        std::string record = read_file("spring_record.txt");
        size_t n = 0;
        for (size_t at = 0; (at = record.find("\nend\n", at)) != std::string::npos; at++) n++;
        return n;
    };
#else
    {
        std::ofstream engine("spring.exe");
        engine << "#!/bin/sh\necho started >> starts.txt\n"
                  "while [ -e spring_hold ]; do sleep 0.02; done\n";
    }
    fs::permissions("spring.exe", fs::perms::owner_all);
    auto starts = [] {
        std::string record = read_file("starts.txt");
        return static_cast<size_t>(std::count(record.begin(), record.end(), '\n'));
    };
#endif
    // The waits let go of the lock, which the engine's watch takes.
    auto wait_until = [](auto done) {
        for (int i = 0; i < 2000 && !done(); i++) {
            lobby_unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lobby_lock();
        }
        return done();
    };
    ends = 0;
    std::ofstream("spring_hold").close();
    join("alice", "10.1.2.3", 1);
    EXPECT_TRUE(launch_game(count_end));
    EXPECT_TRUE(wait_until([&] { return starts() == 1; }));
    for (int i = 0; i < 30; i++) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(launch_game(count_end));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "The game is still running: it is not started again\n");
        EXPECT_TRUE(game_running());
    }
    EXPECT_EQ(ends, 0);
    fs::remove("spring_hold");
    // The engine ends on its own now; its end is told once.
    EXPECT_TRUE(wait_until([] { return ends == 1; }));
    EXPECT_FALSE(game_running());
    EXPECT_TRUE(launch_game(count_end));
    EXPECT_TRUE(wait_until([&] { return starts() == 2 && ends == 2; }));
    EXPECT_EQ(ends, 2);
}

#ifdef _WIN32
TEST_F(Launch, StartsTheEngineFromTheWorkingDirectory) {
    // The stand-in engine records how it was started.
    fs::copy_file(fs::path(TEST_RUN_DIR) / "spring.exe", "spring.exe");
    join("alice", "10.1.2.3", 8452);
    ::testing::internal::CaptureStderr();
    launch_game();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    std::string record;
    for (int i = 0; i < 1000 && record.find("\nend\n") == std::string::npos; i++) {
        Sleep(10);
        record = read_file("spring_record.txt");
    }
    EXPECT_NE(record.find("cmdline=spring.exe script.txt\n"), std::string::npos) << record;
    EXPECT_NE(record.find("argv[1]=script.txt\n"), std::string::npos) << record;
    EXPECT_NE(record.find("script=\n" + script("10.1.2.3", "8452", "0", "me")), std::string::npos)
        << record;
}
#endif

} // namespace
