/*
 * Checks how users and battles are added, looked up, joined, left and removed, and which view
 * refreshes each change sets off. The fixture empties the shared tables, small helpers add records
 * to them, and the tests compare player lists, battle ids, start areas and the recorded view
 * calls. Tables, my_name, start_rects and the recorded views outlive a test, so loops over cases
 * call SetUp again for each case. The last two tests stand outside the fixture: one needs the lock
 * free, the other touches no lobby state.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "tests/support/recording_view.h"

namespace {

// Starts every test from an empty lobby, logged in as "me". Each test holds
// the lobby lock throughout, as the reader does while it changes the lobby.
class Lobby : public ::testing::Test {
  protected:
    // As a member it is taken before SetUp runs and let go after the test body. No test of this
    // fixture may take the lock again: a second taking by the same thread ends the process.
    LobbyLockGuard hold;
    // Also called by tests in the middle of their loops; records got before such a call are out of
    // the tables and must not be used after it.
    void SetUp() override {
        record_front_end();
        while (BattleTable) remove_battle(BattleTable);
        while (UserTable) remove_user(UserTable);
        // Removing a battle clears the start areas only if it is mine, so values left by an
        // earlier test or case are wiped here.
        memset(start_rects, 0, sizeof start_rects);
        copy_field(my_name, "me");
        // Comes last, because the removals above record views of their own.
        clear_recorded_views();
    }
    // The name is the key, so it must be set before add_user. Adding a name already in use
    // replaces the old record, and pointers to that one end there.
    User* user(const char* name) {
        User* u = new_user();
        copy_field(u->name, name);
        add_user(u);
        return u;
    }
    Battle* battle(uint32_t id, uint16_t spectators = 0) {
        Battle* b = new_battle();
        b->id = id;
        b->spectators = spectators;
        add_battle(b);
        return b;
    }
    // Follows the linked list from its head, so a comparison checks the order of joining and would
    // show a user entered twice.
    static std::vector<std::string> names(const Battle* b) {
        std::vector<std::string> out;
        for (const PlayerEntry* p = b->players; p; p = p->next) out.push_back(p->name);
        return out;
    }
    using Names = std::vector<std::string>;
    using Views = std::vector<std::string>;
};

TEST_F(Lobby, LookupsAreExactAndCaseSensitive) {
    User* bob = user("bob");
    EXPECT_EQ(find_user("bob"), bob);
    EXPECT_EQ(find_user("Bob"), nullptr);
    EXPECT_EQ(find_user("bob "), nullptr);
    EXPECT_EQ(find_user(""), nullptr);
    // Above 2147483647, the largest signed 32-bit number, so an id that passed through a signed
    // int on the way would show.
    Battle* b = battle(3000000000u);
    EXPECT_EQ(find_battle(3000000000u), b);
    EXPECT_EQ(find_battle(3), nullptr);
}

// With a, b and c in the list, the cases take out its head, its middle and its tail. Leaving ends
// only the membership: the user stays in the user table with battle id 0.
TEST_F(Lobby, LeaveTakesTheFirstMatchingEntryAnywhereAndKeepsTheOrder) {
    struct Case {
        const char* leaver;
        Names left;
    } cases[] = {
        {"a", {"b", "c"}},
        {"b", {"a", "c"}},
        {"c", {"a", "b"}},
    };
    for (const Case& c : cases) {
        SetUp();
        Battle* b = battle(1);
        for (const char* n : {"a", "b", "c"}) user_join_battle(user(n), b);
        user_leave_battle(find_user(c.leaver), b);
        EXPECT_EQ(names(b), c.left) << c.leaver;
        EXPECT_EQ(find_user(c.leaver)->battle_id, 0u);
    }
}

TEST_F(Lobby, JoiningTheBattleOneIsInChangesNothing) {
    Battle* b = battle(1);
    User* a = user("a");
    user_join_battle(a, b);
    user_join_battle(user("x"), b);
    // A mark on the entry: a new entry starts with status 0, so leaving and joining again would
    // lose the 1030 and also put a behind x.
    b->players->status = 1030;
    clear_recorded_views();
    user_join_battle(a, b);
    EXPECT_EQ(names(b), (Names{"a", "x"}));
    EXPECT_EQ(b->players->status, 1030u) << "the entry keeps its place and its status";
    EXPECT_TRUE(recorded_views().empty());
    // One leave is enough to take a out, so the repeated join added no second entry.
    user_leave_battle(a, b);
    EXPECT_EQ(names(b), (Names{"x"}));
}

TEST_F(Lobby, LeavingABattleOneIsNotInChangesNothing) {
    Battle* one = battle(1);
    Battle* two = battle(2);
    User* a = user("a");
    user_join_battle(a, two);
    clear_recorded_views();
    user_leave_battle(a, one);
    EXPECT_EQ(a->battle_id, 2u);
    EXPECT_EQ(names(two), (Names{"a"}));
    EXPECT_TRUE(recorded_views().empty());
}

// Joining a battle is leaving the one before, with the views of that leave.
TEST_F(Lobby, JoiningASecondBattleLeavesTheFirst) {
    struct Case {
        const char* description;
        const char* who;
        uint32_t mine; // the battle I am in, 0 for none
        // What the second join alone records: first the views of leaving battle 1, then those of
        // entering battle 2.
        Views views;
    } cases[] = {
        {"between two battles I am not in",
         "a",
         0,
         {"battle_list_update_row 1", "battle_list_update_row 2"}},
        {"out of my battle into another",
         "a",
         1,
         {"battle_list_update_row 1", "player_list_update_row a", "battle_list_update_row 2"}},
        {"from another battle into mine",
         "a",
         2,
         {"battle_list_update_row 1", "battle_list_update_row 2", "player_list_update_row a"}},
        {"I go from one battle to another",
         "me",
         1,
         {"battle_list_update_row 1", "battle_room_close", "battle_list_update_row 2",
          "player_list_update_row me"}},
    };
    for (const Case& c : cases) {
        SetUp();
        Battle* one = battle(1);
        Battle* two = battle(2);
        User* me = user("me");
        if (c.mine) user_join_battle(me, find_battle(c.mine));
        // My user is in the table already; adding "me" again would replace the record and take me
        // out of my battle.
        User* who = find_user(c.who) ? find_user(c.who) : user(c.who);
        user_join_battle(who, one);
        clear_recorded_views();
        user_join_battle(who, two);
        EXPECT_EQ(recorded_views(), c.views) << c.description;
        EXPECT_EQ(who->battle_id, 2u) << c.description;
        EXPECT_EQ(count_players(one), c.mine == 1 && who != me ? 1 : 0) << c.description;
        EXPECT_EQ(names(two).back(), c.who) << c.description;
    }
}

TEST_F(Lobby, MyBattleFollowsMyUser) {
    EXPECT_EQ(my_battle_id(), 0u);
    Battle* zero = battle(0);
    // Before my user is announced, my battle is battle 0 if there is one.
    EXPECT_EQ(my_battle(), zero);
    EXPECT_EQ(find_player_status("me"), nullptr);
    Battle* b = battle(5);
    User* me = user("me");
    user_join_battle(me, b);
    EXPECT_EQ(my_battle(), b);
    // Points into my entry in my battle's player list, which starts with status 0. Names that are
    // not in that battle give null.
    uint32_t* status = find_player_status("me");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(*status, 0u);
    EXPECT_EQ(find_player_status("someone"), nullptr);
}

TEST_F(Lobby, ViewRefreshesOfJoinAndLeave) {
    struct Case {
        const char* description;
        bool i_am_in_it;
        const char* who;
        std::vector<std::string> join_views, leave_views;
    } cases[] = {
        {"another user, I am elsewhere",
         false,
         "a",
         {"battle_list_update_row 7"},
         {"battle_list_update_row 7"}},
        {"another user in my battle",
         true,
         "a",
         {"battle_list_update_row 7", "player_list_update_row a"},
         {"battle_list_update_row 7", "player_list_update_row a"}},
        {"me",
         false,
         "me",
         {"battle_list_update_row 7", "player_list_update_row me"},
         {"battle_list_update_row 7", "battle_room_close"}},
    };
    for (const Case& c : cases) {
        SetUp();
        Battle* b = battle(7);
        User* me = user("me");
        if (c.i_am_in_it) user_join_battle(me, b);
        User* who = c.who == std::string("me") ? me : user(c.who);
        clear_recorded_views();
        user_join_battle(who, b);
        EXPECT_EQ(recorded_views(), c.join_views) << c.description;
        clear_recorded_views();
        user_leave_battle(who, b);
        EXPECT_EQ(recorded_views(), c.leave_views) << c.description;
    }
}

TEST_F(Lobby, StartAreasClearOnlyWhenIJoin) {
    Battle* b = battle(1);
    start_rects[3] = StartRect{1, 2, 3, 4};
    user_join_battle(user("a"), b);
    // Of 1, 2, 3, 4 the third is right, so 3 means untouched and 0 means wiped. My own leave keeps
    // the areas; my next join clears them.
    EXPECT_EQ(start_rects[3].right, 3);
    User* me = user("me");
    user_join_battle(me, b);
    EXPECT_EQ(start_rects[3].right, 0);
    start_rects[3] = StartRect{1, 2, 3, 4};
    user_leave_battle(me, b);
    EXPECT_EQ(start_rects[3].right, 3);
}

TEST_F(Lobby, ActivePlayersMayBeNegative) {
    Battle* b = battle(1, 3);
    user_join_battle(user("a"), b);
    // One player in the list less three spectators gives -2. The two numbers are set
    // independently, so callers must take a negative result.
    EXPECT_EQ(count_active_players(b), -2);
}

// A closed battle's players are in no battle, so a later battle of the same
// id is nobody's until they join it; mine closes the room as a leave would.
TEST_F(Lobby, RemovingABattleTakesItsUsersOutOfIt) {
    Battle* b = battle(9);
    User* me = user("me");
    User* bob = user("bob");
    User* elsewhere = user("carol");
    user_join_battle(me, b);
    user_join_battle(bob, b);
    user_join_battle(elsewhere, b);
    // Carol leaves battle 9 by joining 3, so the removal of 9 must not reset her id.
    user_join_battle(elsewhere, battle(3));
    start_rects[2] = StartRect{1, 2, 3, 4};
    clear_recorded_views();
    remove_battle(b);
    // One row removal and one closing of the room stand for everybody's leave; no player row is
    // refreshed.
    EXPECT_EQ(recorded_views(),
              (std::vector<std::string>{"battle_list_remove_row 9", "battle_room_close"}));
    EXPECT_EQ(me->battle_id, 0u);
    EXPECT_EQ(bob->battle_id, 0u);
    EXPECT_EQ(elsewhere->battle_id, 3u) << "a user who went on to another battle stays there";
    EXPECT_EQ(start_rects[2].right, 0);
    EXPECT_EQ(find_battle(9), nullptr);

    Battle* again = battle(9);
    EXPECT_EQ(count_players(again), 0);
    // My battle id went back to 0 and there is no battle 0 here. Had it stayed 9, the new battle
    // would pass for mine.
    EXPECT_EQ(my_battle(), nullptr) << "a new battle of the same id is not mine";
    EXPECT_EQ(find_player_status("bob"), nullptr);
}

TEST_F(Lobby, RemovingAnotherBattleLeavesMeAndTheRoomAlone) {
    Battle* mine = battle(1);
    Battle* other = battle(2);
    User* me = user("me");
    user_join_battle(me, mine);
    user_join_battle(user("bob"), other);
    start_rects[0] = StartRect{1, 2, 3, 4};
    clear_recorded_views();
    remove_battle(other);
    EXPECT_EQ(recorded_views(), (std::vector<std::string>{"battle_list_remove_row 2"}));
    EXPECT_EQ(me->battle_id, 1u);
    EXPECT_EQ(start_rects[0].right, 3);
}

TEST_F(Lobby, RemovingAUserLeavesItsBattleFirst) {
    Battle* b = battle(4);
    user_join_battle(user("a"), b);
    user_join_battle(user("z"), b);
    clear_recorded_views();
    remove_user(find_user("a"));
    EXPECT_EQ(find_user("a"), nullptr);
    EXPECT_EQ(names(b), (Names{"z"}));
    EXPECT_EQ(recorded_views(), (std::vector<std::string>{"battle_list_update_row 4"}));
}

// A server that announces a key again means a new record: the old one goes
// first, as its removal takes it.
TEST_F(Lobby, ARecordAddedUnderAKeyInUseReplacesTheOld) {
    Battle* b = battle(9);
    User* me = user("me");
    User* bob = user("bob");
    user_join_battle(me, b);
    user_join_battle(bob, b);
    clear_recorded_views();
    User* bob_again = user("bob");
    EXPECT_EQ(recorded_views(), (Views{"battle_list_update_row 9", "player_list_update_row bob"}));
    EXPECT_EQ(HASH_COUNT(UserTable), 2u);
    EXPECT_EQ(find_user("bob"), bob_again);
    EXPECT_EQ(bob_again->battle_id, 0u);
    EXPECT_EQ(names(b), (Names{"me"}));

    start_rects[2] = StartRect{1, 2, 3, 4};
    clear_recorded_views();
    Battle* again = battle(9);
    EXPECT_EQ(recorded_views(), (Views{"battle_list_remove_row 9", "battle_room_close"}));
    EXPECT_EQ(HASH_COUNT(BattleTable), 1u);
    EXPECT_EQ(find_battle(9), again);
    EXPECT_EQ(count_players(again), 0);
    EXPECT_EQ(me->battle_id, 0u);
    EXPECT_EQ(start_rects[2].right, 0);
}

TEST_F(Lobby, BattlesWalkInOrderOfAddition) {
    // The table walks in order of insertion: 7, 3, 9, 1 without 3 is 7, 9, 1, and the 3 added
    // again goes to the end.
    for (uint32_t id : {7u, 3u, 9u, 1u}) battle(id);
    remove_battle(find_battle(3));
    battle(3);
    std::vector<uint32_t> walked;
    for (Battle* b = BattleTable; b; b = static_cast<Battle*>(b->hh.next)) walked.push_back(b->id);
    EXPECT_EQ(walked, (std::vector<uint32_t>{7, 9, 1, 3}));
}

// The changes rely on the lobby lock; called without it they end the process
// with a message rather than race the other threads.
TEST(LobbyChanges, WithoutTheLockEndTheProcess) {
    User* user = new_user();
    copy_field(user->name, "nobody");
    EXPECT_DEATH(add_user(user), "the lobby lock is not held");
    // The null battle is never reached: a crash on it would end the process too, but without the
    // expected message.
    EXPECT_DEATH(user_join_battle(user, nullptr), "the lobby lock is not held");
    // The death tests run their statements in a child process, so here the user never entered the
    // table and is still ours to free.
    free(user);
}

TEST(CopyField, CutsToTheFieldAndNeverWritesPastIt) {
    struct {
        char field[4];
        char guard[4];
    } record;
    // No byte is zero beforehand, so the ending zero must come from copy_field, and a write past
    // the four bytes would change the guard. Of "abcdefgh" three letters and the zero fit.
    memset(&record, 'G', sizeof record);
    copy_field(record.field, "abcdefgh");
    EXPECT_STREQ(record.field, "abc");
    EXPECT_EQ(std::string(record.guard, 4), "GGGG");
    copy_field(record.field, "");
    EXPECT_STREQ(record.field, "");
}

} // namespace
