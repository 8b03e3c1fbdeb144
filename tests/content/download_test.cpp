// Fetching missing content: the name check and the reading of the
// downloader's lines, on lines taken from runs of the real one; then whole
// downloads with the stand-in content library and the stand-in downloader
// (tools/downloader_stub), natively and under Wine, each in a folder of its
// own so that what a run installs stays there.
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
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "tests/support/download_records.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

TEST(DownloadNames, OnlyWhatAnArchiveCanBeCalledGoesToTheDownloader) {
    // A battle's field keeps 128 bytes of a name: one that fills it may have been cut there.
    static const std::string longest(127, 'm'), field_full(128, 'm'), very_long(33000, 'm');
    static const std::string cut_inside = std::string(126, 'm') + "\xe2\x80"; // of a "\u201c"
    struct Case {
        const char* description;
        const char* name;
        bool refused;
    } cases[] = {
        {"a map's name with blanks", "Lost Valley", false},
        {"a game's name with its version", "Tobrakin Test Game 1.0", false},
        {"a rapid tag", "test:stable", false},
        {"brackets, dots and a dash inside", "DSD [v8.1]-remake", false},
        {"a second option after a blank is still one name", "x --filesystem-writepath C:\\", false},
        {"a leading dash would read as an option", "-x", true},
        {"an option of its own", "--filesystem-writepath", true},
        {"a double quote", "a\" --download-game \"b", true},
        {"a single quote", "it's", true},
        {"a line end", "a\nb", true},
        {"a carriage return", "a\rb", true},
        {"a tab", "a\tb", true},
        {"DEL", "a\x7f", true},
        {"nothing at all", "", true},
        {"as long as a battle's field keeps less one", longest.c_str(), false},
        {"filling a battle's field", field_full.c_str(), true},
        {"33,000 bytes", very_long.c_str(), true},
        {"curly quotes are no quotes of the command line", "\u201cCurly\u201d \u2018quotes\u2019",
         false},
        {"UTF-8 cut inside a character", cut_inside.c_str(), true},
        {"a lone continuation byte",
         "a\x80"
         "b",
         true},
        {"a surrogate in UTF-8", "a\xed\xa0\x80", true},
    };
    LobbyLockGuard guard;
    server_greeted(true); // today's server speaks UTF-8
    for (const Case& c : cases) {
        const char* why = download_name_refusal(c.name);
        EXPECT_EQ(why != nullptr, c.refused) << c.description << (why ? why : "");
        if (why) {
            EXPECT_EQ(std::string(why).find('\n'), std::string::npos) << "one line";
        }
    }
    server_greeted(false); // an older one, whose names are in the ANSI code page
    EXPECT_EQ(download_name_refusal("Caf\xe9"), nullptr);
    EXPECT_NE(download_name_refusal(field_full.c_str()), nullptr);
}

TEST(DownloadLines, ProgressLinesOfTheRealDownloader) {
    struct Case {
        const char* description;
        const char* line;
        bool progress;
        int percent;
        uint64_t done, total;
    } cases[] = {
        {"a transfer starting", "[Progress]   0% [                              ] 0/0 ", true, 0, 0,
         0},
        {"midway through a 50 MB game",
         "[Progress]  28% [========                      ] 14939167/52445064 ", true, 28, 14939167,
         52445064},
        {"a small file done", "[Progress] 100% [==============================] 86/86 ", true, 100,
         86, 86},
        {"past four gigabytes",
         "[Progress]  50% [===============               ] 4294967296/8589934592", true, 50,
         4294967296ull, 8589934592ull},
        {"over 100 is kept to 100", "[Progress] 140% [==============================] 7/5", true,
         100, 7, 5},
        {"an info line", "[Info] ./tools/pr-downloader/src/main.cpp:239:main():Download complete!",
         false, 0, 0, 0},
        {"no percentage", "[Progress] [====] 1/2", false, 0, 0, 0},
        {"no counts", "[Progress]  10% [===   ]", false, 0, 0, 0},
        {"no bar's end", "[Progress]  10% [=== 1/2", false, 0, 0, 0},
        {"the tag alone", "[Progress]", false, 0, 0, 0},
        {"empty", "", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int percent = -7;
        uint64_t done = 7, total = 7;
        ASSERT_EQ(parse_download_progress(c.line, &percent, &done, &total), c.progress)
            << c.description;
        if (!c.progress) continue;
        EXPECT_EQ(percent, c.percent) << c.description;
        EXPECT_EQ(done, c.done) << c.description;
        EXPECT_EQ(total, c.total) << c.description;
    }
}

TEST(DownloadLines, ErrorLinesLoseTheirSourceLocation) {
    struct Case {
        const char* description;
        const char* line;
        const char* message; // null: not an error line
    } cases[] = {
        {"no such map", "[Error] ./tools/pr-downloader/src/main.cpp:188:main():No map found for X",
         "No map found for X"},
        {"its closing line",
         "[Error] ./tools/pr-downloader/src/main.cpp:241:main():Error occurred while downloading: "
         "1",
         "Error occurred while downloading: 1"},
        {"a message that holds \"():\" itself",
         "[Error] ./src/Http.cpp:468:processMessages():CURL error(1:6): f():x",
         "CURL error(1:6): f():x"},
        {"no location", "[Error] disk full", "disk full"},
        {"a colon and \"():\" but no line number", "[Error] a:b():c", "a:b():c"},
        {"an info line", "[Info] ./src/main.cpp:239:main():Download complete!", nullptr},
        {"no blank after the tag", "[Error]x", nullptr},
    };
    for (const Case& c : cases) {
        const char* got = download_error_message(c.line);
        if (!c.message)
            EXPECT_EQ(got, nullptr) << c.description;
        else
            EXPECT_STREQ(got, c.message) << c.description;
    }
}

// ---------------------------------------------------------------------------
// Whole downloads with the stand-ins.

void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class StandInDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("tobrakin-download-test-" + std::to_string(std::rand()) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(folder / "downloader");
        fs::copy(fs::path(STUB_LIBRARY).parent_path() / "content", folder / "content",
                 fs::copy_options::recursive);
        fs::path stub = STUB_DOWNLOADER;
        downloader = folder / "downloader" / stub.filename();
        fs::copy_file(stub, downloader);
        fs::copy(stub.parent_path() / "downloader_catalogue",
                 folder / "downloader" / "downloader_catalogue", fs::copy_options::recursive);
        set_environment("TOBRAKIN_CONTENT", (folder / "content").string());
        set_environment("TOBRAKIN_DOWNLOADER", downloader.string());
        ASSERT_TRUE(content_load(STUB_LIBRARY));
        LobbyLockGuard guard;
        content_init();
        download_records.clear();
        download_listen(record_download);
    }

    void TearDown() override {
        {
            LobbyLockGuard guard;
            download_cancel();
        }
        wait_for_the_end();
        {
            LobbyLockGuard guard;
            download_listen(nullptr);
        }
        {
            LobbyLockGuard guard;
            server_greeted(false);
        }
        unitsync = ContentLibrary{};
        set_environment("TOBRAKIN_CONTENT", "");
        set_environment("TOBRAKIN_DOWNLOADER", "");
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    void mode(const char* word) {
        std::ofstream(folder / "downloader" / "downloader_mode.txt") << word;
    }

    // Bounds a broken download, not a slow one: the stand-in takes a second at most.
    DownloadOutcome wait_for_the_end() {
        for (int i = 0; i < 6000; i++) {
            {
                LobbyLockGuard guard;
                if (download_state().outcome != DOWNLOAD_RUNNING) return download_state().outcome;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the download did not end within a minute";
        return DOWNLOAD_RUNNING;
    }

    void wait_for_percent(int percent) {
        for (int i = 0; i < 6000; i++) {
            {
                LobbyLockGuard guard;
                if (download_state().percent >= percent) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the progress never reached " << percent << "%";
    }

    const char* fetch(DownloadKind kind, const char* name) {
        LobbyLockGuard guard;
        return download_fetch(kind, name);
    }

    // The arguments of each start that the stand-in recorded, argv[0] left out.
    std::vector<std::vector<std::string>> starts() {
        std::vector<std::vector<std::string>> all;
        std::istringstream record(read_file(folder / "downloader" / "downloader_record.txt"));
        for (std::string line; std::getline(record, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("args=", 0) == 0) all.emplace_back();
            size_t equals = line.find('=');
            if (line.rfind("argv[", 0) == 0 && line.rfind("argv[0]", 0) != 0)
                all.back().push_back(line.substr(equals + 1));
        }
        return all;
    }

    std::string write_path() {
        LobbyLockGuard guard;
        return content_write_path();
    }

    bool has_map(const char* name) {
        LobbyLockGuard guard;
        return content_has_map(name);
    }

    bool has_mod(const char* name) {
        LobbyLockGuard guard;
        return content_has_mod(name);
    }

    Download state() {
        LobbyLockGuard guard;
        return download_state();
    }

    std::vector<DownloadRecord> seen() {
        LobbyLockGuard guard;
        return download_records;
    }

    fs::path folder, downloader;
};

TEST_F(StandInDownload, AMapAndAGameAreFetchedOneAfterTheOtherAndThenSeen) {
    std::string path = write_path();
    ASSERT_EQ(path,
              (folder / "content").string() + static_cast<char>(fs::path::preferred_separator));
    EXPECT_FALSE(has_map("Lost Valley"));
    {
        LobbyLockGuard guard;
        EXPECT_STREQ(content_side_name("Old Wars 3.1", 0), "") << "not installed yet";
    }
    set_environment("TOBRAKIN_CONTENT_TRACE", (folder / "trace.txt").string());
    ASSERT_EQ(fetch(DOWNLOAD_MAP, "Lost Valley"), nullptr);
    ASSERT_EQ(fetch(DOWNLOAD_GAME, "Old Wars 3.1"), nullptr);
    ASSERT_EQ(fetch(DOWNLOAD_MAP, "Lost Valley"), nullptr) << "asked twice, fetched once";
    ASSERT_EQ(wait_for_the_end(), DOWNLOAD_DONE) << state().summary;
    set_environment("TOBRAKIN_CONTENT_TRACE", "");
    // The library is shut down before its second Init, so that no library
    // keeps what its first one found.
    std::string trace = read_file(folder / "trace.txt");
    EXPECT_EQ(trace.find("UnInit\nInit 0 0\n"), trace.find("UnInit")) << trace;
    EXPECT_NE(trace.find("UnInit"), std::string::npos) << trace;

    EXPECT_EQ(starts(), (std::vector<std::vector<std::string>>{
                            {"--filesystem-writepath", path, "--download-map", "Lost Valley"},
                            {"--filesystem-writepath", path, "--download-game", "Old Wars 3.1"}}));
    EXPECT_TRUE(has_map("Lost Valley"));
    EXPECT_TRUE(has_mod("Old Wars 3.1"));
    LobbyLockGuard guard;
    EXPECT_TRUE(content_map_matches("Lost Valley", 999));
    EXPECT_TRUE(content_mod_matches("Old Wars 3.1", 555));
    EXPECT_NE(content_minimap("Lost Valley"), nullptr);
    EXPECT_STREQ(content_side_name("Old Wars 3.1", 1), "South") << "the side names asked afresh";
    EXPECT_STREQ(download_state().summary, "Downloaded: Lost Valley, Old Wars 3.1");
    EXPECT_EQ(download_state().error_count, 0);

    // What a window saw: each item from no percentage up to 100, in steps,
    // and the end last.
    ASSERT_FALSE(download_records.empty());
    EXPECT_EQ(download_records.back().event, DOWNLOAD_ENDED);
    EXPECT_EQ(download_records.back().text, "Downloaded: Lost Valley, Old Wars 3.1");
    std::vector<int> percents;
    for (const DownloadRecord& e : download_records)
        if (e.event == DOWNLOAD_CHANGED) percents.push_back(e.percent);
    EXPECT_EQ(percents, (std::vector<int>{-1, 0, 20, 40, 60, 80, 100, -1, 0, 20, 40, 60, 80, 100}));
}

TEST_F(StandInDownload, TheLibraryDecidesNotTheExitStatus) {
    struct Case {
        const char* description;
        const char* mode;
        const char* name;
        DownloadOutcome outcome;
        std::vector<std::string> errors;
    } cases[] = {
        {"status 2 after a complete download", "exit2", "Lost Valley", DOWNLOAD_DONE, {}},
        {"a broken transfer",
         "fail",
         "Frost Delta",
         DOWNLOAD_FAILED,
         {"CURL error(1:56): Failure when receiving data from the peer",
          "Error occurred while downloading: 1"}},
        {"a name the repositories lack",
         "quick",
         "Nowhere",
         DOWNLOAD_FAILED,
         {"No map found for Nowhere", "Error occurred while downloading: 1"}},
    };
    for (const Case& c : cases) {
        mode(c.mode);
        {
            LobbyLockGuard guard;
            download_records.clear();
        }
        ASSERT_EQ(fetch(DOWNLOAD_MAP, c.name), nullptr) << c.description;
        EXPECT_EQ(wait_for_the_end(), c.outcome) << c.description;
        Download d = state();
        std::vector<std::string> errors(d.errors,
                                        d.errors + std::min(d.error_count, DOWNLOAD_ERRORS));
        EXPECT_EQ(errors, c.errors) << c.description;
        std::vector<std::string> error_events;
        for (const DownloadRecord& e : seen())
            if (e.event == DOWNLOAD_ERROR_LINE) error_events.push_back(e.text);
        EXPECT_EQ(error_events, c.errors) << c.description << ": each shown as it came";
        EXPECT_EQ(has_map(c.name), c.outcome == DOWNLOAD_DONE) << c.description;
        if (c.outcome == DOWNLOAD_FAILED) {
            EXPECT_EQ(std::string(d.summary),
                      std::string("Download failed: still missing: ") + c.name)
                << c.description;
        }
    }
}

TEST_F(StandInDownload, CancelEndsTheDownloaderAndLeavesNothingHalfDone) {
    mode("hang");
    ASSERT_EQ(fetch(DOWNLOAD_MAP, "Frost Delta"), nullptr);
    ASSERT_EQ(fetch(DOWNLOAD_GAME, "Old Wars 3.1"), nullptr);
    wait_for_percent(60);
    {
        LobbyLockGuard guard;
        download_cancel();
    }
    ASSERT_EQ(wait_for_the_end(), DOWNLOAD_CANCELLED);
    EXPECT_STREQ(state().summary, "Download cancelled");
    EXPECT_EQ(starts().size(), 1u) << "the queued game was dropped";
    EXPECT_FALSE(has_map("Frost Delta"));
    EXPECT_FALSE(fs::exists(folder / "content" / "maps" / "frost_delta.mm"));

    // And the next download starts afresh.
    mode("quick");
    ASSERT_EQ(fetch(DOWNLOAD_MAP, "Frost Delta"), nullptr);
    EXPECT_EQ(wait_for_the_end(), DOWNLOAD_DONE);
    EXPECT_EQ(state().error_count, 0);
    EXPECT_TRUE(has_map("Frost Delta"));
}

TEST_F(StandInDownload, ANameAskedForWhileOneRunsIsFetchedNext) {
    mode("slow");
    ASSERT_EQ(fetch(DOWNLOAD_MAP, "Lost Valley"), nullptr);
    wait_for_percent(10);
    ASSERT_EQ(fetch(DOWNLOAD_MAP, "Frost Delta"), nullptr); // the battle's map changed
    EXPECT_EQ(wait_for_the_end(), DOWNLOAD_DONE);
    EXPECT_EQ(starts().size(), 2u);
    EXPECT_TRUE(has_map("Lost Valley"));
    EXPECT_TRUE(has_map("Frost Delta"));
}

TEST_F(StandInDownload, NothingStartsForARefusedName) {
    for (const char* name : {"-x", "a\" --filesystem-writepath \"C:\\", "a\r\nb", ""}) {
        EXPECT_NE(fetch(DOWNLOAD_MAP, name), nullptr) << name;
        EXPECT_NE(state().outcome, DOWNLOAD_RUNNING) << name;
    }
    EXPECT_FALSE(fs::exists(folder / "downloader" / "downloader_record.txt"));
}

TEST_F(StandInDownload, AMissingDownloaderIsSaidSo) {
    set_environment("TOBRAKIN_DOWNLOADER", (folder / "no-such-downloader.exe").string());
    ASSERT_EQ(fetch(DOWNLOAD_MAP, "Lost Valley"), nullptr);
    EXPECT_EQ(wait_for_the_end(), DOWNLOAD_FAILED);
    Download d = state();
    ASSERT_EQ(d.error_count, 1);
    EXPECT_EQ(std::string(d.errors[0]),
              "Could not start the downloader " + (folder / "no-such-downloader.exe").string());
}

#ifndef _WIN32
// A library of before the three optional functions: it loads and serves as
// before; only downloading is refused, with a line that says why.
TEST_F(StandInDownload, AnOlderLibraryStillServesButCannotTellWhereToDownload) {
    ASSERT_TRUE(content_load(ELEVEN_LIBRARY));
    LobbyLockGuard guard;
    EXPECT_EQ(unitsync.UnInit, nullptr);
    EXPECT_EQ(unitsync.GetWritableDataDirectory, nullptr);
    content_reload();
    EXPECT_TRUE(content_map_matches("Glacier Pass", 305419896u));
    EXPECT_STREQ(content_write_path(), "");
    EXPECT_STREQ(content_engine_version(), "");
    const char* why = download_fetch(DOWNLOAD_MAP, "Lost Valley");
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find("does not say where"), std::string::npos) << why;
    EXPECT_NE(download_state().outcome, DOWNLOAD_RUNNING);
}
#endif

TEST_F(StandInDownload, TheEngineVersionIsTheLibrarys) {
    LobbyLockGuard guard;
    EXPECT_STREQ(content_engine_version(), "105.0");
}

TEST_F(StandInDownload, TheDownloaderIsTheOneTheSettingNames) {
    LobbyLockGuard guard;
    EXPECT_EQ(std::string(downloader_path()), downloader.string());
    set_environment("TOBRAKIN_DOWNLOADER", "");
#ifdef _WIN32
    char self[1024];
    GetModuleFileNameA(nullptr, self, sizeof self);
    EXPECT_EQ(fs::path(downloader_path()), fs::path(self).parent_path() / "pr-downloader.exe");
#else
    EXPECT_STREQ(downloader_path(), "/usr/games/pr-downloader");
#endif
}

TEST_F(StandInDownload, NamesReachTheDownloaderAsTheServerMeansThem) {
    const std::string longest = "Lost Valley " + std::string(127 - 12 - 7, 'v') + " \u5730\u56f3";
    ASSERT_EQ(longest.size(), 127u);
    struct Case {
        const char* description;
        bool todays;
        std::string name, arrives;
    } cases[] = {
        {"curly quotes from today's server", true, "\u201cCurly\u201d \u2018quotes\u2019",
         "\u201cCurly\u201d \u2018quotes\u2019"},
        {"a map beyond the basic plane", true, "\U0001F5FA Lost Valley", "\U0001F5FA Lost Valley"},
        {"the longest name taken, whole", true, longest, longest},
        {"crafted for cmd", true, "x&echo,INJECTED>pwned.txt", "x&echo,INJECTED>pwned.txt"},
#ifdef _WIN32
        {"an older server's name in the ANSI code page", false, "Caf\xe9", "Caf\u00e9"},
#else
        {"an older server's bytes", false, "Caf\xe9", "Caf\xe9"},
#endif
    };
    std::vector<std::vector<std::string>> expected;
    for (const Case& c : cases) {
        {
            LobbyLockGuard guard;
            server_greeted(c.todays);
        }
        ASSERT_EQ(fetch(DOWNLOAD_MAP, c.name.c_str()), nullptr) << c.description;
        EXPECT_EQ(wait_for_the_end(), DOWNLOAD_FAILED) << c.description << ": no such map";
        expected.push_back({"--filesystem-writepath", write_path(), "--download-map", c.arrives});
    }
    EXPECT_EQ(starts(), expected);
    EXPECT_FALSE(fs::exists(folder / "downloader" / "pwned.txt"));
}

TEST_F(StandInDownload, ANameThatCannotGoWholeIsRefusedNotCut) {
    const std::string very_long(33000, 'm'), field_full(128, 'm');
    for (const std::string& name : {very_long, field_full}) {
        const char* why = fetch(DOWNLOAD_MAP, name.c_str());
        ASSERT_NE(why, nullptr) << name.size();
        EXPECT_NE(std::string(why).find("cut short"), std::string::npos) << why;
        EXPECT_NE(state().outcome, DOWNLOAD_RUNNING);
    }
    // A downloader whose path leaves no room for the name on the command line.
    std::string deep = (folder / std::string(200, 'd')).string();
    for (int i = 0; i < 170; i++)
        deep += std::string(1, static_cast<char>(fs::path::preferred_separator)) +
                std::string(190, 'd');
    set_environment("TOBRAKIN_DOWNLOADER", deep + ".exe");
    const char* why = fetch(DOWNLOAD_MAP, "Lost Valley");
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find("too long to pass to the downloader whole"), std::string::npos)
        << why;
    EXPECT_NE(state().outcome, DOWNLOAD_RUNNING);
    EXPECT_FALSE(fs::exists(folder / "downloader" / "downloader_record.txt"));
}

TEST_F(StandInDownload, AFloodOfOutputAndErrorsIsKeptToItsBounds) {
    mode("flood");
    ASSERT_EQ(fetch(DOWNLOAD_MAP, "Lost Valley"), nullptr);
    EXPECT_EQ(wait_for_the_end(), DOWNLOAD_DONE) << state().summary;
    Download d = state();
    EXPECT_EQ(d.error_count, 40000);
    EXPECT_EQ(d.percent, 100);
    for (int i = 0; i < DOWNLOAD_ERRORS; i++) {
        std::string error = d.errors[i];
        EXPECT_EQ(error.rfind("flood " + std::to_string(40000 - DOWNLOAD_ERRORS + i) + " ", 0), 0u)
            << error.substr(0, 40);
        EXPECT_EQ(error.size(), sizeof d.errors[i] - 1) << "cut to its field";
    }
}

TEST_F(StandInDownload, AChildThatHoldsTheDownloadersOutputDoesNotHoldTheDownload) {
    mode("orphan");
    ASSERT_EQ(fetch(DOWNLOAD_MAP, "Lost Valley"), nullptr);
    // The child holds the pipes for two minutes; wait_for_the_end gives up after one.
    EXPECT_EQ(wait_for_the_end(), DOWNLOAD_DONE) << state().summary;
    EXPECT_TRUE(has_map("Lost Valley"));
    std::string orphan = read_file(folder / "downloader" / "downloader_orphan.txt");
    ASSERT_FALSE(orphan.empty());
    unsigned long id = std::stoul(orphan);
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; i++) {
#ifdef _WIN32
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
        ended = !process || WaitForSingleObject(process, 10) == WAIT_OBJECT_0;
        if (process) CloseHandle(process);
#else
        std::string stat = read_file("/proc/" + std::to_string(id) + "/stat");
        size_t close = stat.rfind(')');
        ended = close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
    }
    EXPECT_TRUE(ended) << "the downloader's child " << id << " outlived the download";
}

#ifdef _WIN32
TEST_F(StandInDownload, ABatchFileIsNoDownloader) {
    for (const char* name : {"wrapper.bat", "Wrapper.CMD", "pr-downloader"}) {
        fs::path batch = folder / "downloader" / name;
        std::ofstream(batch) << "@echo off\r\necho %* > \"%~dp0record.txt\"\r\n";
        set_environment("TOBRAKIN_DOWNLOADER", batch.string());
        const char* why = fetch(DOWNLOAD_MAP, "x&echo,INJECTED>pwned.txt");
        ASSERT_NE(why, nullptr) << name;
        EXPECT_EQ(std::string(why), "The downloader " + batch.string() +
                                        " is not a program (.exe): Windows would run it through "
                                        "cmd, which reads the arguments as commands: nothing is "
                                        "downloaded");
        EXPECT_NE(state().outcome, DOWNLOAD_RUNNING);
    }
    EXPECT_FALSE(fs::exists(folder / "downloader" / "record.txt"));
    EXPECT_FALSE(fs::exists(folder / "downloader" / "pwned.txt"));
}
#endif

} // namespace
