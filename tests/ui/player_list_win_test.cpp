// The battle room's player list under Wine: one row per player of my battle,
// its image and group, the side names from the content library, and my own
// status controls following my row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/content.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "tests/support/fake_content.h"
#include "tests/support/status_bits.h"
#include "tests/support/ui_driver.h"
#include "ui/battle_room.h"
#include "ui/ui.h"

namespace {

// One row as the tests compare it: the five cell texts in column order, then the image index.
// Numbers stay text, so an empty cell and a cell showing 0 are different results.
struct PlayerRow {
    std::string name, rank, side, country, cpu;
    int image;
    // Compares every member, so one EXPECT_EQ on a row checks all cells and the image together.
    bool operator==(const PlayerRow&) const = default;
};

// googletest finds this through the namespace of PlayerRow and prints both rows in full when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const PlayerRow& r) {
    return out << "{" << r.name << ", rank " << r.rank << ", side '" << r.side << "', " << r.country
               << ", cpu " << r.cpu << ", image " << r.image << "}";
}

// The row of `name`; a name of "" when there is none.
PlayerRow row_of(const std::string& name) {
    int row = row_of_text(room_control(ROOM_PLAYER_LIST), name);
    if (row < 0) return {};
    return {item_text(room_control(ROOM_PLAYER_LIST), row, 0),
            item_text(room_control(ROOM_PLAYER_LIST), row, 1),
            item_text(room_control(ROOM_PLAYER_LIST), row, 2),
            item_text(room_control(ROOM_PLAYER_LIST), row, 3),
            item_text(room_control(ROOM_PLAYER_LIST), row, 4),
            item_of(room_control(ROOM_PLAYER_LIST), row).iImage};
}

std::vector<std::string> row_names() {
    std::vector<std::string> names;
    for (int row = 0; row < item_count(room_control(ROOM_PLAYER_LIST)); row++)
        names.push_back(item_text(room_control(ROOM_PLAYER_LIST), row, 0));
    std::sort(names.begin(), names.end());
    return names;
}

// The server's line that sets the battle status of `name`; the status bits go out as one unsigned
// decimal number.
std::string cbs(const std::string& name, uint32_t status) {
    return "CLIENTBATTLESTATUS " + name + " " + std::to_string(status) + " 0";
}

class PlayerList : public ::testing::Test {
  protected:
    void SetUp() override { reset_client(); }
};

TEST_F(PlayerList, RowsAppearChangeAndDisappearWithThePlayers) {
    enter_default_battle(PLAYER | SYNCED | READY);
    // The founder was there before me and has a row as soon as I join.
    EXPECT_EQ(row_names(), (std::vector<std::string>{"alice", "me"}));
    EXPECT_EQ(row_of("me"),
              (PlayerRow{"me", "0", "Vanguard", "DE", "3000", icon_for(RowIcon::open_game)}));

    feed({"ADDUSER bob US 1600", "ADDUSER carol GB 4294967295", "JOINEDBATTLE 1 bob"});
    EXPECT_EQ(row_of("bob"),
              (PlayerRow{"bob", "0", "Vanguard", "US", "1600", icon_for(RowIcon::unsynced)}))
        << "just joined, status still 0";
    EXPECT_EQ(last_group_of("bob"), 16);

    feed({cbs("bob", PLAYER | SYNCED | READY | ally(3) | side(1))});
    EXPECT_EQ(row_of("bob"),
              (PlayerRow{"bob", "0", "Legion", "US", "1600", icon_for(RowIcon::open_game)}));
    EXPECT_EQ(last_group_of("bob"), 3);
    feed({"CLIENTSTATUS bob 20"});
    EXPECT_EQ(row_of("bob").rank, "5");
    EXPECT_EQ(row_of("bob").image, icon_for(RowIcon::open_game));
    feed({"CLIENTSTATUS bob 21"});
    EXPECT_EQ(row_of("bob").image, icon_for(RowIcon::ingame));

    // Someone in another battle gets no row, whatever arrives for them.
    feed({battle_opened(2, "carol", 100, "Glacier Pass", "other", "Iron Tide"),
          cbs("carol", PLAYER | SYNCED), "CLIENTSTATUS carol 1"});
    EXPECT_EQ(row_names(), (std::vector<std::string>{"alice", "bob", "me"}));

    feed({"LEFTBATTLE 1 bob"});
    EXPECT_EQ(row_names(), (std::vector<std::string>{"alice", "me"}));
    feed({"JOINEDBATTLE 1 carol"});
    EXPECT_EQ(row_of("carol"),
              (PlayerRow{"carol", "0", "Vanguard", "GB", "4294967295", icon_for(RowIcon::ingame)}));
    feed({"JOINEDBATTLE 1 bob", "REMOVEUSER carol"});
    EXPECT_EQ(row_names(), (std::vector<std::string>{"alice", "bob", "me"}));

    // My own leave empties the list.
    feed({"LEFTBATTLE 1 me"});
    EXPECT_EQ(item_count(room_control(ROOM_PLAYER_LIST)), 0);
    feed({cbs("bob", PLAYER | SYNCED)});
    EXPECT_EQ(item_count(room_control(ROOM_PLAYER_LIST)), 0) << "not my battle any more";
}

// Today's server sends an account id where the cpu value stood: the cell
// stays empty, while a cpu value of the older protocol shows, 0 included.
TEST_F(PlayerList, TheCpuCellIsEmptyWhereTheServerSentNoCpuValue) {
    enter_default_battle(PLAYER | SYNCED);
    feed({"ADDUSER eve FR 2400", "JOINEDBATTLE 1 eve", "ADDUSER fay SE 0", "JOINEDBATTLE 1 fay"});
    EXPECT_EQ(row_of("eve").cpu, "2400");
    EXPECT_EQ(row_of("fay").cpu, "0");
    feed({"TASSERVER 0.38-33 * 8201 0", "ADDUSER dan DE 1234 Brightlobby", "JOINEDBATTLE 1 dan"});
    EXPECT_EQ(row_of("dan").cpu, "");
}

// Names differ when their letters differ in case: each user has a row of
// their own, and a leave takes only the row of that exact name.
TEST_F(PlayerList, RowsAreFoundByTheExactName) {
    enter_default_battle(PLAYER | SYNCED | READY);
    // Each pair of names that differ only in case gets different countries, so the country cell
    // shows whose data a row received.
    feed({"ADDUSER Zed US 1", "ADDUSER zed GB 2", "ADDUSER ME FI 3", "JOINEDBATTLE 1 Zed",
          "JOINEDBATTLE 1 zed", "JOINEDBATTLE 1 ME"});
    EXPECT_EQ(row_names(), (std::vector<std::string>{"ME", "Zed", "alice", "me", "zed"}));
    EXPECT_EQ(row_of("Zed").country, "US");
    EXPECT_EQ(row_of("zed").country, "GB");
    EXPECT_EQ(row_of("me").country, "DE") << "a user ALICE or ME never writes into my row";
    // The users who leave each have a near-namesake who stays. A lookup that ignored case could
    // delete the row of Zed or my own.
    feed({"LEFTBATTLE 1 zed", "LEFTBATTLE 1 ME"});
    EXPECT_EQ(row_names(), (std::vector<std::string>{"Zed", "alice", "me"}));
    EXPECT_EQ(row_of("Zed").country, "US");
    EXPECT_EQ(row_of("me").country, "DE");
}

TEST_F(PlayerList, ImageAndGroupFollowTheRulesInTheirOrder) {
    struct Case {
        const char* what;
        int client_status;
        uint32_t status;
        RowIcon icon;
        int group;
    } cases[] = {
        {"synced spectator", 0, SYNCED, RowIcon::spectator, 16},
        {"ready player of ally team 3", 0, SYNCED | PLAYER | READY | ally(3), RowIcon::open_game,
         3},
        {"player who is not ready", 0, SYNCED | PLAYER | ally(15) | team(7), RowIcon::closed_game,
         15},
        {"unsynced ready player", 0, UNSYNCED | PLAYER | READY | ally(1), RowIcon::unsynced, 1},
        {"unsynced spectator", 0, UNSYNCED | READY, RowIcon::unsynced, 16},
        {"sync state 3", 0, (3u << 22) | PLAYER | READY, RowIcon::unsynced, 0},
        {"status still 0", 0, 0, RowIcon::unsynced, 16},
        {"in game, unsynced spectator", 1, UNSYNCED, RowIcon::ingame, 16},
        {"in game, ready player of ally team 9", 29, SYNCED | PLAYER | READY | ally(9),
         RowIcon::ingame, 9},
        {"rank bits are not the in-game bit", 28, SYNCED | PLAYER | READY, RowIcon::open_game, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_client();
        enter_default_battle(PLAYER | SYNCED);
        feed({"ADDUSER bob US 1600", "CLIENTSTATUS bob " + std::to_string(c.client_status),
              "JOINEDBATTLE 1 bob", cbs("bob", c.status)});
        EXPECT_EQ(row_of("bob").image, icon_for(c.icon));
        ASSERT_FALSE(group_sets().empty());
        EXPECT_EQ(group_sets().back().name, "bob");
        EXPECT_EQ(group_sets().back().group, c.group);
        EXPECT_EQ(group_sets().back().image, icon_for(c.icon))
            << "image and group go in one message";
    }
    // A player of ally team 3 sits in the group headed "Team 4".
    EXPECT_EQ(inserted_groups()[3].id, 3);
    EXPECT_EQ(inserted_groups()[3].header, L"Team 4");
}

TEST_F(PlayerList, SideNamesComeFromTheStandInContentLibrary) {
    // The content library the program would load from its folder, serving the test content.
    ASSERT_TRUE(content_load((run_dir() + "\\unitsync.dll").c_str()));
    {
        LobbyLockGuard hold;
        content_init();
    }
    forget_side_names();
    feed(enter_battle_lines(1, "alice", "Glacier Pass", 305419896, "Iron Tide 1.2", 2882400001u,
                            PLAYER | SYNCED | side(1)));
    EXPECT_EQ(combo_items(room_control(ROOM_SIDE_COMBO)),
              (std::vector<std::string>{"Vanguard", "Legion"}));
    EXPECT_EQ(combo_selection(room_control(ROOM_SIDE_COMBO)), 1);
    EXPECT_EQ(row_of("me").side, "Legion");
    feed({"ADDUSER bob US 1", "JOINEDBATTLE 1 bob", cbs("bob", SYNCED | side(0)),
          "ADDUSER dan US 1", "JOINEDBATTLE 1 dan", cbs("dan", SYNCED | side(5))});
    EXPECT_EQ(row_of("bob").side, "Vanguard");
    EXPECT_EQ(row_of("dan").side, "") << "no side of that index";
    // Its checksums match the battle's: my status goes out synced.
    sent();
    feed({"REQUESTBATTLESTATUS"});
    EXPECT_EQ(sent(), Lines{"MYBATTLESTATUS 4195328 0"});

    // A mod with 18 sides offers its first 16.
    feed({"LEFTBATTLE 1 me",
          battle_opened(2, "alice", 305419896, "Glacier Pass", "many", "Many Sides 1.0"),
          "JOINBATTLE 2 77", "JOINEDBATTLE 2 me", cbs("me", PLAYER | SYNCED | side(15))});
    std::vector<std::string> sixteen;
    for (int i = 1; i <= 16; i++) sixteen.push_back("S" + std::to_string(i));
    EXPECT_EQ(combo_items(room_control(ROOM_SIDE_COMBO)), sixteen);
    EXPECT_EQ(row_of("me").side, "S16");
    EXPECT_EQ(combo_selection(room_control(ROOM_SIDE_COMBO)), 15);
}

TEST_F(PlayerList, OnlyAnotherModAsksTheLibraryForSides) {
    enter_default_battle(PLAYER | SYNCED);
    feed({"LEFTBATTLE 1 me", battle_opened(2, "alice", 100, "Glacier Pass", "t", "Star Dust")});
    clear_fake_content_calls();
    feed({"JOINBATTLE 2 400", "JOINEDBATTLE 2 me", cbs("me", PLAYER | SYNCED | side(2))});
    // The room also asks whether the new battle's map and mod are installed,
    // and the map page for the new battle's map.
    std::vector<std::string> calls = fake_content_calls();
    std::vector<std::string> presence{"GetMapChecksumFromName Glacier Pass",
                                      "GetPrimaryModChecksumFromName Star Dust", "Init",
                                      "GetMinimap Glacier Pass 2"};
    ASSERT_GE(calls.size(), presence.size());
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()), presence);
    calls.resize(calls.size() - 4);
    EXPECT_EQ(calls,
              (std::vector<std::string>{
                  "Init", "GetPrimaryModCount", "GetPrimaryModIndex Star Dust",
                  "GetPrimaryModArchiveCount 1", "GetPrimaryModArchive 1",
                  "AddAllArchives stardust.sdz", "GetSideCount", "GetSideName 0", "GetSideCount",
                  "GetSideName 1", "GetSideCount", "GetSideName 2", "GetSideCount"}));
    EXPECT_EQ(combo_items(room_control(ROOM_SIDE_COMBO)),
              (std::vector<std::string>{"Solar", "Lunar", "Void"}));
    EXPECT_EQ(row_of("me").side, "Void");

    feed({"LEFTBATTLE 2 me", battle_opened(3, "alice", 100, "Glacier Pass", "t", "Star Dust")});
    clear_fake_content_calls();
    feed({"JOINBATTLE 3 400", "JOINEDBATTLE 3 me", cbs("me", PLAYER | SYNCED | side(1)),
          "ADDUSER bob US 1", "JOINEDBATTLE 3 bob", cbs("bob", SYNCED)});
    EXPECT_EQ(fake_content_calls(), (std::vector<std::string>{"Init", "GetMinimap Glacier Pass 2"}))
        << "the same mod: only the map page's picture";
    EXPECT_EQ(combo_items(room_control(ROOM_SIDE_COMBO)),
              (std::vector<std::string>{"Solar", "Lunar", "Void"}));
    EXPECT_EQ(row_of("me").side, "Lunar");
    EXPECT_EQ(row_of("bob").side, "Solar");
}

TEST_F(PlayerList, MyControlsFollowMyRowAndSendNothing) {
    enter_default_battle(PLAYER | SYNCED);
    sent();
    struct Case {
        const char* what;
        uint32_t status;
        bool ready, spectate;
        int side, ally, team;
    } cases[] = {
        {"ready player, ally team 2, team 5, side 1",
         SYNCED | PLAYER | READY | ally(2) | team(5) | side(1), true, false, 1, 2, 5},
        {"spectator, ally team 0, team 15, side 0", SYNCED | team(15), false, true, 0, 0, 15},
        // Windows clears the selection for an index beyond the items; Wine keeps the old one.
        {"a side without a name", SYNCED | PLAYER | side(5) | ally(15), false, false, -2, 15, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        feed({cbs("me", c.status)});
        EXPECT_EQ(is_checked(room_control(ROOM_READY_CHECK)), c.ready);
        EXPECT_EQ(is_checked(room_control(ROOM_SPECTATE_CHECK)), c.spectate);
        if (c.side != -2) {
            EXPECT_EQ(combo_selection(room_control(ROOM_SIDE_COMBO)), c.side);
        }
        EXPECT_EQ(combo_selection(room_control(ROOM_ALLY_TEAM_COMBO)), c.ally);
        EXPECT_EQ(combo_selection(room_control(ROOM_TEAM_NUMBER_COMBO)), c.team);
        EXPECT_EQ(sent(), Lines{}) << "setting the controls raises no status change";
    }
    // The third ally-team item, the sixth team-number item and the second side item.
    feed({cbs("me", SYNCED | PLAYER | ally(2) | team(5) | side(1))});
    auto chosen = [](RoomControl combo) {
        return combo_items(room_control(combo))[combo_selection(room_control(combo))];
    };
    EXPECT_EQ(chosen(ROOM_ALLY_TEAM_COMBO), "Team 3");
    EXPECT_EQ(chosen(ROOM_TEAM_NUMBER_COMBO), "ID 6");
    EXPECT_EQ(chosen(ROOM_SIDE_COMBO), "Legion");

    // Someone else's row leaves my controls alone.
    feed({"ADDUSER bob US 1", "JOINEDBATTLE 1 bob", cbs("bob", SYNCED | PLAYER | READY | ally(7))});
    EXPECT_FALSE(is_checked(room_control(ROOM_READY_CHECK)));
    EXPECT_EQ(combo_selection(room_control(ROOM_ALLY_TEAM_COMBO)), 2);
    EXPECT_EQ(combo_selection(room_control(ROOM_TEAM_NUMBER_COMBO)), 5);
    EXPECT_EQ(sent(), Lines{});
}

// Bots get rows of their own, with the bot icon, in the group of their ally
// team, with their team, colour, owner and AI; a bot may bear a user's name.
TEST_F(PlayerList, BotsHaveRowsOfTheirOwn) {
    enter_default_battle(PLAYER | SYNCED);
    HWND list = room_control(ROOM_PLAYER_LIST);
    auto bot_row = [&](const std::string& name) {
        std::vector<std::string> texts;
        for (int row = 0; row < item_count(list); row++) {
            if (item_text(list, row, 0) != name ||
                item_of(list, row).iImage != icon_for(RowIcon::bot))
                continue;
            for (int column = 0; column < 8; column++)
                texts.push_back(item_text(list, row, column));
        }
        return texts;
    };
    feed({"ADDBOT 1 Crusher alice " + std::to_string(SYNCED | ally(2) | team(4) | side(1)) +
          " 3154175 PebbleAI|0.3"});
    EXPECT_EQ(bot_row("Crusher"), (std::vector<std::string>{"Crusher", "", "Legion", "", "", "ID 5",
                                                            "#FF2030", "alice: PebbleAI|0.3"}));
    EXPECT_EQ(last_group_of("Crusher"), 2) << "with the humans of its ally team";
    feed({"UPDATEBOT 1 Crusher " + std::to_string(ally(5)) + " 0"});
    EXPECT_EQ(last_group_of("Crusher"), 5);
    EXPECT_EQ(bot_row("Crusher")[6], "#000000");

    // A bot named as a user: two rows, and the user's row stays the user's.
    feed({"ADDBOT 1 me alice 0 0 AI"});
    EXPECT_EQ(row_names(), (std::vector<std::string>{"Crusher", "alice", "me", "me"}));
    EXPECT_EQ(bot_row("me").at(7), "alice: AI");
    int users_named_me = 0;
    for (int row = 0; row < item_count(list); row++)
        if (item_text(list, row, 0) == "me" &&
            item_of(list, row).iImage != icon_for(RowIcon::bot)) {
            users_named_me++;
            EXPECT_EQ(item_text(list, row, 3), "DE");
        }
    EXPECT_EQ(users_named_me, 1);
    feed({"REMOVEBOT 1 me"});
    EXPECT_EQ(row_names(), (std::vector<std::string>{"Crusher", "alice", "me"}));
    EXPECT_EQ(row_of("me").country, "DE");

    // Its owner leaves: the bot goes with it.
    feed({"LEFTBATTLE 1 alice"});
    EXPECT_EQ(row_names(), (std::vector<std::string>{"me"}));
    // A bot of the battle I join shows at once; leaving empties the list.
    feed({"ADDUSER bob US 1",
          "BATTLEOPENED 2 0 0 bob 1.2.3.4 1 8 0 0 100 Glacier Pass\tt\tIron Tide",
          "ADDBOT 2 Grinder bob 0 0 AI", "LEFTBATTLE 1 me", "JOINBATTLE 2 200",
          "JOINEDBATTLE 2 me"});
    EXPECT_EQ(row_names(), (std::vector<std::string>{"Grinder", "bob", "me"}));
    feed({"LEFTBATTLE 2 me"});
    EXPECT_EQ(item_count(list), 0);
}

} // namespace
