// The login burst with the real windows, under Wine or on Windows: the time
// from the first byte to the battle list holding every battle, sorted, next to
// the same bytes through the core alone in the same process (no windows, so
// every view operation returns at once). The reader's part runs on a second
// thread under the lobby lock, as in the program, while the UI thread serves
// its sent messages; the list view is subclassed to see where the UI
// thread's time goes, message by message.
//   window_burst [N ...]               default: 3000 6000
//   window_burst --replay FILE NAME    the lines of FILE, as the server sent them to
//                                      the user NAME (e.g. from the lobby server's log)
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/burst.h"
#include "content/content.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "protocol/dispatcher.h"
#include "protocol/session.h"
#include "transport/connection.h"
#include "transport/line_buffer.h"
#include "ui/front_end.h"
#include "ui/ui.h"

extern HWND battle_list_view;

using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Where the reader's time goes: waiting for the lock, and the lines themselves.
static double reader_wait_ms, reader_dispatch_ms;
static std::map<std::string, double> dispatch_by_word;

static void dispatch_locked(char* line, void*) {
    Clock::time_point start = Clock::now();
    LobbyLockGuard hold;
    Clock::time_point locked = Clock::now();
    std::string word(line, strcspn(line, " "));
    dispatch_line(line);
    double ms = ms_since(locked);
    reader_wait_ms += std::chrono::duration<double, std::milli>(locked - start).count();
    reader_dispatch_ms += ms;
    dispatch_by_word[word] += ms;
}

static void feed(const std::string& bytes) {
    LineBuffer buffer;
    for (size_t done = 0; done < bytes.size();) {
        size_t n = std::min(RECEIVE_SIZE, bytes.size() - done);
        memcpy(line_buffer_space(&buffer), bytes.data() + done, n);
        line_buffer_commit(&buffer, n, dispatch_locked, nullptr);
        done += n;
        // The whole burst has arrived: more waits until the last receive.
        reader_settle(done < bytes.size());
    }
    line_buffer_free(&buffer);
}

static void reset_lobby() {
    LobbyLockGuard hold;
    while (BattleTable) remove_battle(BattleTable);
    while (UserTable) remove_user(UserTable);
}

// Runs the feed on a reader thread while this, the UI thread, serves messages.
static double run_burst(const std::string& bytes) {
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Clock::time_point start = Clock::now();
    std::thread reader([&] {
        feed(bytes);
        SetEvent(done);
    });
    for (;;) {
        DWORD woke = MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT);
        if (woke != WAIT_OBJECT_0 + 1) break;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    // The list is complete once the UI thread has handled what the reader left it.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    double ms = ms_since(start);
    reader.join();
    CloseHandle(done);
    return ms;
}

// Time the UI thread spends inside the list view, by message.
struct Spent {
    long count = 0;
    double ms = 0;
};
static std::map<UINT, Spent> spent;
static WNDPROC list_proc;

static LRESULT CALLBACK timed_list_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    Clock::time_point start = Clock::now();
    LRESULT r = CallWindowProcA(list_proc, w, m, wp, lp);
    Spent& s = spent[m];
    s.count++;
    s.ms += ms_since(start);
    return r;
}

static const char* message_name(UINT m) {
    switch (m) {
    case LVM_FINDITEMA:
        return "LVM_FINDITEMA";
    case LVM_INSERTITEMA:
        return "LVM_INSERTITEMA";
    case LVM_SETITEMA:
        return "LVM_SETITEMA";
    case LVM_SORTITEMS:
        return "LVM_SORTITEMS";
    case LVM_DELETEITEM:
        return "LVM_DELETEITEM";
    case WM_PAINT:
        return "WM_PAINT";
    case WM_SETREDRAW:
        return "WM_SETREDRAW";
    case WM_NCPAINT:
        return "WM_NCPAINT";
    case WM_ERASEBKGND:
        return "WM_ERASEBKGND";
    default:
        return nullptr;
    }
}

// Every battle has its row and the rows stand in descending active players.
static bool list_complete(int battles) {
    int rows = static_cast<int>(SendMessageA(battle_list_view, LVM_GETITEMCOUNT, 0, 0));
    if (rows != battles) return false;
    int previous = 1 << 30;
    for (int row = 0; row < rows; row++) {
        LVITEMA item{};
        item.mask = LVIF_PARAM;
        item.iItem = row;
        SendMessageA(battle_list_view, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
        const Battle* b = find_battle(static_cast<uint32_t>(item.lParam));
        if (!b || count_active_players(b) > previous) return false;
        previous = count_active_players(b);
    }
    return true;
}

static void report(double ms) {
    printf("         reader: %.1f ms waiting for the lobby lock, %.1f ms in the lines\n",
           reader_wait_ms, reader_dispatch_ms);
    for (auto& [word, t] : dispatch_by_word)
        if (t > 1.0) printf("           %-20s %10.1f ms\n", word.c_str(), t);
    double inside = 0;
    for (auto& [message, s] : spent) inside += s.ms;
    printf("         UI thread inside the list view: %.1f ms of %.1f ms\n", inside, ms);
    for (auto& [message, s] : spent) {
        const char* name = message_name(message);
        char other[16];
        snprintf(other, sizeof other, "0x%04x", message);
        if (name || s.ms > 1.0)
            printf("           %-16s %8ld calls %10.1f ms\n", name ? name : other, s.count, s.ms);
    }
}

static void create_windows() {
    set_front_end(&windows_front_end);
    app_instance = GetModuleHandleA(nullptr);
    InitCommonControls();
    load_icons();
    battle_list_create();
    battle_room_create();
    list_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        battle_list_view, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(timed_list_proc)));
}

static int replay(const char* path, const char* name) {
    FILE* file = fopen(path, "rb");
    if (!file) {
        printf("cannot read %s\n", path);
        return 1;
    }
    std::string bytes;
    char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, n);
    fclose(file);
    copy_field(my_name, name);
    // The stand-in content library of the run folder, so that minimaps are rendered.
    if (content_load(CONTENT_LIBRARY_NAME)) {
        LobbyLockGuard hold;
        content_init();
    }
    create_windows();
    double ms = run_burst(bytes);
    printf("replayed %zu bytes in %.1f ms\n", bytes.size(), ms);
    report(ms);
    return 0;
}

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 4 && strcmp(argv[1], "--replay") == 0) return replay(argv[2], argv[3]);
    std::vector<int> sizes;
    for (int i = 1; i < argc; i++) sizes.push_back(atoi(argv[i]));
    if (sizes.empty()) sizes = {3000, 6000};

    copy_field(my_name, user_name(3).c_str());
    // The core alone first, before any window exists.
    std::map<int, double> core_ms;
    for (int n : sizes) {
        Burst burst = make_burst(n);
        double best = 1e300;
        for (int run = 0; run < 3; run++) {
            best = std::min(best, run_burst(burst.bytes));
            reset_lobby();
        }
        core_ms[n] = best;
    }

    create_windows();
    printf("%8s %8s %8s %12s %12s %8s\n", "users", "battles", "lines", "core ms", "windows ms",
           "ratio");
    for (int n : sizes) {
        Burst burst = make_burst(n);
        spent.clear();
        reader_wait_ms = reader_dispatch_ms = 0;
        dispatch_by_word.clear();
        double ms = run_burst(burst.bytes);
        if (!list_complete(n / 10)) {
            printf("the battle list is not complete after the burst of %d users\n", n);
            return 1;
        }
        printf("%8d %8d %8zu %12.1f %12.1f %8.1f\n", n, n / 10, burst.lines, core_ms[n], ms,
               ms / core_ms[n]);
        report(ms);
        reset_lobby();
    }
    return 0;
}
