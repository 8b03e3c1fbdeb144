// The lines the client sends to the server besides LOGIN and PING.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A chat text that holds line breaks (a multi-line paste) goes out as one
// message per line, so that no text can put a second command on the wire.
// Empty lines between breaks are dropped; a text without breaks goes out as
// it is, even when empty.
std::vector<std::string> text_lines(const char* text);

// Any thread. Toward today's server the join carries a fresh script password
// ("JOINBATTLE id key password", "*" as the key of a battle without one),
// kept as mine (lobby.h) for the start script; toward the older protocol
// "JOINBATTLE id" or "JOINBATTLE id key", and no password is kept.
constexpr size_t SCRIPT_PASSWORD_BYTES = 16; // 32 hex digits
void send_join_battle(uint32_t id);
// A battle that has a password: the password is one word.
void send_join_battle_with_password(uint32_t id, const char* password);
// Accepts the server's terms for a new account, with the code it sent by
// e-mail, if any. The terms belong to a login that is not accepted yet, so a
// connection that has ended takes nothing and ends nothing: false then.
bool send_confirm_agreement(const char* code);
void send_say_battle(const char* text);
void send_say_private(const char* user, const char* text);
// Sends the status with my sync state (content/sync.h) in bits 22-23, and
// the team colour the server gave me last. Under the lobby lock.
void send_my_battle_status(uint32_t status);
// One of my status controls changed: my stored status with that one field
// changed goes out, so that what the host changed since stays as it is.
// Under the lobby lock.
enum class MyStatusField { ready, spectator, side, ally, team };
void change_my_battle_status(MyStatusField field, unsigned value);
// Whether my status as the server tells it is the echo of one I sent (in the
// fields that a host may force) since I joined, or comes before I sent any:
// else someone else changed it. An echo takes the statuses sent before it
// off the list. Under the lobby lock.
bool my_status_is_echo(uint32_t status, int32_t colour);
// A join confirmed: what I sent before is over.
void sent_statuses_clear();
// Sends my stored status again when the sync state computed now is not the
// one it carries, as after the content library changed; nothing when I have
// no entry in a battle. Under the lobby lock.
void resend_my_battle_status();
void send_leave_battle();

// Channels and conversations. Each text goes out as one line per line it
// holds, as the chat texts above.
void send_say(const char* channel, const char* text);
void send_say_ex(const char* channel, const char* text);
void send_say_private_ex(const char* user, const char* text);
void send_join(const char* channel, const char* key);
void send_leave(const char* channel);
void send_channels();
// IGNORE userName=user[\treason=reason]: the server filters what the user says to me.
void send_ignore(const char* user, const char* reason);
void send_unignore(const char* user);
void send_ignore_list();
