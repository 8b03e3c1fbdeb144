// The game launch: the start script for my battle, and the engine started on it.
#pragma once

// Writes "script.txt" for my battle and starts "spring.exe script.txt" from
// the working directory. Does nothing when I am in no battle.
void launch_game();
