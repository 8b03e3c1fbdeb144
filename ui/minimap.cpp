// The map page's picture. The reader thread renders it; the UI thread owns
// what is shown: it sets each new bitmap on the control and releases the old
// one, so no bitmap is released while a control shows it or a message carries it.
#include <windows.h>
#include <commctrl.h>

#include <mutex>
#include <vector>

#include "content/content.h"
#include "lobby/lobby.h"
#include "ui/battle_room.h"
#include "ui/minimap_picture.h"
#include "ui/ui.h"
#include "ui/view.h"

// Owned by the UI thread: the picture the map page shows now.
static HBITMAP minimap_bitmap;

// The hand-over slot between the reader and the UI thread. A picture that
// waits here has never been shown, so a newer one may simply replace it.
static std::mutex slot_mutex;
static bool slot_full;
static HBITMAP slot_bitmap;
static bool slot_posted;

static void hand_over(HBITMAP bitmap) {
    std::lock_guard<std::mutex> hold(slot_mutex);
    if (slot_full && slot_bitmap) DeleteObject(slot_bitmap);
    slot_full = true;
    slot_bitmap = bitmap;
    if (!slot_posted && room_window) slot_posted = PostMessageA(room_window, WM_MINIMAP, 0, 0);
}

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

void minimap_render() { hand_over(render_bitmap()); }

// Sets the current picture on the control. What the control hands back is
// either a picture of ours (the current one, or `replaced`, which the caller
// releases) or a copy the control made of one, which is released here.
static void show_current(HBITMAP replaced = nullptr) {
    if (!minimap_static) return;
    HGDIOBJ previous = reinterpret_cast<HGDIOBJ>(SendMessageA(
        minimap_static, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(minimap_bitmap)));
    if (previous && previous != minimap_bitmap && previous != replaced) DeleteObject(previous);
}

void minimap_take_over() {
    bool full;
    HBITMAP bitmap;
    {
        std::lock_guard<std::mutex> hold(slot_mutex);
        full = slot_full;
        bitmap = slot_bitmap;
        slot_full = slot_posted = false;
        slot_bitmap = nullptr;
    }
    if (!full) {
        show_current();
        return;
    }
    HBITMAP old = minimap_bitmap;
    minimap_bitmap = bitmap;
    show_current(old);
    if (old && old != bitmap) DeleteObject(old);
}

void minimap_post() {
    if (!room_window) return;
    // On the UI thread the picture is set at once; the reader thread asks for it.
    if (is_ui_thread())
        show_current();
    else
        PostMessageA(room_window, WM_MINIMAP, 0, 0);
}
