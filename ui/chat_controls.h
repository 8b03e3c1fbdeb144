// What the Chat window's parts share (ui/chat_window.cpp, ui/chat_log.cpp,
// ui/channel_list.cpp): their controls are made alike, as children of the
// window, and server text reaches them converted alike.
#pragma once

#include <windows.h>

#include <string>

// A child of the Chat window, hidden until placed, in the window's font.
HWND chat_child(const wchar_t* class_name, DWORD style);
// An owner-data report list; sorted by a click on a column's header or not.
HWND chat_list(bool sorted_by_header);
// Server text for a control: cut as every shown line is, converted, and with
// control characters shown as spaces (a log line is one paragraph).
std::wstring chat_wide(const std::string& text);
