// Stand-in for the engine's content library: serves the test content folder
// written by tools/content/make_content.py through the functions the lobby
// client imports by name: the eleven it needs, UnInit,
// GetWritableDataDirectory and GetSpringVersion, and the listing of maps,
// games, AIs, the games' and maps' options and the games' units that a
// host chooses from.
//
// The folder is "content" beside this library file, or the one named by
// TOBRAKIN_CONTENT; it is also the write folder the library reports, where a
// downloader adds content. The engine's version is the index's "engine" line. When
// TOBRAKIN_CONTENT_TRACE names a file, every call appends one line to it ("<function>[
// <argument>]...\n"), so tests can see which calls a client made and in which order.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#define UNITSYNC_EXPORT extern "C" __declspec(dllexport)
#if defined(_M_IX86) || defined(__i386__)
#define UNITSYNC_CALL __stdcall
#else
#define UNITSYNC_CALL
#endif
#else
#include <dlfcn.h>
#define UNITSYNC_EXPORT extern "C" __attribute__((visibility("default")))
#define UNITSYNC_CALL
#endif

namespace {

constexpr int minimap_side = 256;
constexpr std::size_t minimap_words = minimap_side * minimap_side;

struct MapEntry {
    std::string name;
    unsigned int checksum;
    std::string file;
};

struct AIEntry {
    std::string short_name, version;
};

// A game's or a map's option: "bool", "number" or "list".
struct OptionEntry {
    std::string owner; // the game's or the map's name
    std::string key, name, type, default_value;
    float min = 0, max = 0;
    std::vector<std::pair<std::string, std::string>> items; // list: key and name
};

struct UnitEntry {
    std::string game, name, full_name;
};

struct ModEntry {
    std::string name;
    unsigned int checksum;
    std::string archive;
    std::vector<std::string> sides;
};

bool initialised;
std::string content_dir;
std::string engine_version;
std::vector<MapEntry> maps;
std::vector<ModEntry> mods;
std::vector<AIEntry> ais;
std::vector<OptionEntry> mod_options, map_options;
std::vector<UnitEntry> units;
// The options that the last Get...OptionCount counted.
std::vector<const OptionEntry*> counted_options;
// The key and value pairs that the last Get...InfoCount made current.
std::vector<std::pair<std::string, std::string>> info;
const ModEntry* selected_mod; // whose sides the side queries give
unsigned short minimap_pixels[minimap_words];
// One buffer for every returned string, overwritten by the next call, as the
// engine's library does; callers copy at once.
char string_result[1024];

#ifdef _WIN32
constexpr char path_separator = '\\';

// The C runtime's getenv sees only the environment as it was when this
// library's runtime started; tests change it at run time.
std::string environment(const char* name) {
    char small[1024];
    DWORD n = GetEnvironmentVariableA(name, small, sizeof small);
    if (n == 0) return {};
    if (n < sizeof small) return std::string(small, n);
    std::string big(n, '\0');
    n = GetEnvironmentVariableA(name, big.data(), n);
    big.resize(n);
    return big;
}

std::string library_dir() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&library_dir), &self))
        return {};
    std::vector<char> path(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameA(self, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            std::string full(path.data(), n);
            std::size_t cut = full.find_last_of("\\/");
            return cut == std::string::npos ? std::string(".") : full.substr(0, cut);
        }
        path.resize(path.size() * 2);
    }
}
#else
constexpr char path_separator = '/';

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string library_dir() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&library_dir), &info) || !info.dli_fname) return {};
    std::string full(info.dli_fname);
    std::size_t cut = full.find_last_of('/');
    return cut == std::string::npos ? std::string(".") : full.substr(0, cut);
}
#endif

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    char last = dir.back();
    if (last == '/' || last == '\\') return dir + name;
    return dir + path_separator + name;
}

void trace(const char* function, const std::string& arguments = {}) {
    std::string path = environment("TOBRAKIN_CONTENT_TRACE");
    if (path.empty()) return;
    // Opened per call so the lines are on disk even if the caller is killed.
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return;
    std::fprintf(f, "%s%s%s\n", function, arguments.empty() ? "" : " ", arguments.c_str());
    std::fclose(f);
}

std::string text_argument(const char* s) { return s ? std::string(s) : std::string("(null)"); }

const char* string_answer(const std::string& s) {
    std::size_t n = s.size() < sizeof string_result - 1 ? s.size() : sizeof string_result - 1;
    std::memcpy(string_result, s.data(), n);
    string_result[n] = '\0';
    return string_result;
}

std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = line.find(separator, start);
        fields.push_back(line.substr(start, end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

// Checksums are unsigned decimal; only the low 32 bits count, as on the wire.
unsigned int parse_checksum(const std::string& text) {
    return static_cast<unsigned int>(std::strtoull(text.c_str(), nullptr, 10));
}

void clear_content() {
    initialised = false;
    maps.clear();
    mods.clear();
    ais.clear();
    mod_options.clear();
    units.clear();
    map_options.clear();
    counted_options.clear();
    info.clear();
    engine_version.clear();
    selected_mod = nullptr;
}

// Lines that are not a well-formed entry are skipped, so a broken index
// still serves what it can.
void parse_index_line(const std::string& line) {
    if (line.empty() || line[0] == '#') return;
    std::vector<std::string> f = split(line, '\t');
    if (f[0] == "map" && f.size() >= 4) {
        maps.push_back({f[1], parse_checksum(f[2]), f[3]});
    } else if (f[0] == "mod" && f.size() >= 4) {
        ModEntry mod{f[1], parse_checksum(f[2]), f[3], {}};
        if (f.size() >= 5 && !f[4].empty()) mod.sides = split(f[4], ',');
        mods.push_back(std::move(mod));
    } else if (f[0] == "ai" && f.size() >= 3) {
        ais.push_back({f[1], f[2]});
    } else if ((f[0] == "modoption" || f[0] == "mapoption") && f.size() >= 6) {
        OptionEntry option{f[1], f[2], f[3], f[4], f[5], 0, 0, {}};
        if (option.type == "number" && f.size() >= 8) {
            option.min = std::strtof(f[6].c_str(), nullptr);
            option.max = std::strtof(f[7].c_str(), nullptr);
        } else if (option.type == "list" && f.size() >= 7) {
            for (const std::string& item : split(f[6], ',')) {
                std::size_t colon = item.find(':');
                option.items.push_back({item.substr(0, colon), colon == std::string::npos
                                                                   ? item
                                                                   : item.substr(colon + 1)});
            }
        }
        (f[0] == "modoption" ? mod_options : map_options).push_back(std::move(option));
    } else if (f[0] == "unit" && f.size() >= 4) {
        units.push_back({f[1], f[2], f[3]});
    } else if (f[0] == "engine" && f.size() >= 2) {
        engine_version = f[1];
    }
}

std::string folder() {
    std::string dir = environment("TOBRAKIN_CONTENT");
    return dir.empty() ? join(library_dir(), "content") : dir;
}

bool load_index() {
    content_dir = folder();
    std::FILE* f = std::fopen(join(content_dir, "index.txt").c_str(), "rb");
    if (!f) return false;
    std::string line;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            parse_index_line(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    parse_index_line(line);
    std::fclose(f);
    return true;
}

const MapEntry* find_map(const char* name) {
    if (!initialised || !name) return nullptr;
    for (const MapEntry& m : maps)
        if (m.name == name) return &m;
    return nullptr;
}

int find_mod(const char* name) {
    if (!initialised || !name) return -1;
    for (std::size_t i = 0; i < mods.size(); ++i)
        if (mods[i].name == name) return static_cast<int>(i);
    return -1;
}

const ModEntry* mod_at(int index) {
    if (!initialised || index < 0 || static_cast<std::size_t>(index) >= mods.size()) return nullptr;
    return &mods[static_cast<std::size_t>(index)];
}

// A missing or short file is a map without a minimap.
bool read_minimap(const MapEntry& map) {
    std::FILE* f = std::fopen(join(join(content_dir, "maps"), map.file).c_str(), "rb");
    if (!f) return false;
    unsigned char bytes[2 * minimap_side];
    bool ok = true;
    for (int row = 0; row < minimap_side && ok; ++row) {
        ok = std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes;
        for (int x = 0; ok && x < minimap_side; ++x)
            minimap_pixels[row * minimap_side + x] =
                static_cast<unsigned short>(bytes[2 * x] | (bytes[2 * x + 1] << 8));
    }
    std::fclose(f);
    return ok;
}

} // namespace

UNITSYNC_EXPORT int UNITSYNC_CALL Init(bool is_server, int id) {
    trace("Init", std::to_string(is_server ? 1 : 0) + " " + std::to_string(id));
    clear_content();
    initialised = load_index();
    if (!initialised) clear_content();
    return initialised ? 1 : 0;
}

UNITSYNC_EXPORT unsigned int UNITSYNC_CALL GetMapChecksumFromName(const char* name) {
    trace("GetMapChecksumFromName", text_argument(name));
    const MapEntry* map = find_map(name);
    return map ? map->checksum : 0;
}

UNITSYNC_EXPORT unsigned int UNITSYNC_CALL GetPrimaryModChecksumFromName(const char* name) {
    trace("GetPrimaryModChecksumFromName", text_argument(name));
    const ModEntry* mod = mod_at(find_mod(name));
    return mod ? mod->checksum : 0;
}

// Only mip level 2, the 256 x 256 picture, is served.
UNITSYNC_EXPORT unsigned short* UNITSYNC_CALL GetMinimap(const char* map_name, int mip) {
    trace("GetMinimap", text_argument(map_name) + " " + std::to_string(mip));
    const MapEntry* map = find_map(map_name);
    if (!map || mip != 2 || !read_minimap(*map)) return nullptr;
    return minimap_pixels;
}

UNITSYNC_EXPORT int UNITSYNC_CALL GetPrimaryModCount() {
    trace("GetPrimaryModCount");
    return initialised ? static_cast<int>(mods.size()) : 0;
}

UNITSYNC_EXPORT int UNITSYNC_CALL GetPrimaryModIndex(const char* name) {
    trace("GetPrimaryModIndex", text_argument(name));
    return find_mod(name);
}

UNITSYNC_EXPORT int UNITSYNC_CALL GetPrimaryModArchiveCount(int index) {
    trace("GetPrimaryModArchiveCount", std::to_string(index));
    return mod_at(index) ? 1 : 0;
}

UNITSYNC_EXPORT const char* UNITSYNC_CALL GetPrimaryModArchive(int index) {
    trace("GetPrimaryModArchive", std::to_string(index));
    const ModEntry* mod = mod_at(index);
    return string_answer(mod ? mod->archive : std::string());
}

UNITSYNC_EXPORT void UNITSYNC_CALL AddAllArchives(const char* archive) {
    trace("AddAllArchives", text_argument(archive));
    selected_mod = nullptr;
    if (!initialised || !archive) return;
    for (const ModEntry& mod : mods)
        if (mod.archive == archive) {
            selected_mod = &mod;
            return;
        }
}

UNITSYNC_EXPORT int UNITSYNC_CALL GetSideCount() {
    trace("GetSideCount");
    return selected_mod ? static_cast<int>(selected_mod->sides.size()) : 0;
}

UNITSYNC_EXPORT const char* UNITSYNC_CALL GetSideName(int index) {
    trace("GetSideName", std::to_string(index));
    if (!selected_mod || index < 0 || static_cast<std::size_t>(index) >= selected_mod->sides.size())
        return string_answer(std::string());
    return string_answer(selected_mod->sides[static_cast<std::size_t>(index)]);
}

// A build with UNITSYNC_ELEVEN_ONLY is a library of before these three, for
// the tests of a client that must still work with one.
#ifndef UNITSYNC_ELEVEN_ONLY
UNITSYNC_EXPORT void UNITSYNC_CALL UnInit() {
    trace("UnInit");
    clear_content();
}

// With its separator at the end, as the engine's library reports it.
UNITSYNC_EXPORT const char* UNITSYNC_CALL GetWritableDataDirectory() {
    trace("GetWritableDataDirectory");
    return string_answer(join(folder(), ""));
}

UNITSYNC_EXPORT const char* UNITSYNC_CALL GetSpringVersion() {
    trace("GetSpringVersion");
    return string_answer(engine_version);
}

// The listing of what is installed, for hosting. A mod's name is the whole
// name the lobby uses, with no version apart.
UNITSYNC_EXPORT int UNITSYNC_CALL GetMapCount() {
    trace("GetMapCount");
    return initialised ? static_cast<int>(maps.size()) : 0;
}

UNITSYNC_EXPORT const char* UNITSYNC_CALL GetMapName(int index) {
    trace("GetMapName", std::to_string(index));
    bool known = initialised && index >= 0 && static_cast<std::size_t>(index) < maps.size();
    return string_answer(known ? maps[static_cast<std::size_t>(index)].name : std::string());
}

UNITSYNC_EXPORT unsigned int UNITSYNC_CALL GetMapChecksum(int index) {
    trace("GetMapChecksum", std::to_string(index));
    bool known = initialised && index >= 0 && static_cast<std::size_t>(index) < maps.size();
    return known ? maps[static_cast<std::size_t>(index)].checksum : 0;
}

UNITSYNC_EXPORT unsigned int UNITSYNC_CALL GetPrimaryModChecksum(int index) {
    trace("GetPrimaryModChecksum", std::to_string(index));
    const ModEntry* mod = mod_at(index);
    return mod ? mod->checksum : 0;
}

UNITSYNC_EXPORT int UNITSYNC_CALL GetPrimaryModInfoCount(int index) {
    trace("GetPrimaryModInfoCount", std::to_string(index));
    info.clear();
    if (const ModEntry* mod = mod_at(index)) info = {{"name", mod->name}, {"version", ""}};
    return static_cast<int>(info.size());
}

UNITSYNC_EXPORT int UNITSYNC_CALL GetSkirmishAICount() {
    trace("GetSkirmishAICount");
    return initialised ? static_cast<int>(ais.size()) : 0;
}

UNITSYNC_EXPORT int UNITSYNC_CALL GetSkirmishAIInfoCount(int index) {
    trace("GetSkirmishAIInfoCount", std::to_string(index));
    info.clear();
    if (initialised && index >= 0 && static_cast<std::size_t>(index) < ais.size()) {
        const AIEntry& ai = ais[static_cast<std::size_t>(index)];
        info = {{"shortName", ai.short_name}, {"version", ai.version}};
    }
    return static_cast<int>(info.size());
}

UNITSYNC_EXPORT const char* UNITSYNC_CALL GetInfoKey(int index) {
    trace("GetInfoKey", std::to_string(index));
    bool known = index >= 0 && static_cast<std::size_t>(index) < info.size();
    return string_answer(known ? info[static_cast<std::size_t>(index)].first : std::string());
}

UNITSYNC_EXPORT const char* UNITSYNC_CALL GetInfoValueString(int index) {
    trace("GetInfoValueString", std::to_string(index));
    bool known = index >= 0 && static_cast<std::size_t>(index) < info.size();
    return string_answer(known ? info[static_cast<std::size_t>(index)].second : std::string());
}

// Options: the game's are those of the archives added last, a map's by its name.
namespace {
const OptionEntry* counted_option(int index) {
    return index >= 0 && static_cast<std::size_t>(index) < counted_options.size()
               ? counted_options[static_cast<std::size_t>(index)]
               : nullptr;
}
int count_options(const std::vector<OptionEntry>& options, const std::string& owner) {
    counted_options.clear();
    for (const OptionEntry& option : options)
        if (option.owner == owner) counted_options.push_back(&option);
    return static_cast<int>(counted_options.size());
}
} // namespace

UNITSYNC_EXPORT int UNITSYNC_CALL GetModOptionCount() {
    trace("GetModOptionCount");
    if (!selected_mod) {
        counted_options.clear();
        return 0;
    }
    return count_options(mod_options, selected_mod->name);
}

UNITSYNC_EXPORT int UNITSYNC_CALL GetMapOptionCount(const char* map) {
    trace("GetMapOptionCount", text_argument(map));
    return count_options(map_options, find_map(map) ? map : "");
}

UNITSYNC_EXPORT const char* UNITSYNC_CALL GetOptionKey(int index) {
    trace("GetOptionKey", std::to_string(index));
    const OptionEntry* option = counted_option(index);
    return string_answer(option ? option->key : std::string());
}

UNITSYNC_EXPORT const char* UNITSYNC_CALL GetOptionName(int index) {
    trace("GetOptionName", std::to_string(index));
    const OptionEntry* option = counted_option(index);
    return string_answer(option ? option->name : std::string());
}

// The engine's numbers: 1 bool, 2 list, 3 number; 0 for none.
UNITSYNC_EXPORT int UNITSYNC_CALL GetOptionType(int index) {
    trace("GetOptionType", std::to_string(index));
    const OptionEntry* option = counted_option(index);
    if (!option) return 0;
    return option->type == "bool"     ? 1
           : option->type == "list"   ? 2
           : option->type == "number" ? 3
                                      : 0;
}

UNITSYNC_EXPORT int UNITSYNC_CALL GetOptionBoolDef(int index) {
    trace("GetOptionBoolDef", std::to_string(index));
    const OptionEntry* option = counted_option(index);
    return option && option->default_value == "1" ? 1 : 0;
}

UNITSYNC_EXPORT float UNITSYNC_CALL GetOptionNumberDef(int index) {
    trace("GetOptionNumberDef", std::to_string(index));
    const OptionEntry* option = counted_option(index);
    return option ? std::strtof(option->default_value.c_str(), nullptr) : 0;
}

UNITSYNC_EXPORT float UNITSYNC_CALL GetOptionNumberMin(int index) {
    trace("GetOptionNumberMin", std::to_string(index));
    const OptionEntry* option = counted_option(index);
    return option ? option->min : 0;
}

UNITSYNC_EXPORT float UNITSYNC_CALL GetOptionNumberMax(int index) {
    trace("GetOptionNumberMax", std::to_string(index));
    const OptionEntry* option = counted_option(index);
    return option ? option->max : 0;
}

UNITSYNC_EXPORT int UNITSYNC_CALL GetOptionListCount(int index) {
    trace("GetOptionListCount", std::to_string(index));
    const OptionEntry* option = counted_option(index);
    return option ? static_cast<int>(option->items.size()) : 0;
}

UNITSYNC_EXPORT const char* UNITSYNC_CALL GetOptionListDef(int index) {
    trace("GetOptionListDef", std::to_string(index));
    const OptionEntry* option = counted_option(index);
    return string_answer(option ? option->default_value : std::string());
}

UNITSYNC_EXPORT const char* UNITSYNC_CALL GetOptionListItemKey(int index, int item) {
    trace("GetOptionListItemKey", std::to_string(index) + " " + std::to_string(item));
    const OptionEntry* option = counted_option(index);
    bool known = option && item >= 0 && static_cast<std::size_t>(item) < option->items.size();
    return string_answer(known ? option->items[static_cast<std::size_t>(item)].first
                               : std::string());
}

UNITSYNC_EXPORT const char* UNITSYNC_CALL GetOptionListItemName(int index, int item) {
    trace("GetOptionListItemName", std::to_string(index) + " " + std::to_string(item));
    const OptionEntry* option = counted_option(index);
    bool known = option && item >= 0 && static_cast<std::size_t>(item) < option->items.size();
    return string_answer(known ? option->items[static_cast<std::size_t>(item)].second
                               : std::string());
}

// Units: those of the game whose archives were added last, all processed at once.
namespace {
const UnitEntry* unit_at(int index) {
    if (!selected_mod || index < 0) return nullptr;
    int n = 0;
    for (const UnitEntry& unit : units)
        if (unit.game == selected_mod->name && n++ == index) return &unit;
    return nullptr;
}
} // namespace

UNITSYNC_EXPORT int UNITSYNC_CALL ProcessUnits() {
    trace("ProcessUnits");
    return 0;
}

UNITSYNC_EXPORT int UNITSYNC_CALL GetUnitCount() {
    trace("GetUnitCount");
    int n = 0;
    while (unit_at(n)) n++;
    return n;
}

UNITSYNC_EXPORT const char* UNITSYNC_CALL GetUnitName(int index) {
    trace("GetUnitName", std::to_string(index));
    const UnitEntry* unit = unit_at(index);
    return string_answer(unit ? unit->name : std::string());
}

UNITSYNC_EXPORT const char* UNITSYNC_CALL GetFullUnitName(int index) {
    trace("GetFullUnitName", std::to_string(index));
    const UnitEntry* unit = unit_at(index);
    return string_answer(unit ? unit->full_name : std::string());
}

UNITSYNC_EXPORT const char* UNITSYNC_CALL GetInfoType(int index) {
    trace("GetInfoType", std::to_string(index));
    return string_answer(index >= 0 && static_cast<std::size_t>(index) < info.size() ? "string"
                                                                                     : "");
}
#endif
