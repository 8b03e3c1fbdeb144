// Small helpers for the list views of the windows.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

// A list-view cell's text, left alone when it already shows it; numbers as
// signed 64-bit decimals. Set and read wide, so that server text converted
// for the wide calls shows whole.
void set_subitem_text(HWND list, int row, int column, const std::wstring& text);
void set_subitem_number(HWND list, int row, int column, long long value);

// Appends a column of a report view: its header and width in pixels.
void add_list_column(HWND list, int index, const wchar_t* header, int width);
