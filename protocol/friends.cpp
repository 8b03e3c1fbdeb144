#include "protocol/friends.h"

#include <string>

#include "lobby/chat.h"
#include "lobby/friends.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "protocol/dispatcher.h"
#include "protocol/handler_support.h"
#include "transport/connection.h"

// Each line names its user as a tag: "userName=name[\tmsg=text]".
static std::string user_of(LineCursor* cursor, std::string* message = nullptr) {
    const char* tags = or_empty(rest_of_line(cursor));
    if (message) *message = tag_value(tags, "msg");
    return tag_value(tags, "userName");
}

void on_friend_list_begin(LineCursor*) { friend_list_begin(); }
void on_friend_list(LineCursor* cursor) { friend_list_add(user_of(cursor).c_str()); }
void on_friend_list_end(LineCursor*) { friend_list_end(); }
void on_friend_request_list_begin(LineCursor*) { friend_requests_begin(); }

void on_friend_request_list(LineCursor* cursor) {
    std::string message, user = user_of(cursor, &message);
    friend_request_received(user.c_str(), message.c_str());
}

void on_friend_request_list_end(LineCursor*) { friend_requests_end(); }

void on_friend_request(LineCursor* cursor) { on_friend_request_list(cursor); }
void on_friend(LineCursor* cursor) { friend_added(user_of(cursor).c_str()); }
void on_unfriend(LineCursor* cursor) { friend_removed(user_of(cursor).c_str()); }

void send_friend_lists() {
    send_line("FRIENDLIST\n");
    send_line("FRIENDREQUESTLIST\n");
}

static bool send_about(const char* command, const char* user, const std::string& more = "") {
    LOBBY_LOCK_HELD();
    if (!todays_server() || !is_user_name(user)) return false;
    send_line((std::string(command) + " userName=" + user + more + "\n").c_str());
    return true;
}

bool send_friend_request(const char* user, const char* message) {
    std::string text = message ? message : "";
    for (char& c : text)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    if (!send_about("FRIENDREQUEST", user, text.empty() ? "" : "\tmsg=" + text)) return false;
    friend_request_sent(user);
    return true;
}

bool send_accept_friend_request(const char* user) {
    if (!send_about("ACCEPTFRIENDREQUEST", user)) return false;
    friend_request_answered(user);
    return true;
}

bool send_decline_friend_request(const char* user) {
    if (!send_about("DECLINEFRIENDREQUEST", user)) return false;
    friend_request_answered(user);
    return true;
}

bool send_unfriend(const char* user) { return send_about("UNFRIEND", user); }
