#include "tests/support/recording_view.h"

#include <mutex>

#include "lobby/lobby.h"
#include "net/views.h"

// Never destroyed, as the client's threads may record until the process ends.
static std::mutex& record_mutex = *new std::mutex;
static std::vector<std::string>& records = *new std::vector<std::string>;

void record_view(std::string line) {
    std::lock_guard<std::mutex> hold(record_mutex);
    records.push_back(std::move(line));
}

std::vector<std::string> recorded_views() {
    std::lock_guard<std::mutex> hold(record_mutex);
    return records;
}

void clear_recorded_views() {
    std::lock_guard<std::mutex> hold(record_mutex);
    records.clear();
}

void battle_list_update_row(Battle* battle) {
    record_view("battle_list_update_row " + std::to_string(battle->id));
}
void battle_list_remove_row(Battle* battle) {
    record_view("battle_list_remove_row " + std::to_string(battle->id));
}
void player_list_update_row(User* user) {
    record_view(std::string("player_list_update_row ") + (user ? user->name : "(none)"));
}
void battle_room_open(Battle* battle) { record_view("battle_room_open " + std::to_string(battle->id)); }
void battle_room_close() { record_view("battle_room_close"); }
void chat_append(const char* text) { record_view(std::string("chat_append ") + text); }
void show_script_tags(const char* tags) { record_view(std::string("show_script_tags ") + tags); }
void minimap_render() { record_view("minimap_render"); }
void views_catch_up() { record_view("views_catch_up"); }
void join_battle_failed(const char* reason) { record_view(std::string("join_battle_failed ") + reason); }
void server_message_box(const char* text) { record_view(std::string("server_message_box ") + text); }
