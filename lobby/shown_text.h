// Server text as the windows show it. A person reads no line of thousands of
// characters, and an edit control lays out one long line in time that grows
// with the square of its length, so each shown line is cut, marked as cut.
// What the server sent stays untouched in the lobby state.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t SHOWN_LINE_LIMIT = 1000;
constexpr const char SHOWN_CUT_MARK[] = " [...]";

// Appends text to out with each line (up to its "\n") cut at SHOWN_LINE_LIMIT
// characters and marked once. `column` is the length of the line that out
// ends in, kept by the caller so that the pieces of one line count together.
void append_shown(std::string* out, const char* text, size_t* column);
std::string shown(const char* text);

// Drops whole lines from the front of text until it holds at most `limit`
// characters (a single line longer than that is cut from its front).
void keep_last(std::string* text, size_t limit);

// The longest length of text[0..length), at most `limit`, that ends between
// two characters: a UTF-8 sequence that the limit would split goes whole.
// Bytes that are no such sequence (ANSI text) are cut where the limit falls.
size_t utf8_cut(const char* text, size_t length, size_t limit);
