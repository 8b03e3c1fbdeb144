// The server's text on the console, which is the client's log and may be a
// terminal: each piece of server text is cut as shown text is, and its
// control characters (all but TAB) are written as \xNN, so that none acts on
// the terminal or overwrites what the client printed; and it stands where
// none of the client's own words does, after a prefix that none of the
// client's lines begins with, or, for the message of the day, which keeps its
// form, below a line of the client's own that says whose it is.
#pragma once

#include <string>

// Server text as the console shows it.
std::string console_text(const char* text);
// One console line: the client's prefix, the server's text, and `suffix`.
void print_server_text(const char* prefix, const char* text, const char* suffix = "");
// A line of the message of the day. The first of each connection comes after
// the client's own line that introduces it. Under the lobby lock.
void print_motd_line(const char* text);
// A new connection is being made: its message of the day is introduced
// again. Under the lobby lock.
void console_connection_begins();
