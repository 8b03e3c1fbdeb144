#include "protocol/host_open.h"

#include <cstring>

#include "lobby/front_end.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "transport/connection.h"

// Under the lobby lock.
static bool pending;
static long long asked_at;

std::string host_offer_refusal() {
    LOBBY_LOCK_HELD();
    if (!connection_is_open()) return "Not connected to a server.";
    // Today's server answers an open over plain TCP with a message, never
    // with a battle: nothing is offered that cannot work.
    if (todays_server() && !connection_encrypted())
        return "This server hosts battles only over an encrypted (TLS) connection, and this "
               "one is not encrypted. Log in again over TLS to host a battle.";
    return "";
}

std::string host_refusal(const HostChoice& choice) {
    LOBBY_LOCK_HELD();
    if (std::string why = host_offer_refusal(); !why.empty()) return why;
    if (std::string why = open_battle_refusal(choice); !why.empty()) return why + ".";
    const User* me = my_user();
    if (todays_server() && choice.max_players > TODAYS_PLAYERS_WITHOUT_BOT_FLAG &&
        !(me && (me->status & CLIENT_BOT)))
        return "This server lets an account without the bot flag host at most " +
               std::to_string(TODAYS_PLAYERS_WITHOUT_BOT_FLAG) + " players.";
    if (pending) return "The server has not answered the battle asked for before yet.";
    return "";
}

std::string host_open(const HostChoice& choice, long long now_ms) {
    LOBBY_LOCK_HELD();
    if (std::string why = host_refusal(choice); !why.empty()) return why;
    if (!send_open_battle(choice)) return "The battle cannot be asked for.";
    pending = true;
    asked_at = now_ms;
    return "";
}

bool host_open_pending() {
    LOBBY_LOCK_HELD();
    return pending;
}

void host_open_check(long long now_ms) {
    LOBBY_LOCK_HELD();
    if (!pending || now_ms - asked_at < HOST_ANSWER_MS) return;
    pending = false;
    front_end().battle_open_answered(false, ("The server did not answer within " +
                                             std::to_string(HOST_ANSWER_MS / 1000) + " seconds.")
                                                .c_str());
}

bool host_open_confirmed(uint32_t battle_id) {
    LOBBY_LOCK_HELD();
    const Battle* battle = find_battle(battle_id);
    if (!pending || !battle || strcmp(battle->founder, my_name) != 0) return false;
    pending = false;
    front_end().battle_open_answered(true, "");
    return true;
}

bool host_open_refused(const char* reason) {
    LOBBY_LOCK_HELD();
    if (!pending) return false;
    pending = false;
    front_end().battle_open_answered(false, reason && *reason ? reason : "The server refused.");
    return true;
}
