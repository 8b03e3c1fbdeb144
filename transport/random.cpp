#include "transport/random.h"

#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>

bool random_bytes(void* buffer, size_t size) {
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer),
                                          static_cast<ULONG>(size),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}
#else
#include <cerrno>
#include <sys/random.h>

bool random_bytes(void* buffer, size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t n = getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
#endif

std::string random_hex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (!random_bytes(raw.data(), raw.size())) return "";
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : raw) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}
