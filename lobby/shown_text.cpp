#include "lobby/shown_text.h"

#include <cstring>

void append_shown(std::string* out, const char* text, size_t* column) {
    for (const char* p = text; *p;) {
        size_t n = strcspn(p, "\n");
        // The carriage return of a line end stays, whatever is cut: an edit
        // control breaks lines at CR LF only.
        bool crlf = n > 0 && p[n - 1] == '\r' && p[n] == '\n';
        size_t body = crlf ? n - 1 : n;
        size_t room = *column < SHOWN_LINE_LIMIT ? SHOWN_LINE_LIMIT - *column : 0;
        if (body <= room) {
            out->append(p, body);
        } else {
            // Never inside a UTF-8 sequence: a window would show half a character.
            out->append(p, utf8_cut(p, body, room));
            // The mark goes in once, when the line first outgrows the limit.
            if (*column <= SHOWN_LINE_LIMIT) out->append(SHOWN_CUT_MARK);
        }
        *column += body;
        if (*column > SHOWN_LINE_LIMIT) *column = SHOWN_LINE_LIMIT + 1;
        if (crlf) out->push_back('\r');
        p += n;
        if (*p == '\n') {
            out->push_back('\n');
            *column = 0;
            p++;
        }
    }
}

std::string shown(const char* text) {
    std::string out;
    size_t column = 0;
    append_shown(&out, text, &column);
    return out;
}

void keep_last(std::string* text, size_t limit) {
    if (text->size() <= limit) return;
    size_t cut = text->size() - limit;
    size_t line_end = text->find('\n', cut - 1);
    if (line_end != std::string::npos) {
        text->erase(0, line_end + 1);
        return;
    }
    // A single line cut from its front starts at a character, not inside one.
    for (size_t skipped = 0; skipped < 3 && cut < text->size() &&
                             (static_cast<unsigned char>((*text)[cut]) & 0xC0) == 0x80;
         skipped++)
        cut++;
    text->erase(0, cut);
}

size_t utf8_cut(const char* text, size_t length, size_t limit) {
    if (length <= limit) return length;
    auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    if ((at(limit) & 0xC0) != 0x80) return limit; // the cut falls between characters
    // Back over at most three continuation bytes to the lead byte of the
    // sequence that the cut would split.
    size_t start = limit;
    while (start > 0 && limit - start < 3 && (at(start) & 0xC0) == 0x80) start--;
    unsigned char lead = at(start);
    size_t sequence = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    return sequence && start + sequence > limit ? start : limit;
}
