#include "ui/minimap_picture.h"

#include <algorithm>

#include "lobby/lobby.h"

static uint32_t brighten(uint32_t pixel, int shift) {
    uint32_t channel = std::min((pixel >> shift & 0xFF) + 50, 255u);
    return (pixel & ~(0xFFu << shift)) | (channel << shift);
}

// Inclusive bounds in 1/200 of the map, tested in integers: 256 * lo <= 200 * i <= 256 * hi.
static bool inside(int i, uint16_t lo, uint16_t hi) {
    return 256 * lo <= 200 * i && 200 * i <= 256 * hi;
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
        for (int y = 0; y < MINIMAP_SIZE; y++) {
            if (!inside(y, area.top, area.bottom)) continue;
            uint32_t* row = picture + y * MINIMAP_SIZE;
            for (int x = 0; x < MINIMAP_SIZE; x++)
                if (inside(x, area.left, area.right)) row[x] = brighten(row[x], shift);
        }
    }
}
