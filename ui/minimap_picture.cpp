#include "ui/minimap_picture.h"

#include <algorithm>

#include "lobby/lobby.h"

static uint32_t brighten(uint32_t pixel, int shift) {
    uint32_t channel = std::min((pixel >> shift & 0xFF) + 50, 255u);
    return (pixel & ~(0xFFu << shift)) | (channel << shift);
}

// The pixels i with 256 * lo <= 200 * i <= 256 * hi, the area's inclusive
// bounds in 1/200 of the map, as a range [first, last] within the picture
// (empty when first > last).
static void covered(uint16_t lo, uint16_t hi, int* first, int* last) {
    *first = (256 * lo + 199) / 200;
    *last = std::min(256 * hi / 200, MINIMAP_SIZE - 1);
}

void minimap_picture(const uint16_t* source, const StartRect areas[16], int my_ally,
                     uint32_t* picture) {
    for (int i = 0; i < MINIMAP_SIZE * MINIMAP_SIZE; i++) {
        uint32_t p = source[i];
        uint32_t red = ((p >> 11) & 31) << 3, green = ((p >> 5) & 63) << 2, blue = (p & 31) << 3;
        picture[i] = (red << 16) | (green << 8) | blue;
    }
    for (int k = 0; k < 16; k++) {
        const StartRect& area = areas[k];
        // An all-zero area was never set or has been removed: it tints nothing.
        if (area.left == 0 && area.top == 0 && area.right == 0 && area.bottom == 0) continue;
        int shift = k == my_ally ? 8 : 16;
        int x0, x1, y0, y1;
        covered(area.left, area.right, &x0, &x1);
        covered(area.top, area.bottom, &y0, &y1);
        for (int y = y0; y <= y1; y++) {
            uint32_t* row = picture + y * MINIMAP_SIZE;
            for (int x = x0; x <= x1; x++) row[x] = brighten(row[x], shift);
        }
    }
}
