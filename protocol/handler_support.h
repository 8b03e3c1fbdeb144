// What the battle handlers and the chat handlers share; not for other files.
#pragma once

#include <initializer_list>
#include <string>

struct Channel;

// What the lines that show a text take: a missing word or rest is empty text.
inline const char* or_empty(const char* text) { return text ? text : ""; }

// One line of the battle room's chat log, in the pieces it comes in, ended by CR LF.
void chat_line(std::initializer_list<const char*> pieces);

// Whether the name is my battle's channel, which the battle room shows.
bool my_battle_channel(const char* name);

// The channel I am in that the word names; none for any other, and for a
// battle's channel, which has no tab.
Channel* my_channel(const char* word);

// "FAILED msg=...\tcmd=...": what it means for the channels.
void chat_failed(const char* tags);

// The value of a "key=value" among TAB-separated tags; empty when there is none.
std::string tag_value(const char* tags, const char* key);
