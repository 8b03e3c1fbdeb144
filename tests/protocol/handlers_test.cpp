#include <algorithm>
#include <functional>

#include "lobby/server.h"
#include "protocol/commands.h"
#include "protocol/handlers.h"
#include "tests/protocol/lobby_fixture.h"

namespace {

// Shares one helper between the two tests of the texts in BATTLEOPENED. TextsCase is merely
// declared here, which is enough for a reference to a vector of it; its definition has to come
// before the body of expect_texts_read.
class Handlers : public LobbyFixture {
  protected:
    // Protected rather than private, because TEST_F derives a class from the fixture for each test
    // and those classes use both names.
    struct TextsCase;
    static void expect_texts_read(const char* greeting, const std::vector<TextsCase>& cases);
};

// In the older form: id, type, NAT type, founder, address, port, player limit, password flag, rank
// and map hash, then map, title and mod divided by tabs. The tests of the sync state count map
// hash 100, this map and this mod as matching when JOINBATTLE brings mod hash 200, so a change
// here changes the answers expected there.
const std::string opened_7 =
    "BATTLEOPENED 7 0 1 alice 10.0.0.1 8452 8 0 3 100 Glacier Pass\tAll welcome here\tIron Tide";

TEST_F(Handlers, BattleOpenedReadsEveryField) {
    // alice has to be announced first: a battle whose founder is unknown is opened without
    // players.
    Lines views = views_of({"ADDUSER alice SE 2400", opened_7});
    Battle* b = find_battle(7);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->type, 0);
    EXPECT_EQ(b->nat_type, 1);
    EXPECT_STREQ(b->founder, "alice");
    EXPECT_STREQ(b->host_ip, "10.0.0.1");
    EXPECT_EQ(b->host_port, 8452u);
    EXPECT_EQ(b->max_players, 8);
    EXPECT_EQ(b->passworded, 0);
    EXPECT_EQ(b->rank, 3);
    EXPECT_EQ(b->map_hash, 100u);
    EXPECT_STREQ(b->map, "Glacier Pass");
    EXPECT_STREQ(b->title, "All welcome here");
    EXPECT_STREQ(b->mod, "Iron Tide");
    // The line carries no mod hash; it stays 0 until JOINBATTLE brings one.
    EXPECT_EQ(b->mod_hash, 0u);
    // Opening the battle is enough to put its founder in it, with no JOINEDBATTLE line.
    ASSERT_NE(b->players, nullptr);
    EXPECT_STREQ(b->players->name, "alice");
    EXPECT_EQ(find_user("alice")->battle_id, 7u);
    // The founder's join refreshes the row once, the handler once more.
    EXPECT_EQ(views, (Lines{"battle_list_update_row 7", "battle_list_update_row 7"}));
}

// Numbers that do not fit wrap instead of being refused: -5 becomes 4294967296 - 5 = 4294967291 in
// 32 bits, and 65537 = 65536 + 1 becomes 1 in 16 bits. Reading stops at the first field that is no
// number where one is due, so the "x" in place of the port leaves the port and what follows at
// zero. Names are cut instead of stopping the line: the founder keeps 20 characters, the address
// 15.
TEST_F(Handlers, BattleOpenedEdgeCases) {
    struct Case {
        const char* description;
        Lines lines;
        std::function<void(const Battle*)> check;
    } cases[] = {
        {"founder not announced: the battle has no players",
         {"BATTLEOPENED 1 0 0 ghost 1.2.3.4 1 2 0 0 5 M\tT\tD"},
         [](const Battle* b) {
             EXPECT_STREQ(b->founder, "ghost");
             EXPECT_EQ(b->players, nullptr);
         }},
        {"fields not reached stay zero",
         {"BATTLEOPENED 1 0 0 alice 1.2.3.4 x"},
         [](const Battle* b) {
             EXPECT_STREQ(b->host_ip, "1.2.3.4");
             EXPECT_EQ(b->host_port, 0u);
             EXPECT_STREQ(b->map, "");
         }},
        {"a negative hash gives its 32-bit pattern",
         {"BATTLEOPENED 1 0 0 alice 1.2.3.4 1 2 0 0 -5 M\tT\tD"},
         [](const Battle* b) { EXPECT_EQ(b->map_hash, 4294967291u); }},
        {"a 16-bit field keeps its low 16 bits",
         {"BATTLEOPENED 1 0 0 alice 1.2.3.4 1 65537 0 0 5 M\tT\tD"},
         [](const Battle* b) { EXPECT_EQ(b->max_players, 1); }},
        {"long founder and address are cut, and the fields after them still read",
         {"BATTLEOPENED 1 0 0 abcdefghijklmnopqrstuvwxyz 255.255.255.255.255 9 4 1 0 5 "
          "M\tT\tD"},
         [](const Battle* b) {
             EXPECT_STREQ(b->founder, "abcdefghijklmnopqrst");
             EXPECT_STREQ(b->host_ip, "255.255.255.255");
             EXPECT_EQ(b->host_port, 9u);
             EXPECT_EQ(b->max_players, 4);
             EXPECT_EQ(b->passworded, 1);
             EXPECT_STREQ(b->mod, "D");
         }},
    };
    for (const Case& c : cases) {
        reset_lobby();
        feed({"ADDUSER alice SE 1"});
        feed(c.lines);
        Battle* b = find_battle(1);
        ASSERT_NE(b, nullptr) << c.description;
        // The expectations inside the lambdas do not name their case, so the trace adds it to
        // their failures until this round ends.
        SCOPED_TRACE(c.description);
        c.check(b);
    }
}

// The texts after the map hash, read in the form of the server that sent
// them: the greeting, not the line's shape, tells which.
struct Handlers::TextsCase {
    const char* description;
    std::string texts; // after "BATTLEOPENED 1 0 0 alice 1.2.3.4 1 2 0 0 5 "
    // Borrowed pointers: the temporary strings behind some of them live until the
    // expect_texts_read call they are written in has ended, so a case must not be kept longer than
    // that. An older server's line has no engine texts, and both are then expected empty.
    const char *engine, *version, *map, *title, *mod;
};

// Opens battle 1 in an empty lobby for each case, with the same numbers each time, so that the
// texts and the greeting alone make the difference. The greeting goes in after the reset and
// before the battle line, which is read in the form it sets.
void Handlers::expect_texts_read(const char* greeting, const std::vector<TextsCase>& cases) {
    for (const TextsCase& c : cases) {
        reset_lobby();
        feed({greeting, "ADDUSER alice SE 1",
              "BATTLEOPENED 1 0 0 alice 1.2.3.4 1 2 0 0 5 " + c.texts});
        Battle* b = find_battle(1);
        // This leaves the helper, not the test that called it, so the remaining cases are skipped
        // while the caller goes on.
        ASSERT_NE(b, nullptr) << c.description;
        EXPECT_STREQ(b->engine, c.engine) << c.description;
        EXPECT_STREQ(b->engine_version, c.version) << c.description;
        EXPECT_STREQ(b->map, c.map) << c.description;
        EXPECT_STREQ(b->title, c.title) << c.description;
        EXPECT_STREQ(b->mod, c.mod) << c.description;
    }
}

// As " %128[^\t] %128[^\t] %128[^\t]" reads them: white space before a text is
// skipped, so an empty one is passed over; a long one goes on into the next.
TEST_F(Handlers, OlderProtocolBattleOpenedReadsMapTitleAndModAsItsFormatDoes) {
    const std::string m128(128, 'm');
    expect_texts_read("TASserver 0.38 * 8201 0",
                      {
                          {"three texts", "Glacier Pass\tAll welcome\tIron Tide", "", "",
                           "Glacier Pass", "All welcome", "Iron Tide"},
                          {"an empty title is skipped over, so the mod lands in the title",
                           "Map\t\tThe Mod", "", "", "Map", "The Mod", ""},
                          {"blanks in front of a text are skipped", "Map\t  Title\tMod", "", "",
                           "Map", "Title", "Mod"},
                          {"a map of 130 characters: 128 of them, the rest begins the title",
                           m128 + "mm\tT\tD", "", "", m128.c_str(), "mm", "T"},
                          {"four texts: the first three", "A\tB\tC\tD", "", "", "A", "B", "C"},
                          {"one text is the map alone", "Only Map", "", "", "Only Map", "", ""},
                          {"today's five texts are map, title and mod from the first three",
                           "spring\t105.0\tGlacier Pass\tAll welcome\tIron Tide", "", "", "spring",
                           "105.0", "Glacier Pass"},
                      });
}

// The texts are split at every tab, so the two neighbouring tabs in "spring\t105.0\tMap\t\tGame"
// give an empty title and Game stays the mod. Too few texts fill the fields from the front. An
// overlong text is cut to 32 characters for the engine and its version or 128 for the map, and
// reading goes on after its tab, so the excess does not spill into the next field as it does in
// the older form.
TEST_F(Handlers, TodaysBattleOpenedHasTheEngineBeforeTheMap) {
    expect_texts_read("TASSERVER 0.38-33 * 8201 0",
                      {
                          {"five texts", "spring\t105.0\tGlacier Pass\tAll welcome here\tIron Tide",
                           "spring", "105.0", "Glacier Pass", "All welcome here", "Iron Tide"},
                          {"three texts are the engine, its version and the map", "Map\tTitle\tMod",
                           "Map", "Title", "Mod", "", ""},
                          {"an empty text keeps its place", "spring\t105.0\tMap\t\tGame", "spring",
                           "105.0", "Map", "", "Game"},
                          {"each text is cut to its field and ends at its TAB",
                           std::string(40, 'e') + "\t" + std::string(40, 'v') + "\t" +
                               std::string(130, 'm') + "\tT\tG",
                           std::string(32, 'e').c_str(), std::string(32, 'v').c_str(),
                           std::string(128, 'm').c_str(), "T", "G"},
                      });
    // The numbers before the texts are read as from the older protocol.
    feed({"TASSERVER 0.38-33 * 8201 0", "ADDUSER alice SE 1",
          "BATTLEOPENED 2 0 0 alice 1.2.3.4 8452 8 1 0 -1575246706 spring\t105.0\tM\tT\tG"});
    Battle* b = find_battle(2);
    ASSERT_NE(b, nullptr);
    // The negative hash is kept as its 32-bit pattern: 4294967296 - 1575246706 = 2719720590.
    EXPECT_EQ(b->map_hash, 2719720590u);
    EXPECT_EQ(b->passworded, 1);
    EXPECT_EQ(b->host_port, 8452u);
    EXPECT_STREQ(b->players->name, "alice");
}

// A line with a missing field, an unknown id or name, or a start area index outside 0 to 15 must
// leave no view call, no stored value and no answer.
TEST_F(Handlers, BadLinesDoNothing) {
    const char* lines[] = {
        "BATTLEOPENED",
        "BATTLECLOSED",
        "BATTLECLOSED 99",
        "UPDATEBATTLEINFO",
        "UPDATEBATTLEINFO 99 1 0 5 M",
        "ADDUSER",
        "CLIENTSTATUS",
        "CLIENTSTATUS nobody 1",
        "CLIENTBATTLESTATUS",
        "REMOVEUSER",
        "REMOVEUSER nobody",
        "JOINEDBATTLE",
        "JOINEDBATTLE 7",
        "JOINEDBATTLE 99 bob",
        "LEFTBATTLE 7",
        "LEFTBATTLE 7 nobody",
        "SETSCRIPTTAGS",
        "JOINBATTLE",
        "JOINBATTLE 99 5",
        "JOINBATTLE 7",
        "ADDSTARTRECT",
        "ADDSTARTRECT 16 1 2 3 4",
        "ADDSTARTRECT -1 1 2 3 4",
        "ADDSTARTRECT 3",
        "REMOVESTARTRECT",
        "REMOVESTARTRECT 16",
        // Battle id 0 means "in no battle": a battle under it is unusable.
        "BATTLEOPENED 0 0 0 alice 1.2.3.4 1 2 0 0 5 M\tT\tD",
    };
    // Battle 7, alice and bob exist, so that "JOINEDBATTLE 7" or "LEFTBATTLE 7 nobody" is dropped
    // for its missing or unknown user and not for an unknown battle.
    feed({"ADDUSER alice SE 1", "ADDUSER bob DE 1", opened_7});
    // Gives "ADDSTARTRECT 3" something to spoil: the index is valid but no edge follows, and right
    // must still be 3 at the end.
    start_rects[3] = StartRect{1, 2, 3, 4};
    for (const char* line : lines) {
        // Emptied for each line, so that a failure names the line that caused the call.
        clear_recorded_views();
        feed({line});
        EXPECT_TRUE(recorded_views().empty()) << line;
    }
    EXPECT_EQ(start_rects[3].right, 3);
    EXPECT_EQ(find_battle(7)->mod_hash, 0u);
    EXPECT_EQ(count_players(find_battle(7)), 1);
    // The setup lines ask for no answer either, so the peer's list must be empty as a whole.
    EXPECT_TRUE(peer_sent_lines().empty());
}

TEST_F(Handlers, BattleClosedOfMyBattleClosesTheRoomAndLeavesMeInNoBattle) {
    // The client is logged in as "me" unless ACCEPTED names it otherwise, so this JOINEDBATTLE is
    // my own join and makes battle 7 mine.
    feed({"ADDUSER alice SE 1", "ADDUSER me FI 1", opened_7, "JOINEDBATTLE 7 me"});
    // Set so that there is something to clear: closing my battle must bring right back to 0.
    start_rects[2] = StartRect{1, 1, 5, 5};
    EXPECT_EQ(views_of({"BATTLECLOSED 7"}),
              (Lines{"battle_list_remove_row 7", "battle_room_close"}));
    EXPECT_EQ(find_battle(7), nullptr);
    // 0 is the id that stands for no battle.
    EXPECT_EQ(my_battle_id(), 0u);
    EXPECT_EQ(start_rects[2].right, 0);

    // A stranger's battle under the same id is not mine: no player rows, my
    // status answers say "in no battle", its start launches nothing.
    feed({"ADDUSER eve DE 1", "ADDUSER bob DE 1",
          "BATTLEOPENED 7 0 0 eve 6.6.6.6 1 2 0 0 5 M\tT\tD"});
    // Had the old id stuck to me, bob's join would also bring a player row.
    EXPECT_EQ(views_of({"JOINEDBATTLE 7 bob"}), (Lines{"battle_list_update_row 7"}));
    EXPECT_EQ(views_of({"CLIENTSTATUS eve 1"}), (Lines{"battle_list_update_row 7"}));
    feed({"REQUESTBATTLESTATUS"});
    EXPECT_EQ(peer_sent_lines(), (Lines{"MYBATTLESTATUS 1024 0"}));
}

// A record announced again under its key replaces the one before, which goes
// first as BATTLECLOSED or REMOVEUSER takes it.
TEST_F(Handlers, AnnouncedAgainUnderItsKeyARecordReplacesTheOld) {
    // The start of every case: battle 7 holds alice, me and bob, my room is open, the mod hash is
    // stored and start area 1 is set. eve is announced but in no battle, so she can found one.
    const Lines in_battle_7 = {"ADDUSER alice SE 1",
                               "ADDUSER me FI 1",
                               "ADDUSER bob DE 1",
                               "ADDUSER eve NO 1",
                               opened_7,
                               "JOINEDBATTLE 7 me",
                               "JOINBATTLE 7 200",
                               "JOINEDBATTLE 7 bob",
                               "ADDSTARTRECT 1 1 2 3 4"};
    struct Case {
        const char* description;
        const char* line;
        Lines views;
        // Runs after the line has been fed and looks into the tables itself, hence no argument.
        std::function<void()> check;
    } cases[] = {
        {"my battle's id opened by a stranger: mine closes first",
         "BATTLEOPENED 7 0 0 eve 6.6.6.6 1 2 0 0 5 M\tT\tD",
         {"battle_list_remove_row 7", "battle_room_close", "battle_list_update_row 7",
          "battle_list_update_row 7"},
         [] {
             EXPECT_EQ(HASH_COUNT(BattleTable), 1u);
             EXPECT_STREQ(find_battle(7)->founder, "eve");
             EXPECT_EQ(count_players(find_battle(7)), 1);
             EXPECT_EQ(my_battle_id(), 0u);
             EXPECT_EQ(find_user("bob")->battle_id, 0u);
             EXPECT_EQ(start_rects[1].right, 0);
             // The stranger's game is not mine: nothing starts.
             EXPECT_EQ(views_of({"CLIENTSTATUS eve 1"}), (Lines{"battle_list_update_row 7"}));
         }},
        {"a player of my battle announced again: the old one leaves",
         "ADDUSER bob FR 7",
         {"battle_list_update_row 7", "player_list_update_row bob"},
         [] {
             // Still alice, me, eve and bob: a record added beside the old one would make five.
             EXPECT_EQ(HASH_COUNT(UserTable), 4u);
             EXPECT_STREQ(find_user("bob")->country, "FR");
             // The new record does not inherit the old one's battle; bob would need another
             // JOINEDBATTLE to be back in it.
             EXPECT_EQ(find_user("bob")->battle_id, 0u);
             EXPECT_EQ(count_players(find_battle(7)), 2);
         }},
        {"my own name announced again: I leave my battle",
         "ADDUSER me FI 2",
         {"battle_list_update_row 7", "battle_room_close"},
         [] {
             EXPECT_EQ(my_battle_id(), 0u);
             // alice and bob stay: my leaving takes out my own entry and does not close the
             // battle.
             EXPECT_EQ(count_players(find_battle(7)), 2);
         }},
        {"the founder announced again: the battle stays, without its founder",
         "ADDUSER alice SE 1",
         {"battle_list_update_row 7", "player_list_update_row alice"},
         [] {
             EXPECT_EQ(HASH_COUNT(BattleTable), 1u);
             // alice was first in the list; with her entry gone, mine has moved to the front.
             EXPECT_STREQ(find_battle(7)->players->name, "me");
         }},
    };
    for (const Case& c : cases) {
        reset_lobby();
        feed(in_battle_7);
        EXPECT_EQ(views_of({c.line}), c.views) << c.description;
        SCOPED_TRACE(c.description);
        c.check();
    }
    // However often, one record per key.
    reset_lobby();
    // In each round ADDUSER takes the old bob out of battle 7, then BATTLEOPENED closes that
    // battle and opens it again with the new bob in it. After rounds 0 to 999 there is one user
    // with cpu 999 and one battle with one player; anything left over from a round would raise a
    // count.
    for (int i = 0; i < 1000; i++)
        feed({"ADDUSER bob DE " + std::to_string(i),
              "BATTLEOPENED 7 0 0 bob 1.2.3.4 1 2 0 0 5 M\tT\tD"});
    EXPECT_EQ(HASH_COUNT(UserTable), 1u);
    EXPECT_EQ(HASH_COUNT(BattleTable), 1u);
    EXPECT_EQ(find_user("bob")->cpu, 999u);
    EXPECT_EQ(count_players(find_battle(7)), 1);
}

// The server's confirmation of a join into another battle: I leave mine
// before the room opens for the new one, and the new one's JOINEDBATTLE for
// me is then a join like any other.
TEST_F(Handlers, JoinBattleOfAnotherBattleLeavesMineFirst) {
    feed({"ADDUSER alice SE 1", "ADDUSER carol FR 1", "ADDUSER me FI 1", opened_7,
          "BATTLEOPENED 8 0 0 carol 1.2.3.4 1 2 0 0 5 M\tT\tD", "JOINEDBATTLE 7 me",
          "JOINBATTLE 7 200"});
    EXPECT_EQ(views_of({"JOINBATTLE 8 201"}),
              (Lines{"battle_list_update_row 7", "battle_room_close", "battle_room_open 8",
                     "minimap_render"}));
    EXPECT_EQ(my_battle_id(), 0u);
    EXPECT_EQ(count_players(find_battle(7)), 1);
    EXPECT_EQ(views_of({"JOINEDBATTLE 8 me"}),
              (Lines{"battle_list_update_row 8", "player_list_update_row carol",
                     "player_list_update_row me"}));
    // A confirmation of the battle I am in leaves nothing.
    EXPECT_EQ(views_of({"JOINBATTLE 8 201"}), (Lines{"battle_room_open 8", "minimap_render"}));
    EXPECT_EQ(my_battle_id(), 8u);
}

TEST_F(Handlers, UpdateBattleInfoRendersMyMinimapOnlyForANewHash) {
    feed({"ADDUSER alice SE 1", "ADDUSER me FI 1", opened_7, "JOINEDBATTLE 7 me"});
    // The words after the id are spectators, locked, map hash and map name. The hash is still the
    // 100 that opened_7 gave, so the new name is stored but the minimap is not rendered.
    EXPECT_EQ(views_of({"UPDATEBATTLEINFO 7 2 1 100 Glacier Pass v2"}),
              (Lines{"battle_list_update_row 7"}));
    Battle* b = find_battle(7);
    EXPECT_EQ(b->spectators, 2);
    EXPECT_EQ(b->locked, 1);
    EXPECT_STREQ(b->map, "Glacier Pass v2");
    // 101 differs from the stored 100, so the minimap follows the row.
    EXPECT_EQ(views_of({"UPDATEBATTLEINFO 7 2 1 101 Red Mesa"}),
              (Lines{"battle_list_update_row 7", "minimap_render"}));
    // A change in another battle renders nothing.
    feed({"BATTLEOPENED 8 0 0 alice 1.2.3.4 1 2 0 0 5 M\tT\tD"});
    // The hash goes from 5 to 6 here, which would render the minimap if battle 8 were mine.
    EXPECT_EQ(views_of({"UPDATEBATTLEINFO 8 0 0 6 Other"}), (Lines{"battle_list_update_row 8"}));
    // Fields that the line does not reach keep their values.
    feed({"UPDATEBATTLEINFO 7 5"});
    // b is still good: an update changes the record in place and does not replace it.
    EXPECT_EQ(b->spectators, 5);
    EXPECT_EQ(b->locked, 1);
    EXPECT_STREQ(b->map, "Red Mesa");
}

// Fields end at any white space, tabs included: "b\tx DE 1" gives the name b and the country x,
// and DE, where the cpu is due, is no number and gives 0. The name is cut to 20 characters and the
// country to 2, and the word after a cut one is still read in its own place. A cpu of -1 is stored
// as 4294967296 - 1.
TEST_F(Handlers, OlderProtocolAddUserReadsNameCountryAndCpu) {
    struct Case {
        const char* description;
        const char* line;
        const char* name;
        const char* country;
        uint32_t cpu;
        // Left out of the cases, so false in all of them: in the older form a missing cpu is
        // stored as 0 and not marked unknown.
        bool cpu_unknown = false;
    } cases[] = {
        {"all three", "ADDUSER bob DE 2400", "bob", "DE", 2400},
        {"a fourth word is not read", "ADDUSER bob DE 2400 extra", "bob", "DE", 2400},
        {"tab-separated fields are read as one word up to white space", "ADDUSER b\tx DE 1", "b",
         "x", 0},
        {"cpu missing", "ADDUSER bob DE", "bob", "DE", 0},
        {"long name and country are cut", "ADDUSER abcdefghijklmnopqrstuvwxyz DEU 7",
         "abcdefghijklmnopqrst", "DE", 7},
        {"negative cpu gives its pattern", "ADDUSER bob DE -1", "bob", "DE", 4294967295u},
    };
    for (const Case& c : cases) {
        reset_lobby();
        // A user in no battle has no row to refresh, so the announcement calls no view.
        EXPECT_TRUE(views_of({c.line}).empty()) << c.description;
        // Looks up the name as cut, which shows that the cut name is also the key of the record.
        User* u = find_user(c.name);
        ASSERT_NE(u, nullptr) << c.description;
        EXPECT_STREQ(u->country, c.country) << c.description;
        EXPECT_EQ(u->cpu, c.cpu) << c.description;
        EXPECT_EQ(u->cpu_unknown != 0, c.cpu_unknown) << c.description;
        EXPECT_EQ(u->battle_id, 0u);
    }
}

// Today's server sends an account id where the older protocol has the cpu
// value; the greeting tells which, whatever the line's shape.
TEST_F(Handlers, TheGreetingTellsWhetherAddUserCarriesACpuValue) {
    struct Case {
        const char* description;
        // Fed in order; the last greeting decides, and no trace of the one before may remain.
        Lines greetings;
        const char* line;
        const char* name;
        uint32_t cpu;
        bool cpu_unknown;
    } cases[] = {
        {"today's: the third word is an account id",
         {"TASSERVER 0.38-33 * 8201 0"},
         "ADDUSER dan DE 1234",
         "dan",
         0,
         true},
        {"today's, with the lobby's name",
         {"TASSERVER 0.38-33 * 8201 0"},
         "ADDUSER bob DE 2400 Tobrakin",
         "bob",
         0,
         true},
        {"today's, with no account id",
         {"TASSERVER 0.38-33 * 8201 0"},
         "ADDUSER ChanServ ?? None ChanServ",
         "ChanServ",
         0,
         true},
        {"an older server after today's: a new connection",
         {"TASSERVER 0.38-33 * 8201 0", "TASserver 0.38 * 8201 0"},
         "ADDUSER dan DE 1234 extra",
         "dan",
         1234,
         false},
        {"the older greeting as some of its servers write it",
         {"TASSERVER 0.38-33 * 8201 0", "TASServer 0.37 * 8201 0"},
         "ADDUSER bob DE 2400 extra",
         "bob",
         2400,
         false},
    };
    for (const Case& c : cases) {
        reset_lobby();
        feed(c.greetings);
        feed({c.line});
        User* u = find_user(c.name);
        ASSERT_NE(u, nullptr) << c.description;
        EXPECT_EQ(u->cpu, c.cpu) << c.description;
        EXPECT_EQ(u->cpu_unknown != 0, c.cpu_unknown) << c.description;
    }
}

// The cases share one lobby and must run in this order, because a start is a change of status and
// not a value. alice is sent 1, 1, 0 and 257: the game starts at the first 1 and again at 257, but
// not at the repeated 1. The launch comes between the battle's row and the player's row.
TEST_F(Handlers, ClientStatusStartsTheGameWhenMyFounderEntersIt) {
    feed({"ADDUSER alice SE 1", "ADDUSER bob DE 1", "ADDUSER me FI 1", "ADDUSER carol US 1",
          opened_7, "JOINEDBATTLE 7 bob", "JOINEDBATTLE 7 me",
          "BATTLEOPENED 8 0 0 carol 1.2.3.4 1 2 0 0 5 M\tT\tD"});
    struct Case {
        const char* description;
        const char* line;
        Lines views;
    } cases[] = {
        {"my founder enters the game: row, launch, player row",
         "CLIENTSTATUS alice 1",
         {"battle_list_update_row 7", "game_started", "player_list_update_row alice"}},
        {"the same status again starts nothing",
         "CLIENTSTATUS alice 1",
         {"player_list_update_row alice"}},
        {"leaving the game refreshes no battle row",
         "CLIENTSTATUS alice 0",
         {"player_list_update_row alice"}},
        {"257 is stored as 1 and starts again",
         "CLIENTSTATUS alice 257",
         {"battle_list_update_row 7", "game_started", "player_list_update_row alice"}},
        {"a player who is not the founder starts nothing",
         "CLIENTSTATUS bob 1",
         {"player_list_update_row bob"}},
        {"another battle's founder refreshes that row only",
         "CLIENTSTATUS carol 1",
         {"battle_list_update_row 8"}},
        {"a user in no battle refreshes nothing", "CLIENTSTATUS nobody 1", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(views_of({c.line}), c.views) << c.description;
    // Left by the line with 257: the stored status keeps its low 8 bits, and 257 = 256 + 1.
    EXPECT_EQ(find_user("alice")->status, 1);
    EXPECT_EQ(find_user("carol")->status, 1);
}

TEST_F(Handlers, ClientStatusOfAUserInNoBattleIsStoredOnly) {
    feed({"ADDUSER bob DE 1"});
    // bob is known but in no battle, so neither a battle row nor a player row is refreshed, while
    // the value is stored all the same.
    EXPECT_TRUE(views_of({"CLIENTSTATUS bob 28"}).empty());
    EXPECT_EQ(find_user("bob")->status, 28);
}

TEST_F(Handlers, ClientBattleStatusStoresForMyBattleOnly) {
    feed({"ADDUSER alice SE 1", "ADDUSER me FI 1", "ADDUSER dave NO 1", opened_7,
          "JOINEDBATTLE 7 me", "BATTLEOPENED 8 0 0 dave 1.2.3.4 1 2 0 0 5 M\tT\tD"});
    EXPECT_EQ(views_of({"CLIENTBATTLESTATUS alice 4195330 16711680"}),
              (Lines{"player_list_update_row alice"}));
    EXPECT_EQ(*find_player_status("alice"), 4195330u);
    // dave has no entry in my battle: nothing is stored, the row refresh still runs.
    EXPECT_EQ(views_of({"CLIENTBATTLESTATUS dave 1024 0"}), (Lines{"player_list_update_row dave"}));
    // dave founded battle 8 and has his entry there, which must stay as it was: the line is not
    // applied to battles other than mine.
    EXPECT_EQ(find_battle(8)->players->status, 0u);
    // Without a status nothing is stored.
    feed({"CLIENTBATTLESTATUS alice"});
    EXPECT_EQ(*find_player_status("alice"), 4195330u);
    feed({"CLIENTBATTLESTATUS alice -1"});
    // -1 is kept as its 32-bit pattern, 4294967296 - 1.
    EXPECT_EQ(*find_player_status("alice"), 4294967295u);
}

TEST_F(Handlers, RemoveUserTakesTheWholeRestAsTheName) {
    feed({"ADDUSER bob DE 1"});
    // The blank at the end belongs to the name, and no user is called "bob ", so nothing is
    // removed.
    feed({"REMOVEUSER bob "});
    EXPECT_NE(find_user("bob"), nullptr);
    feed({"REMOVEUSER bob"});
    EXPECT_EQ(find_user("bob"), nullptr);
}

TEST_F(Handlers, RemovingMyselfClosesTheRoom) {
    feed({"ADDUSER alice SE 1", "ADDUSER me FI 1", opened_7, "JOINEDBATTLE 7 me"});
    // My own removal takes me out of the battle first, with the same two views as a LEFTBATTLE for
    // me.
    EXPECT_EQ(views_of({"REMOVEUSER me"}),
              (Lines{"battle_list_update_row 7", "battle_room_close"}));
}

TEST_F(Handlers, JoinedAndLeftBattleFollowTheUsers) {
    feed({"ADDUSER alice SE 1", "ADDUSER me FI 1", "ADDUSER bob DE 1", opened_7});
    // When I join, every player already there gets a row, alice the founder first.
    EXPECT_EQ(views_of({"JOINEDBATTLE 7 me"}),
              (Lines{"battle_list_update_row 7", "player_list_update_row alice",
                     "player_list_update_row me"}));
    EXPECT_EQ(views_of({"JOINEDBATTLE 7 bob"}),
              (Lines{"battle_list_update_row 7", "player_list_update_row bob"}));
    EXPECT_EQ(count_players(find_battle(7)), 3);
    EXPECT_EQ(views_of({"LEFTBATTLE 7 bob"}),
              (Lines{"battle_list_update_row 7", "player_list_update_row bob"}));
    EXPECT_EQ(views_of({"LEFTBATTLE 7 me"}),
              (Lines{"battle_list_update_row 7", "battle_room_close"}));
    EXPECT_EQ(my_battle_id(), 0u);
}

// The pieces are name, separator, text and line end. A missing name or text is appended as an
// empty piece, so there are four in every case. Without a name there is nobody to hold a
// conversation with, and no tab is opened.
TEST_F(Handlers, SaidCommandsAppendFourPiecesToTheChatLog) {
    struct Case {
        const char* line;
        Lines views;
    } cases[] = {
        {"SAIDBATTLE bob hi  there",
         {"chat_append bob", "chat_append : ", "chat_append hi  there", "chat_append \r\n"}},
        {"SAIDBATTLEEX bob waves",
         {"chat_append bob", "chat_append : ", "chat_append waves", "chat_append \r\n"}},
        // A private line opens its conversation as well.
        {"SAIDPRIVATE bob",
         {"chat_append bob", "chat_append : ", "chat_append ", "chat_append \r\n",
          "chat_tab_opened conversation bob", "chat_lines_added conversation bob"}},
        {"SAIDPRIVATE", {"chat_append ", "chat_append : ", "chat_append ", "chat_append \r\n"}},
    };
    for (const Case& c : cases) EXPECT_EQ(views_of({c.line}), c.views) << c.line;
}

TEST_F(Handlers, SetScriptTagsShowsTheWholeRest) {
    // No greeting was fed, so the older form applies: the rest goes to the window in one piece,
    // with its tab and both blanks as sent.
    EXPECT_EQ(views_of({"SETSCRIPTTAGS a/b\tc  d"}), (Lines{"show_script_tags a/b\tc  d"}));
}

TEST_F(Handlers, RequestBattleStatusAnswersWithMySyncState) {
    struct Case {
        const char* description;
        Lines lobby;
        const char* answer;
    } cases[] = {
        {"in no battle", {"ADDUSER me FI 1"}, "MYBATTLESTATUS 1024 0"},
        {"map and mod match",
         {"ADDUSER alice SE 1", "ADDUSER me FI 1", opened_7, "JOINEDBATTLE 7 me",
          "JOINBATTLE 7 200"},
         "MYBATTLESTATUS 4195328 0"},
        {"mod differs",
         {"ADDUSER alice SE 1", "ADDUSER me FI 1", opened_7, "JOINEDBATTLE 7 me",
          "JOINBATTLE 7 201"},
         "MYBATTLESTATUS 8389632 0"},
        {"map unknown",
         {"ADDUSER alice SE 1", "ADDUSER me FI 1",
          "BATTLEOPENED 7 0 0 alice 1.2.3.4 1 2 0 0 100 Lost\tT\tIron Tide", "JOINEDBATTLE 7 me",
          "JOINBATTLE 7 200"},
         "MYBATTLESTATUS 8389632 0"},
    };
    for (const Case& c : cases) {
        reset_lobby();
        feed(c.lobby);
        feed({"REQUESTBATTLESTATUS"});
        // The whole list is compared, so a second answer fails just as a wrong one does.
        EXPECT_EQ(peer_sent_lines(), (Lines{c.answer})) << c.description;
    }
}

TEST_F(Handlers, JoinBattleStoresTheModHashAndOpensTheRoom) {
    struct Case {
        const char* hash;
        uint32_t stored;
    } cases[] = {{"-5", 4294967291u}, {"3000000000", 3000000000u}, {"17 trailing", 17}};
    for (const Case& c : cases) {
        reset_lobby();
        feed({"ADDUSER alice SE 1", opened_7});
        EXPECT_EQ(views_of({std::string("JOINBATTLE 7 ") + c.hash}),
                  (Lines{"battle_room_open 7", "minimap_render"}));
        EXPECT_EQ(find_battle(7)->mod_hash, c.stored) << c.hash;
    }
}

TEST_F(Handlers, StartAreasFillAndClearWhateverBattleIAmIn) {
    EXPECT_EQ(views_of({"ADDSTARTRECT 2 10 20 30 40"}), (Lines{"minimap_render"}));
    EXPECT_EQ(start_rects[2].left, 10);
    EXPECT_EQ(start_rects[2].bottom, 40);
    // Two edges are given, so left and top change while right and bottom keep 30 and 40 from the
    // line before.
    EXPECT_EQ(views_of({"ADDSTARTRECT 2 1 2"}), (Lines{"minimap_render"}));
    EXPECT_EQ(start_rects[2].left, 1);
    EXPECT_EQ(start_rects[2].top, 2);
    EXPECT_EQ(start_rects[2].right, 30);
    EXPECT_EQ(start_rects[2].bottom, 40);
    // 15 is the highest index accepted. Edges keep their low 16 bits: 300 fits, and 65537 = 65536
    // + 1 becomes 1.
    feed({"ADDSTARTRECT 15 0 0 300 65537"});
    EXPECT_EQ(start_rects[15].right, 300);
    EXPECT_EQ(start_rects[15].bottom, 1);
    // Removing an area sets its edges to 0, and an area without extent is how the tables mark one
    // that is not there.
    EXPECT_EQ(views_of({"REMOVESTARTRECT 2"}), (Lines{"minimap_render"}));
    EXPECT_EQ(start_rects[2].left, 0);
    EXPECT_EQ(start_rects[2].bottom, 0);
}

// The ids 9, 3 and 5 are opened out of numeric order, so that the order of opening can be told
// from the order of ids; closing 3 in between must not disturb the rest. The founder x is not
// announced, which leaves the battles without players but still listed.
TEST_F(Handlers, LoginInfoEndRefreshesEveryBattleOldestFirst) {
    feed({"BATTLEOPENED 9 0 0 x 1.2.3.4 1 2 0 0 5 M\tT\tD",
          "BATTLEOPENED 3 0 0 x 1.2.3.4 1 2 0 0 5 M\tT\tD",
          "BATTLEOPENED 5 0 0 x 1.2.3.4 1 2 0 0 5 M\tT\tD", "BATTLECLOSED 3"});
    EXPECT_EQ(views_of({"LOGININFOEND"}),
              (Lines{"battle_list_update_row 9", "battle_list_update_row 5"}));
}

// The lines of today's servers that tell the dialogs how a login, a
// registration or a join went, and the server's own messages.
TEST_F(Handlers, TodaysServerLinesReachTheDialogsAndTheLog) {
    struct Case {
        const char* description;
        Lines lines;
        Lines views;
    } cases[] = {
        {"accepted", {"ACCEPTED me"}, {"login_accepted"}},
        {"denied with a reason",
         {"DENIED Bad username or password"},
         {"login_denied Bad username or password"}},
        {"denied without a reason", {"DENIED"}, {"login_denied "}},
        {"the terms, shown once they end",
         {"AGREEMENT Rules:", "AGREEMENT ", "AGREEMENT 1) be nice", "AGREEMENTEND"},
         {"agreement_received Rules:\r\n\r\n1) be nice\r\n"}},
        {"terms that never end show nothing", {"AGREEMENT Rules:", "AGREEMENT more"}, {}},
        {"an end without terms shows empty terms", {"AGREEMENTEND"}, {"agreement_received "}},
        {"registration accepted", {"REGISTRATIONACCEPTED"}, {"registration_answered 1 "}},
        {"registration denied",
         {"REGISTRATIONDENIED Username already exists."},
         {"registration_answered 0 Username already exists."}},
        {"join refused",
         {"JOINBATTLEFAILED Incorrect password"},
         {"join_battle_failed Incorrect password"}},
        {"a message box", {"SERVERMSGBOX You were kicked"}, {"server_message_box You were kicked"}},
        {"a server message while in no battle goes to the console only",
         {"SERVERMSG Hello there"},
         {}},
        {"the echo of my private message shows as my line to that user",
         {"SAYPRIVATE bob hi there"},
         {"chat_append to ", "chat_append bob", "chat_append : ", "chat_append hi there",
          "chat_append \r\n", "chat_tab_opened conversation bob",
          "chat_lines_added conversation bob"}},
        {"the greeting of today's servers is read silently", {"TASSERVER 0.38-33 * 8201 0"}, {}},
        {"a failure goes to the console only", {"FAILED msg=not in battle\tcmd=LEAVEBATTLE"}, {}},
    };
    for (const Case& c : cases) {
        reset_lobby();
        // Terms left over from a case that did not end them start the next one empty.
        feed({"AGREEMENTEND"});
        // Has to come after the AGREEMENTEND above, which itself records an agreement_received
        // call.
        clear_recorded_logins();
        Lines views = views_of(c.lines);
        Lines logins = recorded_logins();
        // Calls to the login dialogs are recorded apart from the other views; they are put in
        // front to compare one list. The order between the two kinds is lost by this, which does
        // no harm as no case expects both.
        views.insert(views.begin(), logins.begin(), logins.end());
        EXPECT_EQ(views, c.views) << c.description;
    }
}

// The console output of a line.
std::string printed(const std::string& line) {
    std::string writable = line;
    ::testing::internal::CaptureStdout();
    {
        LobbyLockGuard hold;
        dispatch_line(writable.data());
    }
    return ::testing::internal::GetCapturedStdout();
}

// The limit of 1000 applies to the server's text alone, so "Server: " comes on top of it. Control
// characters are written out as \x and two hex digits, with the tab left as it is. A FAILED line
// keeps its own first word in place of the prefix.
TEST_F(Handlers, ServerTextOnTheConsoleIsCutEscapedAndAfterItsPrefix) {
    // Written out here instead of taken from SHOWN_CUT_MARK, so that a change of the mark fails
    // this test.
    const std::string cut_mark = " [...]";
    struct Case {
        const char* description;
        std::string line;
        std::string output;
    } cases[] = {
        {"a server message", "SERVERMSG Hello  there", "Server: Hello  there\n"},
        {"terminal controls are written out", "SERVERMSG \x1b]0;title\x07 x\x1b[2J",
         "Server: \\x1b]0;title\\x07 x\\x1b[2J\n"},
        {"a carriage return cannot overwrite the line with words of the client's",
         "SERVERMSG 100%\rConnection closed by the server",
         "Server: 100%\\x0dConnection closed by the server\n"},
        {"a box's text", "SERVERMSGBOX \x7f box", "Server: \\x7f box\n"},
        {"a failure keeps its tab", "FAILED msg=no\tcmd=X\x1b", "FAILED msg=no\tcmd=X\\x1b\n"},
        {"a message of a megabyte is cut as shown text is",
         "SERVERMSG " + std::string(1'000'000, 's'),
         "Server: " + std::string(1000, 's') + cut_mark + "\n"},
        {"a box of a megabyte", "SERVERMSGBOX " + std::string(1'000'000, 'b'),
         "Server: " + std::string(1000, 'b') + cut_mark + "\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(printed(c.line), c.output) << c.description;
}

// A server that finds accounts without regard to letter case accepts the
// login of "me" as "Me", and names me so in every line after: my user, my
// battle and my status are found under the name accepted.
TEST_F(Handlers, MyNameIsTheOneTheServerAccepted) {
    const Lines in_my_battle = {"ADDUSER alice SE 1", "ADDUSER Me FI 1",  opened_7,
                                "JOINEDBATTLE 7 Me",  "JOINBATTLE 7 200", "REQUESTBATTLESTATUS"};
    struct Case {
        const char* description;
        const char* accepted;
        const char* name;
        const char* answer;
    } cases[] = {
        {"accepted in another spelling", "ACCEPTED Me", "Me", "MYBATTLESTATUS 4195328 0"},
        {"the name is the first word", "ACCEPTED Me and more", "Me", "MYBATTLESTATUS 4195328 0"},
        {"accepted without a name: the one typed stays", "ACCEPTED", "me", "MYBATTLESTATUS 1024 0"},
    };
    for (const Case& c : cases) {
        reset_lobby();
        // The name must be settled before the lobby lines, since JOINEDBATTLE is compared with it
        // as it arrives. Without a name in ACCEPTED it stays "me", and "Me" is then a different
        // user, because names are compared with regard to letter case.
        feed({c.accepted});
        EXPECT_STREQ(my_name, c.name) << c.description;
        feed(in_my_battle);
        EXPECT_EQ(peer_sent_lines(), (Lines{c.answer})) << c.description;
    }
}

TEST_F(Handlers, AServerMessageInMyBattleGoesToTheChatLogToo) {
    // Being in a battle is what sends the message to the chat log as well; in no battle it goes to
    // the console alone.
    feed({"ADDUSER alice SE 1", "ADDUSER me FI 1", opened_7, "JOINEDBATTLE 7 me"});
    EXPECT_EQ(
        views_of({"SERVERMSG Battle will start soon"}),
        (Lines{"chat_append Server: ", "chat_append Battle will start soon", "chat_append \r\n"}));
}

TEST_F(Handlers, TermsAreBoundedHoweverLongTheServerGoesOn) {
    std::string line = "AGREEMENT " + std::string(1000, 'x');
    // 1000 lines of 1000 characters, each with its two-character line end, would come to 1002000
    // characters if nothing limited them.
    for (int i = 0; i < 1000; i++) feed({line});
    clear_recorded_logins();
    feed({"AGREEMENTEND"});
    Lines views = recorded_logins();
    ASSERT_EQ(views.size(), 1u);
    // The limit is 64 * 1024 = 65536 characters, reached exactly. That is no multiple of the 1002
    // in a line, so the terms are filled to the last character and may end in the middle of a
    // line.
    EXPECT_EQ(views[0].size(), std::string("agreement_received ").size() + 64 * 1024);
}

// Today's server sends a joiner every tag at once, then only the tags that
// change, and takes tags away with REMOVESCRIPTTAGS: its tags are kept, and
// the windows hear that they changed; the older protocol sends the whole set
// each time, and the latest line replaces the one before.
TEST_F(Handlers, ScriptTagsAddUpFromTodaysServerOnly) {
    struct Case {
        const char* description;
        const char* greeting;
        Lines lines;
        Lines views;      // of the tags
        // Shows the part of a tag after the slash, so a/x=1 appears as x=1. Every tag but the last
        // is followed by a tab and a line end, the last by a line end alone.
        const char* page; // of the tags kept
    } cases[] = {
        {"older server: the latest line replaces",
         "TASserver 0.38 * 8201 0",
         {"SETSCRIPTTAGS a/x=1\tb/y=2", "SETSCRIPTTAGS c/z=3"},
         {"show_script_tags a/x=1\tb/y=2", "show_script_tags c/z=3"},
         ""},
        {"older server: REMOVESCRIPTTAGS is no word of its",
         "TASserver 0.38 * 8201 0",
         {"SETSCRIPTTAGS a/x=1", "REMOVESCRIPTTAGS a/x"},
         {"show_script_tags a/x=1"},
         ""},
        {"today's server: a changed tag adds to the others",
         "TASSERVER 0.38-33 * 8201 0",
         {"SETSCRIPTTAGS a/x=1\tb/y=2", "SETSCRIPTTAGS c/z=3"},
         {"script_tags_changed", "script_tags_changed"},
         "x=1\t\r\ny=2\t\r\nz=3\r\n"},
        {"today's server: a tag set again keeps its place",
         "TASSERVER 0.38-33 * 8201 0",
         {"SETSCRIPTTAGS a/x=1\tb/y=2", "SETSCRIPTTAGS a/x=5"},
         {"script_tags_changed", "script_tags_changed"},
         "x=5\t\r\ny=2\r\n"},
        {"today's server: tags taken away, and a removal of none changes nothing",
         "TASSERVER 0.38-33 * 8201 0",
         {"SETSCRIPTTAGS a/x=1\tb/y=2\tc/z=3", "REMOVESCRIPTTAGS a/x c/z nosuch",
          "REMOVESCRIPTTAGS nosuch"},
         {"script_tags_changed", "script_tags_changed"},
         "y=2\r\n"},
        {"today's server: a new battle starts afresh",
         "TASSERVER 0.38-33 * 8201 0",
         {"SETSCRIPTTAGS a/x=1", "JOINBATTLE 7 200", "SETSCRIPTTAGS b/y=2"},
         {"script_tags_changed", "script_tags_changed"},
         "y=2\r\n"},
    };
    for (const Case& c : cases) {
        reset_lobby();
        // The greeting comes after opened_7, which is written in the older form: read as today's,
        // its three texts would be taken for engine, version and map.
        feed({"ADDUSER alice SE 1", opened_7, c.greeting});
        Lines views = views_of(c.lines);
        // Keeps the calls about tags, both show_script_tags and script_tags_changed, and drops
        // others such as the room opened by JOINBATTLE.
        views.erase(std::remove_if(views.begin(), views.end(),
                                   [](const std::string& v) {
                                       return v.find("script_tags") == std::string::npos;
                                   }),
                    views.end());
        EXPECT_EQ(views, c.views) << c.description;
        // The page is built from the lobby's shared state, so the lock is held while it is read;
        // it is taken after the lines have been fed.
        LobbyLockGuard hold;
        EXPECT_EQ(script_tags_page(), c.page) << c.description;
    }
    // However many tags today's server names, only so many are kept.
    reset_lobby();
    feed({"TASSERVER 0.38-33 * 8201 0"});
    // 1500 different names, t0 to t1499, of which the first 1000 are kept.
    for (int i = 0; i < 1500; i++) feed({"SETSCRIPTTAGS t" + std::to_string(i) + "=1"});
    // A full list still accepts a new value for a tag it holds; t0 is changed where it stands.
    feed({"SETSCRIPTTAGS t0=2"});
    {
        LobbyLockGuard hold;
        std::string page = script_tags_page();
        // Each tag ends in one line feed, so counting them counts the tags.
        EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 1000);
        // Searching backwards from position 0 can match only at the start, so this checks what the
        // page begins with: t0 in first place with its new value, then t1.
        EXPECT_EQ(page.rfind("t0=2\t\r\nt1=1\t\r\n", 0), 0u);
    }
    reset_lobby();
}

// Bots of a battle: kept per battle with their owner, status, colour and AI;
// each change refreshes the bot's row in my battle; bounded in number; they
// go with their owner and their battle, and fill no place of the battle.
TEST_F(Handlers, BotsAreKeptPerBattleWithTheirOwner) {
    feed({"ADDUSER alice SE 1", "ADDUSER bob DE 1", "ADDUSER me FI 1", opened_7,
          "JOINEDBATTLE 7 bob", "JOINEDBATTLE 7 me"});
    struct Case {
        const char* description;
        const char* line;
        Lines views;
        int bots; // in battle 7 after the line
    } cases[] = {
        {"a bot added by a player of the battle",
         "ADDBOT 7 Crusher bob 4195334 16711680 NullAI|0.1 beta",
         {"player_list_update_bot Crusher"},
         1},
        {"its update", "UPDATEBOT 7 Crusher 4195398 255", {"player_list_update_bot Crusher"}, 1},
        {"an update of a bot that is not there", "UPDATEBOT 7 Nobody 1 1", {}, 1},
        {"an owner outside the battle adds none", "ADDBOT 7 Stray carol 1 1 AI", {}, 1},
        {"no such battle", "ADDBOT 9 Other bob 1 1 AI", {}, 1},
        {"a line cut short adds none", "ADDBOT 7 Short bob", {}, 1},
        {"a bot may have a user's name",
         "ADDBOT 7 alice me 1024 0 AI",
         {"player_list_update_bot alice"},
         2},
        {"removed", "REMOVEBOT 7 alice", {"player_list_update_bot alice"}, 1},
        {"removed again: nothing", "REMOVEBOT 7 alice", {}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(views_of({c.line}), c.views) << c.description;
        EXPECT_EQ(find_battle(7)->bot_count, c.bots) << c.description;
    }
    const BotEntry* bot = find_bot(find_battle(7), "Crusher");
    ASSERT_NE(bot, nullptr);
    EXPECT_STREQ(bot->owner, "bob");
    EXPECT_EQ(bot->status, 4195398u);
    EXPECT_EQ(bot->colour, 255);
    EXPECT_STREQ(bot->ai, "NullAI|0.1 beta");
    // The server counts humans only: a bot takes no player's place.
    EXPECT_EQ(count_active_players(find_battle(7)), 3);

    // Its owner leaves: the bot goes with it.
    EXPECT_EQ(views_of({"LEFTBATTLE 7 bob"}),
              (Lines{"player_list_update_bot Crusher", "battle_list_update_row 7",
                     "player_list_update_row bob"}));
    EXPECT_EQ(find_battle(7)->bot_count, 0);

    // So many at most; a bot already there is still updated.
    for (int i = 0; i < BOTS_LIMIT + 5; i++)
        feed({"ADDBOT 7 b" + std::to_string(i) + " me 1024 0 AI"});
    EXPECT_EQ(find_battle(7)->bot_count, BOTS_LIMIT);
    feed({"UPDATEBOT 7 b0 1028 7"});
    EXPECT_EQ(find_bot(find_battle(7), "b0")->status, 1028u);
    EXPECT_EQ(find_bot(find_battle(7), "b40"), nullptr);
    // The battle closes: its bots go with it (the sanitizers see no leak).
    feed({"BATTLECLOSED 7"});
}

// The bots of a battle I join get rows with the players.
TEST_F(Handlers, JoiningShowsTheBotsAlready) {
    feed({"ADDUSER alice SE 1", "ADDUSER me FI 1", opened_7, "ADDBOT 7 Crusher alice 0 0 AI"});
    Lines views = views_of({"JOINEDBATTLE 7 me"});
    EXPECT_NE(std::find(views.begin(), views.end(), "player_list_update_bot Crusher"), views.end());
}

// The host removes me: I am told by whom in the room's log, on the console
// and in a box, which outlasts the room that LEFTBATTLE then closes.
TEST_F(Handlers, AKickIsToldWithWhoDidIt) {
    struct Case {
        const char* line;
        const char* told;
        const char* console;
    } cases[] = {
        {"FORCEQUITBATTLE alice", "You were removed from the battle \"All welcome here\" by alice.",
         "Removed from the battle by alice\n"},
        {"FORCEQUITBATTLE", "You were removed from the battle \"All welcome here\" by its host.",
         "Removed from the battle by its host\n"},
    };
    for (const Case& c : cases) {
        reset_lobby();
        feed({"ADDUSER alice SE 1", "ADDUSER me FI 1", opened_7, "JOINBATTLE 7 200",
              "JOINEDBATTLE 7 me"});
        ::testing::internal::CaptureStdout();
        Lines views = views_of({c.line});
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.console);
        EXPECT_EQ(views, (Lines{"chat_append " + std::string(c.told), "chat_append \r\n",
                                "server_message_box " + std::string(c.told)}));
        EXPECT_EQ(views_of({"LEFTBATTLE 7 me"}),
                  (Lines{"battle_list_update_row 7", "battle_room_close"}));
    }
}

// My status as someone else changed it is told in the room's log; my own
// echoes, and the status before I sent any, are not.
TEST_F(Handlers, AForcedChangeOfMyStatusIsTold) {
    feed({"TASSERVER 0.38-33 * 8201 0", "ADDUSER alice SE 1", "ADDUSER me FI 1",
          "BATTLEOPENED 7 0 1 alice 10.0.0.1 8452 8 0 3 100 spring\t105.0\tGlacier Pass\tT\tIron "
          "Tide\t__battle__7",
          "JOINBATTLE 7 200 __battle__7", "JOINEDBATTLE 7 me"});
    auto told = [](const Lines& views) {
        std::string text;
        for (const std::string& v : views)
            if (v.rfind("chat_append ", 0) == 0) text += v.substr(12);
        return text;
    };
    EXPECT_EQ(told(views_of({"CLIENTBATTLESTATUS me 0 0"})), "") << "before I sent any";
    feed({"REQUESTBATTLESTATUS"});
    Lines sent = peer_sent_lines();
    ASSERT_EQ(sent.size(), 1u);
    std::string mine = sent[0].substr(strlen("MYBATTLESTATUS "));
    EXPECT_EQ(told(views_of({"CLIENTBATTLESTATUS me " + mine})), "") << "my echo";
    uint32_t player = protocol_number(mine.c_str());
    struct Case {
        uint32_t status;
        int32_t colour;
        const char* told;
    } cases[] = {
        {(player & ~(15u << 2)) | (3u << 2), 0,
         "Your battle status was changed for you: ID 4.\r\n"},
        {((player & ~(15u << 2)) | (3u << 2) | (1u << 6)), 0x3020ff,
         "Your battle status was changed for you: Team 2, colour #FF2030.\r\n"},
        {((player & ~(15u << 2) & ~1024u) | (3u << 2) | (1u << 6) | (20u << 11)), 0x3020ff,
         "Your battle status was changed for you: a spectator, handicap 20%.\r\n"},
    };
    for (const Case& c : cases) {
        Lines views = views_of(
            {"CLIENTBATTLESTATUS me " + std::to_string(c.status) + " " + std::to_string(c.colour)});
        EXPECT_EQ(told(views), c.told);
        EXPECT_EQ(views.back(), "player_list_update_row me") << "my controls follow";
        EXPECT_EQ(*find_player_status("me"), c.status);
    }
    // My next status keeps what was forced, colour too.
    feed({"REQUESTBATTLESTATUS"});
    {
        LobbyLockGuard hold;
        change_my_battle_status(MyStatusField::ready, 1);
    }
    sent = peer_sent_lines();
    ASSERT_EQ(sent.size(), 2u);
    uint32_t kept = protocol_number(sent[1].c_str() + strlen("MYBATTLESTATUS "));
    EXPECT_EQ(kept & ~(3u << 22), (cases[2].status | 2u) & ~(3u << 22));
    EXPECT_EQ(sent[1].substr(sent[1].rfind(' ') + 1), std::to_string(0x3020ff));
}

// Joining a battle whose game runs: the engine starts at once, to watch, and
// my status says spectator. Today's server may name my script password after
// my name; the name is the first word.
TEST_F(Handlers, JoiningAGameInProgressWatchesIt) {
    feed({"ADDUSER alice SE 1", "ADDUSER me FI 1", opened_7, "CLIENTSTATUS alice 1"});
    Lines views = views_of({"JOINBATTLE 7 200", "JOINEDBATTLE 7 me 0123abcd"});
    EXPECT_EQ(my_battle_id(), 7u);
    auto at = std::find(views.begin(), views.end(), "game_started");
    ASSERT_NE(at, views.end());
    EXPECT_EQ(*(at - 2), "chat_append The game is running: you watch it as a spectator.");
    feed({"REQUESTBATTLESTATUS"});
    Lines sent = peer_sent_lines();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(protocol_number(sent[0].c_str() + strlen("MYBATTLESTATUS ")) & 1024u, 0u)
        << "a spectator: " << sent[0];
    // No game running: no launch, and a player.
    reset_lobby();
    feed({"ADDUSER alice SE 1", "ADDUSER me FI 1", opened_7});
    views = views_of({"JOINBATTLE 7 200", "JOINEDBATTLE 7 me", "REQUESTBATTLESTATUS"});
    EXPECT_EQ(std::find(views.begin(), views.end(), "game_started"), views.end());
    sent = peer_sent_lines();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(protocol_number(sent[0].c_str() + strlen("MYBATTLESTATUS ")) & 1024u, 0u);
}

} // namespace
