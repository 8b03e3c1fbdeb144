// Tobrakin: start-up, the login dialog, the windows and the message loop.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "account/remembered_channels.h"
#include "account/settings.h"
#include "content/content.h"
#include "lobby/lobby_lock.h"
#include "process/process_end.h"
#include "protocol/download_follow.h"
#include "transport/connection.h"
#include "ui/chat_window.h"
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
    chat_window_create();
    // Wide: a character typed into the Chat window reaches it whole, not
    // through the ANSI code page.
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

// The windows live on this thread. Should it end without ending the process
// (Wine ends a thread alone when its stack overflows), the windows go with it,
// and a connection kept alive by the other threads would stay online with
// nobody there: the process ends with the thread.
static void end_with_this_thread() {
    HANDLE thread;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread,
                         SYNCHRONIZE, FALSE, 0))
        return;
    std::thread([thread] {
        WaitForSingleObject(thread, INFINITE);
        // When another thread ends the process, this one sees the UI thread
        // end too, and is ended before it says anything.
        end_process_saying("The windows' thread has ended: the program ends.", 1);
    }).detach();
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
    remember_channels_across_runs();
    if (content_load(CONTENT_LIBRARY_NAME)) {
        LobbyLockGuard hold; // as every call into the library
        content_init();
    }
    {
        LobbyLockGuard hold;
        follow_downloads();
    }
    at_process_end(close_connection);
    end_with_this_thread();
    // The end goes the one way that every other end goes, so that no thread
    // still reading the lobby meets it torn down.
    end_process(WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWDEFAULT));
}
