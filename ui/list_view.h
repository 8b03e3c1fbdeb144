// Small helpers for the list views of the battle list and the player list.
#pragma once

#include <windows.h>
#include <commctrl.h>

// A list-view cell's text, left alone when it already shows it; numbers as
// signed 64-bit decimals.
void set_subitem_text(HWND list, int row, int column, const char* text);
void set_subitem_number(HWND list, int row, int column, long long value);
