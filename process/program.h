// Starting the engine: a program in the working directory, found by no search
// path, inheriting no handles; the client neither waits for it nor watches it,
// but can tell whether it still runs.
#pragma once

#include <cstdint>

using program_handle = intptr_t;
constexpr program_handle NO_PROGRAM = 0;

// Returns the started program, or NO_PROGRAM when it could not be started.
program_handle start_program(const char* program, const char* command_line);
// Whether the program still runs; once it has ended, its handle is released
// and must not be asked again.
bool program_running(program_handle program);
