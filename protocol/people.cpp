#include "protocol/people.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "lobby/chat.h"
#include "lobby/friends.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "protocol/friends.h"
#include "protocol/typed.h"

UserChoices user_choices(const char* user) {
    LOBBY_LOCK_HELD();
    UserChoices c;
    if (!is_user_name(user)) return c;
    c.valid = true;
    c.me = strcmp(user, my_name) == 0;
    const User* record = find_user(user);
    c.online = record != nullptr;
    const std::vector<IgnoreEntry>& ignored = ignore_list();
    c.ignored = std::any_of(ignored.begin(), ignored.end(),
                            [&](const IgnoreEntry& e) { return e.user == user; });
    c.friends_known = todays_server();
    if (c.friends_known) {
        c.is_friend = is_friend(user);
        const std::vector<FriendRequest>& in = friend_requests_in();
        c.asked_me = std::any_of(in.begin(), in.end(),
                                 [&](const FriendRequest& r) { return r.user == user; });
        const std::vector<std::string>& out = friend_requests_out();
        c.i_asked = std::find(out.begin(), out.end(), user) != out.end();
    }
    if (record && record->battle_id && record->battle_id != my_battle_id())
        if (const Battle* battle = find_battle(record->battle_id)) {
            c.battle_id = battle->id;
            c.battle_passworded = battle->passworded != 0;
        }
    return c;
}

bool user_act(UserAction action, const char* user, const ChatTab& from) {
    LOBBY_LOCK_HELD();
    UserChoices c = user_choices(user);
    if (!c.valid || c.me) return false;
    std::string name = user;
    switch (action) {
    case UserAction::message:
        chat_typed(from, ("/msg " + name).c_str());
        return true;
    case UserAction::ignore:
        if (c.ignored) return false;
        chat_typed(from, ("/ignore " + name).c_str());
        return true;
    case UserAction::unignore:
        if (!c.ignored) return false;
        chat_typed(from, ("/unignore " + name).c_str());
        return true;
    case UserAction::befriend:
        if (!c.friends_known || c.is_friend) return false;
        if (c.asked_me) {
            if (!send_accept_friend_request(user)) return false;
            chat_notice(from, "Accepted " + name + "'s friend request.");
        } else {
            if (!send_friend_request(user, "")) return false;
            chat_notice(from, "Friend request sent to " + name + ".");
        }
        return true;
    case UserAction::unfriend:
        if (!c.is_friend || !send_unfriend(user)) return false;
        chat_notice(from, "No longer friends with " + name + ".");
        return true;
    }
    return false;
}
