#include "lobby/front_end.h"

#include <atomic>

// One empty function per parameter list. An operation left out of the silent table would be a null
// pointer there, and calling it would crash.
static void nothing() {}
static void nothing_if(bool) {}
static void nothing_for(uint32_t) {}
static void nothing_with(const char*) {}
static void nothing_answered(bool, const char*) {}
static void nothing_for_tab(ChatKind, const char*) {}
static void nothing_for_member(const char*, const char*) {}

// Before any front end is set (start-up, or a program without windows) the
// core's requests go nowhere.
static const FrontEnd silent = {
    .battle_list_update_row = nothing_for,
    .battle_list_remove_row = nothing_for,
    .player_list_update_row = nothing_with,
    .player_list_update_bot = nothing_with,
    .battle_room_open = nothing_for,
    .battle_room_close = nothing,
    .chat_append = nothing_with,
    .show_script_tags = nothing_with,
    .script_tags_changed = nothing,
    .minimap_render = nothing,
    .game_started = nothing,
    .download_changed = nothing_if,
    .catch_up = nothing_if,
    .login_accepted = nothing,
    .login_denied = nothing_with,
    .agreement_received = nothing_with,
    .registration_answered = nothing_answered,
    .login_connected = nothing_with,
    .login_connection_lost = nothing_with,
    .join_battle_failed = nothing_with,
    .server_message_box = nothing_with,
    .chat_tab_opened = nothing_for_tab,
    .chat_tab_closed = nothing_for_tab,
    .chat_tab_shown = nothing_for_tab,
    .chat_lines_added = nothing_for_tab,
    .chat_topic_changed = nothing_with,
    .chat_member_changed = nothing_for_member,
    .chat_channel_list_changed = nothing,
    .chat_ring = nothing_with,
    .friends_changed = nothing,
    .battle_open_answered = nothing_answered,
    .user_changed = nothing_with,
    .reconnect_changed = nothing_with,
};

static std::atomic<const FrontEnd*> current{&silent};

// Null puts the silent table back, so front_end can dereference unchecked. The store pairs with
// its acquire: who sees the pointer sees the table's contents.
void set_front_end(const FrontEnd* front_end) { current.store(front_end ? front_end : &silent); }

const FrontEnd& front_end() { return *current.load(std::memory_order_acquire); }
