#include "tests/support/ui_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "content/content.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "process/process_end.h"
#include "protocol/dispatcher.h"
#include "protocol/download_follow.h"
#include "protocol/session.h"
#include "tests/support/fake_content.h"
#include "tests/support/recording_login.h"
#include "tests/support/test_peer.h"
#include "transport/connection.h"
#include "ui/battle_room.h"
#include "ui/chat_window.h"
#include "ui/front_end.h"
#include "ui/ui.h"

CreationPlace creation_places[ROOM_CONTROLS];

namespace {

int quits = 0;
int quit_code = -1;

// Null until watch_creation sees the list being created; list_proc is the procedure it had before,
// to which the recorder passes every message.
HWND recorded_list = nullptr;
WNDPROC list_proc = nullptr;
std::vector<WPARAM> switches;
std::vector<GroupInsert> inserts;
std::vector<GroupSet> sets;

// Notes the group messages and then hands each message on unchanged, so the list behaves as it
// would without the recorder.
LRESULT CALLBACK recording_list_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case LVM_ENABLEGROUPVIEW:
        switches.push_back(wparam);
        break;
    case LVM_INSERTGROUP: {
        const auto* group = reinterpret_cast<const LVGROUP*>(lparam);
        GroupInsert insert{wparam, group->cbSize, group->mask, {}, group->iGroupId};
        // The text is copied because the sender's buffer need not outlive the message, and the
        // pointer means something only when the mask has LVGF_HEADER.
        if ((group->mask & LVGF_HEADER) && group->pszHeader) insert.header = group->pszHeader;
        inserts.push_back(insert);
        break;
    }
    case LVM_SETITEMA: {
        const auto* item = reinterpret_cast<const LVITEMA*>(lparam);
        if (item->mask & LVIF_GROUPID) {
            char text[256] = "";
            LVITEMA read{};
            read.iSubItem = 0;
            read.pszText = text;
            read.cchTextMax = sizeof text;
            // Asks the original procedure for the row's name, since the message itself may carry
            // no text. The set is noted before the list applies it; -2 as the image means the
            // message set none.
            CallWindowProcW(list_proc, window, LVM_GETITEMTEXTA, item->iItem,
                            reinterpret_cast<LPARAM>(&read));
            sets.push_back({text, item->iGroupId, (item->mask & LVIF_IMAGE) ? item->iImage : -2});
        }
        break;
    }
    }
    return CallWindowProcW(list_proc, window, message, wparam, lparam);
}

// battle_room_create sets the groups up right after it creates the player
// list, so the recorder must be in place from the list's creation on.
LRESULT CALLBACK watch_creation(int code, WPARAM wparam, LPARAM lparam) {
    // Only the first list view counts; once recorded_list is set, later windows are left alone.
    if (code == HCBT_CREATEWND && !recorded_list) {
        HWND window = reinterpret_cast<HWND>(wparam);
        char name[64] = "";
        GetClassNameA(window, name, sizeof name);
        if (strcmp(name, WC_LISTVIEWA) == 0) {
            recorded_list = window;
            list_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
                window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recording_list_proc)));
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Set by a thread other than the UI thread while it holds the lobby lock for
// a line or a catch-up; the UI thread's hook counts what is sent to it meanwhile.
std::atomic<bool> reader_holds_lock{false};
std::atomic<int> sent_under_lock{0};

// Raises the flag for one scope, and only off the UI thread: work done on the UI thread itself
// sets it to false, so its messages are not counted.
struct ReaderHolds {
    ReaderHolds() { reader_holds_lock = !is_ui_thread(); }
    ~ReaderHolds() { reader_holds_lock = false; }
};

// A zero wparam: the message comes from another thread. InSendMessage alone
// would also count the UI thread's own sends made while it serves one.
LRESULT CALLBACK watch_sent(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION && !wparam && InSendMessage() && reader_holds_lock) sent_under_lock++;
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Takes the place of the windows' own catch_up in the front end, so that messages sent to the UI
// thread during it are counted too.
void catch_up_as_reader(bool more_coming) {
    ReaderHolds flag;
    windows_front_end.catch_up(more_coming);
}

// A fatal assertion leaves only the function it stands in, so after a failure here the caller
// still goes on.
void to_run_dir() { ASSERT_TRUE(SetCurrentDirectoryA(run_dir().c_str())) << run_dir(); }

class RealWindows : public ::testing::Environment {
  public:
    void SetUp() override {
        // The real windows; the login's answers, which have no dialog here, are recorded.
        static const FrontEnd windows = [] {
            FrontEnd front_end = with_recorded_logins(windows_front_end);
            front_end.catch_up = catch_up_as_reader;
            return front_end;
        }();
        set_front_end(&windows);
        SetWindowsHookExA(WH_CALLWNDPROC, watch_sent, nullptr, GetCurrentThreadId());
        app_instance = GetModuleHandleA(nullptr);
        InitCommonControls();
        // The icons are read relative to the working directory, as at start-up.
        to_run_dir();
        load_icons();
        install_default_content();
        {
            LobbyLockGuard hold;
            follow_downloads();
        }
        at_process_end(close_connection);
        peer_connect("me", "X03MO1qnZdYdgyfeuILPmQ==");
        peer_sent_lines();

        battle_list_create();
        HHOOK hook = SetWindowsHookExA(WH_CBT, watch_creation, nullptr, GetCurrentThreadId());
        battle_room_create();
        UnhookWindowsHookEx(hook);
        chat_window_create();
        ASSERT_EQ(recorded_list, room_control(ROOM_PLAYER_LIST))
            << "the recorder sits on the room's player list";
        for (int i = 0; i < ROOM_CONTROLS; i++) {
            HWND control = room_control(static_cast<RoomControl>(i));
            CreationPlace& place = creation_places[i];
            place.rect = placed_rect(control);
            place.parent_area = RECT{0, 0, 0, 0};
            if (i != ROOM_WINDOW) GetClientRect(GetParent(control), &place.parent_area);
            place.visible = (GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) != 0;
        }
        pump();
    }
};

// Registered while statics are initialized, so SetUp runs before the first test; the test
// framework owns and deletes the object.
const auto* environment = ::testing::AddGlobalTestEnvironment(new RealWindows);

// work points at the caller's function object, which stays alive because on_reader waits for the
// thread to end.
DWORD WINAPI run_work(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return 0;
}

} // namespace

std::string run_dir() {
    std::string dir = TEST_RUN_DIR;
    for (char& c : dir)
        if (c == '/') c = '\\';
    return dir;
}

// Empties the queue and returns without waiting. A WM_QUIT is counted rather than obeyed, so the
// messages behind it are still dispatched and a test can check the exit code.
void pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            quits++;
            quit_code = static_cast<int>(msg.wParam);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

int quit_messages_seen() { return quits; }
int last_quit_code() { return quit_code; }

// Runs work on a thread of its own and returns once it has ended. The caller must serve messages
// meanwhile: if the work sends one to a window of this thread, both would otherwise wait for each
// other forever. The last pump handles what the work posted just before it ended.
void on_reader(const std::function<void()>& work) {
    HANDLE thread =
        CreateThread(nullptr, 0, run_work, const_cast<std::function<void()>*>(&work), 0, nullptr);
    for (;;) {
        // WAIT_OBJECT_0 means the thread has ended; the next value means messages have arrived,
        // including those sent from other threads.
        DWORD woke = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) break;
        pump();
    }
    CloseHandle(thread);
    pump();
}

// Dispatches from a copy, as dispatch_line takes a writable buffer. The flag is declared after the
// lock and so is dropped before it: it is up only while the lock is held.
void dispatch_as_reader(const std::string& line) {
    std::string writable = line;
    LobbyLockGuard hold;
    ReaderHolds flag;
    dispatch_line(writable.data());
}

// Counts from the start of the process, and reset_client leaves it alone; a test about one step
// needs the value from before it.
int sent_while_reader_held_lock() { return sent_under_lock; }

// All lines go through one thread, in order, with the lock taken anew for each. reader_settle
// follows the last line, once the lock has been let go.
void feed(const Lines& lines) {
    on_reader([&] {
        for (const std::string& line : lines) dispatch_as_reader(line);
        reader_settle(false);
    });
}

Lines sent() { return peer_sent_lines(); }

// Twin Rivers is the bitwise complement of Glacier Pass, so the two differ in every pixel: the
// first corner is 0xFFFF in one and 0x0000 in the other. Red Mesa has no pixels and No Sides no
// side names, for the tests of those cases.
void install_default_content() {
    std::vector<uint16_t> glacier(256 * 256), twin(256 * 256);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            glacier[y * 256 + x] = glacier_pixel(x, y);
            twin[y * 256 + x] = static_cast<uint16_t>(~glacier_pixel(x, y));
        }
    fake_content_install(
        {{"Glacier Pass", 100, glacier}, {"Red Mesa", 300, {}}, {"Twin Rivers", 700, twin}},
        {{"Iron Tide", 200, "irontide.sdz", {"Vanguard", "Legion"}},
         {"Star Dust", 400, "stardust.sdz", {"Solar", "Lunar", "Void"}},
         {"No Sides", 500, "nosides.sdz", {}}});
}

// Depends on the position alone, so a test can work out any pixel again. The products wrap at 32
// bits, and the upper half is folded into the lower: (1, 0) gives 0x9E3779B1, and 0x79B1 ^ 0x9E37
// is 0xE786. Two opposite corners are fixed at the extreme values.
uint16_t glacier_pixel(int x, int y) {
    if (x == 0 && y == 0) return 0xFFFF;
    if (x == 255 && y == 255) return 0x0000;
    uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
    return static_cast<uint16_t>(v ^ (v >> 16));
}

// Asks for a side of "no such mod 1", then of "no such mod 2" and so on, so that no call repeats
// the mod name of an earlier one.
void forget_side_names() {
    static int forgotten = 0;
    std::string nobody = "no such mod " + std::to_string(++forgotten);
    LobbyLockGuard hold;
    content_side_name(nobody.c_str(), 0);
}

void reset_client() {
    to_run_dir();
    {
        LobbyLockGuard hold;
        if (User* me = my_user())
            if (Battle* battle = find_battle(me->battle_id)) user_leave_battle(me, battle);
        while (BattleTable) remove_battle(BattleTable);
        while (UserTable) remove_user(UserTable);
        memset(start_rects, 0, sizeof start_rects);
        server_greeted(false); // each test's server speaks the older protocol unless it says
        // A battle confirmed without my entry leaves the room shown; the client's own close hides
        // it.
        if (IsWindowVisible(room_control(ROOM_WINDOW))) battle_room_close();
    }
    if (room_page() != ROOM_PLAYER_LIST) choose_tab(0);
    SetWindowTextA(room_control(ROOM_CHAT_INPUT), "");
    pump();
    install_default_content();
    forget_side_names();
    clear_fake_content_calls();
    sets.clear();
    sent();
}

std::string battle_opened(uint32_t id, const std::string& founder, uint32_t map_hash,
                          const std::string& map, const std::string& title, const std::string& mod,
                          int max_players, int passworded) {
    // Map, title and mod may contain spaces, so tabs part them. With 8 players, no password and
    // map hash 100, the numbers after 8452 are 8 0 0 100.
    return "BATTLEOPENED " + std::to_string(id) + " 0 0 " + founder + " 10.0.0.1 8452 " +
           std::to_string(max_players) + " " + std::to_string(passworded) + " 0 " +
           std::to_string(map_hash) + " " + map + "\t" + title + "\t" + mod;
}

// Each line names only what an earlier one introduced: the users come before the battle, the
// battle before the join, and my entry before its status. The map's hash travels in BATTLEOPENED,
// the mod's in JOINBATTLE.
Lines enter_battle_lines(uint32_t id, const std::string& founder, const std::string& map,
                         uint32_t map_hash, const std::string& mod, uint32_t mod_hash,
                         uint32_t status) {
    std::string battle = std::to_string(id);
    return {"ADDUSER " + founder + " SE 2400",
            "ADDUSER me DE 3000",
            battle_opened(id, founder, map_hash, map, founder + "'s game", mod),
            "JOINBATTLE " + battle + " " + std::to_string(mod_hash),
            "JOINEDBATTLE " + battle + " me",
            "CLIENTBATTLESTATUS me " + std::to_string(status) + " 0"};
}

void enter_default_battle(uint32_t status) {
    feed(enter_battle_lines(1, "alice", "Glacier Pass", 100, "Iron Tide", 200, status));
}

int item_count(HWND list) { return static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)); }

std::vector<ListColumn> list_columns(HWND list) {
    HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
    int count = static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
    std::vector<ListColumn> columns;
    for (int i = 0; i < count; i++) {
        char text[64] = "";
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = text;
        column.cchTextMax = sizeof text;
        if (!SendMessageA(list, LVM_GETCOLUMNA, i, reinterpret_cast<LPARAM>(&column))) break;
        columns.push_back({text, column.cx, column.iSubItem});
    }
    return columns;
}

// Text longer than 511 bytes is cut to fit; a row that does not exist gives an empty string.
std::string item_text(HWND list, int row, int column) {
    char text[512] = "";
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(list, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
    return text;
}

// An image of -99 marks a row that could not be read; it is set again after a failed call in case
// the list wrote to the item.
LVITEMA item_of(HWND list, int row) {
    LVITEMA item{};
    item.mask = LVIF_IMAGE | LVIF_PARAM | LVIF_GROUPID;
    item.iItem = row;
    item.iImage = -99;
    if (!SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) item.iImage = -99;
    return item;
}

// The first row whose column 0 matches exactly, or -1.
int row_of_text(HWND list, const std::string& text) {
    for (int row = 0; row < item_count(list); row++)
        if (item_text(list, row, 0) == text) return row;
    return -1;
}

std::vector<std::string> combo_items(HWND combo) {
    std::vector<std::string> items;
    int n = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; i++) {
        // CB_GETLBTEXT is told no buffer size, so the items must be shorter than 256 bytes.
        char text[256] = "";
        SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        items.push_back(text);
    }
    return items;
}

int combo_selection(HWND combo) {
    return static_cast<int>(SendMessageA(combo, CB_GETCURSEL, 0, 0));
}

bool is_checked(HWND button) { return SendMessageA(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

std::string window_text(HWND window) {
    int n = GetWindowTextLengthA(window);
    // Room for the terminating null, which resize drops again. The second length is the one that
    // counts, as the first may be larger than the text.
    std::string text(n + 1, '\0');
    n = GetWindowTextA(window, text.data(), n + 1);
    text.resize(n);
    return text;
}

// Maps both corners in one call. A window without a parent keeps its screen coordinates.
RECT rect_in_parent(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    if (HWND parent = GetParent(window))
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// A closed combo box reports only its selection field, so the height of its list is added: a field
// of 21 pixels and a list of 79 give 100. Other controls keep their plain rectangle.
RECT placed_rect(HWND window) {
    RECT r = rect_in_parent(window);
    char name[32] = "";
    GetClassNameA(window, name, sizeof name);
    if (_stricmp(name, "ComboBox") == 0) {
        RECT screen, dropped;
        GetWindowRect(window, &screen);
        SendMessageA(window, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
        // Wine's dropped rectangle spans the list part alone: the height given
        // less the selection field.
        r.bottom = r.top + (screen.bottom - screen.top) + (dropped.bottom - dropped.top);
    }
    return r;
}

// Builds a key message's lparam: a repeat count of 1, the scan code from bit 16, and for a release
// bits 30 and 31, which say the key was down and is going up. Return, with scan code 0x1C, gives
// 0x001C0001 down and 0xC01C0001 up.
static LPARAM key_data(UINT virtual_key, bool up) {
    LPARAM data = 1 | (static_cast<LPARAM>(MapVirtualKeyA(virtual_key, MAPVK_VK_TO_VSC)) << 16);
    if (up) data |= static_cast<LPARAM>(3u << 30);
    return data;
}

// Sends the characters alone, without key messages. The cast keeps bytes above 0x7F from being
// sign-extended into a wrong character code.
void type_text(HWND edit, const std::string& text) {
    for (char c : text) SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 1);
}

// Sent straight to the window, so the key never passes through the message loop or its
// TranslateMessage; that is why Return needs its character sent by hand.
void press_key(HWND window, UINT virtual_key) {
    SendMessageA(window, WM_KEYDOWN, virtual_key, key_data(virtual_key, false));
    // What TranslateMessage makes of the keys that type a character.
    if (virtual_key == VK_RETURN) SendMessageA(window, WM_CHAR, '\r', key_data(virtual_key, false));
    SendMessageA(window, WM_KEYUP, virtual_key, key_data(virtual_key, true));
    pump();
}

// The whole sequence is posted before any of it is handled, so a control that waits for the
// button's release while it handles the press finds it in the queue. The second press arrives as
// WM_LBUTTONDBLCLK, as Windows delivers it.
void double_click(HWND window, POINT at) {
    LPARAM where = MAKELPARAM(at.x, at.y);
    PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageA(window, WM_LBUTTONUP, 0, where);
    PostMessageA(window, WM_LBUTTONDBLCLK, MK_LBUTTON, where);
    PostMessageA(window, WM_LBUTTONUP, 0, where);
    pump();
}

void click(HWND window, POINT at) {
    LPARAM where = MAKELPARAM(at.x, at.y);
    PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageA(window, WM_LBUTTONUP, 0, where);
    pump();
}

void choose_tab(int index) {
    RECT r{};
    SendMessageA(room_control(ROOM_TABS), TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r));
    click(room_control(ROOM_TABS), POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

std::vector<WPARAM> group_view_switches() { return switches; }
std::vector<GroupInsert> inserted_groups() { return inserts; }
std::vector<GroupSet> group_sets() { return sets; }

// The sets are in order of arrival, so the last match is the row's current group; -2 means none
// was recorded for that name since the last reset.
int last_group_of(const std::string& name) {
    int group = -2;
    for (const GroupSet& set : sets)
        if (set.name == name) group = set.group;
    return group;
}
