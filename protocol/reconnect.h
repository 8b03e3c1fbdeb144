// Staying connected: when a connection that was logged in is lost, the
// windows stay and the client logs in again by itself, after waits that grow
// from 2 s to a minute, and then takes up what it was doing: its channels,
// its battle, its status. Off by default: a lost connection then ends the
// program, as it always has.
//
// Threads: one reconnect thread per process, started by the first
// reconnect_stay(true). It waits, tells the windows how long (under the
// lobby lock, as the reader does) and starts each attempt through
// connect_and_login, the same path as the login dialog's Connect, with TLS
// and the pins as at the first connection. The connection's hooks and the
// reader's handlers only hand it what happened, under its own mutex, which
// is taken alone or under the lobby lock, never the other way round.
#pragma once

#include <cstdint>
#include <string>

#include "transport/connection.h"

// The policy, pure.
constexpr unsigned RECONNECT_FIRST_MS = 2000;
constexpr unsigned RECONNECT_LONGEST_MS = 60000;
// Today's server keeps a lost session up to about a minute, and refuses the
// new login meanwhile ("Already logged in."): that refusal is tried again
// for this long after the loss, no longer.
constexpr long long ALREADY_LOGGED_IN_MS = 3 * 60 * 1000;
// A session that lasted this long starts the waits again from the first; one
// that ends sooner goes on from the wait before, so that a server that takes
// each login and drops it is tried a few times a minute at most.
constexpr long long SESSION_SETTLED_MS = 60000;
// How long an attempt may take, from its start to the server's answer to
// the LOGIN, before it is given up and the next one waited for.
constexpr long long ATTEMPT_MS = 60000;

// The wait before the n-th attempt since the loss (n from 1): 2 s, 4 s, 8 s
// ... at most 60 s, each between 3/4 and 5/4 of that by `jitter` (from 0 up
// to 1), and never more than 60 s: clients lost together do not come back
// together.
unsigned reconnect_wait_ms(unsigned attempt, double jitter);
// Whether a login refused for `reason`, `since_loss_ms` after the loss, is
// tried again: only the old session that the server still holds, and only
// within ALREADY_LOGGED_IN_MS.
bool refusal_tried_again(const char* reason, long long since_loss_ms);

// The "Stay connected" setting, before the login and at any time after it.
// Off: a lost connection ends the program; an attempt that waits or runs is
// given up, silently.
void reconnect_stay(bool stay);
bool reconnect_staying();
// The login to make again: the last one asked for.
void reconnect_remember_login(const ServerAddress& server, const char* name, const char* password);

// What the connection's hooks and the reader hand on; each returns whether
// staying connected took it, so that the login dialog does not hear of it.
// A logged-in connection lost, or an attempt of the reconnect that failed:
bool reconnect_heard_loss(const char* why, ConnectionEnd end);
// The server refused an attempt's LOGIN, or sent its terms to accept first.
// Under the lobby lock.
bool reconnect_heard_refusal(const char* reason);
bool reconnect_heard_terms();
// Whether the login under way is the reconnect's: the server's ACCEPTED then
// clears the old session's lobby and its greeting keeps the channels' tabs.
bool reconnect_logging_in();
// The server accepted an attempt's LOGIN. Under the lobby lock.
void reconnect_accepted();
// After the login's LOGININFOEND, under the lobby lock: the battle of the
// lost session is joined again if it is still there under the same founder,
// with the key it was joined with; if it is not, and its founder opens it
// again (the same id: a restarted server counts from the start again)
// within BATTLE_AGAIN_MS, then.
constexpr long long BATTLE_AGAIN_MS = 60000;
void reconnect_restore();
// BATTLEOPENED, once the battle is in the lobby. Under the lobby lock.
void reconnect_battle_opened(uint32_t battle_id);
// The server asks for my battle status: the one of the lost session (ready
// off) when this is its battle joined again; false otherwise. Under the
// lobby lock.
bool reconnect_battle_status(uint32_t battle_id, uint32_t* status);
// Cancel, on the UI thread: no attempt follows, and the program ends with
// status 1, as a lost connection ends it without staying connected.
[[noreturn]] void reconnect_cancel();
