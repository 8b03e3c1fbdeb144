// MD5 and base64 from the platform: BCrypt and crypt32 on Windows, nettle natively.
#pragma once

#include <cstddef>

void md5_of(const void* data, size_t n, unsigned char digest[16]);
// The 24 characters of the base64 text of 16 bytes, and a NUL.
void base64_encode_16(const unsigned char bytes[16], char out[25]);
