/*
 * Feeds single protocol lines to dispatch_line under the lobby lock and compares what reached
 * standard output, or the view calls recorded, with the expected text. The console remembers
 * between lines whether the message of the day was introduced on this connection, so tests that
 * print it call console_connection_begins first. The last test needs neither lock nor console: it
 * walks a LineCursor over a buffer and checks how words and the rest are split.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lobby/lobby_lock.h"
#include "lobby/shown_text.h"
#include "lobby/console.h"
#include "protocol/dispatcher.h"
#include "tests/support/recording_view.h"

namespace {

// The console output of dispatching one line.
std::string printed(const std::string& line) {
    // A copy, because dispatch_line takes a writable buffer and the line passed in is const.
    std::string writable = line;
    ::testing::internal::CaptureStdout();
    {
        LobbyLockGuard hold; // as the reader, whose own lines may come meanwhile
        dispatch_line(writable.data());
    }
    // The guard's block has ended, so the lock is free again here. Every capture must be ended
    // before the next begins, as gtest allows one capture of standard output at a time.
    return ::testing::internal::GetCapturedStdout();
}

const std::string cut_mark = SHOWN_CUT_MARK;

// A word in no row is echoed as word, blank and rest between # marks, which is why a lone FOO gets
// a blank after it. The limit of 1000 counts the server's characters before they are written out:
// "WHAT " takes 5 and leaves 995 of the w's, and after 999 m's one escape character still fits,
// though it is printed as four.
TEST(Dispatcher, PrintsOnlyWordsInNoRow) {
    struct Case {
        const char* description;
        std::string line;
        std::string output;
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
        // Control characters are the server's text too, and are written out
        // rather than left to act on a terminal: a carriage return would
        // overwrite the line shown.
        {"carriage return after a lone word", "PONG\r", "unrecognised:#PONG\\x0d #\n"},
        {"message of the day alone", "MOTD", "\n"},
        {"message of the day kept exactly", "MOTD  Welcome,  all ", " Welcome,  all \n"},
        {"carriage return stays in the last argument", "MOTD hi\r", "hi\\x0d\n"},
        {"terminal controls in an unknown line are written out",
         "WHAT\x1b]0;title\x07 \x1b[2J\x08\x7f\tok",
         "unrecognised:#WHAT\\x1b]0;title\\x07 \\x1b[2J\\x08\\x7f\tok#\n"},
        {"and in the message of the day", "MOTD \x1b[31mred", "\\x1b[31mred\n"},
        {"and in a refused join that was not asked for", "JOINFAILED main \x1b[2Jno",
         "A join was refused: main \\x1b[2Jno\n"},
        {"and in a refusal", "FAILED cmd=SAY\x1b[2J", "FAILED cmd=SAY\\x1b[2J\n"},
        {"a long unknown line is cut as shown text is, its ends kept",
         "WHAT " + std::string(2000, 'w'),
         "unrecognised:#WHAT " + std::string(995, 'w') + cut_mark + "#\n"},
        {"a long message of the day is cut", "MOTD " + std::string(1001, 'm'),
         std::string(1000, 'm') + cut_mark + "\n"},
        {"what a control character is written as counts after the cut",
         "MOTD " + std::string(999, 'm') + "\x1b\x1b",
         std::string(999, 'm') + "\\x1b" + cut_mark + "\n"},
    };
    // Within a connection whose message of the day has begun (the next test
    // has its start).
    {
        LobbyLockGuard hold;
        console_connection_begins();
    }
    // Uses up the introduction that is due after a new connection; otherwise it would come before
    // the first MOTD case and fail it.
    printed("MOTD");
    for (const Case& c : cases) EXPECT_EQ(printed(c.line), c.output) << c.description;
}

// The message of the day keeps its form, so the client's own line comes
// before it: what follows is the server's, however much it reads like the
// client's own words on the connection.
TEST(Dispatcher, IntroducesTheMessageOfTheDayOncePerConnection) {
    {
        LobbyLockGuard hold;
        console_connection_begins();
    }
    const std::string introduced = "The server's message of the day follows.\n";
    EXPECT_EQ(printed("MOTD Secure connection to x:1 (TLS 1.2)."),
              introduced + "Secure connection to x:1 (TLS 1.2).\n");
    EXPECT_EQ(printed("MOTD more"), "more\n");
    // An unknown line in between does not make the introduction due again.
    EXPECT_EQ(printed("FOO"), "unrecognised:#FOO #\n");
    EXPECT_EQ(printed("MOTD still the same connection"), "still the same connection\n");
    {
        LobbyLockGuard hold;
        console_connection_begins();
    }
    EXPECT_EQ(printed("MOTD"), introduced + "\n");
}

TEST(Dispatcher, RunsTheHandlerOfTheWord) {
    // Calls recorded earlier would otherwise be compared along with those of this line.
    clear_recorded_views();
    EXPECT_EQ(printed("SAIDBATTLE bob hello there"), "");
    EXPECT_EQ(recorded_views(),
              (std::vector<std::string>{"chat_append bob", "chat_append : ",
                                        "chat_append hello there", "chat_append \r\n"}));
}

// next_word skips blanks, ends the word at a blank and consumes that single blank; rest_of_line
// hands over what is left, or null when nothing is. In "a  b" the word is "a", one blank goes with
// it, and the rest is " b".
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
            // Ends the test before a null pointer is compared with a std::string, which is
            // undefined.
            ASSERT_NE(got, nullptr) << c.description;
            EXPECT_EQ(got, w) << c.description;
        }
        const char* rest = rest_of_line(&cursor);
        if (c.rest)
            EXPECT_STREQ(rest, c.rest) << c.description;
        else
            EXPECT_EQ(rest, nullptr) << c.description;
        // Taking the rest uses up the line, so a second call finds none.
        EXPECT_EQ(rest_of_line(&cursor), nullptr) << c.description;
    }
    std::string blanks = "   ";
    LineCursor cursor{blanks.data()};
    EXPECT_EQ(next_word(&cursor), nullptr);
}

} // namespace
