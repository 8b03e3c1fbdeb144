// The Chat window's first tab (ui/channel_list.cpp): the server's list of
// channels, sorted by any column; a double-click joins the channel, or shows
// its tab when I am in it.
#pragma once

#include <windows.h>
#include <commctrl.h>

extern HWND chat_channels_view;

// Made once, with the window.
void channel_list_make();
// Fills the list again from the model's; under the lobby lock.
void channel_list_refill();
// The list's notifications: a column's click, an activated row, a cell's text.
// False when the notification is not the list's.
bool channel_list_notify(const NMHDR* header);
