// Text between the server's bytes and the windows' wide characters. Today's
// server speaks UTF-8; a server of the older protocol the ANSI code page, as
// the "A" calls do. A window that shows server text converts it here, and
// what a person types goes out through here, so that every window agrees.
#pragma once

#include <string>
#include <string_view>

// UTF-8 to UTF-16. Invalid bytes are never dropped: each maximal piece of a
// sequence that cannot be completed shows as one U+FFFD, as browsers do.
std::u16string utf8_to_utf16(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate goes out as U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
// Where a text may be cut without splitting a character: lobby/shown_text.h.

#ifdef _WIN32
// Server text as the wide-character calls show it: from UTF-8 toward today's
// server (lobby/server.h todays_server), else from the ANSI code page.
std::wstring from_server(std::string_view text, bool todays);
// What a person typed as the server reads it: UTF-8 toward today's server,
// else the ANSI code page (a character it lacks goes as the code page's '?').
std::string to_server(std::wstring_view text, bool todays);
#endif
