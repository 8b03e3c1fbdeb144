#include <cstring>

#include "content/content.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"

static char side_names[16][129];
static char side_names_mod[129];

// The library answers side queries for the mod whose archives were added last.
static void refill_side_names(const char* mod) {
    copy_field(side_names_mod, mod);
    memset(side_names, 0, sizeof side_names);
    if (!content_available()) return;
    content_init();
    unitsync.GetPrimaryModCount();
    int index = unitsync.GetPrimaryModIndex(mod);
    unitsync.GetPrimaryModArchiveCount(index);
    const char* archive = unitsync.GetPrimaryModArchive(index);
    unitsync.AddAllArchives(archive ? archive : "");
    for (int i = 0; i < unitsync.GetSideCount() && i < 16; i++) {
        const char* name = unitsync.GetSideName(i);
        copy_field(side_names[i], name ? name : "");
    }
}

// The cache as well as the library are guarded by the lobby lock.
const char* content_side_name(const char* mod, int index) {
    LOBBY_LOCK_HELD();
    if (strcmp(mod, side_names_mod) != 0) refill_side_names(mod);
    if (index < 0 || index >= 16) return "";
    return side_names[index];
}

void content_forget_side_names() { side_names_mod[0] = '\0'; }
