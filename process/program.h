// Starting programs. The engine: a program in the working directory, found by
// no search path, inheriting no handles; the client neither waits for it nor
// watches it, but can tell whether it still runs.
#pragma once

#include <cstdint>
#include <string>

using program_handle = intptr_t;
constexpr program_handle NO_PROGRAM = 0;

// Returns the started program, or NO_PROGRAM when it could not be started.
program_handle start_program(const char* program, const char* command_line);
// Whether the program still runs; once it has ended, its handle is released
// and must not be asked again.
bool program_running(program_handle program);

// A helper whose output the client reads, such as the content downloader:
// started from `path` itself (no search, no shell) with the arguments `argv`
// (argv[0] first, null-terminated), its standard input empty and its standard
// output and standard error each into a pipe of the client's. It inherits
// nothing else of the client.
using pipe_handle = intptr_t;
struct PipedProgram {
    program_handle program;
    pipe_handle output; // the read ends
    pipe_handle errors;
};
bool start_piped_program(const char* path, const char* const* argv, PipedProgram* started);
// Waits for bytes on the pipe; returns how many it read, 0 once the program's
// end of it is closed (or on an error). Then close it.
long read_pipe(pipe_handle pipe, char* buffer, long size);
void close_pipe(pipe_handle pipe);
// Ends the program at once (Cancel). Allowed until the program is released.
void end_program(program_handle program);
// Waits until the program has ended; its handle stays valid.
void wait_program_end(program_handle program);
// Its exit status, once ended; the handle is released and must not be used again.
int release_program(program_handle program);

// The command line that the Windows C runtime splits back into exactly `argv`:
// argv[0] in quotes, as the runtime reads a program's name (it cannot hold a
// quote); every other argument as is when it has no blank, tab or quote, else
// in quotes with backslashes doubled before a quote and at the end, and each
// quote escaped.
std::string windows_command_line(const char* const* argv);
