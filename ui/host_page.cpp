// The founder's controls in the battle room: the Host page (the lock, Start,
// the map, how start positions are chosen, Add bot, and the game's and map's
// options) and the start boxes dragged on the map page. Each control passes
// what was done to the core (protocol/host_room.h), which decides and sends;
// the page shows only what the core offers.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "content/catalogue.h"
#include "content/content.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "protocol/my_status.h"
#include "protocol/host_room.h"
#include "ui/battle_room.h"
#include "ui/bot_dialog.h"
#include "ui/list_view.h"
#include "ui/minimap_picture.h"
#include "ui/text.h"
#include "ui/ui.h"

// One option as the page lists it.
struct ShownOption {
    OptionScope scope;
    ContentOption option;
    std::string value; // as last sent, or the option's default
};

// The page's state. UI thread only; filled under the lobby lock when the room
// opens for its founder.
struct HostPage {
    std::vector<CatalogueItem> maps;
    std::vector<ShownOption> options;
    std::string options_map; // the map whose options are listed
    std::vector<CatalogueUnit> units;
    std::vector<std::string> disabled; // the units as last sent
    bool filling;                      // ticks set by the page itself, not the user
    // A drag on the map page: where it began, in the picture's pixels.
    bool dragging;
    POINT from, to;
};

static HostPage page;

static HWND control(RoomControl c) { return room_control(c); }

static void set_status(const char* text) { SetWindowTextA(control(ROOM_HOST_STATUS), text); }

void host_page_setup() {
    HWND list = control(ROOM_OPTIONS_LIST);
    add_list_column(list, 0, L"value", 70);
    add_list_column(list, 1, L"option", 200);
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    HWND units = control(ROOM_UNITS_LIST);
    add_list_column(units, 0, L"disabled units", 260);
    SendMessageA(units, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT,
                 LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    for (const StartPosType& t : START_POS_TYPES)
        SendMessageA(control(ROOM_START_COMBO), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.label));
}

// The value column of the option's row.
static void show_value(int row) {
    set_subitem_text(control(ROOM_OPTIONS_LIST), row, 0,
                     from_server(page.options[static_cast<size_t>(row)].value, false));
}

// The game's options, kept as they were set while the battle lasts, and the
// options of the map that the battle has now.
static void fill_options(const Battle* battle, bool map_only) {
    HWND list = control(ROOM_OPTIONS_LIST);
    SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    std::vector<ShownOption> game;
    for (const ShownOption& o : page.options)
        if (map_only && o.scope == OptionScope::game) game.push_back(o);
    if (!map_only)
        for (const ContentOption& o : catalogue_options(OptionScope::game, battle->mod))
            game.push_back({OptionScope::game, o, o.default_value});
    page.options = game;
    page.options_map = battle->map;
    for (const ContentOption& o : catalogue_options(OptionScope::map, battle->map))
        page.options.push_back({OptionScope::map, o, o.default_value});
    for (size_t i = 0; i < page.options.size(); i++) {
        const ShownOption& shown = page.options[i];
        std::wstring value = from_server(shown.value, false);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = value.data();
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        std::string name =
            (shown.scope == OptionScope::game ? "Game: " : "Map: ") + shown.option.name;
        set_subitem_text(list, static_cast<int>(i), 1, from_server(name, false));
    }
}

static void fill_units(const Battle* battle) {
    HWND list = control(ROOM_UNITS_LIST);
    page.filling = true;
    SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    page.units = catalogue_units(battle->mod);
    page.disabled.clear();
    for (size_t i = 0; i < page.units.size(); i++) {
        std::wstring text =
            from_server(page.units[i].full_name + " (" + page.units[i].name + ")", false);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = text.data();
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    page.filling = false;
}

// Messages that raise no BN_CLICKED or CBN_SELCHANGE, so nothing is sent back.
void host_page_show_battle() {
    LOBBY_LOCK_HELD();
    const Battle* battle = my_battle();
    if (!battle) return;
    SendMessageA(control(ROOM_LOCK_CHECK), BM_SETCHECK,
                 battle->locked ? BST_CHECKED : BST_UNCHECKED, 0);
    WPARAM shown = static_cast<WPARAM>(-1);
    for (size_t i = 0; i < page.maps.size(); i++)
        if (page.maps[i].name == battle->map) shown = i;
    SendMessageA(control(ROOM_MAP_COMBO), CB_SETCURSEL, shown, 0);
    if (page.options_map != battle->map) fill_options(battle, true);
    WPARAM start = static_cast<WPARAM>(-1);
    for (size_t i = 0; i < std::size(START_POS_TYPES); i++)
        if (static_cast<int>(START_POS_TYPES[i].value) == start_pos_type()) start = i;
    SendMessageA(control(ROOM_START_COMBO), CB_SETCURSEL, start, 0);
}

void host_page_fill() {
    LOBBY_LOCK_HELD();
    const Battle* battle = my_battle();
    if (!battle) return;
    HWND maps = control(ROOM_MAP_COMBO);
    SendMessageA(maps, CB_RESETCONTENT, 0, 0);
    page.maps = catalogue_maps();
    for (const CatalogueItem& map : page.maps)
        SendMessageW(maps, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(from_server(map.name, false).c_str()));
    host_page_show_battle();
    fill_options(battle, false);
    fill_units(battle);
    set_status("");
}

// The next free team and ally team, a name no bot has, and a colour of its own.
static BotDialogChoices bot_choices() {
    LOBBY_LOCK_HELD();
    BotDialogChoices c;
    Battle* battle = my_battle();
    if (!battle) return c;
    c.ais = catalogue_ais();
    for (int side = 0; side < 16; side++) {
        const char* name = content_side_name(battle->mod, side);
        if (!*name) break;
        c.sides.push_back(name);
    }
    bool team_taken[16] = {};
    for (const PlayerEntry* p = battle->players; p; p = p->next)
        if (p->status & STATUS_PLAYER) team_taken[status_team(p->status)] = true;
    for (const BotEntry* b = battle->bots; b; b = b->next)
        team_taken[status_team(b->status)] = true;
    unsigned team = 0;
    while (team < 15 && team_taken[team]) team++;
    c.first.team = team;
    c.first.ally = team;
    for (int n = 1; n < 100; n++) {
        std::string name = "Bot" + std::to_string(n);
        if (!find_bot(battle, name.c_str())) {
            c.first.name = name;
            break;
        }
    }
    static const uint32_t palette[] = {0x0000ff, 0xff0000, 0x00ff00, 0x00ffff,
                                       0xff00ff, 0xffff00, 0x0080ff, 0x808080};
    c.first.colour = palette[team % 8];
    return c;
}

static void on_add_bot() {
    BotDialogChoices choices;
    {
        UiLobbyLock hold;
        choices = bot_choices();
    }
    bot_dialog(control(ROOM_WINDOW), choices);
}

// As /start typed in the room: the core launches, or says in the room why not.
static void on_start() {
    UiLobbyLock hold;
    start_my_game();
}

static void on_lock() {
    bool locked = SendMessageA(control(ROOM_LOCK_CHECK), BM_GETCHECK, 0, 0) == BST_CHECKED;
    UiLobbyLock hold;
    if (!host_set_locked(locked)) set_status("The lock cannot be changed.");
}

static void on_map() {
    int index = static_cast<int>(SendMessageA(control(ROOM_MAP_COMBO), CB_GETCURSEL, 0, 0));
    if (index < 0 || static_cast<size_t>(index) >= page.maps.size()) return;
    UiLobbyLock hold;
    if (!host_change_map(page.maps[static_cast<size_t>(index)]))
        set_status("That map cannot be sent.");
}

static void on_start_type() {
    int index = static_cast<int>(SendMessageA(control(ROOM_START_COMBO), CB_GETCURSEL, 0, 0));
    if (index < 0 || static_cast<size_t>(index) >= std::size(START_POS_TYPES)) return;
    UiLobbyLock hold;
    host_set_start_pos_type(START_POS_TYPES[index].value);
}

bool host_page_command(HWND from, WORD code) {
    if (from == control(ROOM_LOCK_CHECK)) {
        if (code == BN_CLICKED) on_lock();
    } else if (from == control(ROOM_ADD_BOT_BUTTON)) {
        if (code == BN_CLICKED) on_add_bot();
    } else if (from == control(ROOM_START_BUTTON)) {
        if (code == BN_CLICKED) on_start();
    } else if (from == control(ROOM_MAP_COMBO)) {
        if (code == CBN_SELCHANGE) on_map();
    } else if (from == control(ROOM_START_COMBO)) {
        if (code == CBN_SELCHANGE) on_start_type();
    } else {
        return false;
    }
    return true;
}

// The core checks the value; the row shows it once it went out.
static void set_option(int row, const std::string& value) {
    ShownOption& shown = page.options[static_cast<size_t>(row)];
    std::string refusal = option_value_refusal(shown.option, value);
    bool sent = false;
    if (refusal.empty()) {
        UiLobbyLock hold;
        sent = host_set_option(shown.scope, shown.option, value);
    }
    if (!sent) {
        set_status((shown.option.name + ": " + (refusal.empty() ? "not sent" : refusal)).c_str());
        return;
    }
    shown.value = value;
    show_value(row);
    set_status("");
}

// A double-click turns a switch over, takes a list's next item, or edits a number in place.
static void on_option_activated(int row) {
    if (row < 0 || static_cast<size_t>(row) >= page.options.size()) return;
    const ShownOption& shown = page.options[static_cast<size_t>(row)];
    switch (shown.option.type) {
    case OptionType::boolean:
        set_option(row, shown.value == "1" ? "0" : "1");
        break;
    case OptionType::list: {
        const std::vector<OptionItem>& items = shown.option.items;
        auto at = std::find_if(items.begin(), items.end(),
                               [&](const OptionItem& i) { return i.key == shown.value; });
        size_t next = at == items.end() ? 0 : (at - items.begin() + 1) % items.size();
        set_option(row, items[next].key);
        break;
    }
    case OptionType::number:
        SetFocus(control(ROOM_OPTIONS_LIST));
        SendMessageA(control(ROOM_OPTIONS_LIST), LVM_EDITLABELW, static_cast<WPARAM>(row), 0);
        break;
    }
}

static bool ticked(int row) {
    UINT state = static_cast<UINT>(
        SendMessageA(control(ROOM_UNITS_LIST), LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK));
    return (state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
}

// The ticks as the user left them go to the core; refused, they go back to what was sent.
static void on_unit_ticked() {
    std::vector<std::string> after;
    for (size_t i = 0; i < page.units.size(); i++)
        if (ticked(static_cast<int>(i))) after.push_back(page.units[i].name);
    if (after == page.disabled) return;
    bool sent;
    {
        UiLobbyLock hold;
        sent = host_set_disabled_units(page.disabled, after);
    }
    if (sent) {
        page.disabled = after;
        set_status("");
        return;
    }
    set_status("The units cannot be sent.");
    page.filling = true;
    for (size_t i = 0; i < page.units.size(); i++) {
        bool was = std::find(page.disabled.begin(), page.disabled.end(), page.units[i].name) !=
                   page.disabled.end();
        LVITEMA state{};
        state.stateMask = LVIS_STATEIMAGEMASK;
        state.state = INDEXTOSTATEIMAGEMASK(was ? 2 : 1);
        SendMessageA(control(ROOM_UNITS_LIST), LVM_SETITEMSTATE, i,
                     reinterpret_cast<LPARAM>(&state));
    }
    page.filling = false;
}

static bool units_notify(const NMHDR* header) {
    if (header->code != LVN_ITEMCHANGED) return false;
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
    if (!page.filling && (change->uChanged & LVIF_STATE) &&
        ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK))
        on_unit_ticked();
    return true;
}

bool host_page_notify(const NMHDR* header, LRESULT* result) {
    if (header->hwndFrom == control(ROOM_UNITS_LIST)) {
        *result = 0;
        return units_notify(header);
    }
    if (header->hwndFrom != control(ROOM_OPTIONS_LIST)) return false;
    *result = 0;
    switch (header->code) {
    case NM_DBLCLK:
        on_option_activated(reinterpret_cast<const NMITEMACTIVATE*>(header)->iItem);
        return true;
    case LVN_BEGINLABELEDITW:
    case LVN_BEGINLABELEDITA: {
        // Only numbers are typed; the others change by a double-click.
        int row = reinterpret_cast<const NMLVDISPINFOW*>(header)->item.iItem;
        bool number = row >= 0 && static_cast<size_t>(row) < page.options.size() &&
                      page.options[static_cast<size_t>(row)].option.type == OptionType::number;
        *result = number ? FALSE : TRUE;
        return true;
    }
    case LVN_ENDLABELEDITW: {
        const LVITEMW& item = reinterpret_cast<const NMLVDISPINFOW*>(header)->item;
        if (item.pszText && item.iItem >= 0 &&
            static_cast<size_t>(item.iItem) < page.options.size())
            set_option(item.iItem, to_server(item.pszText, false));
        *result = FALSE; // the row shows what went out, set by set_option
        return true;
    }
    case LVN_ENDLABELEDITA: {
        const LVITEMA& item = reinterpret_cast<const NMLVDISPINFOA*>(header)->item;
        if (item.pszText && item.iItem >= 0 &&
            static_cast<size_t>(item.iItem) < page.options.size())
            set_option(item.iItem, item.pszText);
        *result = FALSE;
        return true;
    }
    default:
        return false;
    }
}

// The map page's picture is MINIMAP_SIZE pixels square at the control's
// client origin; a box is in units of 1/200 of it.
static int box_units(int pixel) { return (pixel * 200 + MINIMAP_SIZE / 2) / MINIMAP_SIZE; }

static POINT point_of(LPARAM lparam) {
    return POINT{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
}

// The rectangle being dragged, drawn inverted so that drawing it again takes it away.
static void draw_drag(HWND minimap) {
    HDC dc = GetDC(minimap);
    RECT r{std::min(page.from.x, page.to.x), std::min(page.from.y, page.to.y),
           std::max(page.from.x, page.to.x) + 1, std::max(page.from.y, page.to.y) + 1};
    DrawFocusRect(dc, &r);
    ReleaseDC(minimap, dc);
}

static LRESULT CALLBACK minimap_mouse(HWND minimap, UINT message, WPARAM wparam, LPARAM lparam,
                                      UINT_PTR, DWORD_PTR) {
    switch (message) {
    case WM_LBUTTONDOWN:
        if (!room_hosting()) break;
        SetCapture(minimap);
        page.dragging = true;
        page.from = page.to = point_of(lparam);
        draw_drag(minimap);
        return 0;
    case WM_MOUSEMOVE:
        if (!page.dragging) break;
        draw_drag(minimap);
        page.to = point_of(lparam);
        draw_drag(minimap);
        return 0;
    case WM_LBUTTONUP: {
        if (!page.dragging) break;
        draw_drag(minimap);
        page.dragging = false;
        page.to = point_of(lparam);
        if (GetCapture() == minimap) ReleaseCapture();
        UiLobbyLock hold;
        host_add_start_box(box_units(page.from.x), box_units(page.from.y), box_units(page.to.x),
                           box_units(page.to.y));
        return 0;
    }
    case WM_CAPTURECHANGED:
        if (page.dragging) draw_drag(minimap);
        page.dragging = false;
        break;
    case WM_RBUTTONUP: {
        if (!room_hosting()) break;
        POINT at = point_of(lparam);
        UiLobbyLock hold;
        host_remove_start_box_at(box_units(at.x), box_units(at.y));
        return 0;
    }
    default:
        break;
    }
    return DefSubclassProc(minimap, message, wparam, lparam);
}

void host_minimap_setup() { SetWindowSubclass(control(ROOM_MINIMAP), minimap_mouse, 0, 0); }
