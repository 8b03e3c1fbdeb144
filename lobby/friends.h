// My friends and the friend requests, as today's server keeps them: the
// lists come whole after the login (FRIENDLIST, FRIENDREQUESTLIST), then each
// change on its own. The server does not list the requests I sent: those are
// the ones sent on this connection. Under the lobby lock, as the rest of the
// lobby; a server cannot make the client keep more than the bounds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr size_t FRIENDS_LIMIT = 2000;
constexpr size_t FRIEND_REQUESTS_LIMIT = 500;

struct FriendRequest {
    std::string user, message;
};

// FRIENDLISTBEGIN ... FRIENDLISTEND: the list between them replaces mine.
void friend_list_begin();
void friend_list_add(const char* user);
void friend_list_end();
// FRIEND: we are friends now; a request between us is answered.
void friend_added(const char* user);
// UNFRIEND: we are friends no more.
void friend_removed(const char* user);

// FRIENDREQUESTLISTBEGIN ... END, and FRIENDREQUEST: requests to me.
void friend_requests_begin();
void friend_request_received(const char* user, const char* message);
void friend_requests_end();
// I answered a request (accepted or declined): it is no longer waiting.
void friend_request_answered(const char* user);
// I sent a request; it waits until the user answers it.
void friend_request_sent(const char* user);

bool is_friend(const char* user);
// Sorted by name, letter case aside.
std::vector<std::string> friends();
const std::vector<FriendRequest>& friend_requests_in();
const std::vector<std::string>& friend_requests_out();

// What befell my friends lately, a line each, newest last, for the Friends
// tab: a friend online or gone, a request come, a friendship begun or ended.
// At most FRIEND_NEWS_LIMIT lines.
constexpr size_t FRIEND_NEWS_LIMIT = 50;
void friend_news(const std::string& line);
const std::vector<std::string>& friend_news_lines();

// A new connection: everything is asked anew.
void friends_clear();
