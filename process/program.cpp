/*
 * Starts programs and, for piped ones, reads what they print, with a Windows and a POSIX
 * implementation behind the same functions. A plain program is afterwards only polled, and the
 * poll that finds it ended also gives up its handle. A piped program leaves the caller three
 * things to give up: two read ends through close_pipe and the process through release_program,
 * which comes last because ending and waiting need the process handle. Handles travel as integers:
 * a HANDLE on Windows, a process id or a file descriptor elsewhere. No state is kept here between
 * calls.
 */
#include "process/program.h"

#include <cstring>

// The C runtime's rules (parse_cmdline): a program name ends at its closing
// quote; in an argument, 2n backslashes before a quote stand for n and the
// quote opens or closes, 2n + 1 for n and a literal quote; backslashes before
// anything else stand for themselves.
std::string windows_command_line(const char* const* argv) {
    std::string line;
    for (const char* const* arg = argv; *arg; arg++) {
        if (arg != argv) line += ' ';
        const char* a = *arg;
        // Backslashes in the program name are copied undoubled, even before the closing quote,
        // because the runtime gives them no special meaning there.
        if (arg == argv) {
            line += '"';
            line += a;
            line += '"';
            continue;
        }
        if (*a && !strpbrk(a, " \t\n\v\"")) {
            line += a;
            continue;
        }
        line += '"';
        for (const char* p = a;; p++) {
            size_t backslashes = 0;
            while (*p == '\\') {
                backslashes++;
                p++;
            }
            if (!*p) {
                line.append(backslashes * 2, '\\');
                break;
            }
            // A run of one backslash before a quote gives 1 * 2 + 1 = 3, then the quote; before a
            // letter it stays one.
            line.append(*p == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            line += *p;
        }
        line += '"';
    }
    return line;
}

#ifdef _WIN32
#include <windows.h>

#include <vector>

// The program is passed as the application name, which CreateProcessA does not look up on the
// search path; FALSE keeps the client's handles out of the child.
program_handle start_program(const char* program, const char* command_line) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::string line = command_line; // CreateProcessA may write into its command line
    if (!CreateProcessA(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return NO_PROGRAM;
    // Closing the thread handle does not stop the thread; kept open, it would leak one handle per
    // start.
    CloseHandle(info.hThread);
    return reinterpret_cast<program_handle>(info.hProcess);
}

bool program_running(program_handle program) {
    HANDLE process = reinterpret_cast<HANDLE>(program);
    // A timeout of 0 makes this a poll. Any other result, a failed wait included, counts as ended
    // and closes the handle.
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) return true;
    CloseHandle(process);
    return false;
}

// Inheritable, as a child's standard handle must be; the handle list below
// makes sure the child gets these and no other inheritable handle the client
// has open at that moment.
static bool inheritable_pipe(HANDLE* read_end, HANDLE* write_end) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    if (!CreatePipe(read_end, write_end, &attributes, 0)) return false;
    // CreatePipe gives both ends the same attributes, so the read end, which stays with the
    // client, is made private again here.
    SetHandleInformation(*read_end, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// Takes exactly three inheritable handles, in the order input, output, errors. The attribute list
// refers to the array without copying it, so the array must outlive the list.
static bool create_with_handles(const char* path, std::string& line, HANDLE* handles,
                                PROCESS_INFORMATION* info) {
    SIZE_T size = 0;
    // This first call is expected to fail: it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
    bool ok = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                        3 * sizeof(HANDLE), nullptr, nullptr);
    if (ok) {
        STARTUPINFOEXA startup{};
        // The size must be that of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT
        // below. Inheritance must also be TRUE there, or the listed handles would not reach the
        // child.
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = handles[0];
        startup.StartupInfo.hStdOutput = handles[1];
        startup.StartupInfo.hStdError = handles[2];
        startup.lpAttributeList = list;
        ok = CreateProcessA(path, line.data(), nullptr, nullptr, TRUE,
                            EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                            &startup.StartupInfo, info);
    }
    DeleteProcThreadAttributeList(list);
    return ok;
}

// On failure everything opened here is closed again and *started is left untouched.
bool start_piped_program(const char* path, const char* const* argv, PipedProgram* started) {
    HANDLE output = nullptr, output_end = nullptr, errors = nullptr, errors_end = nullptr;
    if (!inheritable_pipe(&output, &output_end)) return false;
    if (!inheritable_pipe(&errors, &errors_end)) {
        CloseHandle(output);
        CloseHandle(output_end);
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    HANDLE nothing = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &attributes, OPEN_EXISTING, 0, nullptr);
    HANDLE handles[3] = {nothing, output_end, errors_end};
    std::string line = windows_command_line(argv); // CreateProcessA may write into it
    PROCESS_INFORMATION info{};
    bool ok = nothing != INVALID_HANDLE_VALUE && create_with_handles(path, line, handles, &info);
    if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
    // The client's copies of the write ends must go even on success: a pipe reports its end only
    // when the last write handle is closed, so read_pipe would otherwise wait forever.
    CloseHandle(output_end);
    CloseHandle(errors_end);
    if (!ok) {
        CloseHandle(output);
        CloseHandle(errors);
        return false;
    }
    CloseHandle(info.hThread);
    started->program = reinterpret_cast<program_handle>(info.hProcess);
    started->output = reinterpret_cast<pipe_handle>(output);
    started->errors = reinterpret_cast<pipe_handle>(errors);
    return true;
}

long read_pipe(pipe_handle pipe, char* buffer, long size) {
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(pipe), buffer, static_cast<DWORD>(size), &got, nullptr))
        return 0; // ERROR_BROKEN_PIPE: the program's end is closed
    return static_cast<long>(got);
}

void close_pipe(pipe_handle pipe) { CloseHandle(reinterpret_cast<HANDLE>(pipe)); }

// The 1 becomes the exit status that release_program returns. The end may come after this call
// returns, so wait_program_end belongs between the two.
void end_program(program_handle program) { TerminateProcess(reinterpret_cast<HANDLE>(program), 1); }

void wait_program_end(program_handle program) {
    WaitForSingleObject(reinterpret_cast<HANDLE>(program), INFINITE);
}

// Does not wait itself: asked while the program runs, Windows reports STILL_ACTIVE (259) as the
// status.
int release_program(program_handle program) {
    HANDLE process = reinterpret_cast<HANDLE>(program);
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    return static_cast<int>(status);
}

#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

// Splits the command line at blanks only, so a quote is an ordinary character and a double blank
// makes no empty argument. The first word is just argv[0]; the file run comes from `program`.
program_handle start_program(const char* program, const char* command_line) {
    std::string path = std::string("./") + program;
    std::vector<std::string> words;
    std::string word;
    for (const char* p = command_line;; p++) {
        if (*p == ' ' || *p == '\0') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (*p == '\0') break;
        } else {
            word += *p;
        }
    }
    std::vector<char*> argv;
    // Pointers are taken only once `words` is complete, since a growing vector moves its strings
    // and would leave them dangling.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return NO_PROGRAM;
    return pid;
}

bool program_running(program_handle program) {
    int status;
    // 0 means still running. Otherwise this call has reaped the child and dropped its status, and
    // the id may be reused.
    return waitpid(static_cast<pid_t>(program), &status, WNOHANG) == 0;
}
bool start_piped_program(const char* path, const char* const* argv, PipedProgram* started) {
    // Close-on-exec, so that only the two ends given to this child reach it.
    int output[2], errors[2];
    if (pipe2(output, O_CLOEXEC) != 0) return false;
    if (pipe2(errors, O_CLOEXEC) != 0) {
        close(output[0]);
        close(output[1]);
        return false;
    }
    // The child runs these in order. The copies on 1 and 2 lose close-on-exec and so survive;
    // closing from 3 up must come last, as it also closes the originals.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    // Nor anything of the client's opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid;
    int failed =
        posix_spawn(&pid, path, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    close(errors[1]);
    if (failed) {
        close(output[0]);
        close(errors[0]);
        return false;
    }
    *started = {pid, output[0], errors[0]};
    return true;
}

long read_pipe(pipe_handle pipe, char* buffer, long size) {
    for (;;) {
        ssize_t got = read(static_cast<int>(pipe), buffer, static_cast<size_t>(size));
        if (got >= 0) return static_cast<long>(got);
        // Without the retry, a signal would look like the end of the output.
        if (errno != EINTR) return 0;
    }
}

void close_pipe(pipe_handle pipe) { close(static_cast<int>(pipe)); }

void end_program(program_handle program) { kill(static_cast<pid_t>(program), SIGKILL); }

// Not reaped: until release_program the process id cannot go to another
// process, so that a late Cancel can never end a stranger.
void wait_program_end(program_handle program) {
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
}

int release_program(program_handle program) {
    int status = 0;
    while (waitpid(static_cast<pid_t>(program), &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3; a program killed by end_program gives 128 + 9 = 137.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}
#endif
