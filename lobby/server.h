// What the client keeps of the server itself, beside the users and battles:
// which protocol it speaks, as its greeting told; my battle's script tags as
// today's server keeps them; and the terms of a new account while they come.
// Written by the reader under the lobby lock, like the rest of the lobby.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// A greeting starts a connection: "TASSERVER" is today's server, any other
// (or none, before the first) the older protocol. The tags of the connection
// before are over.
void server_greeted(bool todays);
// Today's server sends ADDUSER with an account id for the cpu value and
// BATTLEOPENED with the engine before the map; the older protocol does not.
bool todays_server();
// The same, for a thread that does not hold the lobby lock (a join asked in
// the battle list): the kind of the server greeted last.
bool todays_server_any_thread();
// A new connection is being made: the tags and the terms of the one before
// are over, whether or not the server greets.
void server_connection_begins();

// My battle's script tags, "key=value" each, in the order they first came.
// Today's server sends a joiner every tag at once and then only those that
// change; so many are kept at most, however many it names. Each is kept as
// its key and the line the battle info page shows of it, so that a tag costs
// no more than a page line however long it is, and taking a line in costs
// work in proportion to the line.
constexpr size_t SCRIPT_TAGS_LIMIT = 1000;
// Takes the TAB-separated tags in: a key set again keeps its place. Keys are
// told apart by as much of them as a page line shows.
void script_tags_set(const char* tags);
// Takes the tag of the key away; false when there was none.
bool script_tags_remove(const char* key);
void script_tags_clear();
// The battle info page's line of one tag: the part after its last slash,
// cut as shown text is.
std::string script_tag_line(const char* tag, size_t length);
// The battle info page of the tags kept, as of one line that carries them
// TAB-separated: each tag's line ended by its TAB and CR LF, the last by CR LF.
std::string script_tags_page();
// The page of one line of TAB-separated tags, as the older protocol sends
// them, each line as above: at most SCRIPT_TAGS_LIMIT lines, then one that
// says how many more there were. Needs no lock.
std::string script_tags_page_of(const char* tags);

// The same tags in full, as the founder's start script carries them: the
// key in lower case (as the servers keep it) and its whole value, in the
// order they first came. Kept for either kind of server (the older one's
// line replaces them all: script_tags_replace); a value longer than
// SCRIPT_TAG_VALUE_LIMIT is not kept, and so many keys at most.
constexpr size_t SCRIPT_TAG_VALUE_LIMIT = 1024;
void script_tags_replace(const char* tags);
std::vector<std::pair<std::string, std::string>> script_tag_values();

// The units that my battle's founder disabled, each once, so many at most.
constexpr size_t DISABLED_UNITS_LIMIT = 1000;
void disabled_units_add(const char* units);
void disabled_units_clear();
const std::vector<std::string>& disabled_units();

// My battle's start position type (game/startpostype, letter case aside),
// whichever protocol sent the tags, so that the founder's page shows it:
// the value 0 to 3, or -1 while no tag said it. Cleared with the tags.
void start_pos_type_note(const char* tags);
void start_pos_type_forget(const char* key);
int start_pos_type();

// The server's terms, a line at a time; a server that never ends them cannot
// make the client keep more than a person would read.
constexpr size_t TERMS_LIMIT = 64 * 1024;
void terms_add_line(const char* line);
// The terms so far, each line ended by CR LF; cleared once they are shown.
const std::string& terms_text();
void terms_clear();
