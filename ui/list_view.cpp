// Small helpers for the list views of the windows.
#include "ui/list_view.h"

#include <iterator>

// A cell that already shows the text is left alone: a refresh mostly changes
// a count or two, and each text set costs the list far more than a read.
void set_subitem_text(HWND list, int row, int column, const std::wstring& text) {
    wchar_t shown[256] = L"";
    if (text.size() < std::size(shown) - 1) {
        LVITEMW get{};
        get.iSubItem = column;
        get.pszText = shown;
        get.cchTextMax = static_cast<int>(std::size(shown));
        SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&get));
        if (text == shown) return;
    }
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = column;
    item.pszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

void set_subitem_number(HWND list, int row, int column, long long value) {
    set_subitem_text(list, row, column, std::to_wstring(value));
}

void add_list_column(HWND list, int index, const wchar_t* header, int width) {
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.cx = width;
    column.pszText = const_cast<wchar_t*>(header);
    column.iSubItem = index;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&column));
}
