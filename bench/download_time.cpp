// The time from asking for a missing game to the content library, read
// again, listing it with the host's checksum: Debian's real downloader
// fetching from the local rapid repository of tests/support/download_ground.py,
// Debian's real library reading the result. Run by bench/run-download-bench,
// which puts it on the ground.
//
//   download_time [RUNS]   prints each run's time and their median, in seconds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "content/content.h"
#include "content/download.h"
#include "lobby/lobby_lock.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static const char* const library = "/usr/lib/spring/libunitsync.so";
static const char* const base = "/usr/share/games/spring";

static std::string environment(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

static void use_data_folder(const std::string& folder) {
    setenv("SPRING_WRITEDIR", folder.c_str(), 1);
    setenv("SPRING_DATADIR", (folder + ":" + base).c_str(), 1);
    setenv("SPRING_ISOLATED", folder.c_str(), 1);
}

static Clock::time_point ended_at;
static void on_event(DownloadEvent event, const char*) {
    if (event == DOWNLOAD_ENDED) ended_at = Clock::now();
}

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 5;
    std::string write_path = environment("TOBRAKIN_GROUND_WRITEPATH");
    std::string game = environment("TOBRAKIN_GROUND_GAME");
    if (write_path.empty()) {
        fprintf(stderr, "download_time: not on the test ground (%s)\n",
                environment("TOBRAKIN_GROUND_UNAVAILABLE").c_str());
        return 1;
    }
    if (!content_load(library)) return 1;
    uint32_t host_sum;
    {
        LobbyLockGuard guard;
        use_data_folder(environment("TOBRAKIN_GROUND_REFERENCE"));
        content_reload();
        host_sum = unitsync.GetPrimaryModChecksumFromName(game.c_str());
        use_data_folder(write_path);
        download_listen(on_event);
    }
    std::vector<double> seconds;
    for (int run = 0; run < runs; run++) {
        // A fresh install each time: what the downloader wrote goes.
        for (const char* made : {"packages", "pool"}) fs::remove_all(fs::path(write_path) / made);
        Clock::time_point start;
        {
            LobbyLockGuard guard;
            content_reload();
            if (content_mod_matches(game.c_str(), host_sum)) return 1;
            start = Clock::now();
            if (const char* why = download_fetch(DOWNLOAD_GAME, game.c_str())) {
                fprintf(stderr, "%s\n", why);
                return 1;
            }
        }
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            LobbyLockGuard guard;
            if (download_state().outcome == DOWNLOAD_RUNNING) continue;
            if (!content_mod_matches(game.c_str(), host_sum)) {
                fprintf(stderr, "run %d: %s\n", run + 1, download_state().summary);
                return 1;
            }
            break;
        }
        seconds.push_back(std::chrono::duration<double>(ended_at - start).count());
        printf("run %d: %.2f s\n", run + 1, seconds.back());
    }
    std::sort(seconds.begin(), seconds.end());
    printf("median of %d: %.2f s from Download to the library listing the game synced\n", runs,
           seconds[seconds.size() / 2]);
    return 0;
}
