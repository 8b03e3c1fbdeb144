#include "lobby/console.h"

#include <cstdio>
#include <cstring>

#include "lobby/lobby_lock.h"
#include "lobby/shown_text.h"

std::string console_text(const char* text) {
    size_t n = strlen(text);
    bool cut = n > SHOWN_LINE_LIMIT;
    if (cut) n = SHOWN_LINE_LIMIT;
    std::string out;
    out.reserve(n + sizeof SHOWN_CUT_MARK);
    for (const char* p = text; p < text + n; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (cut) out += SHOWN_CUT_MARK;
    return out;
}

void print_server_text(const char* prefix, const char* text, const char* suffix) {
    // In one write, so that a line of another thread never lands inside it.
    std::string line = prefix + console_text(text) + suffix + "\n";
    fputs(line.c_str(), stdout);
}

// Whether this connection's message of the day has been introduced. Nothing
// is introduced until a connection is being made.
static bool motd_introduced = true;

void print_motd_line(const char* text) {
    LOBBY_LOCK_HELD();
    if (!motd_introduced) puts("The server's message of the day follows.");
    motd_introduced = true;
    print_server_text("", text);
}

void console_connection_begins() {
    LOBBY_LOCK_HELD();
    motd_introduced = false;
}
