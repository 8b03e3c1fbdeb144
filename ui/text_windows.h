// Server text into the windows and typed text out of them, through the
// wide-character calls and ui/text.h, for the windows besides the Chat window.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// Server text as a control shows it: each line cut as every shown line is
// (never inside a UTF-8 sequence), then converted for the wide calls.
std::wstring shown_wide(const char* text, bool todays);
// A dialog field's text as typed, in the ANSI code page: the login's fields,
// which hold at most 127 bytes.
std::string dialog_item_text(HWND dialog, int id);
// The control's whole text, however long, read wide.
std::wstring control_text(HWND control);
// keep_last for wide text: whole lines go from the front until at most
// `limit` characters are left; a single longer line is cut from its front,
// never between the two halves of a surrogate pair.
void keep_last_wide(std::wstring* text, size_t limit);
// Whether the server is today's, asked from the UI thread under the lobby lock.
bool todays_server_now();
