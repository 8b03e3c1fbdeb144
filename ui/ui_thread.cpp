// The UI thread's side of the threads: its wait for the lobby lock, and the
// catch-up that the reader asks for when it has read all that came, the one
// way by which lobby changes reach the windows (docs/threads.md).
#include <atomic>
#include <iterator>
#include <list>
#include <mutex>
#include <string>

#include "lobby/lobby_lock.h"
#include "ui/login_dialog.h"
#include "ui/ui.h"

HINSTANCE app_instance;

// The reader never sends to this thread while it holds the lock, but the
// wait still serves sent messages: a sender we do not see (another program's
// broadcast of a settings change, an input method, a hook) waits for the
// answer, and must not wait behind the lobby lock as long as the reader holds it.
void ui_lock_lobby() {
    if (lobby_lock_or_queue()) return;
    HANDLE lock = lobby_lock_handle();
    for (;;) {
        DWORD woke = MsgWaitForMultipleObjects(1, &lock, FALSE, INFINITE, QS_SENDMESSAGE);
        if (woke == WAIT_OBJECT_0) {
            lobby_lock_taken();
            return;
        }
        // Serves the messages that other threads sent to this one, and only those.
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

UiLobbyLock::~UiLobbyLock() { lobby_unlock(); }

constexpr UINT WM_CATCH_UP = WM_APP + 101;
constexpr UINT WM_MAIL = WM_APP + 102;

// How the mailbox keeps the letters of a kind until they are delivered.
enum class Keep {
    every,  // each, in order
    latest, // a new letter replaces the one of its kind that waits
    // At most BOXES_KEPT of the kinds kept so, waiting or being delivered, one
    // delivered at a time: a box runs a message loop of its own, in which a
    // box for each later line would open inside the one before, without end.
    // The last one kept counts those beyond.
    boxes,
};
constexpr size_t BOXES_KEPT = 4;
// However fast a server answers, the mailbox keeps no more than this: beyond
// it a letter is dropped, as a full message queue would drop a post.
constexpr size_t MAIL_KEPT = 10000;

struct MailKind {
    Mail kind; // the row's own place in the table
    void (*deliver)(const Letter& letter);
    Keep keep;
};

static constexpr MailKind mail_kinds[] = {
    {Mail::login_accepted, login_dialog_mail, Keep::every},
    {Mail::login_denied, login_dialog_mail, Keep::every},
    {Mail::terms, login_dialog_mail, Keep::latest},
    {Mail::registration, login_dialog_mail, Keep::every},
    {Mail::login_lost, login_dialog_mail, Keep::every},
    {Mail::login_connected, login_dialog_mail, Keep::every},
    {Mail::join_failed, server_box_mail, Keep::boxes},
    {Mail::server_box, server_box_mail, Keep::boxes},
};

static constexpr bool in_mail_order() {
    for (size_t i = 0; i < std::size(mail_kinds); i++)
        if (static_cast<size_t>(mail_kinds[i].kind) != i) return false;
    return true;
}
static_assert(in_mail_order(), "the mail kinds' rows are in the order of Mail");

static Keep keep_of(Mail kind) { return mail_kinds[static_cast<size_t>(kind)].keep; }

struct Posted {
    Letter letter;
    bool delivering; // handed to its handler, which has not returned yet
};
// A held-back list paints at once when the catch-up that ends a burst is
// made; else once its changes have paused this long (a change the UI thread
// made itself), and at the latest this long after it was first held, so that
// it shows progress while a flood goes on. Each hold and release costs the
// list view a full update, so they are kept few.
constexpr UINT QUIET_MS = 50;
constexpr DWORD LONGEST_HOLD_MS = 500;

// A list whose painting is held back now; its timer has its handle as id.
struct Held {
    HWND list;
    DWORD since;  // when the hold began
    bool changed; // since the timer last looked
};

struct UiThread {
    // Written once by the UI thread, read by the reader: atomic, so that the
    // reader sees either no window or the whole one, and the thread it belongs to.
    std::atomic<HWND> call_window{nullptr};
    std::atomic<DWORD> thread_id{0};
    Held held[4]; // UI thread only
    // Whether a catch-up is on its way to the UI thread, and whether the
    // burst that asked for it goes on. Under the lobby lock.
    bool catch_up_posted, burst_goes_on;
    // The letters not delivered yet, and those being delivered; whether a
    // message that says so is on its way. Under mail_mutex.
    std::mutex mail_mutex;
    std::list<Posted> mail;
    bool mail_posted;
};

static UiThread ui;

static void release(Held* h) {
    HWND list = h->list;
    KillTimer(ui.call_window, reinterpret_cast<UINT_PTR>(list));
    h->list = nullptr;
    SendMessageA(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

static void on_hold_timer(HWND list) {
    for (Held& h : ui.held) {
        if (h.list != list) continue;
        if (h.changed && GetTickCount() - h.since < LONGEST_HOLD_MS) {
            h.changed = false;
            return;
        }
        release(&h);
        return;
    }
}

// The room first: a close empties the player list and a join (or content
// just downloaded) fills the side list before the rows of the battle
// shown, and my own row's status choices among them, are made.
static void catch_up_from_state() {
    LOBBY_LOCK_HELD();
    battle_list_catch_up();
    battle_room_catch_up();
    room_download_catch_up();
    player_list_catch_up();
    minimap_catch_up();
    chat_window_catch_up();
}

// The battle rows read from the state, the minimap's bitmap and the chat
// text need no lobby state, so the reader does not wait while a long list
// takes its rows, the bitmap is made and a long log takes the text in.
static void catch_up_without_state() {
    battle_list_show_new();
    minimap_show_new();
    chat_catch_up();
}

// Once a burst has ended, every list held back during it paints at once.
static void release_held() {
    for (Held& h : ui.held)
        if (h.list) release(&h);
}

static void catch_up() {
    bool more_coming;
    {
        UiLobbyLock hold;
        ui.catch_up_posted = false;
        more_coming = ui.burst_goes_on;
        catch_up_from_state();
    }
    catch_up_without_state();
    if (!more_coming) release_held();
}

// A posted message comes before the keyboard and the mouse, and a reader that
// floods posts the next catch-up while one runs: the person at the keyboard
// would wait as long as the flood goes on. So a catch-up that finds input
// waiting runs from a timer instead, which comes after the input; meanwhile
// the reader posts none, as one is still on its way. Its id is no list's
// handle, as the hold timers' are.
constexpr UINT_PTR CATCH_UP_TIMER = 1;

static void CALLBACK on_catch_up_timer(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    catch_up();
}

static void on_catch_up() {
    if (HIWORD(GetQueueStatus(QS_INPUT)) & QS_INPUT) {
        SetTimer(ui.call_window, CATCH_UP_TIMER, USER_TIMER_MINIMUM, on_catch_up_timer);
        return;
    }
    catch_up();
}

void views_catch_up(bool more_coming) {
    LOBBY_LOCK_HELD();
    ui.burst_goes_on = more_coming;
    if (is_ui_thread()) {
        catch_up_from_state();
        catch_up_without_state();
        if (!more_coming) release_held();
    } else if (ui.call_window && !ui.catch_up_posted)
        ui.catch_up_posted = PostMessageA(ui.call_window, WM_CATCH_UP, 0, 0);
}

void ui_marked(void (*catch_up)()) {
    if (is_ui_thread()) catch_up();
}

void ui_mail(Letter letter) {
    std::lock_guard<std::mutex> hold(ui.mail_mutex);
    Keep keep = keep_of(letter.kind);
    if (keep == Keep::latest) {
        for (Posted& p : ui.mail)
            if (p.letter.kind == letter.kind && !p.delivering) {
                p.letter = std::move(letter);
                return;
            }
    } else if (keep == Keep::boxes) {
        size_t kept = 0;
        Posted* last = nullptr;
        for (Posted& p : ui.mail)
            if (keep_of(p.letter.kind) == Keep::boxes) {
                kept++;
                last = &p;
            }
        if (kept == BOXES_KEPT) {
            last->letter.more++;
            return;
        }
    }
    if (ui.mail.size() >= MAIL_KEPT) return;
    ui.mail.push_back({std::move(letter), false});
    if (ui.mail_posted) return;
    if (HWND window = ui.call_window) ui.mail_posted = PostMessageA(window, WM_MAIL, 0, 0);
}

void ui_mail_drop(Mail kind) {
    std::lock_guard<std::mutex> hold(ui.mail_mutex);
    ui.mail.remove_if([kind](const Posted& p) { return p.letter.kind == kind && !p.delivering; });
}

// The first letter that may be delivered now: a box waits while another is
// delivered. Under mail_mutex.
static std::list<Posted>::iterator next_letter() {
    bool box_open = false;
    for (const Posted& p : ui.mail)
        if (p.delivering && keep_of(p.letter.kind) == Keep::boxes) box_open = true;
    for (auto it = ui.mail.begin(); it != ui.mail.end(); ++it)
        if (!it->delivering && !(box_open && keep_of(it->letter.kind) == Keep::boxes)) return it;
    return ui.mail.end();
}

// Delivers the letters in order. A handler that opens a dialog or a box
// delivers those that come meanwhile from inside its loop, as this same
// function called again; each letter is taken away once its handler returns.
static void on_mail() {
    {
        // A letter that comes from here on posts again, to be delivered from
        // inside a dialog that a handler opens.
        std::lock_guard<std::mutex> hold(ui.mail_mutex);
        ui.mail_posted = false;
    }
    for (;;) {
        std::list<Posted>::iterator it;
        Letter letter;
        {
            std::lock_guard<std::mutex> hold(ui.mail_mutex);
            it = next_letter();
            if (it == ui.mail.end()) return;
            it->delivering = true;
            letter = it->letter;
        }
        mail_kinds[static_cast<size_t>(letter.kind)].deliver(letter);
        std::lock_guard<std::mutex> hold(ui.mail_mutex);
        ui.mail.erase(it);
    }
}

static LRESULT CALLBACK call_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_TIMER:
        on_hold_timer(reinterpret_cast<HWND>(wparam));
        return 0;
    case WM_CATCH_UP:
        on_catch_up();
        return 0;
    case WM_MAIL:
        on_mail();
        return 0;
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

void ui_thread_start() {
    if (ui.call_window) return;
    // The thread first, so that whoever sees the window also knows its thread.
    ui.thread_id = GetCurrentThreadId();
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = call_window_proc;
    window_class.hInstance = app_instance;
    window_class.lpszClassName = "TobrakinUiCalls";
    RegisterClassExA(&window_class);
    ui.call_window = CreateWindowExA(0, "TobrakinUiCalls", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     app_instance, nullptr);
}

bool is_ui_thread() { return GetCurrentThreadId() == ui.thread_id; }

void defer_repaint(HWND list) {
    for (Held& h : ui.held)
        if (h.list == list) {
            h.changed = true;
            return;
        }
    for (Held& h : ui.held) {
        if (h.list) continue;
        h = Held{list, GetTickCount(), false};
        SendMessageA(list, WM_SETREDRAW, FALSE, 0);
        SetTimer(ui.call_window, reinterpret_cast<UINT_PTR>(list), QUIET_MS, nullptr);
        return;
    }
}
