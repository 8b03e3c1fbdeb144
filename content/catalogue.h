// What is installed, as a host chooses from it: the maps and the games with
// their checksums, and the engine's AIs. Read from the content library (which
// has these functions optionally: without them nothing is listed, and
// hosting cannot be offered). Under the lobby lock, as every call into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CatalogueItem {
    std::string name; // as the lobby names it: a game's name with its version
    uint32_t checksum = 0;
};

struct CatalogueAI {
    std::string short_name, version;
};

// So many of each at most, whatever the library reports.
constexpr size_t CATALOGUE_LIMIT = 10000;

bool catalogue_available();
// Sorted by name; names with a control character are left out.
std::vector<CatalogueItem> catalogue_maps();
std::vector<CatalogueItem> catalogue_games();
std::vector<CatalogueAI> catalogue_ais();

// An option of a game or a map that the host may set, of the three kinds
// offered: on/off, a number within bounds, one of a list.
enum class OptionType : uint8_t { boolean, number, list };
struct OptionItem {
    std::string key, name;
};
struct ContentOption {
    std::string key; // lower case, as the script tag carries it
    std::string name;
    OptionType type = OptionType::boolean;
    std::string default_value; // "0"/"1", the number, or the list item's key
    double min = 0, max = 0;
    std::vector<OptionItem> items;
};
enum class OptionScope : uint8_t { game, map };
// So many options at most, and so many items of a list.
constexpr size_t OPTIONS_LIMIT = 500;
constexpr size_t OPTION_ITEMS_LIMIT = 100;
// The options of the game (by its lobby name) or of the map, in the library's
// order: those of another kind, or whose key or name cannot be shown and
// sent, are left out. Empty when the library cannot list them.
std::vector<ContentOption> catalogue_options(OptionScope scope, const std::string& name);

// A unit of a game: its name in the game (as DISABLEUNITS and the start
// script name it) and the name a person reads.
struct CatalogueUnit {
    std::string name, full_name;
};
constexpr size_t UNITS_LIMIT = 2000;
// The game's units in the library's order; those whose name is not a plain
// word of letters, digits and "_" are left out. Empty when the library
// cannot list them.
std::vector<CatalogueUnit> catalogue_units(const std::string& game);
