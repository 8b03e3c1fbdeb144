#include "ui/chat_controls.h"

#include <commctrl.h>

#include "lobby/server.h"
#include "lobby/shown_text.h"
#include "ui/chat_window.h"
#include "ui/text.h"
#include "ui/ui.h"

HWND chat_child(const wchar_t* class_name, DWORD style) {
    HWND control = CreateWindowExW(0, class_name, L"", WS_CHILD | style, 0, 0, 0, 0, chat_window,
                                   nullptr, app_instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
    return control;
}

HWND chat_list(bool sorted_by_header) {
    // The status icons are the battle list's too: a tab's list that closes
    // must not take them down with it.
    DWORD style = WS_BORDER | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_SINGLESEL |
                  LVS_SHAREIMAGELISTS;
    if (!sorted_by_header) style |= LVS_NOSORTHEADER;
    HWND list = chat_child(WC_LISTVIEWW, style);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT,
                 LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT);
    return list;
}

std::wstring chat_wide(const std::string& text) {
    std::wstring out = from_server(shown(text.c_str()), todays_server());
    for (wchar_t& c : out)
        if (c < 0x20) c = L' ';
    return out;
}
