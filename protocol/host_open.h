// The decision to host: whether a battle can be opened on this connection,
// the OPENBATTLE that asks for it, and the wait for the server's answer,
// which ends in the room opening, in a reason why not, or, when the server
// says nothing, in a reason after HOST_ANSWER_MS. All under the lobby lock.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/host_commands.h"

constexpr long long HOST_ANSWER_MS = 15000;
// Today's server caps a battle at this many players unless the founder's
// account has the bot flag.
constexpr unsigned TODAYS_PLAYERS_WITHOUT_BOT_FLAG = 8;

// Why no battle at all can be opened on this connection (none open, today's
// server over a connection that is not encrypted), or empty.
std::string host_offer_refusal();
// Why this choice cannot be opened here, or empty: the above, and what
// open_battle_refusal says of the choice.
std::string host_refusal(const HostChoice& choice);
// Sends OPENBATTLE and waits for the answer (front_end().battle_open_answered);
// else the reason, and nothing sent. `now_ms` is a steady clock's.
std::string host_open(const HostChoice& choice, long long now_ms);
bool host_open_pending();
// The windows look now and then while they wait; the decision is here: an
// open unanswered for HOST_ANSWER_MS is given up with a reason.
void host_open_check(long long now_ms);

// What the handlers tell of the answer. The battle opened: true when it is
// the one I asked for (an open is pending and the battle is mine), and the
// wait ends. A refusal (OPENBATTLEFAILED, or a SERVERMSG, which is how
// today's server refuses an open): true when an open was pending, which then
// ends with the reason.
bool host_open_confirmed(uint32_t battle_id);
bool host_open_refused(const char* reason);
