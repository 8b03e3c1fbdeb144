#include "tests/support/recording_view.h"

#include <mutex>

#include "lobby/front_end.h"
#include "tests/support/recording_login.h"

// Never destroyed, as the client's threads may record until the process ends.
static std::mutex& record_mutex = *new std::mutex;
static std::vector<std::string>& records = *new std::vector<std::string>;
static std::vector<std::string>& user_changes = *new std::vector<std::string>;

// The recorded game launch comes through here too, so its place among the view calls is kept.
void record_view(std::string line) {
    std::lock_guard<std::mutex> hold(record_mutex);
    records.push_back(std::move(line));
}

// Returns a copy made under the lock, so a test can search it while other threads go on recording.
// Nothing is consumed: a polling loop sees every line since the last clear again.
std::vector<std::string> recorded_views() {
    std::lock_guard<std::mutex> hold(record_mutex);
    return records;
}

void clear_recorded_views() {
    std::lock_guard<std::mutex> hold(record_mutex);
    records.clear();
    user_changes.clear();
}

void record_user_change(const char* name) {
    std::lock_guard<std::mutex> hold(record_mutex);
    user_changes.push_back(name);
}

std::vector<std::string> recorded_user_changes() {
    std::lock_guard<std::mutex> hold(record_mutex);
    return user_changes;
}

// The text must not be null. An empty one still leaves the space after the name, so an expected
// line must end with it.
static void with_text(const char* what, const char* text) {
    record_view(std::string(what) + " " + text);
}

// "channel main", "conversation bob".
static void with_tab(const char* what, ChatKind kind, const char* name) {
    // Any kind other than channel is written as a conversation. Opening the tab of channel main
    // gives "chat_tab_opened channel main".
    record_view(std::string(what) + (kind == ChatKind::channel ? " channel " : " conversation ") +
                name);
}

static const FrontEnd recorder = {
    .battle_list_update_row =
        [](uint32_t id) { record_view("battle_list_update_row " + std::to_string(id)); },
    .battle_list_remove_row =
        [](uint32_t id) { record_view("battle_list_remove_row " + std::to_string(id)); },
    .player_list_update_row = [](const char* name) { with_text("player_list_update_row", name); },
    .player_list_update_bot = [](const char* name) { with_text("player_list_update_bot", name); },
    .battle_room_open = [](uint32_t id) { record_view("battle_room_open " + std::to_string(id)); },
    .battle_room_close = [] { record_view("battle_room_close"); },
    .chat_append = [](const char* text) { with_text("chat_append", text); },
    .show_script_tags = [](const char* tags) { with_text("show_script_tags", tags); },
    .script_tags_changed = [] { record_view("script_tags_changed"); },
    .minimap_render = [] { record_view("minimap_render"); },
    .game_started = [] { record_view("game_started"); },
    .download_changed =
        [](bool ended) { record_view(ended ? "download_changed ended" : "download_changed"); },
    .catch_up = [](bool) { record_view("views_catch_up"); },
    .login_accepted = [] { record_login("login_accepted"); },
    .login_denied = [](const char* reason) { record_login(std::string("login_denied ") + reason); },
    .agreement_received =
        [](const char* text) { record_login(std::string("agreement_received ") + text); },
    .registration_answered =
        [](bool accepted, const char* reason) {
            record_login(std::string("registration_answered ") + (accepted ? "1 " : "0 ") + reason);
        },
    .login_connected =
        [](const char* security) { record_login(std::string("login_connected ") + security); },
    .login_connection_lost =
        [](const char* why) { record_login(std::string("login_connection_lost ") + why); },
    .join_battle_failed = [](const char* reason) { with_text("join_battle_failed", reason); },
    .server_message_box = [](const char* text) { with_text("server_message_box", text); },
    .chat_tab_opened = [](ChatKind kind,
                          const char* name) { with_tab("chat_tab_opened", kind, name); },
    .chat_tab_closed = [](ChatKind kind,
                          const char* name) { with_tab("chat_tab_closed", kind, name); },
    .chat_tab_shown = [](ChatKind kind,
                         const char* name) { with_tab("chat_tab_shown", kind, name); },
    .chat_lines_added = [](ChatKind kind,
                           const char* name) { with_tab("chat_lines_added", kind, name); },
    .chat_topic_changed = [](const char* channel) { with_text("chat_topic_changed", channel); },
    .chat_member_changed =
        [](const char* channel, const char* member) {
            record_view(std::string("chat_member_changed ") + channel + " " + member);
        },
    .chat_channel_list_changed = [] { record_view("chat_channel_list_changed"); },
    .chat_ring = [](const char* user) { with_text("chat_ring", user); },
    .friends_changed = [] { record_view("friends_changed"); },
    .battle_open_answered =
        [](bool opened, const char* reason) {
            with_text(opened ? "battle_open_answered opened" : "battle_open_answered failed",
                      reason);
        },
    // Apart from the other lines, as every user's every change makes one:
    // the tests of the rest would drown in them.
    .user_changed = [](const char* name) { record_user_change(name); },
    .reconnect_changed = [](const char* text) { with_text("reconnect_changed", text); },
};

// Lets `with_recorded_logins` copy just the login callbacks into another front end, so that one's
// view calls still reach its own windows.
const FrontEnd& recording_front_end() { return recorder; }

// Hands over the address of a static object, which stays valid for the threads that call through
// it later. Lines recorded earlier are kept.
void record_front_end() { set_front_end(&recorder); }
