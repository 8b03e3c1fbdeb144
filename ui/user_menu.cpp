#include "ui/user_menu.h"

#include "lobby/chat.h"
#include "lobby/lobby_lock.h"
#include "protocol/people.h"
#include "ui/ui.h"

enum : int {
    ITEM_MESSAGE = 1,
    ITEM_IGNORE,
    ITEM_UNIGNORE,
    ITEM_BEFRIEND,
    ITEM_ACCEPT,
    ITEM_UNFRIEND,
    ITEM_JOIN,
};

struct UserMenuItem {
    int id;
    const wchar_t* label;
    bool (*shown)(const UserChoices& c);
    bool (*enabled)(const UserChoices& c); // null: always, when shown
};

static const UserMenuItem items[] = {
    {ITEM_MESSAGE, L"Message", [](const UserChoices&) { return true; }, nullptr},
    {ITEM_IGNORE, L"Ignore", [](const UserChoices& c) { return !c.ignored; }, nullptr},
    {ITEM_UNIGNORE, L"Unignore", [](const UserChoices& c) { return c.ignored; }, nullptr},
    // A request of mine that waits greys the item: the server would not pass on a second.
    {ITEM_BEFRIEND, L"Add as friend",
     [](const UserChoices& c) { return c.friends_known && !c.is_friend && !c.asked_me; },
     [](const UserChoices& c) { return !c.i_asked; }},
    {ITEM_ACCEPT, L"Accept friend request",
     [](const UserChoices& c) { return c.friends_known && c.asked_me; }, nullptr},
    {ITEM_UNFRIEND, L"Unfriend", [](const UserChoices& c) { return c.is_friend; }, nullptr},
    {ITEM_JOIN, L"Join their battle", [](const UserChoices& c) { return c.battle_id != 0; },
     nullptr},
};

static std::string last_user;

HMENU user_menu_make(const char* user) {
    HMENU menu = CreatePopupMenu();
    last_user = user ? user : "";
    UserChoices c;
    {
        UiLobbyLock hold;
        c = user_choices(user);
    }
    if (!c.valid || c.me) return menu;
    for (const UserMenuItem& item : items) {
        if (!item.shown(c)) continue;
        UINT flags = MF_STRING | (item.enabled && !item.enabled(c) ? MF_GRAYED : 0);
        AppendMenuW(menu, flags, static_cast<UINT_PTR>(item.id), item.label);
    }
    return menu;
}

int user_menu_track(HWND owner, HMENU menu, POINT at) {
    if (GetMenuItemCount(menu) <= 0) return 0;
    // The owner comes first, as a menu closes at once over a window in the background.
    SetForegroundWindow(owner);
    return static_cast<int>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                           at.x, at.y, 0, owner, nullptr));
}

bool user_menu_do(int id, const char* user, const ChatTab& from, HWND owner) {
    if (id == ITEM_JOIN) {
        uint32_t battle;
        {
            UiLobbyLock hold;
            battle = user_choices(user).battle_id;
        }
        if (battle) join_battle_asking_password(owner, battle);
        return true;
    }
    static const struct {
        int id;
        UserAction action;
    } actions[] = {
        {ITEM_MESSAGE, UserAction::message},   {ITEM_IGNORE, UserAction::ignore},
        {ITEM_UNIGNORE, UserAction::unignore}, {ITEM_BEFRIEND, UserAction::befriend},
        {ITEM_ACCEPT, UserAction::befriend},   {ITEM_UNFRIEND, UserAction::unfriend},
    };
    for (const auto& a : actions)
        if (a.id == id) {
            UiLobbyLock hold;
            user_act(a.action, user, from);
            return true;
        }
    return false;
}

void user_menu_show(HWND owner, const char* user, POINT at, const ChatTab& from) {
    HMENU menu = user_menu_make(user);
    int chosen = user_menu_track(owner, menu, at);
    DestroyMenu(menu);
    if (chosen) user_menu_do(chosen, user, from, owner);
}

const std::string& user_menu_last_user() { return last_user; }
