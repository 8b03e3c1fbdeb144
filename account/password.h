// The password as the lobby server takes it: base64 of its MD5 digest.
#pragma once

// True when the text already has the shape of an encoded password: 24
// characters of letters, digits, "+", "/" and "=".
bool is_encoded_password(const char* text);
// The 24-character encoding, in a static buffer that the next call overwrites.
const char* encode_password(const char* text);
