// The founder's game as the lobby holds it: my battle's players, bots,
// teams, start boxes and script tags, in the form that host_script writes.
#pragma once

#include "game/host_script.h"

// My battle, as its founder starts it. Under the lobby lock; an empty game
// (no name of mine) when I am in no battle.
HostGame host_game_of_my_battle();
