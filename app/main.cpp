// Tobrakin: start-up, the login dialog, the windows and the message loop.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "account/chat_log_writer.h"
#include "account/chat_logs.h"
#include "account/profile.h"
#include "account/remembered_channels.h"
#include "account/settings.h"
#include "content/content.h"
#include "lobby/chat.h"
#include "lobby/lobby_lock.h"
#include "process/process_end.h"
#include "protocol/download_follow.h"
#include "protocol/my_status.h"
#include "transport/connection.h"
#include "ui/chat_window.h"
#include "ui/front_end.h"
#include "ui/login_dialog.h"
#include "ui/ui.h"

static long long now_ms() { return static_cast<long long>(GetTickCount64()); }

// The idle timer's look, twice a minute: the core decides whether I am away.
static void CALLBACK on_idle_timer(HWND, UINT, UINT_PTR, DWORD) {
    UiLobbyLock hold;
    idle_check(now_ms());
}

// Keys, clicks, the wheel and the pointer's moves are a person at the
// machine; the core hears of them at most once a second, and at once after
// a longer pause, which is when an idle away may have to end.
static void input_message(UINT message) {
    bool input = (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
                 (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
                 (message >= WM_NCMOUSEMOVE && message <= WM_NCMBUTTONDBLCLK);
    if (!input) return;
    static long long told = -1;
    long long now = now_ms();
    if (told >= 0 && now - told < 1000) return;
    told = now;
    UiLobbyLock hold;
    input_seen(now);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    app_instance = instance;
    InitCommonControls();
    login_dialog();
    // Connected or not, the windows come next; closing the battle list ends the program.
    battle_list_create();
    battle_room_create();
    chat_window_create();
    // What the lines that came before the windows existed marked (a join the
    // server confirmed, the founder's start) shows now, not at the next line.
    {
        UiLobbyLock hold;
        views_catch_up(false);
        input_seen(now_ms());
    }
    SetTimer(nullptr, 0, 30 * 1000, on_idle_timer);
    // Wide: a character typed into the Chat window reaches it whole, not
    // through the ANSI code page.
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        input_message(msg.message);
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

// [away] idle_minutes in tobrakin.ini: minutes without input before I am
// away; 0 never. A value that is no number keeps the default.
static unsigned idle_minutes_setting() {
    std::string text = profile_get("away", "idle_minutes", "");
    char* end = nullptr;
    unsigned long minutes = strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end || text[0] == '-' || minutes > 24 * 60) return IDLE_MINUTES_DEFAULT;
    return static_cast<unsigned>(minutes);
}

// The chat's logs go to "logs" beside the program, unless [chat] logs says no.
static void start_chat_logs() {
    if (!chat_setting_on("logs")) return;
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n == sizeof path) return;
    std::string folder(path, n);
    size_t slash = folder.find_last_of("\\/");
    folder = (slash == std::string::npos ? std::string(".") : folder.substr(0, slash)) + "\\" +
             CHAT_LOGS_FOLDER;
    chat_log_writer_start(folder);
    // What the last lines said is on disk when the process ends.
    at_process_end(chat_log_writer_flush);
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
    {
        LobbyLockGuard hold; // no other thread runs yet
        set_idle_minutes(idle_minutes_setting());
        set_highlight_words(chat_highlight_setting());
    }
    start_chat_logs();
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
