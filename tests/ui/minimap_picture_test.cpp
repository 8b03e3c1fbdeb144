/*
 * Checks that minimap_picture turns 16-bit 5-6-5 pixels into 32-bit ones and tints start areas
 * over them. A helper fills a uniform source image, places the given areas in a table of 16 slots,
 * runs the conversion and returns the output for the tests to probe. Because the source is
 * uniform, a difference between pixels can only come from an area.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lobby/lobby.h"
#include "ui/minimap_picture.h"

namespace {

constexpr int N = MINIMAP_SIZE;

// Pixels are stored row by row, so (x, y) is at y * N + x; there is no bounds check.
struct Picture {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(N * N);
    uint32_t at(int x, int y) const { return pixels[y * N + x]; }
};

// Each pair is a slot index, which must be 0 to 15, and its area; a repeated index keeps the last
// one. The default my_ally of -1 matches no slot, so every area counts as foreign.
Picture render(uint16_t fill, std::vector<std::pair<int, StartRect>> set, int my_ally = -1) {
    std::vector<uint16_t> source(N * N, fill);
    StartRect areas[16] = {};
    for (auto& [k, r] : set) areas[k] = r;
    Picture p;
    minimap_picture(source.data(), areas, my_ally, p.pixels.data());
    return p;
}

TEST(MinimapPicture, ConvertsFiveSixFiveWithTheLowBitsZero) {
    struct Case {
        uint16_t word;
        uint32_t pixel;
    } cases[] = {
        {0xFFFF, 0x00F8FCF8}, {0x0000, 0x00000000}, {0xF800, 0x00F80000},
        {0x07E0, 0x0000FC00}, {0x001F, 0x000000F8}, {0x8410, 0x00808080},
    };
    // For example, 0x8410 holds red 16, green 32 and blue 16; shifting by 3, 2 and 3 gives 128 in
    // each channel, 0x808080.
    for (const Case& c : cases) EXPECT_EQ(render(c.word, {}).at(17, 200), c.pixel) << c.word;
}

// The columns (and, with the same bounds, the rows) that an area covers.
std::pair<int, int> covered_columns(const Picture& p, int y) {
    // Needs a zero fill, since any nonzero pixel counts as covered. Both stay -1 on an empty row.
    int first = -1, last = -1;
    for (int x = 0; x < N; x++)
        if (p.at(x, y) != 0) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}

// Area units run to 200 across 256 pixels. The low bound rounds up and the high bound down: 190 *
// 256 / 200 = 243.2 starts at 244, while 1 gives 1.28, so first 2 passes last 1 and nothing is
// drawn.
TEST(MinimapPicture, AreasCoverWithInclusiveIntegerBounds) {
    struct Case {
        const char* description;
        StartRect area;
        int first, last; // -1: no pixels
    } cases[] = {
        {"whole map", {0, 0, 200, 200}, 0, 255},
        {"top-left quarter reaches 128", {0, 0, 100, 100}, 0, 128},
        {"middle", {50, 50, 150, 150}, 64, 192},
        {"bounds above 200 reach the edge", {190, 190, 300, 300}, 244, 255},
        {"left of 200 or more gives no pixels", {200, 200, 250, 250}, -1, -1},
        {"inverted gives no pixels", {120, 120, 80, 80}, -1, -1},
        {"one unit wide", {1, 1, 1, 1}, -1, -1},
    };
    for (const Case& c : cases) {
        Picture p = render(0, {{4, c.area}});
        // The areas are square on the diagonal, so the first column is also a covered row; -1
        // cannot index a row.
        int y = c.first < 0 ? 100 : c.first;
        EXPECT_EQ(covered_columns(p, y), std::make_pair(c.first, c.last)) << c.description;
        if (c.first >= 0) {
            // The same bounds on the rows.
            EXPECT_NE(p.at(c.first, c.last), 0u) << c.description;
            if (c.first > 0) {
                EXPECT_EQ(p.at(c.first, c.first - 1), 0u) << c.description;
            }
            if (c.last < N - 1) {
                EXPECT_EQ(p.at(c.first, c.last + 1), 0u) << c.description;
            }
        }
    }
}

// One tint adds 50, which is 0x32, to red or green.
TEST(MinimapPicture, TintsRedForOthersAndGreenForMine) {
    StartRect whole{0, 0, 200, 200};
    EXPECT_EQ(render(0, {{1, whole}}).at(5, 5), 0x00320000u);
    EXPECT_EQ(render(0, {{3, whole}}, 3).at(5, 5), 0x00003200u);
    EXPECT_EQ(render(0, {{2, whole}}, 3).at(5, 5), 0x00320000u);
    // Two foreign areas add 100 red; mine adds its green on top.
    EXPECT_EQ(render(0, {{1, whole}, {2, whole}, {3, whole}}, 3).at(9, 9), 0x00643200u);
}

TEST(MinimapPicture, ChannelsCapAt255) {
    StartRect whole{0, 0, 200, 200};
    struct Case {
        uint16_t red_bits; // 5-bit red value
        int areas;
        uint32_t red;
    } cases[] = {
        // red 5-bit 25 -> 200; +50 = 250
        {25, 1, 250},
        // 248 + 50 -> 255
        {31, 1, 255},
        // 200 + 100 -> 255
        {25, 2, 255},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int, StartRect>> set;
        for (int k = 0; k < c.areas; k++) set.push_back({k, whole});
        uint32_t pixel = render(static_cast<uint16_t>(c.red_bits << 11), set).at(0, 0);
        // The shift keeps the top byte too, so a red sum carrying past 255 would fail here.
        EXPECT_EQ(pixel >> 16, c.red) << c.red_bits;
    }
}

TEST(MinimapPicture, ChannelValues204And205) {
    // Green has six bits: 51 << 2 = 204 and a tint gives 254.
    StartRect whole{0, 0, 200, 200};
    EXPECT_EQ((render(static_cast<uint16_t>(51 << 5), {{0, whole}}, 0).at(0, 0) >> 8) & 0xFF, 254u);
    // No source channel can be 205 (they are multiples of 4 or 8); 208 caps at 255.
    EXPECT_EQ((render(static_cast<uint16_t>(52 << 5), {{0, whole}}, 0).at(0, 0) >> 8) & 0xFF, 255u);
}

TEST(MinimapPicture, UnsetAreasTintNothing) {
    // All-zero areas stand for areas never set; the top-left pixel stays as it was.
    Picture p = render(0, {});
    EXPECT_EQ(p.at(0, 0), 0u);
    // One nonzero field is enough to make the area count as set, and the inclusive bounds then
    // cover pixel 0.
    Picture q = render(0, {{0, StartRect{0, 0, 0, 1}}});
    EXPECT_EQ(q.at(0, 0), 0x00320000u);
}

} // namespace
