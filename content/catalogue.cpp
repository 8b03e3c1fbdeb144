#include "content/catalogue.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "content/content.h"
#include "lobby/lobby_lock.h"

bool catalogue_available() {
    LOBBY_LOCK_HELD();
    const ContentLibrary& u = unitsync;
    return content_available() && u.GetMapCount && u.GetMapName && u.GetMapChecksum &&
           u.GetPrimaryModInfoCount && u.GetPrimaryModChecksum && u.GetInfoKey &&
           u.GetInfoValueString;
}

// A name that can be shown and sent: no control character, something to read.
static bool plain(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

static std::string text_of(const char* text) { return text ? text : ""; }

// The info the library made current with its last Get...InfoCount, by key
// (letter case aside: the library's keys vary between its versions).
static std::map<std::string, std::string> info(int count) {
    std::map<std::string, std::string> values;
    for (int i = 0; i < count && i < 100; i++) {
        // Only texts are asked for as texts: the library refuses the others.
        if (unitsync.GetInfoType && text_of(unitsync.GetInfoType(i)) != "string") continue;
        std::string key = text_of(unitsync.GetInfoKey(i));
        for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        values[key] = text_of(unitsync.GetInfoValueString(i));
    }
    return values;
}

static void sort_by_name(std::vector<CatalogueItem>& items) {
    std::sort(items.begin(), items.end(),
              [](const CatalogueItem& a, const CatalogueItem& b) { return a.name < b.name; });
}

std::vector<CatalogueItem> catalogue_maps() {
    LOBBY_LOCK_HELD();
    std::vector<CatalogueItem> maps;
    if (!catalogue_available()) return maps;
    content_init();
    int n = std::min(unitsync.GetMapCount(), static_cast<int>(CATALOGUE_LIMIT));
    for (int i = 0; i < n; i++) {
        std::string name = text_of(unitsync.GetMapName(i));
        if (plain(name)) maps.push_back({name, unitsync.GetMapChecksum(i)});
    }
    sort_by_name(maps);
    return maps;
}

std::vector<CatalogueItem> catalogue_games() {
    LOBBY_LOCK_HELD();
    std::vector<CatalogueItem> games;
    if (!catalogue_available()) return games;
    content_init();
    int n = std::min(unitsync.GetPrimaryModCount(), static_cast<int>(CATALOGUE_LIMIT));
    for (int i = 0; i < n; i++) {
        std::map<std::string, std::string> values = info(unitsync.GetPrimaryModInfoCount(i));
        std::string name = values["name"], version = values["version"];
        // The lobby names a game with its version, as the library finds it by name.
        if (!version.empty() &&
            (name.size() < version.size() ||
             name.compare(name.size() - version.size(), version.size(), version) != 0))
            name += " " + version;
        if (plain(name)) games.push_back({name, unitsync.GetPrimaryModChecksum(i)});
    }
    sort_by_name(games);
    return games;
}

std::vector<CatalogueAI> catalogue_ais() {
    LOBBY_LOCK_HELD();
    std::vector<CatalogueAI> ais;
    if (!catalogue_available() || !unitsync.GetSkirmishAICount || !unitsync.GetSkirmishAIInfoCount)
        return ais;
    content_init();
    int n = std::min(unitsync.GetSkirmishAICount(), static_cast<int>(CATALOGUE_LIMIT));
    for (int i = 0; i < n; i++) {
        std::map<std::string, std::string> values = info(unitsync.GetSkirmishAIInfoCount(i));
        std::string name = values["shortname"], version = values["version"];
        if (plain(name)) ais.push_back({name, plain(version) ? version : ""});
    }
    std::sort(ais.begin(), ais.end(), [](const CatalogueAI& a, const CatalogueAI& b) {
        return a.short_name != b.short_name ? a.short_name < b.short_name : a.version < b.version;
    });
    return ais;
}
