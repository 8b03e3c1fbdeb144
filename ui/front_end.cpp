#include "ui/front_end.h"

#include "ui/battle_room.h"
#include "ui/chat_window.h"
#include "ui/host_dialog.h"
#include "ui/login_dialog.h"
#include "ui/ui.h"

const FrontEnd windows_front_end = {
    // My battle's row changing may be its lock or map, which the Host page shows.
    .battle_list_update_row =
        [](uint32_t battle_id) {
            battle_list_update_row(battle_id);
            battle_room_battle_changed(battle_id);
        },
    .battle_list_remove_row = battle_list_remove_row,
    .player_list_update_row = player_list_update_row,
    .player_list_update_bot = player_list_update_bot,
    .battle_room_open = battle_room_open,
    .battle_room_close = battle_room_close,
    .chat_append = chat_append,
    .show_script_tags = show_script_tags,
    .script_tags_changed = script_tags_changed,
    .minimap_render = minimap_render,
    .game_started = game_started,
    .download_changed = room_download_changed,
    .catch_up = views_catch_up,
    .login_accepted = login_accepted,
    .login_denied = login_denied,
    .agreement_received = agreement_received,
    .registration_answered = registration_answered,
    .login_connected = login_connected,
    .login_connection_lost = login_connection_lost,
    .join_battle_failed = join_battle_failed,
    .server_message_box = server_message_box,
    .chat_tab_opened = chat_window_tab_opened,
    .chat_tab_closed = chat_window_tab_closed,
    .chat_tab_shown = chat_window_tab_shown,
    .chat_lines_added = chat_window_lines_added,
    .chat_topic_changed = chat_window_topic_changed,
    .chat_member_changed = chat_window_member_changed,
    .chat_channel_list_changed = chat_window_channel_list_changed,
    .chat_ring = chat_window_ring,
    .friends_changed = chat_window_friends_changed,
    .battle_open_answered = host_dialog_answered,
    .user_changed = chat_window_user_changed,
    .reconnect_changed = battle_list_reconnect_changed,
};
