// Routing of server lines to their handlers, and how a handler reads a line.
#pragma once

// The reading position in one server line. Reading cuts the line in place:
// each word's terminating blank is overwritten with NUL.
struct LineCursor {
    char* pos;
};

// The next blank-separated word, or nullptr when only blanks or nothing remain.
// Only the blank separates words; a tab is part of a word.
char* next_word(LineCursor* cursor);
// Everything from the position to the end of the line, or nullptr at the end.
char* rest_of_line(LineCursor* cursor);

struct CommandEntry {
    const char* word;
    void (*handler)(LineCursor*);
    // A word of today's server only (its channels): from a server of the
    // older protocol, which has no such word, the line is not recognised.
    bool todays_only = false;
};

extern const CommandEntry command_table[];

void dispatch_line(char* line);
void on_motd(LineCursor* cursor);
