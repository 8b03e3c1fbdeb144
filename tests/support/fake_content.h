// A test double of the content library: maps and mods chosen by the test, and
// a log of every call made into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FakeMap {
    std::string name;
    uint32_t checksum;
    std::vector<uint16_t> minimap; // empty: the library has no minimap for it
};

struct FakeMod {
    std::string name;
    uint32_t checksum;
    std::string archive;
    std::vector<std::string> sides;
};

// Puts the double in the content library's place.
void fake_content_install(std::vector<FakeMap> maps, std::vector<FakeMod> mods);
// Adds what the host dialog lists to the double that is installed: the maps
// and the mods by index with their checksums (a mod's name as its "name",
// no version) and the engine's version.
void fake_content_add_catalogue(const char* engine_version);
// Takes the library away again: no content installed.
void fake_content_remove();
std::vector<std::string> fake_content_calls();
void clear_fake_content_calls();
