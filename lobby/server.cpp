#include "lobby/server.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <unordered_map>

#include "lobby/lobby_lock.h"
#include "lobby/shown_text.h"

struct ScriptTag {
    std::string key;
    std::string line; // as the page shows it
};
using ScriptTags = std::list<ScriptTag>;

// Never destroyed: the reader may still hold the lock when the process ends.
// Written under the lobby lock; also read without it (todays_server_any_thread).
static std::atomic<bool> todays{false};
static ScriptTags& tags = *new ScriptTags;
static std::unordered_map<std::string, ScriptTags::iterator>& tag_of_key =
    *new std::unordered_map<std::string, ScriptTags::iterator>;
static std::string& terms = *new std::string;

void script_tags_clear() {
    LOBBY_LOCK_HELD();
    tags.clear();
    tag_of_key.clear();
}

void server_greeted(bool is_todays) {
    LOBBY_LOCK_HELD();
    todays = is_todays;
    script_tags_clear();
}

bool todays_server() {
    LOBBY_LOCK_HELD();
    return todays;
}

bool todays_server_any_thread() { return todays.load(); }

void server_connection_begins() {
    script_tags_clear();
    terms_clear();
}

static std::string tag_key(const char* tag, size_t length) {
    size_t n = std::find(tag, tag + length, '=') - tag;
    return std::string(tag, std::min(n, SHOWN_LINE_LIMIT));
}

std::string script_tag_line(const char* tag, size_t length) {
    const char* end = tag + length;
    const char* p = end;
    while (p > tag && p[-1] != '/') p--;
    size_t n = static_cast<size_t>(end - p);
    std::string line(p, std::min(n, SHOWN_LINE_LIMIT));
    if (n > SHOWN_LINE_LIMIT) line += SHOWN_CUT_MARK;
    return line;
}

void script_tags_set(const char* text) {
    LOBBY_LOCK_HELD();
    for (const char* p = text; *p;) {
        size_t n = strcspn(p, "\t");
        const char* tag = p;
        p += n + (p[n] == '\t');
        if (n == 0) continue;
        std::string key = tag_key(tag, n);
        if (auto same = tag_of_key.find(key); same != tag_of_key.end())
            same->second->line = script_tag_line(tag, n);
        else if (tags.size() < SCRIPT_TAGS_LIMIT)
            tag_of_key.emplace(key, tags.insert(tags.end(), {key, script_tag_line(tag, n)}));
    }
}

bool script_tags_remove(const char* key) {
    LOBBY_LOCK_HELD();
    auto gone = tag_of_key.find(tag_key(key, strlen(key)));
    if (gone == tag_of_key.end()) return false;
    tags.erase(gone->second);
    tag_of_key.erase(gone);
    return true;
}

// One line of the page: the tag's line, with the TAB that followed the tag
// when one did, and CR LF.
static void add_page_line(std::string* page, const std::string& line, bool tab_after) {
    *page += line;
    *page += tab_after ? "\t\r\n" : "\r\n";
}

std::string script_tags_page() {
    LOBBY_LOCK_HELD();
    std::string page;
    for (auto tag = tags.begin(); tag != tags.end(); ++tag)
        add_page_line(&page, tag->line, std::next(tag) != tags.end());
    return page;
}

std::string script_tags_page_of(const char* text) {
    std::string page;
    size_t lines = 0, more = 0;
    auto add = [&](const char* begin, const char* end, bool tab_after) {
        if (lines == SCRIPT_TAGS_LIMIT) {
            more++;
            return;
        }
        add_page_line(&page, script_tag_line(begin, static_cast<size_t>(end - begin)), tab_after);
        lines++;
    };
    const char* tag = text;
    for (const char* tab; (tab = strchr(tag, '\t')); tag = tab + 1) add(tag, tab, true);
    if (*tag) add(tag, tag + strlen(tag), false);
    if (more) page += "[...] " + std::to_string(more) + " more\r\n";
    return page;
}

void terms_add_line(const char* line) {
    LOBBY_LOCK_HELD();
    if (terms.size() >= TERMS_LIMIT) return;
    terms += line;
    terms += "\r\n";
    if (terms.size() > TERMS_LIMIT) terms.resize(TERMS_LIMIT);
}

const std::string& terms_text() {
    LOBBY_LOCK_HELD();
    return terms;
}

void terms_clear() {
    LOBBY_LOCK_HELD();
    terms.clear();
}
