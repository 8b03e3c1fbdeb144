// Starting the engine: a program in the working directory, found by no search
// path, inheriting no handles; the client neither waits for it nor watches it.
#pragma once

// Returns false when the program could not be started.
bool start_program(const char* program, const char* command_line);
