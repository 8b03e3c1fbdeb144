#include "content/content.h"

#include <cstdio>

#include "lobby/lobby_lock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

ContentLibrary unitsync;

#ifdef _WIN32
static void* open_library(const char* path) { return LoadLibraryA(path); }
static void* find_function(void* lib, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
#else
static void* open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* find_function(void* lib, const char* name) { return dlsym(lib, name); }
#endif

template <typename F> static bool bind(void* lib, F& slot, const char* name) {
    slot = reinterpret_cast<F>(find_function(lib, name));
    if (!slot) printf("content library: %s not found in %s\n", name, CONTENT_LIBRARY_NAME);
    return slot != nullptr;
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
    if (ok) unitsync = found;
    return ok;
}

bool content_available() { return unitsync.Init != nullptr; }

// The library is not thread-safe: each call below is made under the lobby
// lock, whether the library is there or not, so that a caller without it is
// found also where none is installed.
void content_init() {
    LOBBY_LOCK_HELD();
    if (content_available()) unitsync.Init(false, 0);
}

bool content_map_matches(const char* map, uint32_t map_hash) {
    LOBBY_LOCK_HELD();
    return content_available() && unitsync.GetMapChecksumFromName(map) == map_hash;
}

bool content_mod_matches(const char* mod, uint32_t mod_hash) {
    LOBBY_LOCK_HELD();
    return content_available() && unitsync.GetPrimaryModChecksumFromName(mod) == mod_hash;
}

const uint16_t* content_minimap(const char* map) {
    LOBBY_LOCK_HELD();
    if (!content_available()) return nullptr;
    unitsync.Init(false, 0);
    return unitsync.GetMinimap(map, 2);
}
