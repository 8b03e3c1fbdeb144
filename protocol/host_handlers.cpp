#include "protocol/host_handlers.h"

#include <cstring>

#include "lobby/chat.h"
#include "lobby/front_end.h"
#include "lobby/lobby.h"
#include "protocol/dispatcher.h"
#include "protocol/handler_support.h"
#include "protocol/handlers.h"
#include "protocol/host_commands.h"

// The battle I am in and founded, or none.
static Battle* my_hosted_battle() {
    Battle* battle = my_battle();
    return battle && strcmp(battle->founder, my_name) == 0 ? battle : nullptr;
}

void on_open_battle(LineCursor* cursor) {
    const char* word = next_word(cursor);
    Battle* battle = word ? find_battle(protocol_number(word)) : nullptr;
    if (!battle || strcmp(battle->founder, my_name) != 0) return;
    front_end().battle_open_answered(true, "");
}

void on_open_battle_failed(LineCursor* cursor) {
    front_end().battle_open_answered(false, or_empty(rest_of_line(cursor)));
}

void on_join_battle_request(LineCursor* cursor) {
    const char* user = next_word(cursor);
    const Battle* battle = my_hosted_battle();
    if (!battle || !is_user_name(user)) return;
    if (battle->locked)
        send_join_battle_deny(user, "The battle is locked");
    else
        send_join_battle_accept(user);
}
