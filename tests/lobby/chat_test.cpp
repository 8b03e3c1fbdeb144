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
    // The first line was that of my join.
    EXPECT_EQ(main->log.lines.back().number, CHAT_LOG_LINES_LIMIT + 501);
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

// Tab in the input: the word before the caret becomes a member's name, the
// next Tab the next name, round; what follows the caret stays.
TEST(ChatNames, TabCompletesANameAndCyclesThroughThoseThatFit) {
    const std::vector<std::string> names = {"carol", "Carl", "dave", "[AB]cat", "Bob"};
    struct Case {
        const char* line;
        size_t caret;
        const char* completed; // null: nothing fits
        size_t caret_after;
    } cases[] = {
        {"car", 3, "Carl: ", 6},                 // at the line's start, ": "; Carl before carol
        {"CAR", 3, "Carl: ", 6},                 // letter case aside
        {"hi da", 5, "hi dave ", 8},             // elsewhere, a space
        {"hi da there", 5, "hi dave  there", 8}, // the rest stays
        {"[ab", 3, "[AB]cat: ", 9},              // a clan tag's brackets are part of the name
        {"hi ", 3, nullptr, 0},                  // no word before the caret
        {"", 0, nullptr, 0},
        {"zed", 3, nullptr, 0},  // no name fits
        {"xcar", 4, nullptr, 0}, // a prefix, never the middle of a word
    };
    for (const Case& c : cases) {
        NameCompletion completion;
        bool fits = complete_name(c.line, c.caret, names, &completion);
        EXPECT_EQ(fits, c.completed != nullptr) << c.line;
        if (!fits || !c.completed) continue;
        EXPECT_EQ(completion.line, c.completed) << c.line;
        EXPECT_EQ(completion.caret, c.caret_after) << c.line;
    }
    // Tab again with nothing typed between: the next name, then round again.
    NameCompletion completion;
    ASSERT_TRUE(complete_name("c", 1, names, &completion));
    std::vector<std::string> seen = {completion.line};
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(complete_name(completion.line, completion.caret, names, &completion));
        seen.push_back(completion.line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Carl: ", "carol: ", "Carl: ", "carol: "}));
    // Something typed in between begins afresh from the new word.
    std::string typed = completion.line + "d";
    ASSERT_TRUE(complete_name(typed, typed.size(), names, &completion));
    EXPECT_EQ(completion.line, "carol: dave ");
}

// Lines are stamped with the local clock's minute, which a test sets.
TEST(ChatTime, MinutesShowAsTheLocalClockAndCalendarSay) {
    struct Case {
        long long minute;
        const char* time;
        const char* date_time;
    } cases[] = {
        {0, "00:00", "1970-01-01 00:00"},
        {1439, "23:59", "1970-01-01 23:59"},
        {1440 + 61, "01:01", "1970-01-02 01:01"},
        // 2027-01-02 05:30: 20820 days after 1970-01-01.
        {20820LL * 1440 + 5 * 60 + 30, "05:30", "2027-01-02 05:30"},
        {-1, "23:59", "1969-12-31 23:59"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chat_time_text(c.minute), c.time) << c.minute;
        EXPECT_EQ(chat_date_time_text(c.minute), c.date_time) << c.minute;
    }
    // The system's clock gives today's date, which is no far-off one.
    set_chat_local_clock(nullptr);
    long long now = chat_local_minute();
    EXPECT_GT(now, 20000LL * 1440);
    EXPECT_LT(now, 40000LL * 1440);
}

static long long fixed_minute() { return 20820LL * 1440 + 5 * 60 + 30; }

TEST_F(ChatModel, EachLineIsStampedWhenItComesAndMyJoinIsALine) {
    set_chat_local_clock(fixed_minute);
    ASSERT_NE(chat_joined("main"), nullptr);
    chat_add_line(ChatKind::channel, "main", ChatLineKind::said, "carol", "hi");
    chat_add_line(ChatKind::channel, "main", ChatLineKind::left, "dave", "quit");
    set_chat_local_clock(nullptr);
    const ChatLog* log = find_chat_log(ChatKind::channel, "main");
    ASSERT_EQ(log->lines.size(), 3u);
    std::vector<std::string> disk;
    for (const ChatLine& line : log->lines) {
        EXPECT_EQ(line.at, fixed_minute());
        disk.push_back(chat_line_for_disk(line));
    }
    EXPECT_EQ(disk, (std::vector<std::string>{"[2027-01-02 05:30] -- You joined #main",
                                              "[2027-01-02 05:30] <carol> hi",
                                              "[2027-01-02 05:30] <-- dave left (quit)"}));
}

// A line stands out when it names me or a highlight word, each as a whole
// word, letter case aside; my own lines and notices never do.
TEST_F(ChatModel, ALineNamingMeOrAHighlightWordStandsOut) {
    set_highlight_words({" Tobrakin ", "", "  ", "map-pack", "caf\xc3\xa9"});
    ASSERT_NE(chat_joined("main"), nullptr);
    struct Case {
        const char* who;
        const char* text;
        bool stands_out;
    } cases[] = {
        {"carol", "hello me", true},
        {"carol", "hello ME!", true},
        {"carol", "hello meme", false},
        {"carol", "hello me\xc3\xa9", false}, // a letter beyond ASCII continues the word
        {"carol", "is tobrakin out?", true},
        {"carol", "tobrakins", false},
        {"carol", "new MAP-PACK today", true},
        {"carol", "the map is packed", false},
        {"carol", "un caf\xc3\xa9 noir", true},
        {"carol", "nothing here", false},
        {"me", "tobrakin, me", false}, // my own line
    };
    for (const Case& c : cases) {
        chat_add_line(ChatKind::channel, "main", ChatLineKind::said, c.who, c.text);
        EXPECT_EQ(find_channel("main")->log.lines.back().names_me, c.stands_out) << c.text;
    }
    chat_notice({ChatKind::channel, "main"}, "tobrakin says hello");
    EXPECT_FALSE(find_channel("main")->log.lines.back().names_me);
    set_highlight_words({});
    chat_add_line(ChatKind::channel, "main", ChatLineKind::said, "carol", "tobrakin");
    EXPECT_FALSE(find_channel("main")->log.lines.back().names_me);
}
