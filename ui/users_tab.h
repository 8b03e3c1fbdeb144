// The Chat window's "Users" tab (ui/users_tab.cpp): everybody in the lobby,
// sorted by name, with a search box. An owner-data list of the tab's own
// copy of the users, brought up to date at each catch-up from the users
// marked since, so that a lobby of 100,000 costs what the changed rows cost.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

extern HWND users_view;
extern HWND users_search;
extern HWND users_count;

// Made once, with the window.
void users_tab_make();
// Places the tab's controls in the area, and shows or hides them.
void users_tab_place(const RECT& area, bool shown);
// The user's row is to be refreshed. Under the lobby lock.
void users_tab_user_changed(const char* name);
// Brings the rows up to date with the users marked; under the lobby lock.
// The first one, and one after too many marks, takes every user afresh.
void users_tab_catch_up();
// The list's and the search box's messages; false when they are not theirs.
bool users_tab_notify(const NMHDR* header);
bool users_tab_command(WPARAM wparam, LPARAM lparam);
// The user of a row of the list as it is shown; empty past its end.
std::string users_tab_row_user(int row);
// Every user the tab holds, shown or not.
size_t users_tab_known();
