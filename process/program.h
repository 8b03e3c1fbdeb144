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
// Waits until the program has ended; its handle stays valid.
void wait_program_end(program_handle program);
// Its exit status, once ended; the handle is released and must not be used again.
int release_program(program_handle program);

// A helper whose output the client reads, such as the content downloader:
// started from `path` itself (no search, no shell) with the arguments `argv`
// (argv[0] first, null-terminated, each in UTF-8), its standard input empty
// and its standard output and standard error each into a pipe of the
// client's. It inherits nothing else of the client. It and every program it
// starts make up its tree (a job object on Windows, which it is put in before
// it runs; a process group elsewhere), which ends as a whole: on
// end_program, on release_program, and when the client ends, however it ends
// (on Windows even when it is killed: the job ends with its last handle).
//
// On Windows the path must name a .exe: Windows runs a batch file (.bat,
// .cmd) through cmd, which reads the arguments as commands. The arguments go
// as the wide command line (CreateProcessW), whole: one of more than
// COMMAND_LINE_LIMIT wide characters is not started, on any system.
using pipe_handle = intptr_t;
struct PipedProgram {
    program_handle program;
    intptr_t tree;              // its job (Windows) or process group
    pipe_handle output, errors; // the read ends
};
constexpr size_t COMMAND_LINE_LIMIT = 32766; // wide characters, without the ending null
bool start_piped_program(const char* path, const char* const* argv, PipedProgram* started);
// Null when start_piped_program may start `path` (on Windows, a .exe), else why not.
const char* piped_program_refusal(const char* path);
// Whether the command line of `argv` fits within COMMAND_LINE_LIMIT.
bool command_line_fits(const char* const* argv);

// Reads both pipes, handing each piece to `got` (`errors` false for standard
// output), until the program has ended and both have drained, or until
// `drain_ms` after its end when something of its tree still holds a pipe open.
// The end is the program's own, not its pipes': a child it left behind does
// not keep the client waiting. Then the pipes are closed.
void read_piped_program(PipedProgram& program, int drain_ms,
                        void (*got)(void* context, bool errors, const char* data, long size),
                        void* context);
// Ends the program's whole tree at once (Cancel). Allowed until it is released.
void end_program(const PipedProgram& program);
// Once read_piped_program returned: ends what is left of its tree and
// returns the program's exit status; the program must not be used again.
int release_program(PipedProgram& program);

// The command line that the Windows C runtime splits back into exactly `argv`:
// argv[0] in quotes, as the runtime reads a program's name (it cannot hold a
// quote); every other argument as is when it has no blank, tab or quote, else
// in quotes with backslashes doubled before a quote and at the end, and each
// quote escaped.
std::string windows_command_line(const char* const* argv);
