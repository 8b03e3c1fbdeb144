// The real engine on both ends of a battle: Debian's engine hosts a game on
// the content that tools/real_content makes, from the script that the
// client's own host script writes (the dedicated engine, or the headless one
// playing the founder's part, as the engine of a client that hosts would),
// and the headless engine joins it on the script the client writes for my
// battle. Whether the host lets me in, and how far the game goes, is read
// from the two engines' own logs. Skipped where the engine is not installed;
// CI installs it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "game/host_script.h"
#include "game/launch.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "tests/game/engine_process.h"

namespace {

namespace fs = std::filesystem;
using engine_test::EngineProcess;
using engine_test::read_file;

// A lobby name may hold brackets, which the script's own syntax uses for sections.
const char* const player_name = "[TBK]Engine_Probe7";
const char* const founder_name = "TobrakinHost";

// The host's game, written by the client's own host script: one player on
// team 0, and the engine's NullAI on team 1, run by that player's engine;
// where the host's engine plays too, the founder on a team of its own. The
// names are those that make_real_content.py writes. The host listens on
// loopback alone, and the game starts a second after the last player has
// loaded.
HostGame host_game(const char* player, const char* password, bool founder_plays, uint16_t port) {
    HostGame g;
    g.my_name = founder_name;
    g.host_ip = "127.0.0.1";
    g.port = port;
    g.start_delay = 1;
    g.game = "Tobrakin Test Game 1.0";
    g.map = "TobrakinTestMap";
    g.sides = {"Vanguard", "Legion", "Drift"};
    ScriptPlayer joiner;
    joiner.name = player;
    joiner.password = password;
    g.players.push_back(joiner);
    ScriptBot bot;
    bot.name = "Bot1";
    bot.owner = player;
    bot.short_name = "NullAI";
    bot.version = "0.1";
    bot.team = 1;
    bot.ally = 1;
    bot.side = 1;
    g.bots.push_back(bot);
    if (founder_plays) {
        ScriptPlayer founder;
        founder.name = founder_name;
        founder.team = 2;
        founder.ally = 1;
        founder.side = 2;
        g.players.push_back(founder);
    }
    return g;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A UDP port on loopback that was free a moment ago.
uint16_t free_port() {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(sock);
    return port;
}

// One engine's log, read front to back: each line waited for must come after
// the one before.
class Log {
  public:
    Log(const char* who, fs::path path, EngineProcess& engine)
        : who_(who), path_(std::move(path)), engine_(engine) {}

    // Waits until TEXT shows, the engine ends without it, or a guard against
    // a hang runs out; the last two are reported with the whole log.
    bool wait_for(const std::string& text) {
        using namespace std::chrono;
        auto give_up = steady_clock::now() + seconds(30);
        for (;;) {
            // Ended first, read after: what it wrote before it ended is in the read.
            bool ended = engine_.ended();
            std::string log = read_file(path_);
            size_t found = log.find(text, at_);
            if (found != std::string::npos) {
                at_ = found + text.size();
                return true;
            }
            if (ended) {
                ADD_FAILURE() << "the " << who_ << " ended (exit status " << engine_.exit_status()
                              << ") without the line \"" << text << "\"; its output:\n"
                              << log;
                return false;
            }
            if (steady_clock::now() > give_up) {
                ADD_FAILURE() << "no line \"" << text << "\" from the " << who_
                              << " in 30 s; its output:\n"
                              << log;
                return false;
            }
            std::this_thread::sleep_for(milliseconds(50));
        }
    }

    // Waits until the engine ends by itself, bounded like the lines.
    bool wait_for_end() {
        using namespace std::chrono;
        auto give_up = steady_clock::now() + seconds(30);
        while (!engine_.ended()) {
            if (steady_clock::now() > give_up) {
                ADD_FAILURE() << "the " << who_ << " did not end in 30 s; its output:\n"
                              << read_file(path_);
                return false;
            }
            std::this_thread::sleep_for(milliseconds(50));
        }
        return true;
    }

    std::string text() const { return read_file(path_); }

  private:
    const char* who_;
    fs::path path_;
    EngineProcess& engine_;
    size_t at_ = 0;
};

struct HostCase {
    const char* what;
    bool founder_plays;          // the host: the headless engine, playing; else the dedicated one
    const char* host_player;     // the name in the host's script
    const char* host_password;   // the host script's for that player; empty: none asked
    const char* joiner_password; // what my engine sends
    const char* refused;         // the host's reason, in its words; null: I am let in
};

void PrintTo(const HostCase& c, std::ostream* out) { *out << c.what; }

const HostCase host_cases[] = {
    {"NoPasswordAsked_AcceptedAndPlaysTheGame", false, player_name, "", "", nullptr},
    {"APasswordTheJoinerDoesNotSend_Refused", false, player_name, "sesame", "",
     "Incorrect password"},
    {"MyScriptPassword_Accepted", false, player_name, "5f3a9c0e", "5f3a9c0e", nullptr},
    {"AnotherScriptPassword_Refused", false, player_name, "5f3a9c0e", "0badf00d",
     "Incorrect password"},
    {"ANameTheHostDoesNotExpect_Refused", false, "TobrakinOther", "", "",
     "User name not authorized to connect"},
    {"APlayingHost_AcceptsAndBothPlayTheGame", true, player_name, "", "", nullptr},
};

class RealEngineHost : public ::testing::TestWithParam<HostCase> {
  protected:
    LobbyLockGuard hold; // the lobby changes below, as the reader makes them
    static inline fs::path data_dir;
    static inline std::string suite_failure;
    fs::path old_dir, dir;

    static void SetUpTestSuite() {
        for (const char* engine : {REAL_ENGINE_DEDICATED, REAL_ENGINE_HEADLESS})
            if (!fs::exists(engine)) return; // each test skips, saying which
        fs::path base = REAL_UNITSYNC_BASE_DIR;
        if (!fs::exists(base / "base" / "springcontent.sdz")) {
            suite_failure = "the engine is there, but not its base content " +
                            (base / "base" / "springcontent.sdz").string();
            return;
        }
        fs::path bot = fs::path(REAL_ENGINE_LIBRARY_DIR) / "AI" / "Skirmish" / "NullAI";
        if (!fs::exists(bot)) {
            suite_failure = "the engine is there, but not its bot " + bot.string();
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "tobrakin-host-data.XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            suite_failure = "cannot make a temporary folder";
            return;
        }
        data_dir = pattern;
        std::string command = quoted(PYTHON_EXECUTABLE) + " " + quoted(REAL_CONTENT_GENERATOR) +
                              " " + quoted(data_dir.string());
        if (int status = std::system(command.c_str()); status != 0)
            suite_failure =
                "the content generator failed (status " + std::to_string(status) + "): " + command;
    }

    static void TearDownTestSuite() {
        if (data_dir.empty()) return;
        std::error_code ignored;
        fs::remove_all(data_dir, ignored);
        data_dir.clear();
    }

    void SetUp() override {
        for (const char* engine : {REAL_ENGINE_DEDICATED, REAL_ENGINE_HEADLESS})
            if (!fs::exists(engine))
                GTEST_SKIP() << "skipped: the engine is not installed at " << engine
                             << " (Debian: apt-get install spring)";
        ASSERT_TRUE(suite_failure.empty()) << suite_failure;
        std::string pattern = (fs::temp_directory_path() / "tobrakin-host.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        old_dir = fs::current_path();
        fs::current_path(dir); // where launch_game writes the script
    }

    void TearDown() override {
        set_my_script_password("");
        while (BattleTable) remove_battle(BattleTable);
        while (UserTable) remove_user(UserTable);
        if (dir.empty()) return;
        fs::current_path(old_dir);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // An engine's environment: a home and a write folder of its own, the
    // generated content, the engine's base content and its bots, and nothing
    // else (isolated), so that no data folder of the user running the test
    // is read.
    std::vector<std::string> engine_env(const std::string& role) {
        fs::path home = dir / (role + "-home");
        // The engine's downloader fetches a list of certificates into ~/.spring
        // unless one is there; a placeholder keeps it off the network.
        fs::create_directories(home / ".spring");
        std::ofstream(home / ".spring" / "cacert.pem") << "# no downloads in this test\n";
        return {"HOME=" + home.string(), "SPRING_WRITEDIR=" + (dir / (role + "-write")).string(),
                "SPRING_DATADIR=" + data_dir.string() + ":" + REAL_UNITSYNC_BASE_DIR + ":" +
                    REAL_ENGINE_LIBRARY_DIR,
                "SPRING_ISOLATED=" + data_dir.string()};
    }

    // Starts the host on a free port and waits until it listens; a port taken
    // in the meantime costs one more try. Returns the port, or 0 (reported).
    uint16_t start_host(EngineProcess& host, Log& log, const HostCase& c) {
        for (int attempt = 0; attempt < 3; attempt++) {
            uint16_t port = free_port();
            if (port == 0) continue;
            std::string why;
            std::string script =
                host_script(host_game(c.host_player, c.host_password, c.founder_plays, port), &why);
            if (script.empty()) {
                ADD_FAILURE() << "no host script: " << why;
                return 0;
            }
            fs::path path = dir / "host-script.txt";
            std::ofstream(path) << script;
            const char* program = c.founder_plays ? REAL_ENGINE_HEADLESS : REAL_ENGINE_DEDICATED;
            if (!host.start(program, path, engine_env("host"), dir / "host.log")) {
                ADD_FAILURE() << "cannot start " << program;
                return 0;
            }
            std::string listening =
                "[UDPListener] successfully bound socket on port " + std::to_string(port);
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (;;) {
                bool ended = host.ended();
                if (log.text().find(listening) != std::string::npos) return port;
                if (ended) break;
                if (std::chrono::steady_clock::now() > give_up) {
                    ADD_FAILURE() << "the host did not listen in 30 s; its output:\n" << log.text();
                    return 0;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        ADD_FAILURE() << "the host did not listen in three tries; its last output:\n" << log.text();
        return 0;
    }

    // The script the client writes for my battle on that host, as
    // engine_script_test checks it, with the script password of my join.
    fs::path joiner_script(uint16_t port, const std::string& password) {
        set_my_script_password(password);
        Battle* battle = new_battle();
        battle->id = 7;
        copy_field(battle->founder, founder_name);
        copy_field(battle->host_ip, "127.0.0.1");
        battle->host_port = port;
        add_battle(battle);
        copy_field(my_name, player_name);
        User* me = new_user();
        copy_field(me->name, player_name);
        add_user(me);
        user_join_battle(me, battle);
        // There is no spring.exe here; the message about it is not what this checks.
        ::testing::internal::CaptureStderr();
        launch_game();
        ::testing::internal::GetCapturedStderr();
        return dir / "script.txt";
    }
};

TEST_P(RealEngineHost, TheHostDecidesOnMyEngine) {
    const HostCase& c = GetParam();
    EngineProcess host, joiner;
    Log host_log("host", dir / "host.log", host);
    Log joiner_log("joining engine", dir / "joiner.log", joiner);

    uint16_t port = start_host(host, host_log, c);
    ASSERT_NE(port, 0);
    fs::path script = joiner_script(port, c.joiner_password);
    ASSERT_TRUE(fs::exists(script));
    SCOPED_TRACE("the joiner's script:\n" + read_file(script));
    ASSERT_TRUE(
        joiner.start(REAL_ENGINE_HEADLESS, script, engine_env("joiner"), dir / "joiner.log"))
        << REAL_ENGINE_HEADLESS;

    const std::string me = player_name;
    ASSERT_TRUE(joiner_log.wait_for("[NetProto::InitClient] connecting to IP 127.0.0.1 on port " +
                                    std::to_string(port) + " using name " + me));
    // The host's lines, in both engines' words; the dedicated one leads them
    // with "[GameServer] ".
    ASSERT_TRUE(host_log.wait_for("Connection attempt from " + me));
    if (c.refused) {
        const std::string reason = c.refused;
        ASSERT_TRUE(host_log.wait_for(" -> " + reason));
        ASSERT_TRUE(joiner_log.wait_for("[PreGame::UpdateClientNet] server requested quit or "
                                        "rejected connection (reason \"Connection rejected: " +
                                        reason + "\")"));
        ASSERT_TRUE(joiner_log.wait_for_end());
        EXPECT_NE(joiner.exit_status(), 0);
        EXPECT_EQ(host_log.text().find("Connection established"), std::string::npos)
            << host_log.text();
        return; // the host, still waiting for me, is killed with its group
    }

    // In, as player 0 of the host's script, and the game loads on both ends.
    ASSERT_TRUE(host_log.wait_for(" -> Connection established (given id 0)"));
    ASSERT_TRUE(joiner_log.wait_for("[PreGame::UpdateClientNet] received local player number 0 "
                                    "(team 0, allyteam 0)"));
    ASSERT_TRUE(joiner_log.wait_for("local skirmish AI \"Bot1\" (ID: 0, Short-Name: \"NullAI\", "
                                    "Version: \"0.1\") took over control of team 1"));
    ASSERT_TRUE(host_log.wait_for("Player " + me + " finished loading and is now ingame"));
    // The game runs frame by frame (the engine's frame number leads the line)
    // until the game's rules end it, and my engine leaves.
    ASSERT_TRUE(joiner_log.wait_for("[f=0000030] Tobrakin Test Game: frame 30"));
    ASSERT_TRUE(joiner_log.wait_for("[f=0000060] Tobrakin Test Game: game over at frame 60"));
    ASSERT_TRUE(joiner_log.wait_for("[QuitAction] user exited to system"));
    if (c.founder_plays) {
        // The host's engine plays the same game and leaves at its end too.
        ASSERT_TRUE(host_log.wait_for("[f=0000060] Tobrakin Test Game: game over at frame 60"));
        ASSERT_TRUE(host_log.wait_for("[QuitAction] user exited to system"));
    } else {
        // The dedicated one, left alone, shuts down.
        ASSERT_TRUE(
            host_log.wait_for("[GameServer] Player " + me + " left the game:  normal quit"));
        ASSERT_TRUE(host_log.wait_for("[GameServer] No clients connected, shutting down server"));
        ASSERT_TRUE(host_log.wait_for("[DedicatedServer] exited"));
    }
    ASSERT_TRUE(joiner_log.wait_for_end());
    EXPECT_EQ(joiner.exit_status(), 0);
    ASSERT_TRUE(host_log.wait_for_end());
    EXPECT_EQ(host.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealEngineHost, ::testing::ValuesIn(host_cases),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                             return std::string(info.param.what);
                         });

} // namespace
