#include "content/catalogue.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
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

// A key as a script tag carries it: lower case, of letters, digits and "_".
static bool option_key(std::string* key) {
    if (key->empty() || key->size() > 64) return false;
    for (char& c : *key) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

// A number as the script carries it: no exponent, no needless zeros.
static std::string number_text(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.6f", value);
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

static bool options_readable() {
    const ContentLibrary& u = unitsync;
    return content_available() && u.GetOptionKey && u.GetOptionName && u.GetOptionType &&
           u.GetOptionBoolDef && u.GetOptionNumberDef && u.GetOptionNumberMin &&
           u.GetOptionNumberMax && u.GetOptionListCount && u.GetOptionListDef &&
           u.GetOptionListItemKey && u.GetOptionListItemName;
}

// The option `i` of those the library counted last, or false for one not offered.
static bool read_option(int i, ContentOption* option) {
    const ContentLibrary& u = unitsync;
    option->key = text_of(u.GetOptionKey(i));
    option->name = text_of(u.GetOptionName(i));
    if (!option_key(&option->key)) return false;
    if (!plain(option->name)) option->name = option->key;
    switch (u.GetOptionType(i)) {
    case 1:
        option->type = OptionType::boolean;
        option->default_value.assign(1, u.GetOptionBoolDef(i) ? '1' : '0');
        return true;
    case 3: {
        option->type = OptionType::number;
        option->min = u.GetOptionNumberMin(i);
        option->max = u.GetOptionNumberMax(i);
        double value = u.GetOptionNumberDef(i);
        if (!(option->min <= option->max) || !(value >= option->min && value <= option->max))
            return false;
        option->default_value = number_text(value);
        return true;
    }
    case 2: {
        option->type = OptionType::list;
        option->default_value = text_of(u.GetOptionListDef(i));
        if (!option_key(&option->default_value)) return false;
        int n = std::min(u.GetOptionListCount(i), static_cast<int>(OPTION_ITEMS_LIMIT));
        for (int j = 0; j < n; j++) {
            OptionItem item{text_of(u.GetOptionListItemKey(i, j)),
                            text_of(u.GetOptionListItemName(i, j))};
            if (!option_key(&item.key)) continue;
            if (!plain(item.name)) item.name = item.key;
            option->items.push_back(item);
        }
        return !option->items.empty();
    }
    default:
        return false;
    }
}

// Adds the game's archives, so that the library answers for it; false for a game it lacks.
static bool select_game(const std::string& game) {
    const ContentLibrary& u = unitsync;
    content_init();
    u.GetPrimaryModCount();
    int index = u.GetPrimaryModIndex(game.c_str());
    if (index < 0) return false;
    u.GetPrimaryModArchiveCount(index);
    u.AddAllArchives(text_of(u.GetPrimaryModArchive(index)).c_str());
    // The side names are asked of the archives added last too: asked afresh after this.
    content_forget_side_names();
    return true;
}

std::vector<CatalogueUnit> catalogue_units(const std::string& game) {
    LOBBY_LOCK_HELD();
    std::vector<CatalogueUnit> units;
    const ContentLibrary& u = unitsync;
    if (!content_available() || !u.ProcessUnits || !u.GetUnitCount || !u.GetUnitName ||
        !u.GetFullUnitName || !select_game(game))
        return units;
    // Each call processes some units and says how many are left; bounded,
    // whatever the library answers.
    for (size_t i = 0; i < UNITS_LIMIT && u.ProcessUnits() > 0; i++) {
    }
    int n = std::min(u.GetUnitCount(), static_cast<int>(UNITS_LIMIT));
    for (int i = 0; i < n; i++) {
        std::string name = text_of(u.GetUnitName(i));
        std::string full = text_of(u.GetFullUnitName(i));
        bool word =
            !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
                return isalnum(static_cast<unsigned char>(c)) || c == '_';
            });
        if (!word) continue;
        units.push_back({name, plain(full) ? full : name});
    }
    return units;
}

std::vector<ContentOption> catalogue_options(OptionScope scope, const std::string& name) {
    LOBBY_LOCK_HELD();
    std::vector<ContentOption> options;
    const ContentLibrary& u = unitsync;
    if (!options_readable()) return options;
    int count = 0;
    if (scope == OptionScope::game) {
        // The game's options are those of the archives added last.
        if (!u.GetModOptionCount || !select_game(name)) return options;
        count = u.GetModOptionCount();
    } else {
        if (!u.GetMapOptionCount) return options;
        content_init();
        count = u.GetMapOptionCount(name.c_str());
    }
    count = std::min(count, static_cast<int>(OPTIONS_LIMIT));
    for (int i = 0; i < count; i++) {
        ContentOption option;
        if (read_option(i, &option)) options.push_back(option);
    }
    return options;
}
