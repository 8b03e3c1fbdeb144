#include "ui/host_dialog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "account/profile.h"
#include "content/catalogue.h"
#include "content/content.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "protocol/host_open.h"
#include "ui/dialog_template.h"
#include "ui/minimap_picture.h"
#include "ui/text.h"
#include "ui/text_windows.h"
#include "ui/ui.h"

constexpr UINT WM_HOST_ANSWER = WM_APP + 1;
constexpr UINT_PTR TICK_TIMER = 1;
constexpr int PICTURE_SIZE = 128;

// UI thread only, while the dialog is shown; the window also for the
// reader, which posts the server's answer to it.
struct HostDialog {
    std::vector<CatalogueItem> games, maps;
    std::string engine_version;
    HBITMAP minimap = nullptr;
    bool waiting = false;       // an open asked for and not answered
    uint32_t battle_before = 0; // the battle I was in when the dialog opened
};

static HostDialog dialog_state;
static std::atomic<HWND> shown_dialog{nullptr};

const DLGTEMPLATE* host_dialog_template() {
    static DialogTemplate t = [] {
        DialogTemplate w;
        w.header(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 30, 30, 300, 190, 19,
                 "Host a battle", "MS Shell Dlg");
        w.item(500, CLASS_STATIC, SS_LEFT, 5, 7, 50, 10, "Title:");
        w.item(ID_HOST_TITLE, CLASS_EDIT, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 60, 5, 235, 12);
        w.item(500, CLASS_STATIC, SS_LEFT, 5, 23, 50, 10, "Password:");
        w.item(ID_HOST_PASSWORD, CLASS_EDIT, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD,
               60, 21, 90, 12);
        w.item(500, CLASS_STATIC, SS_LEFT, 155, 23, 80, 10, "(optional)");
        w.item(500, CLASS_STATIC, SS_LEFT, 5, 39, 50, 10, "Players:");
        w.item(ID_HOST_PLAYERS, CLASS_EDIT, WS_BORDER | WS_TABSTOP | ES_NUMBER, 60, 37, 30, 12);
        w.item(500, CLASS_STATIC, SS_LEFT, 100, 39, 20, 10, "Port:");
        w.item(ID_HOST_PORT, CLASS_EDIT, WS_BORDER | WS_TABSTOP | ES_NUMBER, 122, 37, 40, 12);
        w.item(500, CLASS_STATIC, SS_LEFT, 5, 55, 50, 10, "Game:");
        w.item(ID_HOST_GAME, CLASS_COMBOBOX, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 60, 53,
               150, 120);
        w.item(500, CLASS_STATIC, SS_LEFT, 5, 71, 50, 10, "Map:");
        w.item(ID_HOST_MAP, CLASS_COMBOBOX, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 60, 69, 150,
               120);
        w.item(500, CLASS_STATIC, SS_LEFT, 5, 87, 50, 10, "Engine:");
        w.item(ID_HOST_ENGINE, CLASS_STATIC, SS_LEFT, 60, 87, 150, 10);
        w.item(ID_HOST_MINIMAP, CLASS_STATIC, SS_BITMAP | SS_SUNKEN, 215, 37, 80, 80);
        w.item(ID_HOST_STATUS, CLASS_STATIC, SS_LEFT, 5, 122, 290, 40);
        w.item(IDOK, CLASS_BUTTON, BS_DEFPUSHBUTTON | WS_TABSTOP, 187, 169, 52, 16, "Open");
        w.item(IDCANCEL, CLASS_BUTTON, BS_PUSHBUTTON | WS_TABSTOP, 243, 169, 52, 16, "Cancel");
        return w;
    }();
    return t.get();
}

static std::string item_text(const CatalogueItem& item) {
    char checksum[16];
    snprintf(checksum, sizeof checksum, "%08X", static_cast<unsigned>(item.checksum));
    return item.name + "  (" + checksum + ")";
}

static std::string text_of(HWND dialog, int id) {
    char text[256];
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// The title as the server reads texts: UTF-8 toward today's server.
static std::string title_of(HWND dialog, bool todays) {
    wchar_t text[256];
    GetDlgItemTextW(dialog, ID_HOST_TITLE, text, 256);
    return to_server(text, todays);
}

static void status(HWND dialog, const std::wstring& text) {
    SetDlgItemTextW(dialog, ID_HOST_STATUS, text.c_str());
}

// The dialog's own words, in the ANSI code page as the narrow call took them.
static void status(HWND dialog, const std::string& text) {
    status(dialog, from_server(text, false));
}

// Fills a list and selects the item named as remembered, else the first.
static void fill(HWND dialog, int id, const std::vector<CatalogueItem>& items,
                 const std::string& remembered) {
    HWND box = GetDlgItem(dialog, id);
    int chosen = 0;
    for (size_t i = 0; i < items.size(); i++) {
        SendMessageA(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item_text(items[i]).c_str()));
        if (items[i].name == remembered) chosen = static_cast<int>(i);
    }
    SendMessageA(box, CB_SETCURSEL, items.empty() ? -1 : chosen, 0);
}

static int selection(HWND dialog, int id) {
    return static_cast<int>(SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0));
}

// The chosen map's minimap, made small; none when the library has none.
static void show_minimap(HWND dialog) {
    int map = selection(dialog, ID_HOST_MAP);
    std::vector<uint32_t> picture(MINIMAP_SIZE * MINIMAP_SIZE);
    bool have = false;
    if (map >= 0 && static_cast<size_t>(map) < dialog_state.maps.size()) {
        UiLobbyLock hold;
        if (const uint16_t* pixels = content_minimap(dialog_state.maps[map].name.c_str())) {
            StartRect none[16] = {};
            minimap_picture(pixels, none, -1, picture.data());
            have = true;
        }
    }
    HBITMAP made = nullptr;
    if (have) {
        HBITMAP full = CreateBitmap(MINIMAP_SIZE, MINIMAP_SIZE, 1, 32, picture.data());
        made = static_cast<HBITMAP>(
            CopyImage(full, IMAGE_BITMAP, PICTURE_SIZE, PICTURE_SIZE, LR_COPYDELETEORG));
    }
    HGDIOBJ previous = reinterpret_cast<HGDIOBJ>(SendDlgItemMessageA(
        dialog, ID_HOST_MINIMAP, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(made)));
    if (previous && previous != dialog_state.minimap) DeleteObject(previous);
    if (dialog_state.minimap) DeleteObject(dialog_state.minimap);
    dialog_state.minimap = made;
}

static void on_init(HWND dialog) {
    shown_dialog = dialog;
    dialog_state.waiting = false;
    std::string why, title;
    {
        UiLobbyLock hold;
        dialog_state.games = catalogue_games();
        dialog_state.maps = catalogue_maps();
        const char* version = content_engine_version();
        dialog_state.engine_version = version ? version : "";
        why = host_offer_refusal();
        dialog_state.battle_before = my_battle_id();
        title = std::string(my_name) + "'s battle";
    }
    SetDlgItemTextW(dialog, ID_HOST_TITLE,
                    from_server(profile_get(HOST_SECTION, "title", title.c_str()), true).c_str());
    SetDlgItemTextA(dialog, ID_HOST_PLAYERS, profile_get(HOST_SECTION, "players", "8").c_str());
    SetDlgItemTextA(dialog, ID_HOST_PORT, profile_get(HOST_SECTION, "port", "8452").c_str());
    SendDlgItemMessageA(dialog, ID_HOST_TITLE, EM_LIMITTEXT, 120, 0);
    SendDlgItemMessageA(dialog, ID_HOST_PASSWORD, EM_LIMITTEXT, 60, 0);
    fill(dialog, ID_HOST_GAME, dialog_state.games, profile_get(HOST_SECTION, "game"));
    fill(dialog, ID_HOST_MAP, dialog_state.maps, profile_get(HOST_SECTION, "map"));
    SetDlgItemTextA(dialog, ID_HOST_ENGINE,
                    dialog_state.engine_version.empty()
                        ? "unknown"
                        : ("spring " + dialog_state.engine_version).c_str());
    show_minimap(dialog);
    if (why.empty() && (dialog_state.games.empty() || dialog_state.maps.empty()))
        why = "The content library lists no game or no map: install one to host a battle.";
    // Nothing that cannot work is offered.
    if (!why.empty()) {
        status(dialog, why);
        EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    }
    SetTimer(dialog, TICK_TIMER, HOST_DIALOG_TICK_MS, nullptr);
}

static long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

static void remember(const HostChoice& c, const std::string& utf8_title) {
    // Kept as UTF-8 whatever the server: the ini is ours.
    profile_set(HOST_SECTION, "title", utf8_title.c_str());
    profile_set(HOST_SECTION, "players", std::to_string(c.max_players).c_str());
    profile_set(HOST_SECTION, "port", std::to_string(c.port).c_str());
    profile_set(HOST_SECTION, "game", c.game.c_str());
    profile_set(HOST_SECTION, "map", c.map.c_str());
}

static void on_open(HWND dialog) {
    HostChoice c;
    bool todays;
    {
        UiLobbyLock hold;
        todays = todays_server();
    }
    c.title = title_of(dialog, todays);
    c.password = text_of(dialog, ID_HOST_PASSWORD);
    c.max_players =
        static_cast<unsigned>(strtoul(text_of(dialog, ID_HOST_PLAYERS).c_str(), nullptr, 10));
    c.port = static_cast<unsigned>(strtoul(text_of(dialog, ID_HOST_PORT).c_str(), nullptr, 10));
    int game = selection(dialog, ID_HOST_GAME), map = selection(dialog, ID_HOST_MAP);
    if (game >= 0 && static_cast<size_t>(game) < dialog_state.games.size()) {
        c.game = dialog_state.games[game].name;
        c.game_hash = dialog_state.games[game].checksum;
    }
    if (map >= 0 && static_cast<size_t>(map) < dialog_state.maps.size()) {
        c.map = dialog_state.maps[map].name;
        c.map_hash = dialog_state.maps[map].checksum;
    }
    c.engine_name = "spring";
    c.engine_version = dialog_state.engine_version;
    std::string why;
    {
        UiLobbyLock hold;
        why = host_open(c, now_ms());
    }
    if (!why.empty()) {
        status(dialog, why);
        return;
    }
    remember(c, title_of(dialog, true));
    dialog_state.waiting = true;
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    status(dialog, "Asked the server to open the battle...");
}

static void on_answer(HWND dialog, bool opened, std::wstring* reason) {
    if (!opened) {
        dialog_state.waiting = false;
        EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
        status(dialog, L"The battle was not opened: " + *reason);
    }
    delete reason;
}

// The bound on the wait is the core's; the room of a battle of mine that
// opened since closes the dialog, however the server answered before.
static void on_tick(HWND dialog) {
    bool room_is_mine;
    {
        UiLobbyLock hold;
        host_open_check(now_ms());
        const Battle* battle = my_battle();
        room_is_mine = battle && battle->id != dialog_state.battle_before && battle->mod_hash &&
                       strcmp(battle->founder, my_name) == 0;
    }
    if (room_is_mine) EndDialog(dialog, IDOK);
}

static void on_end(HWND dialog) {
    KillTimer(dialog, TICK_TIMER);
    shown_dialog = nullptr;
    // Answers still on their way find no dialog; those already posted are freed here.
    MSG m;
    while (PeekMessageA(&m, dialog, WM_HOST_ANSWER, WM_HOST_ANSWER, PM_REMOVE))
        delete reinterpret_cast<std::wstring*>(m.lParam);
    if (dialog_state.minimap) DeleteObject(dialog_state.minimap);
    dialog_state.minimap = nullptr;
}

void host_dialog_answered(bool opened, const char* reason) {
    HWND dialog = shown_dialog;
    if (!dialog) return;
    // The server's words, cut and converted as all its shown text is.
    auto* text = new std::wstring(shown_wide(reason ? reason : "", todays_server()));
    if (!PostMessageA(dialog, WM_HOST_ANSWER, opened, reinterpret_cast<LPARAM>(text))) delete text;
}

static INT_PTR CALLBACK host_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        on_init(dialog);
        return TRUE;
    case WM_TIMER:
        if (wparam == TICK_TIMER) on_tick(dialog);
        return TRUE;
    case WM_HOST_ANSWER:
        on_answer(dialog, wparam != 0, reinterpret_cast<std::wstring*>(lparam));
        return TRUE;
    case WM_DESTROY:
        on_end(dialog);
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK:
            on_open(dialog);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        case ID_HOST_MAP:
            if (HIWORD(wparam) == CBN_SELCHANGE) show_minimap(dialog);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

void host_dialog(HWND owner) {
    DialogBoxIndirectParamA(app_instance, host_dialog_template(), owner, host_dialog_proc, 0);
}
