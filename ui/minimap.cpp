// The map page's picture. The UI thread makes it and owns it: a render that
// the reader asks for is made when the reader lets the windows catch up, from
// the lobby state as it is then, so a flood of start areas costs one picture
// per catch-up rather than one per line; and the UI thread sets each new
// bitmap on the control and releases the old one, so no bitmap is released
// while a control shows it.
#include <windows.h>
#include <commctrl.h>

#include <vector>

#include "content/content.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "ui/battle_room.h"
#include "ui/minimap_picture.h"
#include "ui/ui.h"

struct Minimap {
    HBITMAP bitmap; // the picture the map page shows now; UI thread only
    // A render asked for and not made yet. Under the lobby lock.
    bool render_wanted;
    // A picture made from the state and not yet shown: the bitmap is made and
    // set after the lobby lock is let go, since those calls are slow and need
    // no state. UI thread only.
    bool picture_ready;
    bool picture_empty; // no battle, or no minimap for its map
    std::vector<uint32_t> picture = std::vector<uint32_t>(MINIMAP_SIZE * MINIMAP_SIZE);
};

static Minimap minimap;

// Sets the current picture on the control. What the control hands back is
// either a picture of ours (the current one, or `replaced`, which the caller
// releases) or a copy the control made of one, which is released here.
static void show_current(HBITMAP replaced = nullptr) {
    HWND control = room_control(ROOM_MINIMAP);
    if (!control) return;
    HGDIOBJ previous = reinterpret_cast<HGDIOBJ>(SendMessageA(
        control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(minimap.bitmap)));
    if (previous && previous != minimap.bitmap && previous != replaced) DeleteObject(previous);
}

void minimap_catch_up() {
    LOBBY_LOCK_HELD();
    if (!minimap.render_wanted) return;
    minimap.render_wanted = false;
    minimap.picture_ready = true;
    Battle* battle = my_battle();
    const uint16_t* pixels = battle ? content_minimap(battle->map) : nullptr;
    minimap.picture_empty = !pixels;
    if (!pixels) return;
    const uint32_t* mine = find_player_status(my_name);
    int my_ally = mine ? static_cast<int>(status_ally(*mine)) : -1;
    minimap_picture(pixels, start_rects, my_ally, minimap.picture.data());
}

void minimap_show_new() {
    if (!minimap.picture_ready) return;
    minimap.picture_ready = false;
    HBITMAP old = minimap.bitmap;
    minimap.bitmap = minimap.picture_empty
                         ? nullptr
                         : CreateBitmap(MINIMAP_SIZE, MINIMAP_SIZE, 1, 32, minimap.picture.data());
    show_current(old);
    if (old) DeleteObject(old);
}

static void render_now() {
    minimap_catch_up();
    minimap_show_new();
}

void minimap_render() {
    LOBBY_LOCK_HELD();
    minimap.render_wanted = true;
    if (!room_control(ROOM_WINDOW)) return; // the room's creation asks for the picture
    ui_marked(render_now);
}

void minimap_take_over() {
    {
        UiLobbyLock hold;
        minimap_catch_up();
    }
    if (minimap.picture_ready)
        minimap_show_new();
    else
        show_current();
}

void minimap_show() { show_current(); }
