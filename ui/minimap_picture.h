// The minimap picture: the map's 5-6-5 pixels as 0x00RRGGBB with the start
// areas tinted, green for my ally team and red for the others.
#pragma once

#include <cstdint>

struct StartRect;

constexpr int MINIMAP_SIZE = 256;

// source and picture hold MINIMAP_SIZE * MINIMAP_SIZE pixels, rows from the top.
// my_ally is the ally team tinted green; any value outside 0-15 tints all red.
void minimap_picture(const uint16_t* source, const StartRect areas[16], int my_ally,
                     uint32_t* picture);
