#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lobby/chat.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "tests/support/recording_view.h"

namespace {

class ChatModel : public ::testing::Test {
  protected:
    LobbyLockGuard hold;
    void SetUp() override {
        record_front_end();
        chat_clear();
        copy_field(my_name, "me");
        clear_recorded_views();
    }
    void TearDown() override { chat_clear(); }
};

TEST(ChatNames, TheServersRuleForNames) {
    struct Case {
        const char* word;
        const char* channel; // null: no channel's name
        bool user, bridged;
    } cases[] = {
        {"main", "main", true, true},
        {"#main", "main", false, true},
        {"##main", nullptr, false, true},
        {"[clan]_x9", "[clan]_x9", true, true},
        {"abcdefghijklmnopqrst", "abcdefghijklmnopqrst", true, true},
        {"abcdefghijklmnopqrstu", nullptr, false, true},
        {"", nullptr, false, false},
        {"#", nullptr, false, true},
        {"a b", nullptr, false, false},
        {"a\tb", nullptr, false, false},
        {"caf\xc3\xa9", nullptr, false, false},
        {"bob:discord", nullptr, false, true},
        {"bob#1234:irc.example.net", nullptr, false, true},
        {"a_bridged_name_of_twenty:and_a_location_of_21", nullptr, false, false},
    };
    for (const Case& c : cases) {
        const char* name = channel_name(c.word);
        if (c.channel)
            EXPECT_STREQ(name, c.channel) << c.word;
        else
            EXPECT_EQ(name, nullptr) << c.word;
        EXPECT_EQ(is_user_name(c.word), c.user) << c.word;
        EXPECT_EQ(is_bridged_name(c.word), c.bridged) << c.word;
    }
    EXPECT_EQ(channel_name(nullptr), nullptr);
    EXPECT_TRUE(is_battle_channel("__battle__2"));
    EXPECT_TRUE(is_battle_channel("__battle__"));
    EXPECT_FALSE(is_battle_channel("_battle__2"));
}

TEST(ChatNames, MembersSortByNameLetterCaseAside) {
    std::vector<std::string> names = {"bob", "Alice", "alice", "[x]", "_y", "Bo", "b0b", "zed"};
    std::sort(names.begin(), names.end(), MemberOrder());
    EXPECT_EQ(names,
              (std::vector<std::string>{"[x]", "_y", "Alice", "alice", "b0b", "Bo", "bob", "zed"}));
}

// The model cuts what it keeps at a character: a window shows a line cut to
// fewer characters than the model keeps, so the cut never shows, and it must
// not leave half a character behind.
TEST_F(ChatModel, TextsAreCutAtACharacter) {
    Channel* main = chat_joined("main");
    ASSERT_NE(main, nullptr);
    std::string two_bytes;
    while (two_bytes.size() < CHAT_TEXT_LIMIT + 10) two_bytes += "\xc3\xa9";
    std::string odd = "x" + two_bytes; // the limit falls inside a character
    channel_set_topic(main, "carol", odd.c_str());
    EXPECT_EQ(main->topic.size(), CHAT_TEXT_LIMIT - 1);
    EXPECT_EQ(main->topic, odd.substr(0, CHAT_TEXT_LIMIT - 1));
    chat_add_line(ChatKind::channel, "main", ChatLineKind::said, "carol", two_bytes.c_str());
    EXPECT_EQ(main->log.lines.back().text.size(), CHAT_TEXT_LIMIT);
    // A text of bytes that are no UTF-8 is cut at the limit as it is.
    std::string latin(CHAT_TEXT_LIMIT + 5, '\xe9');
    chat_add_line(ChatKind::channel, "main", ChatLineKind::said, "carol", latin.c_str());
    EXPECT_EQ(main->log.lines.back().text.size(), CHAT_TEXT_LIMIT);
}

// The copy that the end of the process saves follows every join and leave.
TEST_F(ChatModel, TheChannelsRememberedFollowMyJoinsAndLeaves) {
    auto at_end = [] {
        std::vector<std::string> names;
        for (const RememberedChannel& r : remembered_channels_at_end())
            names.push_back(r.name + "=" + r.key);
        return names;
    };
    remember_channels({{"old", "k"}, {"main", ""}});
    chat_join_asked("secret", "sesame", ChatTab{});
    chat_joined("secret");
    chat_joined("main");
    chat_joined("__battle__3");
    EXPECT_EQ(at_end(), (std::vector<std::string>{"old=k", "main=", "secret=sesame"}));
    chat_left("main");
    chat_join_asked("old", "k", ChatTab{});
    chat_join_refused(nullptr, "Invalid key");
    EXPECT_EQ(at_end(), (std::vector<std::string>{"secret=sesame"}));
    // A new connection keeps them, to be joined again.
    chat_connection_new();
    EXPECT_TRUE(my_channels().empty());
    EXPECT_EQ(at_end(), (std::vector<std::string>{"secret=sesame"}));
    // Joined again without asking, a channel keeps the key it was remembered with.
    EXPECT_EQ(chat_joined("secret")->key, "sesame");
}

} // namespace
