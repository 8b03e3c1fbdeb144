/*
 * Checks the side names that content_side_name returns and, through the fake library's call
 * record, which library calls it makes to get them. The fixture installs three mods and primes the
 * cache with one of them, so a test's first question about another mod forces a refill. Asking
 * again about the same mod must be answered from the cache.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/content.h"
#include "lobby/lobby_lock.h"
#include "tests/support/fake_content.h"

namespace {

using Calls = std::vector<std::string>;

std::vector<std::string> many_sides(int n) {
    std::vector<std::string> sides;
    for (int i = 0; i < n; i++) sides.push_back("side" + std::to_string(i));
    return sides;
}

class SideNames : public ::testing::Test {
  protected:
    // As a member it is taken before SetUp runs and held until after the test body.
    LobbyLockGuard hold; // as every caller of the content library
    void SetUp() override {
        fake_content_install({}, {{"Iron Tide", 1, "irontide.sdz", {"Vanguard", "Legion"}},
                                  {"Many", 2, "many.sdz", many_sides(18)},
                                  {"Long", 3, "long.sdz", {std::string(200, 'L')}}});
        // Start each test from a cache that holds some other mod.
        content_side_name("Long", 0);
        // The priming call is recorded too, and would spoil the exact list compared below.
        clear_fake_content_calls();
    }
};

TEST_F(SideNames, ARefillAsksTheLibraryInItsOrder) {
    EXPECT_STREQ(content_side_name("Iron Tide", 1), "Legion");
    // The count is asked before each name: 0 and 1 are below 2, and the third answer ends the
    // loop.
    EXPECT_EQ(fake_content_calls(),
              (Calls{"Init", "GetPrimaryModCount", "GetPrimaryModIndex Iron Tide",
                     "GetPrimaryModArchiveCount 0", "GetPrimaryModArchive 0",
                     "AddAllArchives irontide.sdz", "GetSideCount", "GetSideName 0", "GetSideCount",
                     "GetSideName 1", "GetSideCount"}));
}

TEST_F(SideNames, TheSameModAsksNothing) {
    content_side_name("Iron Tide", 0);
    clear_fake_content_calls();
    EXPECT_STREQ(content_side_name("Iron Tide", 0), "Vanguard");
    EXPECT_STREQ(content_side_name("Iron Tide", 2), "");
    EXPECT_STREQ(content_side_name("Iron Tide", 16), "");
    EXPECT_STREQ(content_side_name("Iron Tide", -1), "");
    EXPECT_TRUE(fake_content_calls().empty());
}

TEST_F(SideNames, AtMostSixteenSidesOfAtMost128Characters) {
    EXPECT_STREQ(content_side_name("Many", 15), "side15");
    EXPECT_STREQ(content_side_name("Many", 16), "");
    Calls calls = fake_content_calls();
    ASSERT_GE(calls.size(), 2u);
    // Of 18 sides, index 15 is the last one fetched.
    EXPECT_EQ(calls[calls.size() - 2], "GetSideName 15");
    EXPECT_EQ(calls.back(), "GetSideCount");
    content_side_name("Long", 0);
    EXPECT_EQ(std::string(content_side_name("Long", 0)), std::string(128, 'L'));
}

TEST_F(SideNames, AnUnknownModHasNoSides) {
    EXPECT_STREQ(content_side_name("Nothing", 0), "");
    // The cache now holds "Nothing", so "Iron Tide" cannot be answered from it.
    fake_content_remove();
    EXPECT_STREQ(content_side_name("Iron Tide", 0), "");
}

} // namespace
