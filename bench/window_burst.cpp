// The login burst with the real windows, under Wine or on Windows: the time
// from the first byte to the battle list holding every battle, sorted, and
// to the burst settled (the UI thread has handled its last message, the
// held-back painting included, and has nothing more to do), next to the same
// bytes through the core alone in the same process (no windows, so every
// view operation returns at once). The reader's part runs on a second
// thread under the lobby lock, as in the program, while the UI thread serves
// its sent messages; the list view is subclassed to see where the UI
// thread's time goes, message by message. After the largest burst, the
// battle list's filter is typed into key by key and a header clicked, each
// timed until the list has painted what it shows.
//   window_burst [N ...]               default: 3000 6000
//   window_burst --replay FILE NAME    the lines of FILE, as the server sent them to
//                                      the user NAME (e.g. from the lobby server's log)
//   window_burst --chat [M [L]]        the Chat window: one CLIENTS line of M names
//                                      (10000) until the member list holds them; L
//                                      lines (20000) said in five channels at once until
//                                      the five logs show them, next to L lines of
//                                      battle chat until the battle room's log does
//   window_burst --chat-bounds [L]     the Chat window under floods no honest server
//                                      sends: L lines (20000) that name me against as
//                                      many plain ones, with the longest the window took
//                                      to answer meanwhile; a resize with 1 and with 20
//                                      channels full; and the resident memory that
//                                      one-letter lines in 16 channels, and in 100
//                                      conversations from 2000 users, grow the process by
//   window_burst --users [N [C]]       the Chat window's Users tab: N users (100000)
//                                      announced until the tab holds them; C changes
//                                      (20000: statuses, users gone and come) until it
//                                      shows them; the search typed key by key; and a
//                                      FRIENDLIST of N with a flood of C friend requests
//                                      until the Friends tab shows what is kept, with
//                                      the resident memory each grows the process by
#include <windows.h>
#include <commctrl.h>
#define PSAPI_VERSION 2 // GetProcessMemoryInfo from kernel32
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "account/profile.h"
#include "bench/burst.h"
#include "content/content.h"
#include "lobby/chat.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "protocol/dispatcher.h"
#include "protocol/session.h"
#include "transport/connection.h"
#include "transport/line_buffer.h"
#include "ui/battle_room.h"
#include "ui/chat_window.h"
#include "ui/friends_tab.h"
#include "ui/front_end.h"
#include "ui/ui.h"
#include "ui/users_tab.h"

extern HWND battle_list_view;
extern HWND battle_list_filter;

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

static std::string cell(int row, int column) {
    char text[256] = "";
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(battle_list_view, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
    return text;
}

// Every battle has its row and the rows stand in descending active players,
// as the list's Players column shows them.
static bool list_complete(int battles) {
    int rows = static_cast<int>(SendMessageA(battle_list_view, LVM_GETITEMCOUNT, 0, 0));
    if (rows != battles) return false;
    int previous = 1 << 30;
    for (int row = 0; row < rows; row++) {
        int active = atoi(cell(row, 4).c_str());
        if (active > previous) return false;
        previous = active;
    }
    return true;
}

// The window has painted whatever the last input changed.
static void paint_now() {
    RedrawWindow(GetParent(battle_list_view), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// Each keystroke into the filter, and a click on the title's header, from the
// key until the list has painted the rows it then shows.
static void finding_figures() {
    if (!battle_list_filter) {
        printf("this list has no filter to type into\n");
        return;
    }
    const char typed[] = "game 12";
    std::vector<double> ms;
    auto key = [&](WPARAM c) {
        Clock::time_point start = Clock::now();
        SendMessageA(battle_list_filter, WM_CHAR, c, 1);
        paint_now();
        ms.push_back(ms_since(start));
        printf("         filter key 0x%02x: %6.2f ms, %d rows\n", static_cast<unsigned>(c),
               ms.back(), static_cast<int>(SendMessageA(battle_list_view, LVM_GETITEMCOUNT, 0, 0)));
    };
    for (const char* c = typed; *c; c++) key(static_cast<unsigned char>(*c));
    for (size_t i = 0; i < strlen(typed); i++) key(VK_BACK);
    std::vector<double> order = ms;
    std::sort(order.begin(), order.end());
    printf("filter keystrokes: median %.2f ms, slowest %.2f ms\n", order[order.size() / 2],
           order.back());
    HWND header = reinterpret_cast<HWND>(SendMessageA(battle_list_view, LVM_GETHEADER, 0, 0));
    RECT r{};
    SendMessageA(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    for (int click = 0; click < 3; click++) {
        Clock::time_point start = Clock::now();
        SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageA(header, WM_LBUTTONUP, 0, at);
        paint_now();
        printf("sort by title (click %d): %.2f ms, first row %s\n", click + 1, ms_since(start),
               cell(0, 0).c_str());
    }
    // Most active first again, and the run folder's settings as they were:
    // the end-to-end tests copy that folder.
    SendMessageA(header, HDM_GETITEMRECT, 4, reinterpret_cast<LPARAM>(&r));
    at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(header, WM_LBUTTONUP, 0, at);
    profile_clear("battle_list");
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
    double members_ms = run_burst(clients + "\n").done_ms;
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
    double channels_ms = run_burst(said).done_ms;
    for (int c = 0; c < 5; c++) {
        int last = lines - 5 + c;
        std::string line = "<u" + std::to_string(last % 50) + "> line " + std::to_string(last) +
                           " of the flood, as long as a person's line is";
        if (!shows_last(chat_page_log(ChatKind::channel, channels[c]), wide(line))) {
            printf("the log of #%s does not end with its last line\n", channels[c]);
            return 1;
        }
    }
    double battle_ms = run_burst(battle).done_ms;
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

static double resident_mib() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<double>(counters.WorkingSetSize) / (1024 * 1024);
}

// A burst while another thread asks the Chat window for an answer (WM_NULL)
// over and over, as the keyboard and the mouse would: the longest wait.
struct AnsweredBurst {
    BurstTimes times;
    double longest_answer_ms;
};
static AnsweredBurst run_burst_asking(const std::string& bytes) {
    std::atomic<bool> done{false}, asker_done{false};
    double longest = 0;
    std::thread asker([&] {
        while (!done) {
            Clock::time_point start = Clock::now();
            DWORD_PTR result;
            SendMessageTimeoutW(chat_window, WM_NULL, 0, 0, SMTO_NORMAL, 120000, &result);
            longest = std::max(longest, ms_since(start));
            Sleep(5);
        }
        asker_done = true;
    });
    BurstTimes times = run_burst(bytes);
    done = true;
    // The asker may wait for this thread's answer: serve it until it ends.
    while (!asker_done) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    asker.join();
    return {times, longest};
}

// One resize of the Chat window, as a person drags its border, until it is laid out.
static double resize_ms(int width) {
    Clock::time_point start = Clock::now();
    SetWindowPos(chat_window, nullptr, 0, 0, width, 560, SWP_NOMOVE | SWP_NOZORDER);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    UpdateWindow(chat_window);
    return ms_since(start);
}

static void leave_all() {
    std::string lines;
    {
        LobbyLockGuard hold;
        for (const auto& c : my_channels()) lines += "LEFT " + c->name + " me\n";
        std::vector<std::string> users;
        for (const auto& c : my_conversations()) users.push_back(c->user);
        for (const std::string& user : users) conversation_close(user.c_str());
    }
    run_burst(lines);
}

static int chat_bounds_figures(int lines) {
    copy_field(my_name, "me");
    create_windows();
    chat_window_create();
    {
        LobbyLockGuard hold;
        server_greeted(true);
    }
    // The tab first: the window shown with the channel list in sight would
    // ask for the list, and there is no connection here to ask on.
    run_burst("JOIN main\n");
    ShowWindow(chat_window, SW_SHOWNOACTIVATE);
    // The window is not the active one: a line that names me asks for attention.
    SetForegroundWindow(battle_list_view);
    std::string plain, naming;
    for (int i = 0; i < lines; i++) {
        plain += "SAID main alice hey all " + std::to_string(i) + "\n";
        naming += "SAID main alice hey me " + std::to_string(i) + "\n";
    }
    // Each onto a full log, as a flood finds it after its first seconds.
    run_burst(plain);
    AnsweredBurst n = run_burst_asking(naming);
    AnsweredBurst p = run_burst_asking(plain);
    printf("%d plain lines:        shown after %8.1f ms; the window answered within %7.1f ms\n",
           lines, p.times.done_ms, p.longest_answer_ms);
    printf("%d lines that name me: shown after %8.1f ms; the window answered within %7.1f ms\n",
           lines, n.times.done_ms, n.longest_answer_ms);
    printf("the window asked for attention %d times\n", chat_window_flashes());
    leave_all();

    // A resize with one channel full, then with 20.
    std::string joins, said;
    for (int c = 0; c < 20; c++) joins += "JOIN r" + std::to_string(c) + "\n";
    run_burst(joins);
    for (int i = 0; i < 4000; i++)
        said += "SAID r0 alice line " + std::to_string(i) +
                " of the flood, as long as a person's line is\n";
    run_burst(said);
    int item = chat_page_item(ChatKind::channel, "r0");
    TabCtrl_SetCurSel(chat_tabs, item);
    NMHDR change{chat_tabs, 0, static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(chat_window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change));
    double one = (resize_ms(900) + resize_ms(760)) / 2;
    said.clear();
    for (int i = 0; i < 4000; i++)
        for (int c = 1; c < 20; c++)
            said += "SAID r" + std::to_string(c) + " alice line " + std::to_string(i) +
                    " of the flood, as long as a person's line is\n";
    run_burst(said);
    double twenty = (resize_ms(900) + resize_ms(760)) / 2;
    printf("a resize with 1 channel of 4000 lines:        %8.1f ms\n", one);
    printf("a resize with 20 channels of 4000 lines each: %8.1f ms\n", twenty);
    leave_all();

    // The worst a server can do to the memory through chat: short lines in
    // many tabs, each line costing the log's control a few KB.
    joins.clear();
    for (int c = 0; c < 16; c++) joins += "JOIN c" + std::to_string(c) + "\n";
    run_burst(joins);
    double before = resident_mib();
    std::string flood;
    for (int i = 0; i < 16 * 20000; i++) flood += "SAID c" + std::to_string(i % 16) + " m a\n";
    size_t flood_bytes = flood.size();
    BurstTimes t = run_burst(flood);
    double channels = resident_mib();
    flood.clear();
    for (int i = 0; i < 20000; i++) flood += "SAIDPRIVATE u" + std::to_string(i % 2000) + " a\n";
    run_burst(flood);
    double conversations = resident_mib();
    size_t held = 0;
    {
        LobbyLockGuard hold;
        held = chat_lines_kept();
    }
    printf("resident before the floods: %.1f MiB; lines kept by the model: %zu\n", before, held);
    printf("16 channels, %d one-letter lines (%zu bytes), shown after %.1f ms: %+.1f MiB\n",
           16 * 20000, flood_bytes, t.done_ms, channels - before);
    printf("then 20000 private lines from 2000 users: %+.1f MiB in all\n", conversations - before);
    // Then 16 new channels flooded one after the other: each flood takes the
    // lines of the tabs before it, which get no line of their own meanwhile.
    leave_all();
    for (int c = 0; c < 16; c++) {
        std::string name = "s" + std::to_string(c);
        std::string one = "JOIN " + name + "\n";
        for (int i = 0; i < 20000; i++) one += "SAID " + name + " m a\n";
        run_burst(one);
    }
    printf("then 16 new channels of 20000 one-letter lines one after the other: %+.1f MiB in all\n",
           resident_mib() - before);
    return 0;
}

static int list_rows(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

static int users_figures(int users, int changes) {
    copy_field(my_name, "me");
    create_windows();
    {
        LobbyLockGuard hold;
        server_greeted(true);
    }
    chat_window_create();
    // The tab in sight, as a person looks at it.
    chat_window_show();
    SendMessageW(chat_tabs, TCM_SETCURSEL, chat_users_item(), 0);
    NMHDR turned{chat_tabs, 0, static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(chat_window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&turned));
    double before_mib = resident_mib();
    std::string adds = "ADDUSER me DE 0 lobby\n";
    for (int i = 0; i < users; i++)
        adds += "ADDUSER u" + std::to_string(i) + " SE " + std::to_string(i) + " lobby\n";
    BurstTimes added = run_burst(adds);
    if (list_rows(users_view) != users + 1) {
        printf("the Users tab holds %d rows, not %d\n", list_rows(users_view), users + 1);
        return 1;
    }
    double users_mib = resident_mib();
    // Mostly statuses, as an evening's lobby changes; every tenth a user gone and come back.
    std::string changed;
    for (int i = 0; i < changes; i++) {
        std::string name = "u" + std::to_string((i * 7919) % users);
        if (i % 10 == 9)
            changed += "REMOVEUSER " + name + "\nADDUSER " + name + " SE 1 lobby\n";
        else
            changed += "CLIENTSTATUS " + name + " " + std::to_string(i % 4) + "\n";
    }
    BurstTimes moved = run_burst(changed);
    // One status alone, as most catch-ups of an evening bring.
    BurstTimes one = run_burst("CLIENTSTATUS u1 1\n");
    if (list_rows(users_view) != users + 1) {
        printf("the Users tab holds %d rows after the changes\n", list_rows(users_view));
        return 1;
    }
    printf("%d users announced until the Users tab holds them: %8.1f ms (settled %.1f)\n", users,
           added.done_ms, added.settled_ms);
    printf("%d changes until the tab shows them: %8.1f ms (settled %.1f)\n", changes, moved.done_ms,
           moved.settled_ms);
    printf("one status change until the tab shows it: %8.1f ms\n", one.done_ms);
    const wchar_t* keys = L"u1234";
    for (int k = 1; k <= 5; k++) {
        Clock::time_point start = Clock::now();
        SetWindowTextW(users_search, std::wstring(keys, static_cast<size_t>(k)).c_str());
        paint_now();
        printf("search \"%ls\": %6d rows, %8.1f ms\n", std::wstring(keys, k).c_str(),
               list_rows(users_view), ms_since(start));
    }
    SetWindowTextW(users_search, L"");
    printf("resident memory: %.1f MiB before, %.1f MiB with %d users\n", before_mib, users_mib,
           users);

    std::string flood = "FRIENDLISTBEGIN\n";
    for (int i = 0; i < users; i++) flood += "FRIENDLIST userName=f" + std::to_string(i) + "\n";
    flood += "FRIENDLISTEND\n";
    for (int i = 0; i < changes; i++)
        flood += "FRIENDREQUEST userName=r" + std::to_string(i) + "\tmsg=" + std::string(200, 'x') +
                 "\n";
    double flood_before = resident_mib();
    BurstTimes flooded = run_burst(flood);
    printf("FRIENDLIST of %d and %d requests until the Friends tab shows what is kept (%d rows): "
           "%8.1f ms (settled %.1f), resident memory %.1f MiB -> %.1f MiB\n",
           users, changes, list_rows(friends_view), flooded.done_ms, flooded.settled_ms,
           flood_before, resident_mib());
    return 0;
}

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 4 && strcmp(argv[1], "--replay") == 0) return replay(argv[2], argv[3]);
    if (argc >= 2 && strcmp(argv[1], "--chat-bounds") == 0)
        return chat_bounds_figures(argc >= 3 ? atoi(argv[2]) : 20000);
    if (argc >= 2 && strcmp(argv[1], "--users") == 0)
        return users_figures(argc >= 3 ? atoi(argv[2]) : 100000, argc >= 4 ? atoi(argv[3]) : 20000);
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
        if (n == *std::max_element(sizes.begin(), sizes.end())) finding_figures();
        reset_lobby();
    }
    return 0;
}
