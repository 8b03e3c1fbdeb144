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
