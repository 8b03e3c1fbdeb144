// The battle room's download strip, above the tabs: a line that names what
// my battle needs and the content library lacks, Download, which fetches the
// missing map and then the game with the engine's downloader, and while that
// runs its progress, its percentage and Cancel.
//
// The engine is named when the battle's differs from the installed one, but
// not offered: the program starts the spring.exe beside it and reads content
// through the library beside it, and an engine the downloader fetched lands in
// the engine's write folder, where neither is; the battle would still not
// start with it.
//
// The download's threads tell the core (protocol/download_follow.h), which
// tells the strip under the lobby lock; it only marks, and the catch-up
// shows the state as it is then. A download goes on when I leave the
// battle: what it fetches serves every battle on that map or game, and the
// next room shows it still running, with Cancel.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "content/content.h"
#include "content/download.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "lobby/shown_text.h"
#include "ui/battle_room.h"
#include "ui/text.h"
#include "ui/text_windows.h"
#include "ui/ui.h"

struct Missing {
    bool map, game; // not installed with the battle's checksum
    bool engine;    // the battle announced another engine version than the installed one
};

// All under the lobby lock.
struct RoomDownload {
    bool library_read_again; // a download ended since the last catch-up
    // The current item's progress, as the listener follows it: one item may
    // take several transfers, each counted from 0 again, so the item's share
    // is the bytes done of all its transfers so far, and the bar does not
    // start over for each.
    int progress_item = -1;
    uint64_t earlier_bytes, last_done, last_total;
    int item_percent;
    // What the line was made from, so that the library is asked again only
    // when the battle's content or the library changed; and what it found.
    std::string shown_for;
    Missing missing;
    std::string missing_text;
    // The strip appeared or went while the room was hidden, where nothing is laid out.
    bool layout_owed;
};

static RoomDownload strip;

static Missing missing_of(const Battle* battle) {
    Missing m{};
    if (!battle) return m;
    m.map = !content_map_matches(battle->map, battle->map_hash);
    m.game = !content_mod_matches(battle->mod, battle->mod_hash);
    const char* installed = content_engine_version();
    m.engine = *battle->engine_version && *installed && strcmp(battle->engine_version, installed);
    return m;
}

static std::string item(const char* kind, const char* name, bool other_installed) {
    return std::string(kind) + " " + name + (other_installed ? " (not the battle's version)" : "");
}

static std::string line_text(const Battle* battle, const Missing& m) {
    std::string text;
    if (m.map || m.game) {
        text = "Missing: ";
        if (m.map) text += item("map", battle->map, content_has_map(battle->map));
        if (m.map && m.game) text += ", ";
        if (m.game) text += item("game", battle->mod, content_has_mod(battle->mod));
    }
    if (m.engine) {
        if (!text.empty()) text += ". ";
        text += std::string("Needs engine ") + battle->engine_version + ", installed is " +
                content_engine_version();
    }
    return shown(text.c_str());
}

static bool queued(DownloadKind kind, const char* name) {
    const Download& d = download_state();
    if (d.outcome != DOWNLOAD_RUNNING) return false;
    for (int i = 0; i < d.item_count; i++)
        if (d.items[i].kind == kind && strcmp(d.items[i].name, name) == 0) return true;
    return false;
}

static void say(const char* text) {
    chat_append(text);
    chat_append("\r\n");
}

static void show(HWND control, bool visible) {
    bool now = (GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) != 0;
    if (now != visible) ShowWindow(control, visible ? SW_SHOW : SW_HIDE);
}

// Only a changed text is set: each setting repaints the control. The text
// names the server's maps and games, shown wide (ui/text.h).
static void set_text(HWND control, const std::string& text) {
    LOBBY_LOCK_HELD();
    std::wstring wide = from_server(text, todays_server());
    if (control_text(control) != wide) SetWindowTextW(control, wide.c_str());
}

// The content a battle needs: the same in another battle has the same answer.
static std::string content_key(const Battle* battle) {
    return std::string(battle->map) + '\t' + std::to_string(battle->map_hash) + '\t' + battle->mod +
           '\t' + std::to_string(battle->mod_hash) + '\t' + battle->engine_version;
}

void room_download_catch_up() {
    LOBBY_LOCK_HELD();
    if (!room_control(ROOM_WINDOW)) return;
    const Battle* battle = my_battle();
    if (strip.library_read_again) {
        strip.shown_for.clear();
        if (battle) room_fill_sides(battle->mod);
        strip.library_read_again = false;
    }
    if (battle && content_key(battle) != strip.shown_for) {
        strip.shown_for = content_key(battle);
        strip.missing = missing_of(battle);
        strip.missing_text = line_text(battle, strip.missing);
    }

    const Download& d = download_state();
    bool running = d.outcome == DOWNLOAD_RUNNING;
    std::string line = battle ? strip.missing_text : "";
    if (line.empty() && running && d.current >= 0)
        line = shown((std::string("Downloading ") + d.items[d.current].name).c_str());
    bool strip_shows = !line.empty();
    bool wanted = battle && ((strip.missing.map && !queued(DOWNLOAD_MAP, battle->map)) ||
                             (strip.missing.game && !queued(DOWNLOAD_GAME, battle->mod)));
    int percent = 0;
    if (running && d.item_count > 0)
        percent = (std::max(d.current, 0) * 100 + strip.item_percent) / d.item_count;

    HWND missing_line = room_control(ROOM_MISSING_LINE);
    HWND download_button = room_control(ROOM_DOWNLOAD_BUTTON);
    HWND download_bar = room_control(ROOM_DOWNLOAD_BAR);
    HWND download_percent = room_control(ROOM_DOWNLOAD_PERCENT);
    bool strip_before = (GetWindowLongA(download_button, GWL_STYLE) & WS_VISIBLE) != 0;
    if (strip_before != strip_shows) strip.layout_owed = true;
    set_text(missing_line, line);
    EnableWindow(download_button, wanted);
    // Once the download ends the bar keeps its last place while it goes.
    if (running) {
        SendMessageA(download_bar, PBM_SETPOS, percent, 0);
        set_text(download_percent, std::to_string(percent) + "%");
    }
    show(missing_line, strip_shows);
    show(download_button, strip_shows);
    show(download_bar, running);
    show(download_percent, running);
    show(room_control(ROOM_CANCEL_BUTTON), running);
    // The tabs start below the strip while it shows, and take its place when it goes.
    if (strip.layout_owed && IsWindowVisible(room_control(ROOM_WINDOW))) {
        strip.layout_owed = false;
        battle_room_layout();
    }
}

// The download's share of the current item, from the transfers it reported.
static void follow_progress() {
    const Download& d = download_state();
    if (d.current != strip.progress_item) {
        strip.progress_item = d.current;
        strip.earlier_bytes = strip.last_done = strip.last_total = 0;
    } else if (d.total_bytes != strip.last_total || d.done_bytes < strip.last_done) {
        strip.earlier_bytes += strip.last_total; // the transfer before this one is over
    }
    strip.last_done = d.done_bytes;
    strip.last_total = d.total_bytes;
    uint64_t of = strip.earlier_bytes + d.total_bytes;
    if (of)
        strip.item_percent = static_cast<int>(
            std::min<uint64_t>((strip.earlier_bytes + d.done_bytes) * 100 / of, 100));
    else
        strip.item_percent = std::max(d.percent, 0);
}

// On the download's threads, under the lobby lock: marks only. The core
// has said what the download said and asked for the rows and the minimap
// (protocol/download_follow.h); it asks for the catch-up next.
void room_download_changed(bool ended) {
    LOBBY_LOCK_HELD();
    if (!ended) {
        follow_progress();
        return;
    }
    strip.progress_item = -1;
    strip.item_percent = 0;
    strip.library_read_again = true;
}

static void fetch(DownloadKind kind, const char* name) {
    if (const char* why = download_fetch(kind, name)) say(why);
}

static void on_download_click() {
    UiLobbyLock hold;
    const Battle* battle = my_battle();
    if (!battle) return;
    Missing m = missing_of(battle);
    if (m.map) fetch(DOWNLOAD_MAP, battle->map);
    if (m.game) fetch(DOWNLOAD_GAME, battle->mod);
    room_download_catch_up();
}

void room_download_clicked(RoomControl button) {
    if (button == ROOM_DOWNLOAD_BUTTON) {
        on_download_click();
    } else {
        UiLobbyLock hold;
        download_cancel();
    }
}
