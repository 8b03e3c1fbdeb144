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

// The copy that the end of the process saves follows every join and leave,
// per server; a channel the server joins me to unasked is not remembered.
TEST_F(ChatModel, TheChannelsRememberedAreThoseIJoinedAtEachServer) {
    auto at_end = [] {
        std::vector<std::string> names;
        for (const RememberedServer& s : remembered_channels_at_end())
            for (const RememberedChannel& r : s.channels)
                names.push_back(s.server + " " + r.name + "=" + r.key);
        return names;
    };
    chat_connection_new("a:1");
    remember_channels("a:1", {{"old", "k"}, {"main", ""}});
    chat_join_asked("secret", "sesame", ChatTab{});
    chat_joined("secret");
    chat_joined("main");
    chat_joined("unasked");
    chat_joined("__battle__3");
    EXPECT_EQ(at_end(), (std::vector<std::string>{"a:1 old=k", "a:1 main=", "a:1 secret=sesame"}));
    chat_left("main");
    chat_join_asked("old", "k", ChatTab{});
    chat_join_refused(nullptr, "Invalid key");
    EXPECT_EQ(at_end(), (std::vector<std::string>{"a:1 secret=sesame"}));
    // Another server has channels of its own: a key typed for one is not the other's.
    chat_connection_new("b:2");
    EXPECT_TRUE(my_channels().empty());
    EXPECT_TRUE(remembered_channels().empty());
    EXPECT_EQ(chat_joined("secret")->key, "");
    chat_join_asked("ops", "x", ChatTab{});
    chat_joined("ops");
    for (int i = 0; i < 150; i++) chat_joined(("spam" + std::to_string(i)).c_str());
    EXPECT_EQ(at_end(), (std::vector<std::string>{"a:1 secret=sesame", "b:2 ops=x"}));
    // A new connection keeps them, to be joined again; joined again without
    // asking, a channel keeps the key it was remembered with.
    chat_connection_new("a:1");
    ASSERT_EQ(remembered_channels().size(), 1u);
    EXPECT_EQ(chat_joined("secret")->key, "sesame");
    // So many servers are kept, those used last.
    for (size_t i = 0; i < REMEMBERED_SERVERS_LIMIT; i++)
        remember_channels("s:" + std::to_string(i), {{"c", ""}});
    std::vector<RememberedServer> servers = remembered_channels_at_end();
    ASSERT_EQ(servers.size(), REMEMBERED_SERVERS_LIMIT);
    EXPECT_EQ(servers.front().server, "s:0");
}

// A log is bounded in lines and bytes, and all the logs together are: the
// fullest gives up its oldest lines, a quiet tab keeps its own.
TEST_F(ChatModel, TheLogsAreBoundedEachAndAllTogether) {
    Channel* main = chat_joined("main");
    for (size_t i = 0; i < CHAT_LOG_LINES_LIMIT + 500; i++)
        chat_add_line(ChatKind::channel, "main", ChatLineKind::said, "carol", "a");
    EXPECT_EQ(main->log.lines.size(), CHAT_LOG_LINES_LIMIT);
    EXPECT_EQ(main->log.lines.back().number, CHAT_LOG_LINES_LIMIT + 500);
    chat_left("main");
    EXPECT_EQ(chat_lines_kept(), 0u);

    Conversation* quiet = conversation_open("dan");
    for (int i = 0; i < 3; i++)
        chat_add_line(ChatKind::conversation, "dan", ChatLineKind::said, "dan", "hi");
    clear_recorded_views();
    auto flood = [](const std::string& text, size_t rounds) {
        for (size_t i = 0; i < rounds; i++)
            for (int c = 0; c < 16; c++)
                chat_add_line(ChatKind::channel, "c" + std::to_string(c), ChatLineKind::said,
                              "mallory", text.c_str());
    };
    for (int c = 0; c < 16; c++) chat_joined(("c" + std::to_string(c)).c_str());
    flood("a", CHAT_LOG_LINES_LIMIT);
    EXPECT_EQ(chat_lines_kept(), CHAT_LINES_LIMIT);
    size_t lines = quiet->log.lines.size(), bytes = quiet->log.bytes;
    for (const auto& c : my_channels()) {
        lines += c->log.lines.size();
        bytes += c->log.bytes;
        EXPECT_LE(c->log.lines.size(), CHAT_LINES_LIMIT / 16 + 1) << c->name;
    }
    EXPECT_EQ(lines, chat_lines_kept());
    EXPECT_EQ(bytes, chat_bytes_kept());
    EXPECT_EQ(quiet->log.lines.size(), 3u) << "a quiet tab keeps its lines";
    std::vector<std::string> views = recorded_views();
    EXPECT_NE(std::find(views.begin(), views.end(), "chat_lines_added channel c0"), views.end())
        << "a tab that gave a line up is marked, so that its window lets go of it too";
    // Long lines: the bytes bound.
    flood(std::string(CHAT_TEXT_LIMIT, 'x'), 200);
    EXPECT_LE(chat_bytes_kept(), CHAT_BYTES_LIMIT);
    EXPECT_GT(chat_bytes_kept(), CHAT_BYTES_LIMIT - 2 * CHAT_TEXT_LIMIT);
    chat_clear();
    EXPECT_EQ(chat_lines_kept(), 0u);
    EXPECT_EQ(chat_bytes_kept(), 0u);
}

} // namespace
