// The engine's own content library (Debian's "spring" package) behind the same
// seam as the stand-in, serving content that tools/real_content makes. Where
// the library is not installed the tests are skipped; CI installs it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content/catalogue.h"
#include "content/content.h"
#include "content/sync.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "ui/minimap_picture.h"

// The library does not free everything it allocates; under LeakSanitizer
// its own allocations are not this program's leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libunitsync.so\n"; }

namespace {

namespace fs = std::filesystem;

// The names that make_real_content.py writes.
const char* const test_map = "TobrakinTestMap";
const char* const test_mod = "Tobrakin Test Game 1.0"; // the library's mod name is "NAME VERSION"
const char* const test_sides[] = {"Vanguard", "Legion", "Drift"};

constexpr int N = MINIMAP_SIZE;

// The library's Init makes its write folder the working directory; every call
// that initialises it runs under this guard, so the test's own stays put.
class KeepWorkingDirectory {
  public:
    KeepWorkingDirectory() : saved_(fs::current_path()) {}
    ~KeepWorkingDirectory() {
        std::error_code ignored;
        fs::current_path(saved_, ignored);
    }

  private:
    fs::path saved_;
};

// The library keeps its own list of errors; draining it after each step puts
// what it complained about into the failure message. Not one of the eleven
// functions the client uses, so it is looked up here.
std::string library_errors() {
    void* lib = dlopen(REAL_UNITSYNC_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return "";
    using GetNextError = const char* (*)();
    auto next = reinterpret_cast<GetNextError>(dlsym(lib, "GetNextError"));
    std::string all;
    for (const char* e = next ? next() : nullptr; e; e = next())
        all += std::string("\n  library: ") + e;
    dlclose(lib);
    return all;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

class RealUnitsync : public ::testing::Test {
  protected:
    LobbyLockGuard hold; // the lobby changes below, as the reader makes them
    static void SetUpTestSuite() {
        if (!fs::exists(REAL_UNITSYNC_LIBRARY)) {
            skip_reason = std::string("the engine's content library is not installed at ") +
                          REAL_UNITSYNC_LIBRARY + " (Debian: apt-get install spring spring-common)";
            return;
        }
        fs::path base = REAL_UNITSYNC_BASE_DIR;
        if (!fs::exists(base / "base" / "springcontent.sdz")) {
            failure = "the library is there, but not its base content " +
                      (base / "base" / "springcontent.sdz").string() +
                      ", without which it loads no game and no map";
            return;
        }

        char pattern[] = "/tmp/tobrakin-real-unitsync.XXXXXX";
        if (!mkdtemp(pattern)) {
            failure = "cannot make a temporary folder";
            return;
        }
        data_dir = pattern;
        std::string command = quoted(PYTHON_EXECUTABLE) + " " + quoted(REAL_CONTENT_GENERATOR) +
                              " " + quoted(data_dir.string());
        if (int status = std::system(command.c_str()); status != 0) {
            failure = "the content generator failed (exit status " +
                      std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status) +
                      "): " + command;
            return;
        }
        std::ifstream expected(data_dir / "expected" / "minimap_mip2.565", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(expected)), {});
        if (bytes.size() != sizeof(uint16_t) * N * N) {
            failure = "the generator wrote " + std::to_string(bytes.size()) +
                      " bytes of expected minimap, not " + std::to_string(2 * N * N);
            return;
        }
        encoded_minimap.resize(N * N);
        for (int i = 0; i < N * N; i++) { // little-endian words
            auto low = static_cast<unsigned char>(bytes[2 * i]);
            auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
            encoded_minimap[i] = static_cast<uint16_t>(low | high << 8);
        }

        // Isolated: the library reads only the generated folder and the base
        // content, never a data folder of the user running the test.
        std::string write_dir = (data_dir / "write").string();
        setenv("SPRING_WRITEDIR", write_dir.c_str(), 1);
        // The engine's own AIs are beside the library.
        std::string engine_dir = fs::path(REAL_UNITSYNC_LIBRARY).parent_path().string();
        setenv("SPRING_DATADIR",
               (data_dir.string() + ":" + base.string() + ":" + engine_dir).c_str(), 1);
        setenv("SPRING_ISOLATED", data_dir.c_str(), 1);

        if (!content_load(REAL_UNITSYNC_LIBRARY)) {
            failure = std::string("content_load refused ") + REAL_UNITSYNC_LIBRARY +
                      " (see the line it printed)";
            return;
        }
        KeepWorkingDirectory keep;
        LobbyLockGuard hold;
        content_init();
        std::string errors = library_errors();
        if (!errors.empty()) failure = "the library's Init complained:" + errors;
    }

    static void TearDownTestSuite() {
        if (data_dir.empty()) return;
        std::error_code ignored;
        fs::remove_all(data_dir, ignored);
        data_dir.clear();
    }

    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << "skipped: " << skip_reason;
        if (!failure.empty()) FAIL() << failure;
        library_errors(); // start each test with the library's list empty
    }

    void TearDown() override { leave_battle(); }

    // Me, alone in one battle on the given map and mod, with the hashes that
    // the server would have announced.
    void join_battle(const char* map, uint32_t map_hash, const char* mod, uint32_t mod_hash) {
        copy_field(my_name, "tester");
        User* me = new_user();
        copy_field(me->name, my_name);
        add_user(me);
        Battle* battle = new_battle();
        battle->id = battle_id;
        copy_field(battle->map, map);
        copy_field(battle->mod, mod);
        battle->map_hash = map_hash;
        battle->mod_hash = mod_hash;
        add_battle(battle);
        user_join_battle(me, battle);
    }

    void leave_battle() {
        if (User* me = find_user(my_name)) remove_user(me);
        if (Battle* battle = find_battle(battle_id)) remove_battle(battle);
    }

    static constexpr uint32_t battle_id = 42;
    static inline std::string skip_reason;
    static inline std::string failure;
    static inline fs::path data_dir;
    static inline std::vector<uint16_t> encoded_minimap;
};

TEST_F(RealUnitsync, SyncStateFollowsTheLibrarysChecksums) {
    uint32_t map_sum = unitsync.GetMapChecksumFromName(test_map);
    uint32_t mod_sum = unitsync.GetPrimaryModChecksumFromName(test_mod);
    // 0 is what the library answers for a name it does not know.
    ASSERT_NE(map_sum, 0u) << "the library does not know the map " << test_map << library_errors();
    ASSERT_NE(mod_sum, 0u) << "the library does not know the game " << test_mod << library_errors();
    EXPECT_EQ(unitsync.GetMapChecksumFromName(test_map), map_sum) << "asked twice";

    struct Case {
        const char* description;
        const char* map;
        uint32_t map_hash;
        const char* mod;
        uint32_t mod_hash;
        int state;
    } cases[] = {
        {"both hashes are the library's", test_map, map_sum, test_mod, mod_sum, 1},
        {"the map hash differs", test_map, map_sum ^ 1, test_mod, mod_sum, 2},
        {"the mod hash differs", test_map, map_sum, test_mod, mod_sum + 1, 2},
        {"the mod hash is still 0", test_map, map_sum, test_mod, 0, 2},
        {"the map is not installed", "No Such Map", map_sum, test_mod, mod_sum, 2},
        {"the game is not installed", test_map, map_sum, "No Such Game 1.0", mod_sum, 2},
        {"the game named without its version", test_map, map_sum, "Tobrakin Test Game", mod_sum, 2},
    };
    for (const Case& c : cases) {
        join_battle(c.map, c.map_hash, c.mod, c.mod_hash);
        EXPECT_EQ(sync_state(), c.state) << c.description;
        leave_battle();
    }
    EXPECT_EQ(sync_state(), 0) << "in no battle";
}

// What a host chooses from: the game under the name the lobby gives it (its
// name and version) with the checksum the library finds by that name, the
// map, and the AIs that the engine ships.
TEST_F(RealUnitsync, TheCatalogueIsWhatTheLibraryFindsByName) {
    KeepWorkingDirectory keep;
    ASSERT_TRUE(catalogue_available());
    std::vector<CatalogueItem> games = catalogue_games(), maps = catalogue_maps();
    auto named = [](const std::vector<CatalogueItem>& items, const char* name) {
        return std::find_if(items.begin(), items.end(),
                            [&](const CatalogueItem& i) { return i.name == name; });
    };
    auto game = named(games, test_mod);
    ASSERT_NE(game, games.end()) << games.size() << " games" << library_errors();
    EXPECT_EQ(game->checksum, unitsync.GetPrimaryModChecksumFromName(test_mod));
    EXPECT_NE(game->checksum, 0u);
    auto map = named(maps, test_map);
    ASSERT_NE(map, maps.end()) << maps.size() << " maps" << library_errors();
    EXPECT_EQ(map->checksum, unitsync.GetMapChecksumFromName(test_map));
    std::vector<CatalogueAI> ais = catalogue_ais();
    EXPECT_TRUE(std::any_of(
        ais.begin(), ais.end(),
        [](const CatalogueAI& ai) { return ai.short_name == "NullAI" && !ai.version.empty(); }))
        << ais.size() << " AIs" << library_errors();
}

TEST_F(RealUnitsync, SideNamesComeInTheGamesOrder) {
    KeepWorkingDirectory keep;
    for (int i = 0; i < 3; i++)
        EXPECT_STREQ(content_side_name(test_mod, i), test_sides[i])
            << "side " << i << library_errors();
    EXPECT_STREQ(content_side_name(test_mod, 3), "") << "the game has three sides";

    // Another game refills the cache, and the library then has no sides for it...
    for (int i = 0; i < 3; i++)
        EXPECT_STREQ(content_side_name("No Such Game 1.0", i), "") << "side " << i;
    // ...and the first one's sides come back when it is asked for again.
    EXPECT_STREQ(content_side_name(test_mod, 2), "Drift") << library_errors();
}

TEST_F(RealUnitsync, MinimapIsThePictureTheGeneratorEncoded) {
    KeepWorkingDirectory keep;
    const uint16_t* minimap = content_minimap(test_map);
    ASSERT_NE(minimap, nullptr) << "GetMinimap(" << test_map << ", 2) gave none"
                                << library_errors();
    std::vector<uint16_t> got(minimap, minimap + N * N); // the next library call may reuse it

    int wrong = 0;
    for (int i = 0; i < N * N && wrong < 10; i++)
        if (got[i] != encoded_minimap[i]) {
            ADD_FAILURE() << "pixel x " << i % N << ", y " << i / N << ": 0x" << std::hex << got[i]
                          << ", encoded 0x" << encoded_minimap[i];
            wrong++;
        }

    // A few pixels of the picture as drawn, so that the generator's own
    // expectation cannot be wrong in the same way as its encoding.
    struct Pixel {
        const char* description;
        int x, y;
        uint16_t word;
    } pixels[] = {
        {"blue top-left corner", 0, 0, 0x001F},
        {"the T's bar", 128, 56, 0xFFFF},
        {"the T's stem", 128, 200, 0xFFFF},
        {"red grows to the right", 160, 120, 20 << 11 | 30 << 5 | 8},
        {"green grows downwards", 40, 240, 5 << 11 | 60 << 5 | 8},
        {"bottom-right corner", 255, 255, 31 << 11 | 63 << 5 | 8},
    };
    for (const Pixel& p : pixels) EXPECT_EQ(got[p.y * N + p.x], p.word) << p.description;

    EXPECT_EQ(content_minimap("No Such Map"), nullptr) << "a map the library does not know";
}

TEST_F(RealUnitsync, PictureOfTheLibrarysMinimapWithMyStartArea) {
    const uint16_t* minimap;
    {
        KeepWorkingDirectory keep;
        minimap = content_minimap(test_map);
    }
    ASSERT_NE(minimap, nullptr) << library_errors();
    std::vector<uint16_t> source(minimap, minimap + N * N);

    StartRect areas[16] = {};
    areas[2] = {50, 50, 150, 150}; // columns and rows 64 to 192
    std::vector<uint32_t> picture(N * N);
    minimap_picture(source.data(), areas, 2, picture.data());

    int wrong = 0;
    for (int y = 0; y < N && wrong < 10; y++)
        for (int x = 0; x < N && wrong < 10; x++) {
            uint32_t p = encoded_minimap[y * N + x];
            uint32_t red = (p >> 11) << 3, green = (p >> 5 & 63) << 2, blue = (p & 31) << 3;
            bool mine = x >= 64 && x <= 192 && y >= 64 && y <= 192;
            if (mine) green = std::min(green + 50, 255u);
            uint32_t expected = red << 16 | green << 8 | blue;
            if (picture[y * N + x] != expected) {
                ADD_FAILURE() << "pixel x " << x << ", y " << y << ": 0x" << std::hex
                              << picture[y * N + x] << ", expected 0x" << expected;
                wrong++;
            }
        }

    struct Pixel {
        const char* description;
        int x, y;
        uint32_t rgb;
    } pixels[] = {
        {"blue corner, outside", 0, 0, 0x0000F8},
        {"white stem inside: green capped", 128, 100, 0xF8FFF8},
        {"last column and row inside", 192, 192, 0xC0F240},
        {"first column outside", 193, 192, 0xC0C040},
        {"first row inside", 192, 64, 0xC07240},
        {"row above the area", 192, 63, 0xC03C40},
        {"inside, off the T", 180, 80, 0xB08240},
    };
    for (const Pixel& p : pixels)
        EXPECT_EQ(picture[p.y * N + p.x], p.rgb)
            << p.description << std::hex << " got 0x" << picture[p.y * N + p.x];
}

} // namespace
