/*
 * Checks my battle's map first, then its mod, against the installed content to give one number.
 */
#include "content/sync.h"

#include "content/content.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"

int sync_state() {
    LOBBY_LOCK_HELD();
    Battle* battle = my_battle();
    if (!battle) return 0;
    if (!content_map_matches(battle->map, battle->map_hash)) return 2;
    return content_mod_matches(battle->mod, battle->mod_hash) ? 1 : 2;
}
