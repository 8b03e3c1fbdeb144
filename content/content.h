// The engine's content library (unitsync), loaded by name at run time. It is
// not thread-safe: every call is made under the lobby lock.
#pragma once

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define UNITSYNC_CALL __stdcall
#else
#define UNITSYNC_CALL
#endif

// The functions the client uses: the eleven it needs, then three it uses
// where the library has them. Returned strings point into one buffer of the
// library's that its next call overwrites.
struct ContentLibrary {
    int(UNITSYNC_CALL* Init)(bool, int);
    unsigned(UNITSYNC_CALL* GetMapChecksumFromName)(const char*);
    unsigned(UNITSYNC_CALL* GetPrimaryModChecksumFromName)(const char*);
    unsigned short*(UNITSYNC_CALL* GetMinimap)(const char*, int);
    int(UNITSYNC_CALL* GetPrimaryModCount)();
    int(UNITSYNC_CALL* GetPrimaryModIndex)(const char*);
    int(UNITSYNC_CALL* GetPrimaryModArchiveCount)(int);
    const char*(UNITSYNC_CALL* GetPrimaryModArchive)(int);
    void(UNITSYNC_CALL* AddAllArchives)(const char*);
    int(UNITSYNC_CALL* GetSideCount)();
    const char*(UNITSYNC_CALL* GetSideName)(int);
    // Optional: null when the library lacks them.
    void(UNITSYNC_CALL* UnInit)();
    const char*(UNITSYNC_CALL* GetWritableDataDirectory)();
    const char*(UNITSYNC_CALL* GetSpringVersion)();
    // Optional, for hosting (content/catalogue.h): what is installed.
    int(UNITSYNC_CALL* GetMapCount)();
    const char*(UNITSYNC_CALL* GetMapName)(int);
    unsigned(UNITSYNC_CALL* GetMapChecksum)(int);
    int(UNITSYNC_CALL* GetPrimaryModInfoCount)(int);
    unsigned(UNITSYNC_CALL* GetPrimaryModChecksum)(int);
    int(UNITSYNC_CALL* GetSkirmishAICount)();
    int(UNITSYNC_CALL* GetSkirmishAIInfoCount)(int);
    const char*(UNITSYNC_CALL* GetInfoKey)(int);
    const char*(UNITSYNC_CALL* GetInfoValueString)(int);
    const char*(UNITSYNC_CALL* GetInfoType)(int); // "string", "integer", ...
    // Optional, for hosting: the game's and the map's options. The game's are
    // those of the archives added last.
    int(UNITSYNC_CALL* GetModOptionCount)();
    int(UNITSYNC_CALL* GetMapOptionCount)(const char*);
    const char*(UNITSYNC_CALL* GetOptionKey)(int);
    const char*(UNITSYNC_CALL* GetOptionName)(int);
    int(UNITSYNC_CALL* GetOptionType)(int); // 1 bool, 2 list, 3 number, 4 string, 5 section
    int(UNITSYNC_CALL* GetOptionBoolDef)(int);
    float(UNITSYNC_CALL* GetOptionNumberDef)(int);
    float(UNITSYNC_CALL* GetOptionNumberMin)(int);
    float(UNITSYNC_CALL* GetOptionNumberMax)(int);
    int(UNITSYNC_CALL* GetOptionListCount)(int);
    const char*(UNITSYNC_CALL* GetOptionListDef)(int);
    const char*(UNITSYNC_CALL* GetOptionListItemKey)(int, int);
    const char*(UNITSYNC_CALL* GetOptionListItemName)(int, int);
    // Optional, for hosting: the game's units (of the archives added last),
    // read after ProcessUnits has gone through them.
    int(UNITSYNC_CALL* ProcessUnits)();
    int(UNITSYNC_CALL* GetUnitCount)();
    const char*(UNITSYNC_CALL* GetUnitName)(int);
    const char*(UNITSYNC_CALL* GetFullUnitName)(int);
};

// All entries are null unless each of the eleven was found: a library that
// lacks one counts as no content installed at all.
extern ContentLibrary unitsync;

#ifdef _WIN32
#define CONTENT_LIBRARY_NAME "unitsync.dll"
#else
#define CONTENT_LIBRARY_NAME "libunitsync.so"
#endif

// Loads the library and finds its functions; prints one line saying what is
// missing and returns false when it cannot.
bool content_load(const char* path);
bool content_available();

// Init, with the working directory kept where it was (the engine's library
// moves it to its write folder).
void content_init();
// False when the library is missing, so that nothing missing ever counts as synced.
bool content_map_matches(const char* map, uint32_t map_hash);
bool content_mod_matches(const char* mod, uint32_t mod_hash);
// Init, then the 256 x 256 minimap (mip level 2) in 5-6-5 words; null when unknown.
const uint16_t* content_minimap(const char* map);

// Reads the installed content again, so that archives added since are seen:
// an initialised library does not look for new ones, so it is shut down first
// (where it can be) and initialised again. The side names are asked afresh.
void content_reload();
// Whether a map or a game of that name is installed at all, whatever its checksum.
bool content_has_map(const char* map);
bool content_has_mod(const char* mod);
// The folder where the engine writes and fetched content lands, and the
// engine's version, as the library reports them; empty when it cannot.
const char* content_write_path();
const char* content_engine_version();

// The name of side `index` of `mod`, empty when there is none. Keeps the
// sides of the last mod asked for, so only a different mod reaches the library.
const char* content_side_name(const char* mod, int index);
void content_forget_side_names();
