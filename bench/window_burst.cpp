// The login burst with the real windows, under Wine or on Windows: the time
// from the first byte to the battle list holding every battle, sorted, and
// to the burst settled (the UI thread has handled its last message, the
// held-back painting included, and has nothing more to do), next to the same
// bytes through the core alone in the same process (no windows, so every
// view operation returns at once). The reader's part runs on a second
// thread under the lobby lock, as in the program, while the UI thread serves
// its sent messages; the list view is subclassed to see where the UI
// thread's time goes, message by message.
//   window_burst [N ...]               default: 3000 6000
//   window_burst --replay FILE NAME    the lines of FILE, as the server sent them to
//                                      the user NAME (e.g. from the lobby server's log)
//   window_burst --chat [M [L]]        the Chat window: one CLIENTS line of M names
//                                      (10000) until the member list holds them; L
//                                      lines (20000) said in five channels at once until
//                                      the five logs show them, next to L lines of
//                                      battle chat until the battle room's log does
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
#include "lobby/server.h"
#include "protocol/dispatcher.h"
#include "protocol/session.h"
#include "transport/connection.h"
#include "transport/line_buffer.h"
#include "ui/battle_room.h"
#include "ui/chat_window.h"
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

// How long the UI thread has nothing to do before a burst counts as settled.
constexpr DWORD IDLE_MS = 300;

struct BurstTimes {
    double done_ms;    // the reader has dispatched all and the UI thread has handled what it left
    double settled_ms; // the UI thread's last message of the burst, painting included
};

// Runs the feed on a reader thread while this, the UI thread, serves messages.
static BurstTimes run_burst(const std::string& bytes) {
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
    BurstTimes times{ms_since(start), 0};
    reader.join();
    CloseHandle(done);
    // Then whatever the windows still do for it: timers of held-back painting, paints.
    times.settled_ms = times.done_ms;
    while (MsgWaitForMultipleObjects(0, nullptr, FALSE, IDLE_MS, QS_ALLINPUT) == WAIT_OBJECT_0 &&
           ms_since(start) < 10000) {
        bool handled = false;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&msg);
            handled = true;
        }
        if (handled) times.settled_ms = ms_since(start);
    }
    return times;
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
    BurstTimes times = run_burst(bytes);
    printf("replayed %zu bytes in %.1f ms, settled after %.1f ms\n", bytes.size(), times.done_ms,
           times.settled_ms);
    report(times.done_ms);
    return 0;
}

// The shown text of a window ends with the text, whatever line break follows.
static bool shows_last(HWND window, const std::wstring& last) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
    return text.size() >= last.size() &&
           text.compare(text.size() - last.size(), last.size(), last) == 0;
}

static std::wstring wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

static int chat_figures(int members, int lines) {
    copy_field(my_name, "me");
    create_windows();
    chat_window_create();
    // Into a battle, with the older protocol's lines, then five channels with today's.
    run_burst(
        "ADDUSER alice SE 2400\nADDUSER me DE 3000\nBATTLEOPENED 1 0 0 alice 10.0.0.1 8452 8 0 "
        "0 100 Glacier Pass\tflood\tIron Tide\nJOINBATTLE 1 200\nJOINEDBATTLE 1 me\n");
    {
        LobbyLockGuard hold;
        server_greeted(true);
    }
    const char* channels[] = {"main", "c1", "c2", "c3", "c4"};
    std::string joins;
    for (const char* c : channels) joins += std::string("JOIN ") + c + "\n";
    run_burst(joins);

    std::string clients = "CLIENTS main";
    for (int i = 0; i < members; i++) clients += " u" + std::to_string(i);
    double members_ms = run_burst(clients + "\n");
    HWND member_list = chat_page_members(ChatKind::channel, "main");
    int rows = static_cast<int>(SendMessageW(member_list, LVM_GETITEMCOUNT, 0, 0));
    if (rows < std::min(members, 20000)) {
        printf("the member list holds %d rows, not %d\n", rows, members);
        return 1;
    }

    std::string said, battle;
    for (int i = 0; i < lines; i++) {
        std::string text = " u" + std::to_string(i % 50) + " line " + std::to_string(i) +
                           " of the flood, as long as a person's line is";
        said += std::string("SAID ") + channels[i % 5] + text + "\n";
        battle += "SAIDBATTLE" + text + "\n";
    }
    double channels_ms = run_burst(said);
    for (int c = 0; c < 5; c++) {
        int last = lines - 5 + c;
        std::string line = "<u" + std::to_string(last % 50) + "> line " + std::to_string(last) +
                           " of the flood, as long as a person's line is";
        if (!shows_last(chat_page_log(ChatKind::channel, channels[c]), wide(line))) {
            printf("the log of #%s does not end with its last line\n", channels[c]);
            return 1;
        }
    }
    double battle_ms = run_burst(battle);
    std::string last_battle = "u" + std::to_string((lines - 1) % 50) + ": line " +
                              std::to_string(lines - 1) +
                              " of the flood, as long as a person's line is";
    if (!shows_last(room_control(ROOM_CHAT_LOG), wide(last_battle))) {
        printf("the battle room's log does not end with the last line\n");
        return 1;
    }
    printf("CLIENTS of %d names until the member list holds them: %8.1f ms\n", members, members_ms);
    printf("%d lines in five channels until the five logs show them: %8.1f ms\n", lines,
           channels_ms);
    printf("%d lines of battle chat until the battle room's log shows them: %8.1f ms\n", lines,
           battle_ms);
    return 0;
}

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 4 && strcmp(argv[1], "--replay") == 0) return replay(argv[2], argv[3]);
    if (argc >= 2 && strcmp(argv[1], "--chat") == 0)
        return chat_figures(argc >= 3 ? atoi(argv[2]) : 10000, argc >= 4 ? atoi(argv[3]) : 20000);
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
            best = std::min(best, run_burst(burst.bytes).done_ms);
            reset_lobby();
        }
        core_ms[n] = best;
    }

    create_windows();
    printf("%8s %8s %8s %12s %12s %12s %8s\n", "users", "battles", "lines", "core ms", "windows ms",
           "settled ms", "ratio");
    for (int n : sizes) {
        Burst burst = make_burst(n);
        spent.clear();
        reader_wait_ms = reader_dispatch_ms = 0;
        dispatch_by_word.clear();
        BurstTimes times = run_burst(burst.bytes);
        if (!list_complete(n / 10)) {
            printf("the battle list is not complete after the burst of %d users\n", n);
            return 1;
        }
        printf("%8d %8d %8zu %12.1f %12.1f %12.1f %8.1f\n", n, n / 10, burst.lines, core_ms[n],
               times.done_ms, times.settled_ms, times.settled_ms / core_ms[n]);
        report(times.done_ms);
        reset_lobby();
    }
    return 0;
}
