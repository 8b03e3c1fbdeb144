// The Chat window's "Friends" tab (ui/friends_tab.cpp), toward today's
// server only: my friends with whether they are online and the battle they
// are in, the requests to me (Accept, Decline) and mine, a name box to ask
// someone, and the latest news of them. Friends and requests are bounded by
// the core (lobby/friends.h), so the rows are made afresh at each catch-up
// that has a change.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

extern HWND friends_view;
extern HWND friends_name;
extern HWND friends_add_button;
extern HWND friends_accept_button;
extern HWND friends_decline_button;
extern HWND friends_unfriend_button;
extern HWND friends_news;

void friends_tab_make();
void friends_tab_place(const RECT& area, bool shown);
// Marks, under the lobby lock: the friends or the requests changed, or a
// user did, who may be a friend.
void friends_tab_changed();
void friends_tab_user_changed(const char* name);
// True when the news of my friends changed.
bool friends_tab_catch_up();
bool friends_tab_has_news();
bool friends_tab_notify(const NMHDR* header);
bool friends_tab_command(WPARAM wparam, LPARAM lparam);
// A row's user as shown; empty past the end.
std::string friends_tab_row_user(int row);
