#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "content/sync.h"
#include "lobby/chat.h"
#include "lobby/lobby.h"
#include "protocol/commands.h"
#include "game/launch.h"
#include "protocol/download_follow.h"
#include "protocol/my_status.h"
#include "protocol/session.h"
#include "tests/protocol/lobby_fixture.h"
#include "tests/protocol/net_environment.h"
#include "transport/connection.h"

namespace {

namespace fs = std::filesystem;

class Commands : public LobbyFixture {
  protected:
    // Puts me into battle 7 on the given map and mod, with the server's hashes.
    void join(const char* map, uint32_t map_hash, const char* mod, uint32_t mod_hash) {
        // The map hash travels in BATTLEOPENED, while the mod hash comes later in JOINBATTLE. Both
        // users are added first, since the battle lines name them.
        feed({"ADDUSER alice SE 1", "ADDUSER me FI 1",
              "BATTLEOPENED 7 0 0 alice 1.2.3.4 1 2 0 0 " + std::to_string(map_hash) + " " + map +
                  "\tT\t" + mod,
              "JOINEDBATTLE 7 me"});
        // With a mod hash of 0 no JOINBATTLE is fed, which leaves the battle as it is before the
        // server's answer.
        if (mod_hash) feed({"JOINBATTLE 7 " + std::to_string(mod_hash)});
        // Whatever joining looked up or sent is dropped here, so a test sees only the effects of
        // its own calls.
        clear_fake_content_calls();
        peer_sent_lines();
    }
    // Both read my battle under the lobby lock, as the windows and the reader do.
    static void send_status(uint32_t status) {
        LobbyLockGuard hold;
        send_my_battle_status(status);
    }
    // Gives 0 in no battle, 1 when map and mod match and 2 when they don't; the same number goes
    // into bits 22-23 of the status.
    static int sync() {
        LobbyLockGuard hold;
        return sync_state();
    }
};

// Needs no fixture: it only reads what was recorded at login and sends nothing itself.
TEST(Connection, LogsInWithTheStoredValuesAndPingsAtOnce) {
    ASSERT_FALSE(lines_at_login.empty());
    EXPECT_EQ(lines_at_login[0],
              "LOGIN " + login_name_used + " X03MO1qnZdYdgyfeuILPmQ== 0 * Tobrakin");
    // Nothing but the test's own markers comes between LOGIN and the first PING.
    for (size_t i = 1; lines_at_login[i] != "PING"; i++)
        EXPECT_EQ(lines_at_login[i].rfind("TEST-MARKER", 0), 0u) << lines_at_login[i];
    // A login name longer than my_name holds is cut to its first 31 characters.
    EXPECT_EQ(login_name_used.size(), 127u);
    EXPECT_EQ(my_name_at_login, login_name_used.substr(0, 31));
}

TEST_F(Commands, SimpleLinesAreFormattedWhole) {
    // The largest 32-bit id must go out unsigned; formatted as signed it would read -1.
    send_join_battle(4294967295u);
    send_join_battle(0);
    send_leave_battle();
    std::string long_text(700, 'x');
    send_say_battle(long_text.c_str());
    // An empty text still sends the command with its trailing space, unlike a text of nothing but
    // line breaks, which sends nothing.
    send_say_battle("");
    send_say_private("bob", "hi  there");
    EXPECT_EQ(peer_sent_lines(),
              (Lines{"JOINBATTLE 4294967295", "JOINBATTLE 0", "LEAVEBATTLE",
                     "SAYBATTLE " + long_text, "SAYBATTLE ", "SAYPRIVATE bob hi  there"}));
}

TEST_F(Commands, LineBreaksInAChatTextNeverMakeASecondCommand) {
    struct Case {
        const char* description;
        const char* text;
        Lines sent;
    } cases[] = {
        {"a pasted command goes out as chat",
         "hi\r\nLEAVEBATTLE",
         {"SAYBATTLE hi", "SAYBATTLE LEAVEBATTLE"}},
        {"bare line feeds and carriage returns",
         "a\nb\rc",
         {"SAYBATTLE a", "SAYBATTLE b", "SAYBATTLE c"}},
        {"empty lines between breaks are dropped",
         "a\r\n\r\n\nb\r\n",
         {"SAYBATTLE a", "SAYBATTLE b"}},
        {"only breaks send nothing", "\r\n", {}},
    };
    for (const Case& c : cases) {
        send_say_battle(c.text);
        EXPECT_EQ(peer_sent_lines(), c.sent) << c.description;
    }
    send_say_private("bob", "one\r\ntwo");
    EXPECT_EQ(peer_sent_lines(), (Lines{"SAYPRIVATE bob one", "SAYPRIVATE bob two"}));
}

TEST_F(Commands, SendLineRefusesALineWithABreakInside) {
    // A line must end in its only line break, or it is dropped whole rather than cut or split. The
    // closing PONG shows that a good line still gets through after the refusals.
    send_line("SAYBATTLE a\nLEAVEBATTLE\n");
    send_line("SAYBATTLE a\rb\n");
    send_line("no line end");
    send_line("");
    send_line("PONG\n");
    EXPECT_EQ(peer_sent_lines(), (Lines{"PONG"}));
}

TEST_F(Commands, BattleStatusCarriesMySyncState) {
    // The state replaces bits 22-23 and leaves the others: 1024 + (1 << 22) = 4195328 when synced,
    // 1024 + (2 << 22) = 8389632 when not. The map is compared first, and a mismatch there settles
    // the result without the mod.
    struct Case {
        const char* description;
        const char* map;
        uint32_t map_hash;
        const char* mod;
        uint32_t mod_hash;
        uint32_t status;
        const char* sent;
        Lines content_calls;
    } cases[] = {
        {"synced",
         "Glacier Pass",
         100,
         "Iron Tide",
         200,
         1024,
         "MYBATTLESTATUS 4195328 0",
         {"GetMapChecksumFromName Glacier Pass", "GetPrimaryModChecksumFromName Iron Tide"}},
        {"map differs: the mod is not asked",
         "Glacier Pass",
         101,
         "Iron Tide",
         200,
         1024,
         "MYBATTLESTATUS 8389632 0",
         {"GetMapChecksumFromName Glacier Pass"}},
        {"mod differs",
         "Glacier Pass",
         100,
         "Iron Tide",
         7,
         1024,
         "MYBATTLESTATUS 8389632 0",
         {"GetMapChecksumFromName Glacier Pass", "GetPrimaryModChecksumFromName Iron Tide"}},
        {"before the server's JOINBATTLE the mod hash is 0",
         "Glacier Pass",
         100,
         "Iron Tide",
         0,
         1024,
         "MYBATTLESTATUS 8389632 0",
         {"GetMapChecksumFromName Glacier Pass", "GetPrimaryModChecksumFromName Iron Tide"}},
        {"a local mod checksum of 0 matches the hash 0",
         "Glacier Pass",
         100,
         "Zero Mod",
         0,
         1024,
         "MYBATTLESTATUS 4195328 0",
         {"GetMapChecksumFromName Glacier Pass", "GetPrimaryModChecksumFromName Zero Mod"}},
        {"bits 22-23 holding 3 are replaced",
         "Glacier Pass",
         100,
         "Iron Tide",
         200,
         1024 | (3u << 22),
         "MYBATTLESTATUS 4195328 0",
         {}},
        {"bit 31 goes out as a negative number",
         "Red Mesa",
         3000000000u,
         "Iron Tide",
         200,
         0x80000000u | 2,
         "MYBATTLESTATUS -2143289342 0",
         {}},
    };
    for (const Case& c : cases) {
        reset_lobby();
        join(c.map, c.map_hash, c.mod, c.mod_hash);
        send_status(c.status);
        EXPECT_EQ(peer_sent_lines(), (Lines{c.sent})) << c.description;
        // An empty list means the lookups aren't checked for that case, not that none are
        // expected.
        if (!c.content_calls.empty()) {
            EXPECT_EQ(fake_content_calls(), c.content_calls) << c.description;
        }
    }
}

// After the content changed (a download): my stored status goes out again
// only when the sync state now differs from the one it carries.
TEST_F(Commands, MyStatusIsSentAgainWhenTheSyncStateChanged) {
    // The stored 8389638 is (2 << 22) + 1030; once synced it becomes (1 << 22) + 1030 = 4195334.
    struct Case {
        const char* description;
        uint32_t map_hash;
        const char* stored; // my CLIENTBATTLESTATUS; null: I left the battle
        Lines sent;
    } cases[] = {
        {"now synced, stored unsynced: sent synced, the other bits kept",
         100,
         "8389638",
         {"MYBATTLESTATUS 4195334 0"}},
        {"now unsynced, stored synced: sent unsynced",
         101,
         "4195334",
         {"MYBATTLESTATUS 8389638 0"}},
        {"stored with no sync state yet", 100, "1024", {"MYBATTLESTATUS 4195328 0"}},
        {"synced as stored: nothing", 100, "4195334", {}},
        {"unsynced as stored: nothing", 101, "8389638", {}},
        {"bit 31 kept, as a negative number", 100, "-2139094016", {"MYBATTLESTATUS -2143288320 0"}},
        {"in no battle", 100, nullptr, {}},
    };
    for (const Case& c : cases) {
        reset_lobby();
        join("Glacier Pass", c.map_hash, "Iron Tide", 200);
        // Nothing is drained after this feed, so the cases that expect no lines also show that
        // storing a status or leaving sends none.
        feed({c.stored ? std::string("CLIENTBATTLESTATUS me ") + c.stored + " 0"
                       : std::string("LEFTBATTLE 7 me")});
        {
            LobbyLockGuard hold;
            resend_my_battle_status();
        }
        EXPECT_EQ(peer_sent_lines(), c.sent) << c.description;
    }
}

// What the core does as a download goes, with no window: the battle chat
// hears the downloader's errors and the end, and at the end my status goes
// out again with the sync state of the new content, and my players' rows and
// the minimap are asked for again; the windows follow and catch up each time.
TEST_F(Commands, ADownloadsEndSendsMyStatusAgainAndAsksForMyPlayersAndTheMinimap) {
    struct Case {
        const char* description;
        DownloadEvent event;
        const char* text;
        bool in_battle;
        Lines views, sent;
    } cases[] = {
        {"progress: the windows follow",
         DOWNLOAD_CHANGED,
         "",
         true,
         {"download_changed", "views_catch_up"},
         {}},
        {"an error line goes to the battle chat",
         DOWNLOAD_ERROR_LINE,
         "no such map",
         true,
         {"chat_append Downloader: no such map", "chat_append \r\n", "views_catch_up"},
         {}},
        {"the end in my battle: my status, my players' rows, the minimap",
         DOWNLOAD_ENDED,
         "Downloaded: map Glacier Pass",
         true,
         {"chat_append Downloaded: map Glacier Pass", "chat_append \r\n",
          "player_list_update_row alice", "player_list_update_row me", "minimap_render",
          "download_changed ended", "views_catch_up"},
         {"MYBATTLESTATUS 4195334 0"}},
        {"the end in no battle: nothing of a battle",
         DOWNLOAD_ENDED,
         "Download cancelled",
         false,
         {"chat_append Download cancelled", "chat_append \r\n", "download_changed ended",
          "views_catch_up"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        reset_lobby();
        join("Glacier Pass", 100, "Iron Tide", 200);
        // Stored unsynced, as before the map came; the library has it now.
        feed({"CLIENTBATTLESTATUS me 8389638 0"});
        if (!c.in_battle) feed({"LEFTBATTLE 7 me"});
        peer_sent_lines();
        clear_recorded_views();
        {
            LobbyLockGuard hold;
            download_followed(c.event, c.text);
        }
        EXPECT_EQ(recorded_views(), c.views);
        EXPECT_EQ(peer_sent_lines(), c.sent);
    }
}

TEST_F(Commands, NoCachingOfChecksums) {
    join("Glacier Pass", 100, "Iron Tide", 200);
    send_status(1024);
    send_status(1024);
    // Two sends with two lookups each, map and mod, make four; a cached checksum would give fewer.
    EXPECT_EQ(fake_content_calls().size(), 4u);
    peer_sent_lines();
}

TEST_F(Commands, WithoutAContentLibraryNothingIsSynced) {
    // With the library present this battle counts as synced, as the table above shows for the same
    // values, so the 2 below comes from its removal alone.
    join("Glacier Pass", 100, "Zero Mod", 0);
    fake_content_remove();
    EXPECT_EQ(sync(), 2);
    reset_lobby();
    // Being in no battle gives 0 even without the library.
    EXPECT_EQ(sync(), 0);
}

// Toward today's server a join carries the key ("*" for none) and a fresh
// script password, kept for the start script; toward the older protocol the
// line is as ever and no password is kept.
TEST_F(Commands, AJoinCarriesAFreshScriptPasswordTowardTodaysServer) {
    auto words = [](const std::string& line) {
        std::vector<std::string> w;
        for (size_t at = 0; at <= line.size();) {
            size_t blank = std::min(line.find(' ', at), line.size());
            w.push_back(line.substr(at, blank - at));
            at = blank + 1;
        }
        return w;
    };
    feed({"TASSERVER 0.38-33 * 8201 0"});
    std::vector<std::string> passwords;
    for (const char* key : {"", "secret"}) {
        SCOPED_TRACE(key);
        for (int i = 0; i < 2; i++) {
            if (*key)
                send_join_battle_with_password(12, key);
            else
                send_join_battle(12);
            Lines sent = peer_sent_lines();
            ASSERT_EQ(sent.size(), 1u);
            std::vector<std::string> w = words(sent[0]);
            ASSERT_EQ(w.size(), 4u) << sent[0];
            EXPECT_EQ(w[0] + " " + w[1] + " " + w[2],
                      std::string("JOINBATTLE 12 ") + (*key ? key : "*"));
            EXPECT_EQ(w[3].size(), 2 * SCRIPT_PASSWORD_BYTES);
            EXPECT_EQ(w[3].find_first_not_of("0123456789abcdef"), std::string::npos) << w[3];
            EXPECT_EQ(my_script_password(), w[3]);
            passwords.push_back(w[3]);
        }
    }
    std::sort(passwords.begin(), passwords.end());
    EXPECT_EQ(std::unique(passwords.begin(), passwords.end()), passwords.end())
        << "each join has a password of its own";

    feed({"TASserver 0.38 * 8201 0"});
    send_join_battle(12);
    send_join_battle_with_password(12, "secret");
    EXPECT_EQ(peer_sent_lines(), (Lines{"JOINBATTLE 12", "JOINBATTLE 12 secret"}));
    EXPECT_EQ(my_script_password(), "");
}

// A status control changes its own field of my stored status: what the host
// changed since (team, ally team, colour, handicap) goes back as it is.
TEST_F(Commands, AControlChangesItsFieldAndKeepsWhatTheHostSet) {
    join("Glacier Pass", 100, "Iron Tide", 200);
    // Team 3, ally team 2, handicap 20, a player, colour 0x0000ff.
    uint32_t host_set = (3u << 2) | (2u << 6) | (20u << 11) | 1024u;
    feed({"CLIENTBATTLESTATUS me " + std::to_string(host_set) + " 255"});
    struct Case {
        MyStatusField field;
        unsigned value;
        uint32_t expected; // before the sync bits
    } cases[] = {
        {MyStatusField::ready, 1, host_set | 2u},
        {MyStatusField::spectator, 1, host_set & ~1024u},
        {MyStatusField::side, 1, host_set | (1u << 24)},
        {MyStatusField::ally, 5, (host_set & ~(15u << 6)) | (5u << 6)},
        {MyStatusField::team, 15, host_set | (15u << 2)},
    };
    for (const Case& c : cases) {
        {
            LobbyLockGuard hold;
            change_my_battle_status(c.field, c.value);
        }
        uint32_t sent = c.expected | (1u << 22); // synced
        EXPECT_EQ(peer_sent_lines(),
                  (Lines{"MYBATTLESTATUS " + std::to_string(static_cast<int32_t>(sent)) + " 255"}))
            << static_cast<int>(c.field);
    }
}

// My client status toward today's server: the in-game bit while the engine
// I started runs, the away bit as typed or as my idle time set it, each
// change one MYSTATUS. The older protocol hears none of it.
class MyStatus : public Commands {
  protected:
    fs::path old_dir, dir;
    void SetUp() override {
        Commands::SetUp();
        old_dir = fs::current_path();
        dir = fs::temp_directory_path() /
              ("tobrakin-mystatus-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
        // An engine that plays while "spring_hold" lies beside it.
#ifdef _WIN32
        fs::copy_file(fs::path(TEST_RUN_DIR) / "spring.exe", "spring.exe");
#else
        std::ofstream("spring.exe") << "#!/bin/sh\nwhile [ -e spring_hold ]; do sleep 0.02; done\n";
        fs::permissions("spring.exe", fs::perms::owner_all);
#endif
    }
    void TearDown() override {
        fs::current_path(old_dir);
        std::error_code ignored; // an engine stand-in may still be ending
        fs::remove_all(dir, ignored);
        {
            LobbyLockGuard hold;
            set_idle_minutes(IDLE_MINUTES_DEFAULT);
            if (my_status_bits() & CLIENT_AWAY) away_typed("");
        }
        Commands::TearDown();
    }
    static std::string typed_away(const char* text) {
        LobbyLockGuard hold;
        return away_typed(text);
    }
    // The lines sent until one is the awaited one, for the engine's end.
    static Lines sent_until(const std::string& line) {
        Lines all;
        for (int i = 0; i < 1000 && std::find(all.begin(), all.end(), line) == all.end(); i++) {
            Lines more = peer_sent_lines();
            all.insert(all.end(), more.begin(), more.end());
            if (std::find(all.begin(), all.end(), line) == all.end())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return all;
    }
};

TEST_F(MyStatus, InGameWhileTheEngineRunsAndAwayKeptAsItIs) {
    feed({"TASSERVER 0.38-33 * 8201 0"});
    join("Glacier Pass", 100, "Iron Tide", 200);
    EXPECT_EQ(typed_away("lunch"), "You are away (lunch).");
    EXPECT_EQ(peer_sent_lines(), (Lines{"MYSTATUS 2"}));
    std::ofstream("spring_hold").close();
    {
        LobbyLockGuard hold;
        EXPECT_TRUE(start_my_game());
        EXPECT_FALSE(start_my_game()) << "it runs already";
    }
    EXPECT_EQ(peer_sent_lines(), (Lines{"MYSTATUS 3"}));
    EXPECT_EQ(typed_away(""), "You are back.");
    EXPECT_EQ(peer_sent_lines(), (Lines{"MYSTATUS 1"}));
    fs::remove("spring_hold");
    EXPECT_EQ(sent_until("MYSTATUS 0"), (Lines{"MYSTATUS 0"}));
}

TEST_F(MyStatus, IdleTimeSetsAwayAndTheNextInputClearsIt) {
    feed({"TASSERVER 0.38-33 * 8201 0"});
    LobbyLockGuard hold;
    set_idle_minutes(2);
    input_seen(1000);
    idle_check(1000 + 119999);
    EXPECT_EQ(my_status_bits(), 0u);
    idle_check(1000 + 120000);
    EXPECT_EQ(my_status_bits(), unsigned{CLIENT_AWAY});
    idle_check(1000 + 500000); // away already: nothing more
    input_seen(1000 + 500001);
    EXPECT_EQ(my_status_bits(), 0u);
    // An away I asked for stays, whatever I do.
    away_typed("");
    input_seen(1000 + 500002);
    EXPECT_EQ(my_status_bits(), unsigned{CLIENT_AWAY});
    away_typed("");
    // 0 minutes: never.
    set_idle_minutes(0);
    idle_check(1000 + 99999999);
    EXPECT_EQ(my_status_bits(), 0u);
    lobby_unlock();
    EXPECT_EQ(peer_sent_lines(), (Lines{"MYSTATUS 2", "MYSTATUS 0", "MYSTATUS 2", "MYSTATUS 0"}));
    lobby_lock();
}

TEST_F(MyStatus, TheOlderProtocolHearsNone) {
    join("Glacier Pass", 100, "Iron Tide", 200);
    EXPECT_EQ(typed_away(""), "/away: this server keeps no away status.");
    {
        LobbyLockGuard hold;
        set_idle_minutes(1);
        input_seen(0);
        idle_check(60000);
        EXPECT_TRUE(start_my_game()); // the engine ends at once: no hold
    }
    // Its end, which would have cleared the bit, is told without a line too.
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        LobbyLockGuard hold;
        ended = !game_running();
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(peer_sent_lines(), Lines{});
}

TEST(Login, TodaysServerGetsTheFlagsAndOlderServersTheLineAsEver) {
    EXPECT_EQ(login_line("bob", "X03MO1qnZdYdgyfeuILPmQ==", false),
              "LOGIN bob X03MO1qnZdYdgyfeuILPmQ== 0 * Tobrakin\n");
    // The server takes exactly two TABs there, or none.
    EXPECT_EQ(login_line("bob", "X03MO1qnZdYdgyfeuILPmQ==", true),
              "LOGIN bob X03MO1qnZdYdgyfeuILPmQ== 0 * Tobrakin\t0\tsp u b\n");
}

} // namespace
