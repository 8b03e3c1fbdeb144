// The "Chat" window (ui/chat_window.cpp): a tab per channel I am in and per
// private conversation, after a first tab with the server's channel list,
// the Users tab and (toward today's server) the Friends tab.
#pragma once

#include <windows.h>

#include "lobby/front_end.h"
#include "ui/channel_list.h"

// Made once at start-up, hidden; it shows when a tab opens or when asked.
void chat_window_create();
void chat_window_show();

// The window's own controls, for the tests: the window, its tabs, the
// shared topic line and input line, the button that closes the current tab,
// and the channel list of the first tab (ui/channel_list.h).
extern HWND chat_window;
extern HWND chat_tabs;
extern HWND chat_topic;
extern HWND chat_entry;
extern HWND chat_close_button;
// The log and the member list of a tab (no member list for a conversation);
// null when the window has no such tab.
HWND chat_page_log(ChatKind kind, const char* name);
HWND chat_page_members(ChatKind kind, const char* name);
// The tab control's item of the tab, or -1.
int chat_page_item(ChatKind kind, const char* name);
// The items of the Users tab and of the Friends tab; -1 while there is none.
int chat_users_item();
int chat_friends_item();
// How often the window asked for attention since the start: it flashes
// until it is active again, once however many lines ask for it.
int chat_window_flashes();
// How often a ring sounded since the start: at most once a second.
int chat_window_sounds();

// The front end's side (ui/front_end.cpp), under the lobby lock: each only
// marks what the next catch-up shows.
void chat_window_tab_opened(ChatKind kind, const char* name);
void chat_window_tab_closed(ChatKind kind, const char* name);
void chat_window_tab_shown(ChatKind kind, const char* name);
void chat_window_lines_added(ChatKind kind, const char* name);
void chat_window_topic_changed(const char* channel);
void chat_window_member_changed(const char* channel, const char* member);
void chat_window_channel_list_changed();
void chat_window_ring(const char* user);
void chat_window_user_changed(const char* name);
void chat_window_friends_changed();
