#include <windows.h>
#include <commctrl.h>

#include <cstdio>

#include "ui/ui.h"

HIMAGELIST icon_list;
int icon_ingame, icon_unsynced, icon_spectator, icon_closed_game, icon_open_game, icon_open_pw_game;
int icon_away, icon_bot, icon_bridged;

void load_icons() {
    icon_list = ImageList_Create(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                 ILC_COLOR32, 9, 9);
    struct {
        const char* file;
        int* index;
    } icons[] = {
        {"icons\\ingame.ico", &icon_ingame},       {"icons\\no1_icon.ico", &icon_unsynced},
        {"icons\\spectator.ico", &icon_spectator}, {"icons\\closed_game.ico", &icon_closed_game},
        {"icons\\open_game.ico", &icon_open_game}, {"icons\\open_pw_game.ico", &icon_open_pw_game},
        {"icons\\away.ico", &icon_away},           {"icons\\bot.ico", &icon_bot},
        {"icons\\bridged.ico", &icon_bridged},
    };
    for (auto& icon : icons) {
        HICON loaded = static_cast<HICON>(
            LoadImageA(nullptr, icon.file, IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_LOADTRANSPARENT));
        // A missing file gives -1, which rows then carry as their image.
        *icon.index = ImageList_ReplaceIcon(icon_list, -1, loaded);
        if (loaded)
            DestroyIcon(loaded);
        else
            printf("could not load %s\n", icon.file);
    }
}

int icon_for(RowIcon icon) {
    switch (icon) {
    case RowIcon::ingame:
        return icon_ingame;
    case RowIcon::unsynced:
        return icon_unsynced;
    case RowIcon::spectator:
        return icon_spectator;
    case RowIcon::closed_game:
        return icon_closed_game;
    case RowIcon::open_game:
        return icon_open_game;
    case RowIcon::open_pw_game:
        return icon_open_pw_game;
    }
    return -1;
}

void attach_icon_list(HWND list_view) {
    SendMessageA(list_view, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(icon_list));
}
