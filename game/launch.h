// The game launch: the start script for my battle, and the engine started on it.
#pragma once

#include <string>

// Writes "script.txt" for my battle and starts "spring.exe script.txt" from
// the working directory; true when the engine started. The founder's script
// is the whole game (game/host_script.h), a joiner's tells where the host
// is. Does nothing (false) when I am in no battle or the engine I started
// last still runs. `ended`, when given, is called once the engine's process
// has ended, on a thread of its own that waits for it, under the lobby lock.
// `why`, when given, gets a line for a person when no engine started. Under
// the lobby lock.
bool launch_game(void (*ended)() = nullptr, std::string* why = nullptr);
// Whether the engine I started last still runs. Under the lobby lock.
bool game_running();
