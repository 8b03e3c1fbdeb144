// "Add bot": the AI (of those the content library lists), the bot's name,
// its ally team, team, side and colour. Modal, owned by the battle room; OK
// asks the core (protocol/host_room.h), which sends ADDBOT or says why not.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "protocol/host_room.h"

// What the dialog offers, gathered under the lobby lock before it opens.
struct BotDialogChoices {
    std::vector<CatalogueAI> ais;
    std::vector<std::string> sides; // of my battle's game
    BotChoice first;                // the name, teams and colour offered first
};

// True when a bot was sent; false when the user cancelled.
bool bot_dialog(HWND owner, const BotDialogChoices& choices);
const DLGTEMPLATE* bot_dialog_template();

enum : WORD {
    ID_BOT_AI = 411,
    ID_BOT_NAME = 412,
    ID_BOT_ALLY = 413,
    ID_BOT_TEAM = 414,
    ID_BOT_SIDE = 415,
    ID_BOT_COLOUR = 416,
    ID_BOT_COLOUR_TEXT = 417,
    ID_BOT_STATUS = 418,
};
