// Tobrakin: start-up, the login dialog, the windows and the message loop.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>

#include "account/settings.h"
#include "content/content.h"
#include "lobby/lobby_lock.h"
#include "process/process_end.h"
#include "transport/connection.h"
#include "ui/front_end.h"
#include "ui/login_dialog.h"
#include "ui/ui.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    app_instance = instance;
    InitCommonControls();
    login_dialog();
    // Connected or not, the windows come next; closing the battle list ends the program.
    battle_list_create();
    battle_room_create();
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}

// The start-up steps run before the main entry, in a fixed order.
int main() {
    // The console is the log: each line goes out as it happens, also when the
    // console is redirected to a file (the runtime would otherwise buffer it).
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    set_front_end(&windows_front_end);
    load_icons();
    load_settings();
    if (content_load(CONTENT_LIBRARY_NAME)) {
        LobbyLockGuard hold; // as every call into the library
        content_init();
    }
    at_process_end(close_connection);
    // The end goes the one way that every other end goes, so that no thread
    // still reading the lobby meets it torn down.
    end_process(WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWDEFAULT));
}
