// The client's download code with the real parts: Debian's pr-downloader
// fetches a game from a rapid repository and a map through the map search,
// both served by tests/support/download_ground.py on loopback inside a
// network namespace of its own, and Debian's libunitsync then lists them with
// the checksums that a battle's host, who has the same content as plain
// archives, announces. Skipped where the ground, the downloader or the library
// is not to be had.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "content/content.h"
#include "content/download.h"
#include "content/sync.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "tests/support/download_records.h"

// The library does not free everything it allocates; under LeakSanitizer
// its own allocations are not this program's leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libunitsync.so\n"; }

namespace {

namespace fs = std::filesystem;

std::string environment(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

// The library reads where its data is from the environment on each Init.
void use_data_folder(const fs::path& folder) {
    setenv("SPRING_WRITEDIR", folder.c_str(), 1);
    setenv("SPRING_DATADIR", (folder.string() + ":" + REAL_UNITSYNC_BASE_DIR).c_str(), 1);
    setenv("SPRING_ISOLATED", folder.c_str(), 1);
}

class RealDownload : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (std::string why = environment("TOBRAKIN_GROUND_UNAVAILABLE"); !why.empty()) {
            skip_reason = why + ", and the real downloader runs nowhere else";
            return;
        }
        if (environment("TOBRAKIN_GROUND_WRITEPATH").empty()) {
            skip_reason = "not run on the test ground (tests/support/download_ground.py)";
            return;
        }
        for (const char* needed : {REAL_DOWNLOADER, REAL_UNITSYNC_LIBRARY})
            if (!fs::exists(needed)) {
                skip_reason =
                    std::string(needed) + " is not installed (Debian: apt-get install spring)";
                return;
            }
        if (!content_load(REAL_UNITSYNC_LIBRARY)) {
            failure = "content_load refused the library";
            return;
        }
        game = environment("TOBRAKIN_GROUND_GAME");
        map = environment("TOBRAKIN_GROUND_MAP");
        write_path = environment("TOBRAKIN_GROUND_WRITEPATH");

        // What the host has: the same content as plain archives.
        LobbyLockGuard guard;
        use_data_folder(environment("TOBRAKIN_GROUND_REFERENCE"));
        content_reload();
        map_sum = unitsync.GetMapChecksumFromName(map.c_str());
        mod_sum = unitsync.GetPrimaryModChecksumFromName(game.c_str());
        if (!map_sum || !mod_sum) {
            failure = "the library does not list the reference content";
            return;
        }
        // And this player's install: nothing but what the ground seeded.
        use_data_folder(write_path);
        content_reload();
        download_listen(record_download);
    }

    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << "skipped: " << skip_reason;
        if (!failure.empty()) FAIL() << failure;
        LobbyLockGuard guard;
        download_records.clear();
    }

    void TearDown() override {
        LobbyLockGuard guard;
        if (User* me = find_user(my_name)) remove_user(me);
        if (Battle* battle = find_battle(battle_id)) remove_battle(battle);
    }

    // Bounds a broken run; the ground ends the whole test after four minutes.
    static DownloadOutcome wait_for_the_end() {
        for (int i = 0; i < 2000; i++) {
            {
                LobbyLockGuard guard;
                if (download_state().outcome != DOWNLOAD_RUNNING) return download_state().outcome;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        LobbyLockGuard guard;
        download_cancel();
        return DOWNLOAD_RUNNING;
    }

    // Me, alone in a battle on the ground's map and game, with the host's checksums.
    void join_battle() {
        copy_field(my_name, "tester");
        User* me = new_user();
        copy_field(me->name, my_name);
        add_user(me);
        Battle* battle = new_battle();
        battle->id = battle_id;
        copy_field(battle->map, map.c_str());
        copy_field(battle->mod, game.c_str());
        battle->map_hash = map_sum;
        battle->mod_hash = mod_sum;
        add_battle(battle);
        user_join_battle(me, battle);
    }

    static constexpr uint32_t battle_id = 19;
    static inline std::string skip_reason, failure, game, map, write_path;
    static inline uint32_t map_sum, mod_sum;
};

std::string requests() {
    std::ifstream log(environment("TOBRAKIN_GROUND_LOG"));
    std::stringstream s;
    s << log.rdbuf();
    return s.str();
}

TEST_F(RealDownload, TheBattlesGameAndMapAreFetchedAndThenSynced) {
    {
        LobbyLockGuard guard;
        join_battle();
        EXPECT_EQ(sync_state(), 2) << "nothing installed yet";
        EXPECT_EQ(fs::path(content_write_path()), fs::path(write_path) / "");
        ASSERT_EQ(download_fetch(DOWNLOAD_GAME, game.c_str()), nullptr);
        ASSERT_EQ(download_fetch(DOWNLOAD_MAP, map.c_str()), nullptr);
    }
    ASSERT_EQ(wait_for_the_end(), DOWNLOAD_DONE) << download_state().summary << "\n" << requests();

    LobbyLockGuard guard;
    EXPECT_EQ(download_state().error_count, 0) << download_state().errors[0];
    EXPECT_EQ(unitsync.GetMapChecksumFromName(map.c_str()), map_sum);
    EXPECT_EQ(unitsync.GetPrimaryModChecksumFromName(game.c_str()), mod_sum);
    EXPECT_EQ(sync_state(), 1);
    EXPECT_NE(content_minimap(map.c_str()), nullptr);
    EXPECT_STREQ(content_side_name(game.c_str(), 0), "Vanguard");

    // Each item reached 100% of its last transfer, the end came last.
    int items_done = 0;
    for (const DownloadRecord& e : download_records)
        if (e.event == DOWNLOAD_CHANGED && e.percent == 100) items_done++;
    EXPECT_GE(items_done, 2);
    ASSERT_FALSE(download_records.empty());
    EXPECT_EQ(download_records.back().event, DOWNLOAD_ENDED);
    // Fetched from the ground, as the downloader does for real.
    std::string log = requests();
    EXPECT_NE(log.find("POST /test/streamer.cgi?"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /json.php?category=map&springname=" + map), std::string::npos) << log;
}

TEST_F(RealDownload, WhatNoRepositoryHasFailsInTheDownloadersOwnWords) {
    {
        LobbyLockGuard guard;
        ASSERT_EQ(download_fetch(DOWNLOAD_MAP, "No Such Map"), nullptr);
    }
    ASSERT_EQ(wait_for_the_end(), DOWNLOAD_FAILED);
    LobbyLockGuard guard;
    const Download& d = download_state();
    ASSERT_GE(d.error_count, 1);
    EXPECT_STREQ(d.errors[0], "No map found for No Such Map");
    EXPECT_STREQ(d.summary, "Download failed: still missing: No Such Map");
}

} // namespace
