#include "protocol/host_handlers.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "lobby/chat.h"
#include "lobby/front_end.h"
#include "lobby/console.h"
#include "lobby/lobby.h"
#include "lobby/server.h"
#include "protocol/dispatcher.h"
#include "protocol/handler_support.h"
#include "protocol/handlers.h"
#include "protocol/host_commands.h"
#include "protocol/host_open.h"

// The battle I am in and founded, or none.
static Battle* my_hosted_battle() {
    Battle* battle = my_battle();
    return battle && strcmp(battle->founder, my_name) == 0 ? battle : nullptr;
}

void on_open_battle(LineCursor* cursor) {
    if (const char* word = next_word(cursor)) host_open_confirmed(protocol_number(word));
}

void on_open_battle_failed(LineCursor* cursor) {
    const char* reason = or_empty(rest_of_line(cursor));
    if (!host_open_refused(reason)) print_server_text("The server refused a battle: ", reason);
}

static long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A bucket of answers, filled at JOIN_ANSWERS_PER_S up to JOIN_ANSWERS_BURST.
static bool answer_allowed() {
    static double tokens = JOIN_ANSWERS_BURST;
    static long long filled_at = now_ms();
    long long now = now_ms();
    tokens = std::min<double>(JOIN_ANSWERS_BURST, tokens + static_cast<double>(now - filled_at) *
                                                               JOIN_ANSWERS_PER_S / 1000.0);
    filled_at = now;
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
}

void on_join_battle_request(LineCursor* cursor) {
    const char* name = next_word(cursor);
    const Battle* battle = my_hosted_battle();
    if (!battle || !is_user_name(name)) return;
    const User* user = find_user(name);
    if (!user || user->battle_id == battle->id || !answer_allowed()) return;
    if (battle->locked)
        send_join_battle_deny(user->name, "The battle is locked");
    else
        send_join_battle_accept(user->name);
}

void on_disable_units(LineCursor* cursor) {
    if (my_battle()) disabled_units_add(or_empty(rest_of_line(cursor)));
}

void on_enable_all_units(LineCursor*) { disabled_units_clear(); }
