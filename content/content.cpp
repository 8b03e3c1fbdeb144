#include "content/content.h"

#include <cstdio>

#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

// All null until content_load succeeds; a non-null Init then stands for the whole set of required
// functions.
ContentLibrary unitsync;

#ifdef _WIN32
static void* open_library(const char* path) { return LoadLibraryA(path); }
static void* find_function(void* lib, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
#else
// RTLD_NOW makes a library with unresolved functions fail here rather than at a later call;
// RTLD_LOCAL keeps its symbols from resolving those of libraries loaded afterwards.
static void* open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* find_function(void* lib, const char* name) { return dlsym(lib, name); }
#endif

template <typename F> static bool bind(void* lib, F& slot, const char* name) {
    slot = reinterpret_cast<F>(find_function(lib, name));
    if (!slot) printf("content library: %s not found in %s\n", name, CONTENT_LIBRARY_NAME);
    return slot != nullptr;
}

// A missing function leaves the slot null without a message, so the slot must be tested before
// each call.
template <typename F> static void bind_optional(void* lib, F& slot, const char* name) {
    slot = reinterpret_cast<F>(find_function(lib, name));
}

bool content_load(const char* path) {
    void* lib = open_library(path);
    if (!lib) {
        printf("content library %s not found: no maps or mods available\n", path);
        return false;
    }
    ContentLibrary found{};
    bool ok = bind(lib, found.Init, "Init") &&
              bind(lib, found.GetMapChecksumFromName, "GetMapChecksumFromName") &&
              bind(lib, found.GetPrimaryModChecksumFromName, "GetPrimaryModChecksumFromName") &&
              bind(lib, found.GetMinimap, "GetMinimap") &&
              bind(lib, found.GetPrimaryModCount, "GetPrimaryModCount") &&
              bind(lib, found.GetPrimaryModIndex, "GetPrimaryModIndex") &&
              bind(lib, found.GetPrimaryModArchiveCount, "GetPrimaryModArchiveCount") &&
              bind(lib, found.GetPrimaryModArchive, "GetPrimaryModArchive") &&
              bind(lib, found.AddAllArchives, "AddAllArchives") &&
              bind(lib, found.GetSideCount, "GetSideCount") &&
              bind(lib, found.GetSideName, "GetSideName");
    bind_optional(lib, found.UnInit, "UnInit");
    bind_optional(lib, found.GetWritableDataDirectory, "GetWritableDataDirectory");
    bind_optional(lib, found.GetSpringVersion, "GetSpringVersion");
    bind_optional(lib, found.GetMapCount, "GetMapCount");
    bind_optional(lib, found.GetMapName, "GetMapName");
    bind_optional(lib, found.GetMapChecksum, "GetMapChecksum");
    bind_optional(lib, found.GetPrimaryModInfoCount, "GetPrimaryModInfoCount");
    bind_optional(lib, found.GetPrimaryModChecksum, "GetPrimaryModChecksum");
    bind_optional(lib, found.GetSkirmishAICount, "GetSkirmishAICount");
    bind_optional(lib, found.GetSkirmishAIInfoCount, "GetSkirmishAIInfoCount");
    bind_optional(lib, found.GetInfoKey, "GetInfoKey");
    bind_optional(lib, found.GetInfoValueString, "GetInfoValueString");
    bind_optional(lib, found.GetInfoType, "GetInfoType");
    bind_optional(lib, found.GetModOptionCount, "GetModOptionCount");
    bind_optional(lib, found.GetMapOptionCount, "GetMapOptionCount");
    bind_optional(lib, found.GetOptionKey, "GetOptionKey");
    bind_optional(lib, found.GetOptionName, "GetOptionName");
    bind_optional(lib, found.GetOptionType, "GetOptionType");
    bind_optional(lib, found.GetOptionBoolDef, "GetOptionBoolDef");
    bind_optional(lib, found.GetOptionNumberDef, "GetOptionNumberDef");
    bind_optional(lib, found.GetOptionNumberMin, "GetOptionNumberMin");
    bind_optional(lib, found.GetOptionNumberMax, "GetOptionNumberMax");
    bind_optional(lib, found.GetOptionListCount, "GetOptionListCount");
    bind_optional(lib, found.GetOptionListDef, "GetOptionListDef");
    bind_optional(lib, found.GetOptionListItemKey, "GetOptionListItemKey");
    bind_optional(lib, found.GetOptionListItemName, "GetOptionListItemName");
    bind_optional(lib, found.ProcessUnits, "ProcessUnits");
    bind_optional(lib, found.GetUnitCount, "GetUnitCount");
    bind_optional(lib, found.GetUnitName, "GetUnitName");
    bind_optional(lib, found.GetFullUnitName, "GetFullUnitName");
    if (ok) unitsync = found;
    return ok;
}

bool content_available() { return unitsync.Init != nullptr; }

#ifdef _WIN32
static bool working_directory(char (&path)[1024]) {
    DWORD n = GetCurrentDirectoryA(sizeof path, path);
    // When the buffer is too small, the call returns the size it needs, so a result of 1024 or
    // more means that path was not filled.
    return n > 0 && n < sizeof path;
}
static void return_to(const char* path) { SetCurrentDirectoryA(path); }
#else
static bool working_directory(char (&path)[1024]) { return getcwd(path, sizeof path) != nullptr; }
static void return_to(const char* path) {
    if (chdir(path) != 0) printf("content library: cannot return to %s\n", path);
}
#endif

// The engine's library makes its write folder the working directory on Init;
// the client's own files (the pins, the settings, the start script, the
// engine itself) stay where it was started.
static void init_library() {
    char here[1024];
    // Must be read before Init moves the process; if it cannot be read, the process stays wherever
    // Init left it.
    bool known = working_directory(here);
    unitsync.Init(false, 0);
    if (known) return_to(here);
}

// The library is not thread-safe: each call below is made under the lobby
// lock, whether the library is there or not, so that a caller without it is
// found also where none is installed.
void content_init() {
    LOBBY_LOCK_HELD();
    if (content_available()) init_library();
}

bool content_map_matches(const char* map, uint32_t map_hash) {
    LOBBY_LOCK_HELD();
    return content_available() && unitsync.GetMapChecksumFromName(map) == map_hash;
}

bool content_mod_matches(const char* mod, uint32_t mod_hash) {
    LOBBY_LOCK_HELD();
    return content_available() && unitsync.GetPrimaryModChecksumFromName(mod) == mod_hash;
}

// Runs Init again on each call, and hands on the library's own pointer without copying the pixels.
const uint16_t* content_minimap(const char* map) {
    LOBBY_LOCK_HELD();
    if (!content_available()) return nullptr;
    init_library();
    return unitsync.GetMinimap(map, 2);
}

// Makes the library start over, so that it sees content added or removed since the last Init.
// UnInit comes first where the library has it, and the side names go last because they may belong
// to the old content.
void content_reload() {
    LOBBY_LOCK_HELD();
    if (!content_available()) return;
    if (unitsync.UnInit) unitsync.UnInit();
    init_library();
    content_forget_side_names();
}

// A checksum of 0 is taken to mean that the library does not know the name.
bool content_has_map(const char* map) {
    LOBBY_LOCK_HELD();
    return content_available() && unitsync.GetMapChecksumFromName(map) != 0;
}

bool content_has_mod(const char* mod) {
    LOBBY_LOCK_HELD();
    return content_available() && unitsync.GetPrimaryModChecksumFromName(mod) != 0;
}

// Copied at once: the library's next call reuses its buffer.
static const char* copied(const char*(UNITSYNC_CALL* get)(), char (&into)[1024]) {
    LOBBY_LOCK_HELD();
    // No library, no such function and a null answer all end as the empty string, so callers never
    // get null.
    const char* text = content_available() && get ? get() : nullptr;
    copy_field(into, text ? text : "");
    return into;
}

const char* content_write_path() {
    // Static, so the returned pointer outlives the call; the next call of this function overwrites
    // the text.
    static char path[1024];
    return copied(unitsync.GetWritableDataDirectory, path);
}

const char* content_engine_version() {
    static char version[1024];
    return copied(unitsync.GetSpringVersion, version);
}
