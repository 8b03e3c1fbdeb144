/*
 * Checks account text that a user typed and returns a fixed message for the first broken rule, or
 * null when none is broken.
 */
#include "account/fields.h"

#include <cstring>

// The server's own rule: ASCII letters, digits, "[", "]" and "_", 3 to 20 of them.
const char* account_name_problem(const char* name) {
    size_t n = strlen(name);
    if (n == 0) return "Type a user name.";
    for (const char* p = name; *p; p++) {
        char c = *p;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '[' || c == ']' || c == '_';
        if (!ok) return "A user name holds only letters, digits, [, ] and _.";
    }
    // The characters are checked first, so "a!" is told about its "!" and not about its length.
    if (n < 3) return "A user name has at least 3 characters.";
    if (n > 20) return "A user name has at most 20 characters.";
    return nullptr;
}

const char* email_problem(const char* email) {
    for (const char* p = email; *p; p++)
        if (static_cast<unsigned char>(*p) <= ' ' || *p == 127)
            return "An e-mail address holds no blanks.";
    return nullptr;
}
