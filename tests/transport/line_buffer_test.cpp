#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "transport/line_buffer.h"

namespace {

struct Framer {
    LineBuffer buffer;
    std::vector<std::string> lines;
    ~Framer() { line_buffer_free(&buffer); }
    // One receive of these bytes.
    void receive(const std::string& bytes) {
        ASSERT_LE(bytes.size(), RECEIVE_SIZE);
        char* space = line_buffer_space(&buffer);
        memcpy(space, bytes.data(), bytes.size());
        line_buffer_commit(&buffer, bytes.size(), on_line, this);
    }
    static void on_line(char* line, void* self) {
        static_cast<Framer*>(self)->lines.push_back(line);
    }
};

using Lines = std::vector<std::string>;

TEST(LineBuffer, CutsLinesAtLineFeedsOnly) {
    struct Case {
        const char* description;
        std::vector<std::string> receives;
        Lines lines;
    } cases[] = {
        {"two lines in one receive", {"PONG\nMOTD hi\n"}, {"PONG", "MOTD hi"}},
        {"a line split over receives", {"MO", "TD h", "i\n"}, {"MOTD hi"}},
        {"carriage return stays in the line", {"PONG\r\n"}, {"PONG\r"}},
        {"lone carriage return is no line end", {"a\rb\n"}, {"a\rb"}},
        {"empty line between two line feeds", {"a\n\nb\n"}, {"a", "", "b"}},
        {"tail waits for its line feed", {"a\nbc"}, {"a"}},
        {"tail completed by a later receive", {"a\nbc", "d\n"}, {"a", "bcd"}},
        {"NUL ends the text the dispatcher sees", {std::string("ab\0cd\nx\n", 8)}, {"ab", "x"}},
        {"line feed alone", {"\n"}, {""}},
    };
    for (const Case& c : cases) {
        Framer f;
        for (const std::string& r : c.receives) f.receive(r);
        EXPECT_EQ(f.lines, c.lines) << c.description;
    }
}

TEST(LineBuffer, CollectsALineLongerThanOneReceive) {
    Framer f;
    std::string line(3 * RECEIVE_SIZE + 17, 'x');
    for (size_t at = 0; at < line.size(); at += RECEIVE_SIZE)
        f.receive(line.substr(at, RECEIVE_SIZE));
    EXPECT_TRUE(f.lines.empty());
    f.receive("y\nz");
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_EQ(f.lines[0], line + "y");
    EXPECT_EQ(f.buffer.kept, 1u);
}

TEST(LineBuffer, GivesBackTheRoomOfALongLine) {
    Framer f;
    std::string chunk(RECEIVE_SIZE, 'x');
    for (int i = 0; i < 256; i++) f.receive(chunk); // a 1 MiB line
    size_t grown = f.buffer.capacity;
    EXPECT_GE(grown, 256 * RECEIVE_SIZE);
    f.receive("\n");
    EXPECT_EQ(f.lines.size(), 1u);
    EXPECT_LT(f.buffer.capacity, grown);
    EXPECT_GE(f.buffer.capacity, RECEIVE_SIZE);
    f.receive("short\n");
    EXPECT_EQ(f.lines.back(), "short");
}

// The buffer owns its bytes: a copy would free them twice, so there is none,
// and a move hands them over whole, the tail of an unfinished line included.
static_assert(!std::is_copy_constructible_v<LineBuffer> && !std::is_copy_assignable_v<LineBuffer>);

TEST(LineBuffer, AMoveHandsOverTheUnfinishedLine) {
    Framer from;
    from.receive("a\nbc");
    Framer to;
    to.receive("dropped\nunfinished");
    to.buffer = std::move(from.buffer);
    EXPECT_EQ(from.buffer.data, nullptr);
    EXPECT_EQ(from.buffer.kept, 0u);
    to.receive("d\n");
    LineBuffer moved(std::move(to.buffer));
    EXPECT_EQ(to.buffer.data, nullptr);
    EXPECT_EQ(to.lines, (Lines{"dropped", "bcd"}));
    EXPECT_EQ(moved.kept, 0u);
    EXPECT_GE(moved.capacity, RECEIVE_SIZE);
}

// A server that sends no line end cannot grow the buffer without bound: the
// line is dropped once it outgrows any line a server sends, with one console
// line, and the next line is read as usual.
TEST(LineBuffer, DropsALineLongerThanAnyServerSends) {
    Framer f;
    std::string chunk(RECEIVE_SIZE, 'x');
    testing::internal::CaptureStdout();
    for (size_t sent = 0; sent < 3 * LONGEST_LINE; sent += RECEIVE_SIZE) {
        f.receive(chunk);
        ASSERT_LE(f.buffer.capacity, 2 * LONGEST_LINE + 2 * RECEIVE_SIZE);
    }
    f.receive("still the long line\nnext\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "dropped a line of more than 1048576 bytes from the server\n");
    EXPECT_EQ(f.lines, (Lines{"next"}));
    // A line just short of the bound still arrives whole.
    std::string longest(LONGEST_LINE - 1, 'y');
    for (size_t at = 0; at < longest.size(); at += RECEIVE_SIZE)
        f.receive(longest.substr(at, RECEIVE_SIZE));
    f.receive("\n");
    ASSERT_EQ(f.lines.size(), 2u);
    EXPECT_EQ(f.lines[1], longest);
}

} // namespace
