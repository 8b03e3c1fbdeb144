/*
 * Turns a plain password into base64 of its MD5 digest, and recognises text already in that form
 * by its length and characters.
 */
#include "account/password.h"

#include <cstring>

#include "account/digest.h"

bool is_encoded_password(const char* text) {
    if (strlen(text) != 24) return false;
    for (const char* p = text; *p; p++) {
        char c = *p;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '/' || c == '=';
        if (!ok) return false;
    }
    return true;
}

const char* encode_password(const char* text) {
    static char encoded[25];
    unsigned char digest[16];
    // The length leaves out the terminating NUL, which is not part of the hash.
    md5_of(text, strlen(text), digest);
    base64_encode_16(digest, encoded);
    return encoded;
}
