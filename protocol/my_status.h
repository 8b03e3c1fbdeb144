// My own client status, as the server tells everybody: the in-game bit while
// the engine I started runs, the away bit as I asked for it or as my idle
// time set it. Toward today's server each change goes out as MYSTATUS; the
// older protocol takes no status of mine, so nothing goes to it. All under
// the lobby lock.
#pragma once

#include <string>

// Launches the engine for my battle (game/launch.h) and, once it started,
// sets the in-game bit; the bit clears when the engine's process ends.
bool start_my_game();

// "/away [text]": turns the away bit over; the answer to show where it was
// typed. The text is only repeated in the answer: the server keeps none.
std::string away_typed(const char* text);

// The idle timer: after so many minutes without input the away bit is set,
// and the next input clears it (an away that I asked for stays). 0: never.
// The windows tell of input and look now and then; the decision is here.
constexpr unsigned IDLE_MINUTES_DEFAULT = 10;
void set_idle_minutes(unsigned minutes);
unsigned idle_minutes();
void input_seen(long long now_ms);
void idle_check(long long now_ms);

// After the login (LOGININFOEND): the bits that are set go out again, as a
// new connection starts with none.
void my_status_after_login();

// The bits as they stand (CLIENT_INGAME, CLIENT_AWAY).
unsigned my_status_bits();
