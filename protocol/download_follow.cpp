#include "protocol/download_follow.h"

#include <string>

#include "lobby/front_end.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "protocol/commands.h"

void follow_downloads() {
    LOBBY_LOCK_HELD();
    download_listen(download_followed);
}

static void say(const char* text) {
    front_end().chat_append(text);
    front_end().chat_append("\r\n");
}

// The library now has what came: my status with the sync state as it is
// now, my players' sides and the minimap from the new content.
static void library_read_again() {
    resend_my_battle_status();
    if (const Battle* battle = my_battle()) {
        for (const PlayerEntry* p = battle->players; p; p = p->next)
            front_end().player_list_update_row(p->name);
        front_end().minimap_render();
    }
}

void download_followed(DownloadEvent event, const char* text) {
    LOBBY_LOCK_HELD();
    switch (event) {
    case DOWNLOAD_CHANGED:
        front_end().download_changed(false);
        break;
    case DOWNLOAD_ERROR_LINE:
        say((std::string("Downloader: ") + text).c_str());
        break;
    case DOWNLOAD_ENDED:
        say(text);
        library_read_again();
        front_end().download_changed(true);
        break;
    }
    front_end().catch_up(false);
}
