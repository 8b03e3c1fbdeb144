// Random bytes from the platform: BCryptGenRandom on Windows, getrandom natively.
#pragma once

#include <cstddef>
#include <string>

// Fills the buffer; false when the platform gave none.
bool random_bytes(void* buffer, size_t size);
// So many random bytes as lower-case hex digits, twice as many; empty when
// the platform gave none.
std::string random_hex(size_t bytes);
