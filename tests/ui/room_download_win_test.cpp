// The battle room's download strip under Wine, with the stand-in content
// library and the stand-in downloader (tools/downloader_stub), each test in a
// folder of its own: what the strip says the battle lacks, Download and its
// progress, the status sent once the content is there, the minimap and the
// sides it brings, a failure and a cancel that leave nothing half done, names
// from the server that are never passed on, and a map change while a
// download runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "content/content.h"
#include "content/download.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "tests/support/status_bits.h"
#include "tests/support/ui_driver.h"
#include "ui/battle_room.h"
#include "ui/ui.h"

namespace {

namespace fs = std::filesystem;

// The stand-in library's content (tools/content/index.txt) and what its
// downloader's catalogue adds (catalogue.txt).
constexpr uint32_t GLACIER = 305419896u, IRON_TIDE = 2882400001u;
// The checksums travel as decimal text in the server's lines: GLACIER is the 305419896 written out
// in the battle announcements below, and LOST_VALLEY is their 999.
constexpr uint32_t LOST_VALLEY = 999, FROST_DELTA = 1431655765u, OLD_WARS = 555;

// Reads in binary, so carriage returns come back as they are and fetched() has to strip them. A
// file that cannot be opened gives an empty string, which is how a downloader that never started
// yields an empty list of names.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Messages that another thread sent to this one, the UI thread, while a
// hook of the test counted: the download's threads only post.
int sent_from_other_threads = 0;
// The hook sees sent messages and not posted ones. A wparam of zero rules out what this thread
// sent itself, and InSendMessage confirms that another thread is waiting for the answer.
LRESULT CALLBACK count_sent(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION && !wparam && InSendMessage()) sent_from_other_threads++;
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Looks at the control's own style bit, because IsWindowVisible is also false whenever the parent
// is hidden. After LEFTBATTLE the room itself is hidden, and only the bit tells whether the strip
// was hidden too.
bool visible(HWND control) { return (GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) != 0; }

int bar_position() {
    return static_cast<int>(SendMessageA(room_control(ROOM_DOWNLOAD_BAR), PBM_GETPOS, 0, 0));
}

class RoomDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        // The counter keeps tests of one process apart and the process id keeps parallel runs
        // apart, so no test meets another's record, mode or index.
        static int serial = 0;
        folder = fs::temp_directory_path() /
                 ("tobrakin-room-download-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(++serial));
        fs::path run = run_dir();
        fs::create_directories(folder / "downloader");
        fs::copy(run / "content", folder / "content", fs::copy_options::recursive);
        fs::copy_file(run / "pr-downloader.exe", folder / "downloader" / "pr-downloader.exe");
        fs::copy(run / "downloader_catalogue", folder / "downloader" / "downloader_catalogue",
                 fs::copy_options::recursive);
        // Both variables have to be set before reset() loads and starts the content library, or it
        // would not serve this test's folder.
        SetEnvironmentVariableA("TOBRAKIN_CONTENT", (folder / "content").string().c_str());
        SetEnvironmentVariableA("TOBRAKIN_DOWNLOADER",
                                (folder / "downloader" / "pr-downloader.exe").string().c_str());
        // Taken before anything can be fetched, as the reference for expect_content_untouched().
        index_before = read_file(folder / "content" / "index.txt");
        reset();
    }

    // A clean lobby and room, with the stand-in library serving this test's folder.
    static void reset() {
        // Tables call this between their cases as well, so a battle, a room or side names from one
        // case cannot satisfy the checks of the next. It leaves the folder alone: files written by
        // an earlier case stay.
        reset_client();
        ASSERT_TRUE(content_load((run_dir() + "\\unitsync.dll").c_str()));
        LobbyLockGuard hold;
        content_init();
        content_forget_side_names();
    }

    void TearDown() override {
        {
            // The guard's block ends before the wait, because running() takes the same lock on
            // each poll. The download has to be over before the folder goes, since Windows refuses
            // to delete a program that still runs or a file held open.
            LobbyLockGuard hold;
            download_cancel();
        }
        wait_until([] { return !running(); }, "the download's end");
        reset_client();
        SetEnvironmentVariableA("TOBRAKIN_CONTENT", nullptr);
        SetEnvironmentVariableA("TOBRAKIN_DOWNLOADER", nullptr);
        std::error_code ignored;
        // The overload with an error code does not throw, so a leftover file cannot turn a passed
        // test into a failed one.
        fs::remove_all(folder, ignored);
    }

    static bool running() {
        // The lock is held for this one reading only, so the download can go on between two polls.
        // Success, failure and cancel all count as no longer running.
        LobbyLockGuard hold;
        return download_state().outcome == DOWNLOAD_RUNNING;
    }

    // Serves the windows until the condition holds. Bounds a broken download,
    // not a slow one: the stand-in takes a few seconds at most.
    static void wait_until(const std::function<bool()>& condition, const char* what) {
        // 6000 rounds of 10 ms make the minute. Pumping comes before the check, so the condition
        // sees the windows after the messages posted so far have been served.
        for (int i = 0; i < 6000; i++) {
            pump();
            if (condition()) return;
            Sleep(10);
        }
        // FAIL returns from this helper only; the test that called it goes on to its next checks.
        FAIL() << "no " << what << " within a minute";
    }

    void mode(const char* word) {
        // The temporary stream is closed at the end of the statement, so the word is on disk
        // before a click can start the downloader. Opening it truncates the file, so a later word
        // replaces the earlier one.
        std::ofstream(folder / "downloader" / "downloader_mode.txt") << word;
    }

    // The names that each start of the downloader was asked for, in order.
    std::vector<std::string> fetched() {
        std::vector<std::string> names;
        std::istringstream record(read_file(folder / "downloader" / "downloader_record.txt"));
        for (std::string line; std::getline(record, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // rfind from position 0 tests for a prefix, and that prefix is 8 characters long:
            // "argv[4]=Lost Valley" gives "Lost Valley". Starts add up in the record, so two
            // downloads give two names.
            if (line.rfind("argv[4]=", 0) == 0) names.push_back(line.substr(8));
        }
        return names;
    }

    static void click_download() {
        SendMessageA(room_control(ROOM_DOWNLOAD_BUTTON), BM_CLICK, 0, 0);
        pump();
    }

    // The lines the chat log gained since `before`.
    static std::string chat_since(const std::string& before) {
        return window_text(room_control(ROOM_CHAT_LOG)).substr(before.size());
    }

    // What the installed content is afterwards: nothing added, nothing half there.
    void expect_content_untouched() {
        // The index alone would not reveal a map file that was written without being listed, so
        // the files are looked for as well.
        EXPECT_EQ(read_file(folder / "content" / "index.txt"), index_before);
        EXPECT_FALSE(fs::exists(folder / "content" / "maps" / "lost_valley.mm"));
        EXPECT_FALSE(fs::exists(folder / "content" / "maps" / "frost_delta.mm"));
    }

    fs::path folder;
    std::string index_before;
};

// The tab control's place: below the strip while it shows, in its own place otherwise.
int tabs_top() { return rect_in_parent(room_control(ROOM_TABS)).top; }

TEST_F(RoomDownload, TheStripSaysWhatTheBattleLacks) {
    struct Case {
        const char* what;
        bool todays; // today's server announces the engine before the map
        std::string opened;
        uint32_t mod_hash;
        std::string line; // empty: the strip is hidden
        bool download;    // Download can fetch something
    } cases[] = {
        {"everything installed", false,
         battle_opened(1, "alice", GLACIER, "Glacier Pass", "t", "Iron Tide 1.2"), IRON_TIDE, "",
         false},
        {"the map missing", false,
         battle_opened(1, "alice", LOST_VALLEY, "Lost Valley", "t", "Iron Tide 1.2"), IRON_TIDE,
         "Missing: map Lost Valley", true},
        {"the game missing", false,
         battle_opened(1, "alice", GLACIER, "Glacier Pass", "t", "Old Wars 3.1"), OLD_WARS,
         "Missing: game Old Wars 3.1", true},
        {"both missing", false,
         battle_opened(1, "alice", LOST_VALLEY, "Lost Valley", "t", "Old Wars 3.1"), OLD_WARS,
         "Missing: map Lost Valley, game Old Wars 3.1", true},
        {"a map of that name with another checksum", false,
         battle_opened(1, "alice", 12345, "Glacier Pass", "t", "Iron Tide 1.2"), IRON_TIDE,
         "Missing: map Glacier Pass (not the battle's version)", true},
        {"the battle's game is not the one the server confirms", false,
         battle_opened(1, "alice", GLACIER, "Glacier Pass", "t", "Iron Tide 1.2"), 7,
         "Missing: game Iron Tide 1.2 (not the battle's version)", true},
        {"another engine: named, not offered", true,
         "BATTLEOPENED 1 0 0 alice 10.0.0.1 8452 8 0 0 305419896 Spring\t104.0\tGlacier Pass\tt"
         "\tIron Tide 1.2",
         IRON_TIDE, "Needs engine 104.0, installed is 105.0", false},
        {"the installed engine", true,
         "BATTLEOPENED 1 0 0 alice 10.0.0.1 8452 8 0 0 305419896 Spring\t105.0\tGlacier Pass\tt"
         "\tIron Tide 1.2",
         IRON_TIDE, "", false},
        {"another engine and the map missing", true,
         "BATTLEOPENED 1 0 0 alice 10.0.0.1 8452 8 0 0 999 Spring\t104.0\tLost Valley\tt"
         "\tIron Tide 1.2",
         IRON_TIDE, "Missing: map Lost Valley. Needs engine 104.0, installed is 105.0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        feed({c.todays ? "TASSERVER 0.38 * 8201 0" : "TASserver 0.38 * 8201 0",
              "ADDUSER alice SE 1", "ADDUSER me DE 1", c.opened,
              "JOINBATTLE 1 " + std::to_string(c.mod_hash), "JOINEDBATTLE 1 me",
              "CLIENTBATTLESTATUS me " + std::to_string(PLAYER | UNSYNCED) + " 0"});
        ASSERT_TRUE(IsWindowVisible(room_control(ROOM_WINDOW)));
        bool strip = !c.line.empty();
        EXPECT_EQ(visible(room_control(ROOM_MISSING_LINE)), strip);
        EXPECT_EQ(visible(room_control(ROOM_DOWNLOAD_BUTTON)), strip);
        if (strip) {
            EXPECT_EQ(window_text(room_control(ROOM_MISSING_LINE)), c.line);
            EXPECT_EQ(IsWindowEnabled(room_control(ROOM_DOWNLOAD_BUTTON)) != 0, c.download);
            EXPECT_EQ(tabs_top(), rect_in_parent(room_control(ROOM_DOWNLOAD_BUTTON)).bottom);
        } else {
            EXPECT_EQ(tabs_top(), 27);
        }
        EXPECT_FALSE(visible(room_control(ROOM_DOWNLOAD_BAR))) << "nothing runs";
        EXPECT_FALSE(visible(room_control(ROOM_CANCEL_BUTTON)));
    }
    feed({"TASserver 0.38 * 8201 0"});

    // Leaving hides the strip, and the tabs take its place again.
    reset();
    feed(enter_battle_lines(1, "alice", "Lost Valley", LOST_VALLEY, "Iron Tide 1.2", IRON_TIDE,
                            PLAYER | UNSYNCED));
    ASSERT_TRUE(visible(room_control(ROOM_MISSING_LINE)));
    feed({"LEFTBATTLE 1 me"});
    EXPECT_FALSE(visible(room_control(ROOM_MISSING_LINE)));
    feed(enter_battle_lines(1, "alice", "Glacier Pass", GLACIER, "Iron Tide 1.2", IRON_TIDE,
                            PLAYER | SYNCED));
    EXPECT_FALSE(visible(room_control(ROOM_MISSING_LINE)));
    EXPECT_EQ(tabs_top(), 27);
}

TEST_F(RoomDownload, DownloadFetchesTheMapThenTheGameAndTheRoomSyncs) {
    mode("slow");
    const uint32_t mine = PLAYER | UNSYNCED | ally(1) | team(2);
    feed(
        enter_battle_lines(1, "alice", "Lost Valley", LOST_VALLEY, "Old Wars 3.1", OLD_WARS, mine));
    ASSERT_EQ(combo_items(room_control(ROOM_SIDE_COMBO)), std::vector<std::string>{})
        << "no sides yet";
    choose_tab(2);
    ASSERT_EQ(SendMessageA(room_control(ROOM_MINIMAP), STM_GETIMAGE, IMAGE_BITMAP, 0), 0)
        << "no minimap yet";
    std::string chat = window_text(room_control(ROOM_CHAT_LOG));
    sent();

    click_download();
    EXPECT_TRUE(visible(room_control(ROOM_DOWNLOAD_BAR)));
    EXPECT_TRUE(visible(room_control(ROOM_DOWNLOAD_PERCENT)));
    EXPECT_TRUE(visible(room_control(ROOM_CANCEL_BUTTON)));
    EXPECT_FALSE(IsWindowEnabled(room_control(ROOM_DOWNLOAD_BUTTON)))
        << "all that is missing is on its way";
    EXPECT_EQ(tabs_top(), rect_in_parent(room_control(ROOM_DOWNLOAD_BUTTON)).bottom);

    // The bar moves forward through both, and its percentage says the same.
    HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROC, count_sent, nullptr, GetCurrentThreadId());
    sent_from_other_threads = 0;
    std::vector<int> positions;
    wait_until(
        [&] {
            if (!running()) return true;
            int at = bar_position();
            if (positions.empty() || positions.back() != at) positions.push_back(at);
            EXPECT_EQ(window_text(room_control(ROOM_DOWNLOAD_PERCENT)), std::to_string(at) + "%");
            return false;
        },
        "end of the download");
    pump();
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(sent_from_other_threads, 0) << "no thread of the download waits for the windows";
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()))
        << ::testing::PrintToString(positions);
    EXPECT_GE(positions.size(), 6u) << ::testing::PrintToString(positions);
    EXPECT_TRUE(
        std::any_of(positions.begin(), positions.end(), [](int p) { return p > 10 && p < 50; }));
    EXPECT_TRUE(
        std::any_of(positions.begin(), positions.end(), [](int p) { return p > 50 && p < 100; }));

    EXPECT_EQ(fetched(), (std::vector<std::string>{"Lost Valley", "Old Wars 3.1"}));
    EXPECT_EQ(chat_since(chat), "Downloaded: Lost Valley, Old Wars 3.1\r\n");
    // Synced now: my stored status goes out again with it, the rest kept.
    EXPECT_EQ(sent(),
              Lines{"MYBATTLESTATUS " + std::to_string((mine & ~UNSYNCED) | SYNCED) + " 0"});
    EXPECT_EQ(combo_items(room_control(ROOM_SIDE_COMBO)),
              (std::vector<std::string>{"North", "South"}));
    EXPECT_EQ(combo_selection(room_control(ROOM_SIDE_COMBO)), 0) << "my side, from my row";
    EXPECT_NE(SendMessageA(room_control(ROOM_MINIMAP), STM_GETIMAGE, IMAGE_BITMAP, 0), 0)
        << "the minimap";
    EXPECT_FALSE(visible(room_control(ROOM_MISSING_LINE)));
    EXPECT_FALSE(visible(room_control(ROOM_DOWNLOAD_BUTTON)));
    EXPECT_FALSE(visible(room_control(ROOM_DOWNLOAD_BAR)));
    EXPECT_FALSE(visible(room_control(ROOM_CANCEL_BUTTON)));
    EXPECT_EQ(tabs_top(), 27);
    // The server's echo changes nothing more.
    feed({"CLIENTBATTLESTATUS me " + std::to_string((mine & ~UNSYNCED) | SYNCED) + " 0"});
    EXPECT_EQ(sent(), Lines{});
}

TEST_F(RoomDownload, FailureAndCancelLeaveNothingHalfDone) {
    struct Case {
        const char* what;
        const char* mode;
        bool cancel; // once the stand-in is midway
        std::string said;
        std::vector<std::string> fetched;
    } cases[] = {
        {"a broken transfer, for the map and then for the game",
         "fail",
         false,
         "Downloader: CURL error(1:56): Failure when receiving data from the peer\r\n"
         "Downloader: Error occurred while downloading: 1\r\n"
         "Downloader: CURL error(1:56): Failure when receiving data from the peer\r\n"
         "Downloader: Error occurred while downloading: 1\r\n"
         "Download failed: still missing: Lost Valley, Old Wars 3.1\r\n",
         {"Lost Valley", "Old Wars 3.1"}},
        {"cancelled midway: the game waiting after the map is dropped",
         "hang",
         true,
         "Download cancelled\r\n",
         {"Lost Valley"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        DeleteFileA((folder / "downloader" / "downloader_record.txt").string().c_str());
        mode(c.mode);
        feed(enter_battle_lines(1, "alice", "Lost Valley", LOST_VALLEY, "Old Wars 3.1", OLD_WARS,
                                PLAYER | UNSYNCED));
        std::string chat = window_text(room_control(ROOM_CHAT_LOG));
        sent();
        click_download();
        if (c.cancel) {
            wait_until([] { return bar_position() >= 25; }, "the map halfway");
            SendMessageA(room_control(ROOM_CANCEL_BUTTON), BM_CLICK, 0, 0);
        }
        wait_until([] { return !running(); }, "end of the download");
        pump();
        EXPECT_EQ(chat_since(chat), c.said);
        EXPECT_EQ(fetched(), c.fetched);
        expect_content_untouched();
        EXPECT_EQ(sent(), Lines{}) << "still unsynced: nothing to tell the server";
        // As before: what is missing, and Download to try again.
        EXPECT_TRUE(visible(room_control(ROOM_MISSING_LINE)));
        EXPECT_EQ(window_text(room_control(ROOM_MISSING_LINE)),
                  "Missing: map Lost Valley, game Old Wars 3.1");
        EXPECT_TRUE(IsWindowEnabled(room_control(ROOM_DOWNLOAD_BUTTON)));
        EXPECT_FALSE(visible(room_control(ROOM_DOWNLOAD_BAR)));
        EXPECT_FALSE(visible(room_control(ROOM_CANCEL_BUTTON)));
    }
}

TEST_F(RoomDownload, NamesThatNoArchiveHasAreNeverPassedOn) {
    struct Case {
        const char* what;
        std::string map;
        std::string said; // the start of the refusal in the chat log
    } cases[] = {
        {"a leading dash", "-Lost Valley", "The name from the server starts with \"-\""},
        {"an option of the downloader's", "--filesystem-writepath C:\\",
         "The name from the server starts with \"-\""},
        {"quotes around an option", "Lost Valley\" --filesystem-writepath \"C:\\windows",
         "The name from the server holds a quote"},
        {"a control character", "Lost\x01Valley", "The name from the server holds a control"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        feed(enter_battle_lines(1, "alice", c.map, LOST_VALLEY, "Iron Tide 1.2", IRON_TIDE,
                                PLAYER | UNSYNCED));
        ASSERT_TRUE(visible(room_control(ROOM_MISSING_LINE)));
        std::string chat = window_text(room_control(ROOM_CHAT_LOG));
        click_download();
        std::string said = chat_since(chat);
        EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
        EXPECT_EQ(said.find("\r\n"), said.size() - 2) << "one line: " << said;
        EXPECT_FALSE(running());
        EXPECT_FALSE(visible(room_control(ROOM_DOWNLOAD_BAR)));
        EXPECT_TRUE(IsWindowEnabled(room_control(ROOM_DOWNLOAD_BUTTON)));
    }
    EXPECT_FALSE(fs::exists(folder / "downloader" / "downloader_record.txt")) << "never started";
    expect_content_untouched();
}

TEST_F(RoomDownload, AMapChangeWhileADownloadRunsCanBeFetchedNext) {
    mode("slow");
    feed(enter_battle_lines(1, "alice", "Lost Valley", LOST_VALLEY, "Iron Tide 1.2", IRON_TIDE,
                            PLAYER | UNSYNCED));
    sent();
    click_download();
    wait_until([] { return bar_position() >= 20; }, "progress");

    feed({"UPDATEBATTLEINFO 1 0 0 " + std::to_string(FROST_DELTA) + " Frost Delta"});
    EXPECT_EQ(window_text(room_control(ROOM_MISSING_LINE)), "Missing: map Frost Delta");
    EXPECT_TRUE(IsWindowEnabled(room_control(ROOM_DOWNLOAD_BUTTON)))
        << "the new map can be asked for";
    EXPECT_TRUE(visible(room_control(ROOM_DOWNLOAD_BAR))) << "the first map still comes";
    click_download();
    EXPECT_FALSE(IsWindowEnabled(room_control(ROOM_DOWNLOAD_BUTTON)));

    wait_until([] { return !running(); }, "end of the download");
    pump();
    EXPECT_EQ(fetched(), (std::vector<std::string>{"Lost Valley", "Frost Delta"}));
    EXPECT_EQ(sent(), Lines{"MYBATTLESTATUS " + std::to_string(PLAYER | SYNCED) + " 0"});
    EXPECT_FALSE(visible(room_control(ROOM_MISSING_LINE)));
    choose_tab(2);
    EXPECT_NE(SendMessageA(room_control(ROOM_MINIMAP), STM_GETIMAGE, IMAGE_BITMAP, 0), 0)
        << "the minimap";

    // The first map is there too, for the battle that changes back to it.
    feed({"UPDATEBATTLEINFO 1 0 0 " + std::to_string(LOST_VALLEY) + " Lost Valley"});
    EXPECT_FALSE(visible(room_control(ROOM_MISSING_LINE)));
}

// What I asked for serves every battle on that map: leaving lets it finish,
// and the next room shows it still running, with Cancel.
TEST_F(RoomDownload, LeavingTheBattleLetsTheDownloadFinish) {
    mode("slow");
    feed(enter_battle_lines(1, "alice", "Lost Valley", LOST_VALLEY, "Iron Tide 1.2", IRON_TIDE,
                            PLAYER | UNSYNCED));
    std::string chat = window_text(room_control(ROOM_CHAT_LOG));
    click_download();
    feed({"LEFTBATTLE 1 me"});
    EXPECT_FALSE(IsWindowVisible(room_control(ROOM_WINDOW)));
    EXPECT_TRUE(running());

    feed(enter_battle_lines(2, "bob", "Glacier Pass", GLACIER, "Iron Tide 1.2", IRON_TIDE,
                            PLAYER | SYNCED));
    EXPECT_TRUE(visible(room_control(ROOM_DOWNLOAD_BAR)));
    EXPECT_TRUE(visible(room_control(ROOM_CANCEL_BUTTON)));
    EXPECT_EQ(window_text(room_control(ROOM_MISSING_LINE)), "Downloading Lost Valley");
    sent();

    wait_until([] { return !running(); }, "end of the download");
    pump();
    EXPECT_EQ(chat_since(chat), "Downloaded: Lost Valley\r\n");
    EXPECT_EQ(sent(), Lines{}) << "this battle was synced all along";
    EXPECT_FALSE(visible(room_control(ROOM_MISSING_LINE)));
    EXPECT_FALSE(visible(room_control(ROOM_DOWNLOAD_BAR)));
}

} // namespace
