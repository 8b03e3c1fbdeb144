// The map page's picture. The UI thread makes it and owns it: a render that
// the reader asks for is made on the UI thread's next turn, from the lobby
// state as it is then, so a flood of start areas costs one picture per turn
// rather than one per line; and the UI thread sets each new bitmap on the
// control and releases the old one, so no bitmap is released while a control
// shows it.
#include <windows.h>
#include <commctrl.h>

#include <vector>

#include "content/content.h"
#include "lobby/lobby.h"
#include "ui/battle_room.h"
#include "ui/minimap_picture.h"
#include "ui/ui.h"
#include "ui/view.h"

// The picture the map page shows now; UI thread only.
static HBITMAP minimap_bitmap;

// A render asked for and not made yet, and whether the room has been told.
// Under the lobby lock.
static bool render_wanted;
static bool render_posted;

// The caller holds the lobby lock: the library and the state are read here.
static HBITMAP render_bitmap() {
    Battle* battle = my_battle();
    if (!battle) return nullptr;
    const uint16_t* pixels = content_minimap(battle->map);
    if (!pixels) return nullptr;
    const uint32_t* mine = find_player_status(my_name);
    int my_ally = mine ? static_cast<int>(status_ally(*mine)) : -1;
    std::vector<uint32_t> picture(MINIMAP_SIZE * MINIMAP_SIZE);
    minimap_picture(pixels, start_rects, my_ally, picture.data());
    return CreateBitmap(MINIMAP_SIZE, MINIMAP_SIZE, 1, 32, picture.data());
}

// Sets the current picture on the control. What the control hands back is
// either a picture of ours (the current one, or `replaced`, which the caller
// releases) or a copy the control made of one, which is released here.
static void show_current(HBITMAP replaced = nullptr) {
    if (!minimap_static) return;
    HGDIOBJ previous = reinterpret_cast<HGDIOBJ>(SendMessageA(
        minimap_static, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(minimap_bitmap)));
    if (previous && previous != minimap_bitmap && previous != replaced) DeleteObject(previous);
}

// Makes the wanted picture and shows it; UI thread, lobby lock held.
static void render_now() {
    render_posted = false;
    if (!render_wanted) return;
    render_wanted = false;
    HBITMAP old = minimap_bitmap;
    minimap_bitmap = render_bitmap();
    show_current(old);
    if (old) DeleteObject(old);
}

void minimap_render() {
    render_wanted = true;
    if (!room_window) return; // the room's creation asks for the picture
    if (is_ui_thread())
        render_now();
    else if (!render_posted)
        render_posted = PostMessageA(room_window, WM_MINIMAP, 0, 0);
}

void minimap_take_over() {
    UiLobbyLock hold;
    if (render_wanted)
        render_now();
    else
        show_current();
}

void minimap_post() {
    if (!room_window) return;
    // On the UI thread the picture is set at once; the reader thread asks for it.
    if (is_ui_thread())
        show_current();
    else
        PostMessageA(room_window, WM_MINIMAP, 0, 0);
}
