#include <windows.h>
#include <commctrl.h>

#include <cstdio>

#include "ui/ui.h"

// The files, in the order of RowIcon; their names are those of the install.
static const char* const icon_files[ROW_ICONS] = {
    "icons\\ingame.ico",      "icons\\no1_icon.ico",  "icons\\spectator.ico",
    "icons\\closed_game.ico", "icons\\open_game.ico", "icons\\open_pw_game.ico",
    "icons\\away.ico",        "icons\\bot.ico",       "icons\\bridged.ico",
};

struct Icons {
    HIMAGELIST list;
    int index[ROW_ICONS]; // each icon's image in the list
};

static Icons icons;

void load_icons() {
    icons.list = ImageList_Create(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                  ILC_COLOR32, ROW_ICONS, ROW_ICONS);
    for (int i = 0; i < ROW_ICONS; i++) {
        HICON loaded = static_cast<HICON>(LoadImageA(nullptr, icon_files[i], IMAGE_ICON, 0, 0,
                                                     LR_LOADFROMFILE | LR_LOADTRANSPARENT));
        // A missing file gives -1, which rows then carry as their image.
        icons.index[i] = ImageList_ReplaceIcon(icons.list, -1, loaded);
        if (loaded)
            DestroyIcon(loaded);
        else
            printf("could not load %s\n", icon_files[i]);
    }
}

HIMAGELIST icon_images() { return icons.list; }

int icon_for(RowIcon icon) {
    int i = static_cast<int>(icon);
    return i >= 0 && i < ROW_ICONS ? icons.index[i] : -1;
}

void attach_icon_list(HWND list_view) {
    SendMessageA(list_view, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(icons.list));
}
