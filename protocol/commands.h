// The lines the client sends to the server besides LOGIN and PING.
#pragma once

#include <cstdint>

void send_join_battle(uint32_t id);
// A battle that has a password: the password is one word.
void send_join_battle_with_password(uint32_t id, const char* password);
// Accepts the server's terms for a new account, with the code it sent by e-mail, if any.
void send_confirm_agreement(const char* code);
void send_say_battle(const char* text);
void send_say_private(const char* user, const char* text);
// Sends the status with my sync state (content/sync.h) in bits 22-23. Under
// the lobby lock.
void send_my_battle_status(uint32_t status);
// Sends my stored status again when the sync state computed now is not the
// one it carries, as after the content library changed; nothing when I have
// no entry in a battle. Under the lobby lock.
void resend_my_battle_status();
void send_leave_battle();
