// Tab in a chat's input line completes a name (lobby/chat.h complete_name):
// the Chat window's input from its tab's members, the battle room's from its
// players. The edit keeps its own behaviour for every other key.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// `names` gives the names of the input's tab at each Tab, under the lobby lock.
void chat_input_complete_names(HWND edit, std::vector<std::string> (*names)());
