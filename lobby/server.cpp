#include "lobby/server.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lobby/lobby_lock.h"

// Never destroyed: the reader may still hold the lock when the process ends.
static bool todays = false;
static std::vector<std::string>& tags = *new std::vector<std::string>;
static std::string& terms = *new std::string;

void server_greeted(bool is_todays) {
    LOBBY_LOCK_HELD();
    todays = is_todays;
    tags.clear();
}

bool todays_server() {
    LOBBY_LOCK_HELD();
    return todays;
}

static std::string tag_key(const std::string& tag) { return tag.substr(0, tag.find('=')); }

void script_tags_set(const char* text) {
    LOBBY_LOCK_HELD();
    for (const char* p = text; *p;) {
        size_t n = strcspn(p, "\t");
        std::string tag(p, n);
        p += n + (p[n] == '\t');
        if (tag.empty()) continue;
        std::string key = tag_key(tag);
        auto same = std::find_if(tags.begin(), tags.end(),
                                 [&](const std::string& t) { return tag_key(t) == key; });
        if (same != tags.end())
            *same = tag;
        else if (tags.size() < SCRIPT_TAGS_LIMIT)
            tags.push_back(tag);
    }
}

bool script_tags_remove(const char* key) {
    LOBBY_LOCK_HELD();
    auto gone = std::remove_if(tags.begin(), tags.end(),
                               [&](const std::string& t) { return tag_key(t) == key; });
    bool removed = gone != tags.end();
    tags.erase(gone, tags.end());
    return removed;
}

void script_tags_clear() {
    LOBBY_LOCK_HELD();
    tags.clear();
}

std::string script_tags_text() {
    LOBBY_LOCK_HELD();
    std::string text;
    for (const std::string& tag : tags) text += (text.empty() ? "" : "\t") + tag;
    return text;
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
