#include "lobby/lobby_lock.h"
#include "ui/ui.h"

HINSTANCE app_instance;

void ui_lock_lobby() {
    HANDLE lock = lobby_lock_handle();
    for (;;) {
        DWORD woke = MsgWaitForMultipleObjects(1, &lock, FALSE, INFINITE, QS_SENDMESSAGE);
        if (woke == WAIT_OBJECT_0) return;
        // Serves the messages that other threads sent to this one, and only those.
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

UiLobbyLock::~UiLobbyLock() { lobby_unlock(); }
