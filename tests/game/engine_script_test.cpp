// The start script the client writes, read by the engine itself: Debian's native
// build of the engine (spring-headless) is started on it and must try to join
// the battle's host under my name, with the script password of my join. Skipped where the engine is
// not installed; CI installs it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (uint8_t c : bytes) {
        snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    return out;
}

// Reads the packet front to back; reading past its end gives zeros and marks it.
class PacketReader {
  public:
    explicit PacketReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    uint32_t number(size_t width) { // little-endian
        uint32_t n = 0;
        for (size_t i = 0; i < width; i++) n |= uint32_t(byte()) << (8 * i);
        return n;
    }
    std::string text() { // NUL-terminated
        std::string s;
        while (at_ < bytes_.size() && bytes_[at_] != 0) s += char(bytes_[at_++]);
        if (byte() != 0) overrun_ = true;
        return s;
    }
    size_t left() const { return bytes_.size() - at_; }
    bool overrun() const { return overrun_; }

  private:
    uint8_t byte() {
        if (at_ < bytes_.size()) return bytes_[at_++];
        overrun_ = true;
        return 0;
    }
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
    bool overrun_ = false;
};

class EngineScript : public ::testing::Test {
  protected:
    LobbyLockGuard hold; // the lobby changes below, as the reader makes them
    fs::path old_dir, dir;
    int sock = -1;
    uint16_t port = 0;

    void SetUp() override {
        if (!fs::exists(REAL_ENGINE_HEADLESS))
            GTEST_SKIP() << "skipped: the engine is not installed at " << REAL_ENGINE_HEADLESS
                         << " (Debian: apt-get install spring)";
        std::string pattern = (fs::temp_directory_path() / "tobrakin-engine.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        old_dir = fs::current_path();
        fs::current_path(dir); // where launch_game writes the script

        // The battle's host: whatever reaches this socket was sent to 127.0.0.1
        // and this port, since it is bound to both.
        sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
    }

    void TearDown() override {
        while (BattleTable) remove_battle(BattleTable);
        while (UserTable) remove_user(UserTable);
        set_my_script_password("");
        if (sock >= 0) close(sock);
        if (dir.empty()) return;
        fs::current_path(old_dir);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // The first datagram on the socket, or empty once the engine ended or the
    // guard against a hang ran out (both reported).
    std::vector<uint8_t> first_packet(EngineProcess& engine, const fs::path& log) {
        using namespace std::chrono;
        auto give_up = steady_clock::now() + seconds(120);
        for (;;) {
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, 200) == 1) {
                std::vector<uint8_t> packet(65536);
                ssize_t n = recv(sock, packet.data(), packet.size(), 0);
                if (n >= 0) {
                    packet.resize(size_t(n));
                    return packet;
                }
            }
            if (engine.ended()) {
                ADD_FAILURE() << "the engine ended without sending anything here; its output:\n"
                              << read_file(log);
                return {};
            }
            if (steady_clock::now() > give_up) {
                ADD_FAILURE() << "nothing from the engine in 120 s; its output:\n"
                              << read_file(log);
                return {};
            }
        }
    }
};

TEST_F(EngineScript, TheEngineConnectsToTheBattleHostUnderMyName) {
    Battle* battle = new_battle();
    battle->id = 7;
    copy_field(battle->founder, "TobrakinHost"); // not me: the engine joins, it does not host
    copy_field(battle->host_ip, "127.0.0.1");
    battle->host_port = port;
    add_battle(battle);
    copy_field(my_name, player_name);
    User* me = new_user();
    copy_field(me->name, player_name);
    add_user(me);
    user_join_battle(me, battle);
    ASSERT_EQ(my_battle(), battle);

    // The script password that my join carried, which the host checks.
    const char* password = "5eed0123456789abcdef0123456789ab";
    set_my_script_password(password);
    // There is no spring.exe here; the message about it is not what this checks.
    ::testing::internal::CaptureStderr();
    launch_game();
    ::testing::internal::GetCapturedStderr();
    fs::path script = dir / "script.txt";
    ASSERT_TRUE(fs::exists(script));

    // The engine's downloader fetches a list of certificates into ~/.spring
    // unless one is there; a placeholder keeps it off the network.
    fs::create_directories(dir / ".spring");
    std::ofstream(dir / ".spring" / "cacert.pem") << "# no downloads in this test\n";

    fs::path log = dir / "engine.log";
    EngineProcess engine;
    ASSERT_TRUE(
        engine.start(REAL_ENGINE_HEADLESS, script,
                     {"HOME=" + dir.string(), "SPRING_WRITEDIR=" + (dir / "write").string()}, log))
        << REAL_ENGINE_HEADLESS;
    std::vector<uint8_t> packet = first_packet(engine, log);
    ASSERT_FALSE(packet.empty());

    // The first packet is the engine's attempt to connect: its UDP layer's
    // header, then one chunk holding one message. Integers are little-endian.
    SCOPED_TRACE("the packet: " + hex(packet) + "\nthe script:\n" + read_file(script));
    PacketReader r(packet);
    EXPECT_EQ(r.number(4), 0xffffffffu) << "last packet received: none yet (-1)";
    EXPECT_EQ(r.number(1), 0u) << "count of packets missed";
    r.number(1); // checksum
    EXPECT_EQ(r.number(4), 0u) << "chunk number";
    uint32_t chunk_length = r.number(1);
    EXPECT_EQ(chunk_length, r.left()) << "one chunk, to the end of the packet";
    EXPECT_EQ(r.number(1), 65u) << "message: attempt to connect";
    EXPECT_EQ(r.number(2), chunk_length) << "the message's own length";
    r.number(2); // network version
    EXPECT_EQ(r.text(), player_name);
    EXPECT_EQ(r.text(), password) << "password: the script's MyPasswd";
    r.text();    // engine version
    r.text();    // platform
    r.number(1); // reconnecting
    r.number(1); // simulated net loss
    EXPECT_FALSE(r.overrun());
    EXPECT_EQ(r.left(), 0u);
}

} // namespace
