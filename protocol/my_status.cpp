#include "protocol/my_status.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "game/launch.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "protocol/handler_support.h"
#include "transport/connection.h"

// Under the lobby lock.
static bool in_game, away, away_by_idle;
static bool in_game_sent; // as the last MYSTATUS had it
static unsigned idle_after_minutes = IDLE_MINUTES_DEFAULT;
static long long last_input = -1; // none seen yet: the first input starts the count

unsigned my_status_bits() {
    LOBBY_LOCK_HELD();
    return (in_game ? unsigned{CLIENT_INGAME} : 0u) | (away ? unsigned{CLIENT_AWAY} : 0u);
}

// The older protocol is told my in-game bit only as the founder's, which is
// what makes the joiners' clients launch, and then its end.
static void send_my_status() {
    if (!todays_server()) {
        const Battle* battle = my_battle();
        bool founder = battle && strcmp(battle->founder, my_name) == 0;
        if (in_game == in_game_sent || (in_game && !founder)) return;
    }
    in_game_sent = in_game;
    char line[32];
    snprintf(line, sizeof line, "MYSTATUS %u\n", my_status_bits());
    send_line(line);
}

static void my_game_ended() {
    LOBBY_LOCK_HELD();
    if (!in_game) return;
    in_game = false;
    send_my_status();
}

bool start_my_game() {
    LOBBY_LOCK_HELD();
    std::string why;
    if (!launch_game(my_game_ended, &why)) {
        if (!why.empty()) chat_line({why.c_str()});
        return false;
    }
    in_game = true;
    send_my_status();
    return true;
}

std::string away_typed(const char* text) {
    LOBBY_LOCK_HELD();
    if (!todays_server()) return "/away: this server keeps no away status.";
    away = !away;
    away_by_idle = false;
    send_my_status();
    std::string note = text && *text ? std::string(" (") + text + ")" : "";
    return away ? "You are away" + note + "." : "You are back.";
}

void set_idle_minutes(unsigned minutes) {
    LOBBY_LOCK_HELD();
    idle_after_minutes = minutes;
}

unsigned idle_minutes() {
    LOBBY_LOCK_HELD();
    return idle_after_minutes;
}

void input_seen(long long now_ms) {
    LOBBY_LOCK_HELD();
    last_input = now_ms;
    if (!away_by_idle) return;
    away = away_by_idle = false;
    send_my_status();
}

void idle_check(long long now_ms) {
    LOBBY_LOCK_HELD();
    if (last_input < 0) last_input = now_ms;
    if (idle_after_minutes == 0 || away || !todays_server()) return;
    if (now_ms - last_input < static_cast<long long>(idle_after_minutes) * 60000) return;
    away = away_by_idle = true;
    send_my_status();
}

void my_status_after_login() {
    LOBBY_LOCK_HELD();
    if (my_status_bits() != 0) send_my_status();
}
