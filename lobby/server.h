// What the client keeps of the server itself, beside the users and battles:
// which protocol it speaks, as its greeting told; my battle's script tags as
// today's server keeps them; and the terms of a new account while they come.
// Written by the reader under the lobby lock, like the rest of the lobby.
#pragma once

#include <cstddef>
#include <string>

// A greeting starts a connection: "TASSERVER" is today's server, any other
// (or none, before the first) the older protocol. The tags of the connection
// before are over.
void server_greeted(bool todays);
// Today's server sends ADDUSER with an account id for the cpu value and
// BATTLEOPENED with the engine before the map; the older protocol does not.
bool todays_server();

// My battle's script tags, "key=value" each, in the order they first came.
// Today's server sends a joiner every tag at once and then only those that
// change; so many are kept at most, however many it names.
constexpr size_t SCRIPT_TAGS_LIMIT = 1000;
// Takes the TAB-separated tags in: a key set again keeps its place.
void script_tags_set(const char* tags);
// Takes the tag of the key away; false when there was none.
bool script_tags_remove(const char* key);
void script_tags_clear();
// The tags kept, TAB-separated, as the battle info page shows them.
std::string script_tags_text();

// The server's terms, a line at a time; a server that never ends them cannot
// make the client keep more than a person would read.
constexpr size_t TERMS_LIMIT = 64 * 1024;
void terms_add_line(const char* line);
// The terms so far, each line ended by CR LF; cleared once they are shown.
const std::string& terms_text();
void terms_clear();
