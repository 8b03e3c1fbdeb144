// Drives the client's real windows in a test process, as the program runs them:
// the windows are made once, on the test thread (the UI thread), connected to
// the in-process test peer as "me", with the content double installed. Server
// lines are dispatched on a second thread holding the lobby lock, as the reader
// does, while the UI thread serves its messages; after the lines the windows
// catch up, as after a receive. Input arrives as the messages that the
// keyboard and the mouse would produce.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

// The run folder (icons, stand-in content library and engine), as a Windows path.
std::string run_dir();

// Serves every queued and sent message of the UI thread. A WM_QUIT is counted.
void pump();
int quit_messages_seen();
int last_quit_code();
// Runs `work` on a second thread while this thread serves its sent messages.
void on_reader(const std::function<void()>& work);
// Dispatches the lines one by one on a second thread, each under the lobby
// lock, then lets the windows catch up, as the reader does when nothing more waits.
void feed(const Lines& lines);
// Dispatches one line under the lobby lock, as the reader does; from any thread.
void dispatch_as_reader(const std::string& line);
// Messages that another thread sent to the UI thread (InSendMessage) while
// the reader held the lobby lock, for a line or a catch-up, since the start:
// the UI thread may itself wait for that lock, so there must be none.
int sent_while_reader_held_lock();

// What the peer received from the client since the last call, PINGs left out.
Lines sent();

// A clean lobby and windows for the next test: no battles, no users, the
// room hidden with the player list page chosen, the chat input empty, the
// default content installed with an empty side-name cache and call log, and
// nothing waiting from the client.
void reset_client();
// The default content double: maps and mods named in the lines below.
void install_default_content();
// Makes the next content_side_name ask the library, whatever mod was last asked for.
void forget_side_names();
// The 5-6-5 minimap that the default content serves for "Glacier Pass".
uint16_t glacier_pixel(int x, int y);

// "BATTLEOPENED ..." with the given fields and the rest fixed.
std::string battle_opened(uint32_t id, const std::string& founder, uint32_t map_hash,
                          const std::string& map, const std::string& title, const std::string& mod,
                          int max_players = 8, int passworded = 0);
// Lines that put "me" into battle `id` (founded by `founder`), with the room
// open and my stored status `status`.
Lines enter_battle_lines(uint32_t id, const std::string& founder, const std::string& map,
                         uint32_t map_hash, const std::string& mod, uint32_t mod_hash,
                         uint32_t status);
// Battle 1 of alice on Glacier Pass with Iron Tide, both synced.
void enter_default_battle(uint32_t status);

// Reading the controls back.
int item_count(HWND list);
std::string item_text(HWND list, int row, int column);
// A list view's columns, in the order of its header; up to the first that cannot be read.
struct ListColumn {
    std::string header;
    int width;
    int subitem;
};
std::vector<ListColumn> list_columns(HWND list);
LVITEMA item_of(HWND list, int row);                 // LVIF_IMAGE | LVIF_PARAM | LVIF_GROUPID
int row_of_text(HWND list, const std::string& text); // -1 when there is none
std::vector<std::string> combo_items(HWND combo);
int combo_selection(HWND combo);
bool is_checked(HWND button);
std::string window_text(HWND window);
// The window's rectangle in its parent's client coordinates (screen for a top-level).
RECT rect_in_parent(HWND window);
// The rectangle the window was given, in its parent's client coordinates. A
// drop-down combo box shows only its selection field; the rest of the height
// it was given goes to its dropped-down list.
RECT placed_rect(HWND window);

// Input as it would arrive.
void type_text(HWND edit, const std::string& text);
void press_key(HWND window, UINT virtual_key); // WM_KEYDOWN, the WM_CHAR it gives, WM_KEYUP
void double_click(HWND window, POINT at);
void click(HWND window, POINT at);
void choose_tab(int index); // a click on the tab

// What the player list was sent, recorded by a subclass put on it before its creation.
struct GroupInsert {
    WPARAM index;
    UINT size;
    UINT mask;
    std::wstring header;
    int id;
};
struct GroupSet {
    std::string name; // the row's text when the message arrived
    int group;
    int image;
};
std::vector<WPARAM> group_view_switches(); // LVM_ENABLEGROUPVIEW arguments, at creation
std::vector<GroupInsert> inserted_groups();
std::vector<GroupSet> group_sets(); // LVM_SETITEMA with LVIF_GROUPID since reset_client
// The last group that `name` was sent, or -2 when none.
int last_group_of(const std::string& name);

// Where the room's controls were right after battle_room_create, and the
// client areas of their parents then.
struct CreationPlace {
    RECT rect;        // in the parent's client coordinates
    RECT parent_area; // the parent's client rectangle (empty for the room)
    bool visible;
};
extern CreationPlace creation_places[];
