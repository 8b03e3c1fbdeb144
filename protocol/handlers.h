// Handlers of the server's commands; each reads its line through the cursor,
// which stands after the command word.
#pragma once

struct LineCursor;

void on_login_info_end(LineCursor* cursor);
void on_battle_opened(LineCursor* cursor);
void on_battle_closed(LineCursor* cursor);
void on_update_battle_info(LineCursor* cursor);
void on_add_user(LineCursor* cursor);
void on_client_status(LineCursor* cursor);
void on_client_battle_status(LineCursor* cursor);
void on_remove_user(LineCursor* cursor);
void on_joined_battle(LineCursor* cursor);
void on_left_battle(LineCursor* cursor);
void on_said(LineCursor* cursor);
void on_set_script_tags(LineCursor* cursor);
void on_request_battle_status(LineCursor* cursor);
void on_join_battle(LineCursor* cursor);
void on_add_start_rect(LineCursor* cursor);
void on_remove_start_rect(LineCursor* cursor);

// Lines of today's servers.
// The greetings, which tell an older server from today's.
void on_greeting(LineCursor* cursor);
void on_todays_greeting(LineCursor* cursor);
void on_remove_script_tags(LineCursor* cursor);
void on_accepted(LineCursor* cursor);
void on_denied(LineCursor* cursor);
void on_agreement(LineCursor* cursor);
void on_agreement_end(LineCursor* cursor);
void on_registration_accepted(LineCursor* cursor);
void on_registration_denied(LineCursor* cursor);
void on_join_battle_failed(LineCursor* cursor);
void on_server_msg(LineCursor* cursor);
void on_server_msg_box(LineCursor* cursor);
void on_failed(LineCursor* cursor);
// Bots and a removal from the battle, in both protocols.
void on_add_bot(LineCursor* cursor);
void on_update_bot(LineCursor* cursor);
void on_remove_bot(LineCursor* cursor);
void on_force_quit_battle(LineCursor* cursor);

// A number as the server writes it, stored as its low 32 bits: "-5" gives
// 4294967291, "3000000000" gives 3000000000, no digits give 0.
unsigned protocol_number(const char* text);
