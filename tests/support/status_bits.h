// The battle status word and the client status byte as the protocol lays
// them out, for tests that write statuses into server lines. Written out here rather than taken
// from lobby/lobby.h, so that a wrong bit there shows in the tests.
#pragma once

#include <cstdint>

constexpr uint32_t READY = 1u << 1;
constexpr uint32_t PLAYER = 1u << 10;
constexpr uint32_t SYNCED = 1u << 22;
constexpr uint32_t UNSYNCED = 2u << 22;
constexpr uint32_t team(uint32_t n) { return n << 2; }
constexpr uint32_t ally(uint32_t n) { return n << 6; }
constexpr uint32_t side(uint32_t n) { return n << 24; }

// The client status: bit 0, in game.
constexpr uint8_t IN_GAME = 1u << 0;
