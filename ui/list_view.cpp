// Small helpers for the list views of the battle list and the player list.
#include "ui/list_view.h"

#include <cstdio>
#include <cstring>

// A cell that already shows the text is left alone: a refresh mostly changes
// a count or two, and each text set costs the list far more than a read.
void set_subitem_text(HWND list, int row, int column, const char* text) {
    char shown[256];
    size_t length = strlen(text);
    if (length < sizeof shown - 1) {
        LVITEMA get{};
        get.iSubItem = column;
        get.pszText = shown;
        get.cchTextMax = sizeof shown;
        SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&get));
        if (strcmp(shown, text) == 0) return;
    }
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = column;
    item.pszText = const_cast<char*>(text);
    SendMessageA(list, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

void set_subitem_number(HWND list, int row, int column, long long value) {
    char text[128];
    snprintf(text, sizeof text, "%lld", value);
    set_subitem_text(list, row, column, text);
}
