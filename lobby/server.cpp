#include "lobby/server.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <unordered_map>
#include <unordered_set>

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
using TagValues = std::list<std::pair<std::string, std::string>>;
static TagValues& tag_values = *new TagValues;
static std::unordered_map<std::string, TagValues::iterator>& value_of_key =
    *new std::unordered_map<std::string, TagValues::iterator>;
static std::vector<std::string>& units_disabled = *new std::vector<std::string>;
static std::unordered_set<std::string>& unit_disabled = *new std::unordered_set<std::string>;

static int start_pos = -1;
static const char START_POS_KEY[] = "game/startpostype";

void script_tags_clear() {
    LOBBY_LOCK_HELD();
    tags.clear();
    tag_of_key.clear();
    tag_values.clear();
    value_of_key.clear();
    units_disabled.clear();
    unit_disabled.clear();
    start_pos = -1;
}

// The key as the server keeps it: without regard to letter case.
static bool is_start_pos_key(const char* key, size_t length) {
    if (length != sizeof START_POS_KEY - 1) return false;
    for (size_t i = 0; i < length; i++) {
        char c = key[i] >= 'A' && key[i] <= 'Z' ? static_cast<char>(key[i] - 'A' + 'a') : key[i];
        if (c != START_POS_KEY[i]) return false;
    }
    return true;
}

void start_pos_type_note(const char* text) {
    LOBBY_LOCK_HELD();
    for (const char* tag = text; *tag;) {
        const char* end = strchr(tag, '\t');
        size_t length = end ? static_cast<size_t>(end - tag) : strlen(tag);
        const char* equals = static_cast<const char*>(memchr(tag, '=', length));
        if (equals && is_start_pos_key(tag, static_cast<size_t>(equals - tag))) {
            std::string value(equals + 1, tag + length);
            start_pos =
                value.size() == 1 && value[0] >= '0' && value[0] <= '3' ? value[0] - '0' : -1;
        }
        if (!end) break;
        tag = end + 1;
    }
}

void start_pos_type_forget(const char* key) {
    LOBBY_LOCK_HELD();
    if (is_start_pos_key(key, strlen(key))) start_pos = -1;
}

int start_pos_type() {
    LOBBY_LOCK_HELD();
    return start_pos;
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

// The key ends before the first '=', or with the text when there is none, so "a/b=2" and a removal
// of "a/b" meet at the same key.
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

static std::string lower_key(std::string key) {
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

static void tag_value_remove(const std::string& key) {
    auto gone = value_of_key.find(key);
    if (gone == value_of_key.end()) return;
    tag_values.erase(gone->second);
    value_of_key.erase(gone);
}

// The full value of one "key=value" tag, by its key in lower case.
static void tag_value_set(const char* tag, size_t length) {
    const char* equals = std::find(tag, tag + length, '=');
    if (equals == tag + length || equals == tag) return;
    std::string key = lower_key(std::string(tag, equals));
    size_t value_length = static_cast<size_t>(tag + length - equals - 1);
    if (value_length > SCRIPT_TAG_VALUE_LIMIT) {
        tag_value_remove(key);
        return;
    }
    std::string value(equals + 1, value_length);
    if (auto same = value_of_key.find(key); same != value_of_key.end())
        same->second->second = std::move(value);
    else if (tag_values.size() < SCRIPT_TAGS_LIMIT)
        value_of_key.emplace(key, tag_values.insert(tag_values.end(), {key, std::move(value)}));
}

void script_tags_set(const char* text) {
    LOBBY_LOCK_HELD();
    for (const char* p = text; *p;) {
        size_t n = strcspn(p, "\t");
        const char* tag = p;
        p += n + (p[n] == '\t');
        if (n == 0) continue;
        std::string key = tag_key(tag, n);
        tag_value_set(tag, n);
        if (auto same = tag_of_key.find(key); same != tag_of_key.end())
            same->second->line = script_tag_line(tag, n);
        else if (tags.size() < SCRIPT_TAGS_LIMIT)
            tag_of_key.emplace(key, tags.insert(tags.end(), {key, script_tag_line(tag, n)}));
    }
}

bool script_tags_remove(const char* key) {
    LOBBY_LOCK_HELD();
    tag_value_remove(lower_key(key));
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

void script_tags_replace(const char* text) {
    LOBBY_LOCK_HELD();
    tag_values.clear();
    value_of_key.clear();
    for (const char* p = text; *p;) {
        size_t n = strcspn(p, "\t");
        tag_value_set(p, n);
        p += n + (p[n] == '\t');
    }
}

std::vector<std::pair<std::string, std::string>> script_tag_values() {
    LOBBY_LOCK_HELD();
    return {tag_values.begin(), tag_values.end()};
}

void disabled_units_add(const char* units) {
    LOBBY_LOCK_HELD();
    for (const char* p = units; *p;) {
        size_t n = strcspn(p, " ");
        std::string unit(p, n);
        p += n + (p[n] == ' ');
        if (unit.empty() || units_disabled.size() >= DISABLED_UNITS_LIMIT) continue;
        if (unit_disabled.insert(unit).second) units_disabled.push_back(std::move(unit));
    }
}

void disabled_units_clear() {
    LOBBY_LOCK_HELD();
    units_disabled.clear();
    unit_disabled.clear();
}

const std::vector<std::string>& disabled_units() {
    LOBBY_LOCK_HELD();
    return units_disabled;
}

void terms_add_line(const char* line) {
    LOBBY_LOCK_HELD();
    if (terms.size() >= TERMS_LIMIT) return;
    terms += line;
    terms += "\r\n";
    // At 65530 characters a line of 10 makes 65542 with its CR LF and is cut back to 65536; later
    // lines are dropped.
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
