// What a person may do about another user, wherever the user is shown (the
// Users tab, the Friends tab, a channel's members, a battle's players): the
// choices are the core's, the menus only show them (ui/user_menu.h).
#pragma once

#include <cstdint>

struct ChatTab;

struct UserChoices {
    bool valid = false;  // a name the server could have given
    bool me = false;     // my own name: nothing to do
    bool online = false; // in the lobby now
    bool ignored = false;
    // Today's server only; the older protocol has no friends.
    bool friends_known = false;
    bool is_friend = false;
    bool asked_me = false; // their request waits for my answer
    bool i_asked = false;  // my request waits for theirs
    // The battle they are in that I may join: 0 for none, or for mine.
    uint32_t battle_id = 0;
    bool battle_passworded = false;
};

// Under the lobby lock.
UserChoices user_choices(const char* user);

enum class UserAction : uint8_t { message, ignore, unignore, befriend, unfriend };

// Does it, as typed in `from` would (/msg, /ignore, /unignore), or sends the
// friend's line: befriending a user whose request waits accepts it. A notice
// in `from` (or on the console) says what went. False, nothing sent, when the
// choices do not allow it. Under the lobby lock, on the UI thread.
bool user_act(UserAction action, const char* user, const ChatTab& from);
