// The dialog that opens a battle: its title, password, players and port, the
// game and the map from the content library (the map with its minimap), and
// the engine's version. Modal, owned by the battle list; it stays open while
// the server answers, shows why a battle was not opened, and closes once the
// room opens. The last choices are kept in tobrakin.ini, [host].
#pragma once

#include <windows.h>

void host_dialog(HWND owner);
const DLGTEMPLATE* host_dialog_template();
// The front end's: the server's answer to the open, posted to the dialog. Any thread.
void host_dialog_answered(bool opened, const char* reason);

constexpr const char HOST_SECTION[] = "host";
// How often the open dialog looks at the wait: the bound and the room.
constexpr UINT HOST_DIALOG_TICK_MS = 250;

enum : WORD {
    ID_HOST_TITLE = 501,
    ID_HOST_PASSWORD,
    ID_HOST_PLAYERS,
    ID_HOST_PORT,
    ID_HOST_GAME,
    ID_HOST_MAP,
    ID_HOST_MINIMAP,
    ID_HOST_ENGINE,
    ID_HOST_STATUS,
};
