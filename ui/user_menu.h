// The menu of what may be done about a user (ui/user_menu.cpp), wherever a
// user is shown: the Users tab, the Friends tab, a channel's members, and a
// battle's players. Its items come from a static table, each shown by the
// core's choices about the user (protocol/people.h), and each does what the
// core decides.
//
// A list that has items of its own builds the menu, appends them with ids
// from USER_MENU_OWN_FIRST, tracks it, and hands the chosen id to
// user_menu_do, which does the menu's own and answers false for the others:
//
//     HMENU menu = user_menu_make(name);
//     AppendMenuW(menu, MF_STRING, USER_MENU_OWN_FIRST, L"Kick");
//     int chosen = user_menu_track(owner, menu, at);
//     if (!user_menu_do(chosen, name, from, owner) && chosen == USER_MENU_OWN_FIRST) ...
//     DestroyMenu(menu);
#pragma once

#include <windows.h>

#include <string>

struct ChatTab;

constexpr int USER_MENU_OWN_FIRST = 100;

// The items for the user as the lobby has them now; a menu with no item for
// my own name or a name the server could not have given. UI thread; takes
// the lobby lock.
HMENU user_menu_make(const char* user);
// Shows the menu at the point (screen coordinates) and waits for a choice:
// its id, 0 for none.
int user_menu_track(HWND owner, HMENU menu, POINT at);
// Does the menu's own item; false for an id that is not the menu's. Notices
// go to `from` (a chat tab, or the console); a battle joined asks its
// password over `owner`. UI thread, without the lobby lock.
bool user_menu_do(int id, const char* user, const ChatTab& from, HWND owner);
// All three, for a list with no items of its own.
void user_menu_show(HWND owner, const char* user, POINT at, const ChatTab& from);
// The user the last menu was made for, for the tests.
const std::string& user_menu_last_user();
