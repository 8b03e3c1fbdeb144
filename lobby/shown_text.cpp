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
            out->append(p, room);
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
    text->erase(0, line_end == std::string::npos ? cut : line_end + 1);
}
