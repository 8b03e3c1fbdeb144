#include "lobby/friends.h"

#include <algorithm>
#include <set>

#include "lobby/chat.h"
#include "lobby/front_end.h"
#include "lobby/lobby_lock.h"
#include "lobby/shown_text.h"

static std::set<std::string, MemberOrder> friend_set, friends_coming;
static std::vector<FriendRequest> requests_in, requests_coming;
static std::vector<std::string> requests_out;
static std::vector<std::string> news;
static bool list_coming = false, requests_listing = false;

static void changed() { front_end().friends_changed(); }

template <typename List, typename Same> static void erase_where(List& list, Same same) {
    list.erase(std::remove_if(list.begin(), list.end(), same), list.end());
}

static void forget_requests_with(const std::string& user) {
    erase_where(requests_in, [&](const FriendRequest& r) { return r.user == user; });
    erase_where(requests_out, [&](const std::string& u) { return u == user; });
}

void friend_list_begin() {
    LOBBY_LOCK_HELD();
    friends_coming.clear();
    list_coming = true;
}

void friend_list_add(const char* user) {
    LOBBY_LOCK_HELD();
    if (!is_user_name(user)) return;
    std::set<std::string, MemberOrder>& target = list_coming ? friends_coming : friend_set;
    if (target.size() < FRIENDS_LIMIT) target.insert(user);
    if (!list_coming) changed();
}

void friend_list_end() {
    LOBBY_LOCK_HELD();
    if (list_coming) friend_set.swap(friends_coming);
    friends_coming.clear();
    list_coming = false;
    changed();
}

void friend_news(const std::string& line) {
    LOBBY_LOCK_HELD();
    if (news.size() >= FRIEND_NEWS_LIMIT) news.erase(news.begin());
    news.push_back(line);
    changed();
}

const std::vector<std::string>& friend_news_lines() {
    LOBBY_LOCK_HELD();
    return news;
}

void friend_added(const char* user) {
    LOBBY_LOCK_HELD();
    if (!is_user_name(user)) return;
    if (friend_set.size() < FRIENDS_LIMIT && friend_set.insert(user).second)
        friend_news(std::string(user) + " is your friend now.");
    forget_requests_with(user);
    changed();
}

void friend_removed(const char* user) {
    LOBBY_LOCK_HELD();
    if (!user || !friend_set.erase(user)) return;
    friend_news(std::string(user) + " is no longer your friend.");
}

static void add_request(std::vector<FriendRequest>& list, const char* user, const char* message) {
    for (FriendRequest& r : list)
        if (r.user == user) {
            r.message = message;
            return;
        }
    if (list.size() < FRIEND_REQUESTS_LIMIT) list.push_back({user, message});
}

void friend_requests_begin() {
    LOBBY_LOCK_HELD();
    requests_coming.clear();
    requests_listing = true;
}

void friend_request_received(const char* user, const char* message) {
    LOBBY_LOCK_HELD();
    if (!is_user_name(user) || friend_set.count(user)) return;
    std::string text = message ? message : "";
    text.resize(utf8_cut(text.c_str(), text.size(), CHAT_TEXT_LIMIT));
    add_request(requests_listing ? requests_coming : requests_in, user, text.c_str());
    if (!requests_listing) friend_news(std::string(user) + " asks to be your friend.");
}

void friend_requests_end() {
    LOBBY_LOCK_HELD();
    if (requests_listing) requests_in.swap(requests_coming);
    requests_coming.clear();
    requests_listing = false;
    changed();
}

void friend_request_answered(const char* user) {
    LOBBY_LOCK_HELD();
    erase_where(requests_in, [&](const FriendRequest& r) { return r.user == user; });
    changed();
}

void friend_request_sent(const char* user) {
    LOBBY_LOCK_HELD();
    if (!is_user_name(user) || friend_set.count(user)) return;
    if (std::find(requests_out.begin(), requests_out.end(), user) != requests_out.end()) return;
    if (requests_out.size() < FRIEND_REQUESTS_LIMIT) requests_out.push_back(user);
    changed();
}

bool is_friend(const char* user) {
    LOBBY_LOCK_HELD();
    return user && friend_set.count(user);
}

std::vector<std::string> friends() {
    LOBBY_LOCK_HELD();
    return {friend_set.begin(), friend_set.end()};
}

const std::vector<FriendRequest>& friend_requests_in() {
    LOBBY_LOCK_HELD();
    return requests_in;
}

const std::vector<std::string>& friend_requests_out() {
    LOBBY_LOCK_HELD();
    return requests_out;
}

void friends_clear() {
    LOBBY_LOCK_HELD();
    bool had_any =
        !friend_set.empty() || !requests_in.empty() || !requests_out.empty() || !news.empty();
    news.clear();
    friend_set.clear();
    friends_coming.clear();
    requests_in.clear();
    requests_coming.clear();
    requests_out.clear();
    list_coming = requests_listing = false;
    if (had_any) changed();
}
