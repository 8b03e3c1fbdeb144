// The player list's context menu: what may be done to the user or the bot
// of the row. A player's row starts with the user menu (ui/user_menu.h); the
// room's own items come from one table, and the core (protocol/host_room.h)
// decides whether each applies and acts on the one chosen.
#include <windows.h>
#include <commdlg.h>

#include <cstring>
#include <iterator>
#include <string>

#include "content/content.h"
#include "lobby/chat.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "protocol/host_room.h"
#include "ui/battle_room.h"
#include "ui/ui.h"
#include "ui/user_menu.h"

// Whose row an item is for, and who may use it.
enum class ItemFor : uint8_t { user, bot };
enum class Needs : uint8_t {
    nothing,    // everybody
    founder,    // only the battle's founder
    bot_changer // the founder, or the bot's owner
};
// An item that opens a list of the sixteen teams or ally teams, or of the game's sides.
enum class Choices : uint8_t { none, teams, ally_teams, sides };

struct MenuItem {
    const char* label;
    ItemFor item_for;
    Needs needs;
    Choices choices;
    void (*act)(const char* name, unsigned choice);
    bool not_on_me = false; // not on my own row: the founder leaves by closing the room
};

static HWND room_window() { return room_control(ROOM_WINDOW); }

// The colour of the player as the server last told it, as ChooseColor starts from.
static void force_colour(const char* name, unsigned) {
    COLORREF start = 0;
    {
        UiLobbyLock hold;
        if (const PlayerEntry* p = find_player(my_battle(), name))
            start = static_cast<COLORREF>(p->colour) & 0xffffff;
    }
    static COLORREF custom[16];
    CHOOSECOLORA choose{};
    choose.lStructSize = sizeof choose;
    choose.hwndOwner = room_window();
    choose.rgbResult = start;
    choose.lpCustColors = custom;
    choose.Flags = CC_RGBINIT | CC_FULLOPEN;
    if (!ChooseColorA(&choose)) return;
    UiLobbyLock hold;
    host_player_action(name, PlayerAction::colour, choose.rgbResult & 0xffffff);
}

static void player(const char* name, PlayerAction action, unsigned value) {
    UiLobbyLock hold;
    host_player_action(name, action, value);
}

static void bot(const char* name, BotField field, unsigned value) {
    UiLobbyLock hold;
    change_bot(name, field, value);
}

static const MenuItem menu_items[] = {
    {"&Kick", ItemFor::user, Needs::founder, Choices::none,
     [](const char* n, unsigned) { player(n, PlayerAction::kick, 0); }, true},
    {"Force &spectator", ItemFor::user, Needs::founder, Choices::none,
     [](const char* n, unsigned) { player(n, PlayerAction::spectator, 0); }},
    {"Force &team", ItemFor::user, Needs::founder, Choices::teams,
     [](const char* n, unsigned c) { player(n, PlayerAction::team, c); }},
    {"Force &ally team", ItemFor::user, Needs::founder, Choices::ally_teams,
     [](const char* n, unsigned c) { player(n, PlayerAction::ally, c); }},
    {"Force &colour...", ItemFor::user, Needs::founder, Choices::none, force_colour},
    {"&Remove bot", ItemFor::bot, Needs::bot_changer, Choices::none,
     [](const char* n, unsigned) {
         UiLobbyLock hold;
         remove_my_bot(n);
     }},
    {"&Team", ItemFor::bot, Needs::bot_changer, Choices::teams,
     [](const char* n, unsigned c) { bot(n, BotField::team, c); }},
    {"&Ally team", ItemFor::bot, Needs::bot_changer, Choices::ally_teams,
     [](const char* n, unsigned c) { bot(n, BotField::ally, c); }},
    {"&Side", ItemFor::bot, Needs::bot_changer, Choices::sides,
     [](const char* n, unsigned c) { bot(n, BotField::side, c); }},
};

// A command's id: the item's place, times 32, plus the choice (1-based; 0 for none).
constexpr UINT FIRST_ID = 1000;
static_assert(FIRST_ID >= USER_MENU_OWN_FIRST, "the user menu's ids come first");
static UINT command_id(size_t item, unsigned choice) {
    return FIRST_ID + static_cast<UINT>(item) * 32 + choice;
}

static bool applies(const MenuItem& item, bool is_bot, const char* name) {
    LOBBY_LOCK_HELD();
    if ((item.item_for == ItemFor::bot) != is_bot) return false;
    if (item.not_on_me && !is_bot && strcmp(name, my_name) == 0) return false;
    switch (item.needs) {
    case Needs::nothing:
        return true;
    case Needs::founder:
        return i_host_my_battle();
    case Needs::bot_changer:
        return may_change_bot(name);
    }
    return false;
}

static HMENU choices_menu(size_t index, Choices choices) {
    HMENU sub = CreatePopupMenu();
    for (unsigned i = 0; i < 16; i++) {
        std::string label;
        if (choices == Choices::sides) {
            const Battle* battle = my_battle();
            const char* side = battle ? content_side_name(battle->mod, static_cast<int>(i)) : "";
            if (!*side) break;
            label = side;
        } else {
            label = (choices == Choices::teams ? "ID " : "Team ") + std::to_string(i + 1);
        }
        AppendMenuA(sub, MF_STRING, command_id(index, i + 1), label.c_str());
    }
    return sub;
}

// Appends the items that apply to the row, after a separator when the menu
// already has the user menu's; how many it appended.
static int append_items(HMENU menu, bool is_bot, const char* name) {
    LOBBY_LOCK_HELD();
    int count = 0;
    bool separate = GetMenuItemCount(menu) > 0;
    for (size_t i = 0; i < std::size(menu_items); i++) {
        const MenuItem& item = menu_items[i];
        if (!applies(item, is_bot, name)) continue;
        if (count++ == 0 && separate) AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        if (item.choices == Choices::none)
            AppendMenuA(menu, MF_STRING, command_id(i, 0), item.label);
        else
            AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(choices_menu(i, item.choices)),
                        item.label);
    }
    return count;
}

void player_menu_open(int row, POINT screen) {
    std::string name;
    bool is_bot = false;
    {
        UiLobbyLock hold;
        if (!player_list_row_name(row, &name, &is_bot)) return;
    }
    // A player's row starts with what may be done about any user (message,
    // ignore, a friend); the user menu takes the lobby lock itself.
    HMENU menu = is_bot ? CreatePopupMenu() : user_menu_make(name.c_str());
    {
        UiLobbyLock hold;
        append_items(menu, is_bot, name.c_str());
    }
    if (GetMenuItemCount(menu) <= 0) {
        DestroyMenu(menu);
        return;
    }
    UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x,
                                                   screen.y, 0, room_window(), nullptr));
    DestroyMenu(menu);
    if (chosen == 0) return;
    if (chosen < FIRST_ID) {
        if (!is_bot) user_menu_do(static_cast<int>(chosen), name.c_str(), ChatTab{}, room_window());
        return;
    }
    size_t index = (chosen - FIRST_ID) / 32;
    unsigned choice = (chosen - FIRST_ID) % 32;
    if (index >= std::size(menu_items)) return;
    // The core reads the lobby again: the row may have gone while the menu showed.
    menu_items[index].act(name.c_str(), choice ? choice - 1 : 0);
}
