#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lobby/lobby_lock.h"
#include "protocol/dispatcher.h"
#include "tests/support/recording_view.h"

namespace {

// The console output of dispatching one line.
std::string printed(const std::string& line) {
    std::string writable = line;
    ::testing::internal::CaptureStdout();
    {
        LobbyLockGuard hold; // as the reader, whose own lines may come meanwhile
        dispatch_line(writable.data());
    }
    return ::testing::internal::GetCapturedStdout();
}

TEST(Dispatcher, PrintsOnlyWordsInNoRow) {
    struct Case {
        const char* description;
        const char* line;
        const char* output;
    } cases[] = {
        {"empty line", "", ""},
        {"blanks only", "   ", ""},
        {"ignored rows, whatever follows", "PONG extra words", ""},
        {"greeting", "TASserver 0.38 * 8201 0", ""},
        {"the older greeting as some of its servers write it", "TASServer 0.37 * 8201 0", ""},
        {"today's greeting", "TASSERVER 0.38-33 * 8201 0", ""},
        {"acceptance", "ACCEPTED me", ""},
        {"unknown word with text", "FOO bar baz", "unrecognised:#FOO bar baz#\n"},
        {"unknown word alone", "FOO", "unrecognised:#FOO #\n"},
        {"leading blanks are printed", "  FOO bar", "unrecognised:#  FOO bar#\n"},
        {"two blanks keep one", "FOO  bar", "unrecognised:#FOO  bar#\n"},
        {"case-sensitive words", "motd hello", "unrecognised:#motd hello#\n"},
        {"a tab is part of the word", "MOTD\thello", "unrecognised:#MOTD\thello #\n"},
        {"carriage return after a lone word", "PONG\r", "unrecognised:#PONG\r #\n"},
        {"message of the day alone", "MOTD", "\n"},
        {"message of the day kept exactly", "MOTD  Welcome,  all ", " Welcome,  all \n"},
        {"carriage return stays in the last argument", "MOTD hi\r", "hi\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(printed(c.line), c.output) << c.description;
}

TEST(Dispatcher, RunsTheHandlerOfTheWord) {
    clear_recorded_views();
    EXPECT_EQ(printed("SAIDBATTLE bob hello there"), "");
    EXPECT_EQ(recorded_views(),
              (std::vector<std::string>{"chat_append bob", "chat_append : ",
                                        "chat_append hello there", "chat_append \r\n"}));
}

TEST(LineCursor, ReadsWordsAndTheRest) {
    struct Case {
        const char* description;
        const char* line;
        std::vector<std::string> words; // read with next_word before the rest
        const char* rest;               // nullptr: none
    } cases[] = {
        {"word then rest", "a b c", {"a"}, "b c"},
        {"one blank consumed", "a  b", {"a"}, " b"},
        {"tabs belong to words", "a\tb c", {"a\tb"}, "c"},
        {"no rest after the last word", "a", {"a"}, nullptr},
        {"trailing blank leaves no rest", "a ", {"a"}, nullptr},
        {"leading blanks skipped by next_word", "   a b", {"a"}, "b"},
        {"rest keeps trailing blanks", "a b  ", {"a"}, "b  "},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        LineCursor cursor{line.data()};
        for (const std::string& w : c.words) {
            const char* got = next_word(&cursor);
            ASSERT_NE(got, nullptr) << c.description;
            EXPECT_EQ(got, w) << c.description;
        }
        const char* rest = rest_of_line(&cursor);
        if (c.rest)
            EXPECT_STREQ(rest, c.rest) << c.description;
        else
            EXPECT_EQ(rest, nullptr) << c.description;
        EXPECT_EQ(rest_of_line(&cursor), nullptr) << c.description;
    }
    std::string blanks = "   ";
    LineCursor cursor{blanks.data()};
    EXPECT_EQ(next_word(&cursor), nullptr);
}

} // namespace
