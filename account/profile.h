// Every setting beyond the remembered login lives in "tobrakin.ini" beside
// "tobrakin.conf", one section per subject ([server], [channels], ...), read
// and written as Windows' profile functions do, by them on Windows and by a
// small reader of the same rules natively. Section and key names are matched
// without regard to case; values are trimmed of blanks and of one pair of
// surrounding quotes.
#pragma once

#include <string>
#include <vector>

constexpr const char PROFILE_FILE[] = "tobrakin.ini";

// The value, or `fallback` when the file, the section or the key is missing.
std::string profile_get(const char* section, const char* key, const char* fallback = "");
// Sets the key, or deletes it when value is null. A new file is readable by
// its owner only, since it may hold a channel's key. False when it cannot be
// written.
bool profile_set(const char* section, const char* key, const char* value);
// The keys of the section, in the file's order.
std::vector<std::string> profile_keys(const char* section);
// Deletes the section with all its keys.
bool profile_clear(const char* section);
