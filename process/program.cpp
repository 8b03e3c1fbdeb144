#include "process/program.h"

#include <cstring>
#include <mutex>

#include "process/process_end.h"

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <vector>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

extern char** environ;
#endif

// The C runtime's rules (parse_cmdline): a program name ends at its closing
// quote; in an argument, 2n backslashes before a quote stand for n and the
// quote opens or closes, 2n + 1 for n and a literal quote; backslashes before
// anything else stand for themselves.
std::string windows_command_line(const char* const* argv) {
    std::string line;
    for (const char* const* arg = argv; *arg; arg++) {
        if (arg != argv) line += ' ';
        const char* a = *arg;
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
            line.append(*p == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            line += *p;
        }
        line += '"';
    }
    return line;
}

// The command line's length in UTF-16 units, as CreateProcessW takes it: one
// for each byte that starts a UTF-8 sequence, two for a four-byte one.
bool command_line_fits(const char* const* argv) {
    size_t units = 0;
    for (unsigned char c : windows_command_line(argv)) {
        if ((c & 0xc0) != 0x80) units++;
        if (c >= 0xf0) units++;
    }
    return units <= COMMAND_LINE_LIMIT;
}

// The trees still running, so that the client's end, however it comes, ends
// them too. Under a lock of their own: a tree is forgotten before its process
// is released, so that the end never reaches a stranger that took its place.
static std::mutex trees_lock;
static intptr_t trees[8];
static bool ending_registered;

static void end_tree(intptr_t tree);

static void end_every_tree() {
    std::lock_guard<std::mutex> hold(trees_lock);
    for (intptr_t tree : trees)
        if (tree) end_tree(tree);
}

static bool remember_tree(intptr_t tree) {
    std::lock_guard<std::mutex> hold(trees_lock);
    if (!ending_registered) {
        at_process_end(end_every_tree);
        ending_registered = true;
    }
    for (intptr_t& slot : trees)
        if (!slot) {
            slot = tree;
            return true;
        }
    return false;
}

// Ends what is left of the tree and forgets it, in one step.
static void end_and_forget_tree(intptr_t tree) {
    std::lock_guard<std::mutex> hold(trees_lock);
    end_tree(tree);
    for (intptr_t& slot : trees)
        if (slot == tree) slot = 0;
}

void end_program(const PipedProgram& program) { end_tree(program.tree); }

#ifdef _WIN32
program_handle start_program(const char* program, const char* command_line) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::string line = command_line; // CreateProcessA may write into its command line
    if (!CreateProcessA(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return NO_PROGRAM;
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

static bool to_wide(const std::string& utf8, std::wstring* wide) {
    wide->clear();
    if (utf8.empty()) return true;
    int size = static_cast<int>(utf8.size());
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n <= 0) return false;
    wide->resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide->data(), n) ==
           n;
}

const char* piped_program_refusal(const char* path) {
    size_t n = strlen(path);
    if (n < 4 || _stricmp(path + n - 4, ".exe") != 0)
        return "is not a program (.exe): Windows would run it through cmd, which reads the "
               "arguments as commands";
    return nullptr;
}

static void end_tree(intptr_t tree) { TerminateJobObject(reinterpret_cast<HANDLE>(tree), 1); }

// A pipe whose read end the client waits on with a bound: a named pipe of
// this process's own (the first instance, one only, no remote client), read
// overlapped; the write end is the child's, inheritable and plain.
static bool output_pipe(HANDLE* read_end, HANDLE* write_end) {
    static std::atomic<unsigned> made{0};
    std::wstring name = L"\\\\.\\pipe\\tobrakin-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(made++);
    *read_end = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        64 * 1024, 0, nullptr);
    if (*read_end == INVALID_HANDLE_VALUE) return false;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    *write_end = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    if (*write_end == INVALID_HANDLE_VALUE) {
        CloseHandle(*read_end);
        return false;
    }
    return true;
}

// A job that ends everything in it once its last handle closes: the client's,
// as nothing else has one, so that the tree ends with the client even when
// the client is killed.
static HANDLE new_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Started suspended, put in the job, and only then let run, so that nothing
// it starts is ever outside the job. The handle list makes sure the child
// gets the three standard handles and no other inheritable handle the client
// has open at that moment.
static bool create_in_job(const std::wstring& path, std::wstring& line, HANDLE* handles, HANDLE job,
                          PROCESS_INFORMATION* info) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
    bool ok = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                        3 * sizeof(HANDLE), nullptr, nullptr);
    if (ok) {
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = handles[0];
        startup.StartupInfo.hStdOutput = handles[1];
        startup.StartupInfo.hStdError = handles[2];
        startup.lpAttributeList = list;
        ok = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                            EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_SUSPENDED,
                            nullptr, nullptr, &startup.StartupInfo, info);
    }
    DeleteProcThreadAttributeList(list);
    if (!ok) return false;
    if (!AssignProcessToJobObject(job, info->hProcess) ||
        !remember_tree(reinterpret_cast<intptr_t>(job))) {
        TerminateProcess(info->hProcess, 1);
        WaitForSingleObject(info->hProcess, INFINITE);
        CloseHandle(info->hThread);
        CloseHandle(info->hProcess);
        return false;
    }
    ResumeThread(info->hThread);
    CloseHandle(info->hThread);
    return true;
}

bool start_piped_program(const char* path, const char* const* argv, PipedProgram* started) {
    std::wstring wide_path, line;
    if (piped_program_refusal(path) || !command_line_fits(argv) || !to_wide(path, &wide_path) ||
        !to_wide(windows_command_line(argv), &line))
        return false;
    HANDLE output = nullptr, output_end = nullptr, errors = nullptr, errors_end = nullptr;
    if (!output_pipe(&output, &output_end)) return false;
    if (!output_pipe(&errors, &errors_end)) {
        CloseHandle(output);
        CloseHandle(output_end);
        return false;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
    HANDLE handles[3] = {nothing, output_end, errors_end};
    HANDLE job = new_job();
    PROCESS_INFORMATION info{};
    bool ok = nothing != INVALID_HANDLE_VALUE && job &&
              create_in_job(wide_path, line, handles, job, &info);
    if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
    CloseHandle(output_end);
    CloseHandle(errors_end);
    if (!ok) {
        if (job) CloseHandle(job);
        CloseHandle(output);
        CloseHandle(errors);
        return false;
    }
    started->program = reinterpret_cast<program_handle>(info.hProcess);
    started->tree = reinterpret_cast<intptr_t>(job);
    started->output = reinterpret_cast<pipe_handle>(output);
    started->errors = reinterpret_cast<pipe_handle>(errors);
    return true;
}

namespace {
struct Reading {
    HANDLE pipe;
    HANDLE done; // the overlapped read's event
    OVERLAPPED overlapped;
    bool open, pending;
    char buffer[4096];
};
} // namespace

void read_piped_program(PipedProgram& program, int drain_ms,
                        void (*got)(void* context, bool errors, const char* data, long size),
                        void* context) {
    HANDLE process = reinterpret_cast<HANDLE>(program.program);
    Reading pipes[2] = {};
    pipes[0].pipe = reinterpret_cast<HANDLE>(program.output);
    pipes[1].pipe = reinterpret_cast<HANDLE>(program.errors);
    for (Reading& r : pipes) {
        r.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        r.open = r.done != nullptr;
    }
    bool ended = false;
    ULONGLONG deadline = 0;
    for (;;) {
        for (Reading& r : pipes) {
            if (!r.open || r.pending) continue;
            r.overlapped = OVERLAPPED{};
            r.overlapped.hEvent = r.done;
            ResetEvent(r.done);
            if (ReadFile(r.pipe, r.buffer, sizeof r.buffer, nullptr, &r.overlapped) ||
                GetLastError() == ERROR_IO_PENDING)
                r.pending = true;
            else
                r.open = false; // ERROR_BROKEN_PIPE: every writer is gone
        }
        if (ended && !pipes[0].open && !pipes[1].open) break;
        HANDLE waits[3];
        int which[3];
        DWORD n = 0;
        for (int i = 0; i < 2; i++)
            if (pipes[i].pending) {
                which[n] = i;
                waits[n++] = pipes[i].done;
            }
        DWORD timeout = INFINITE;
        if (!ended) {
            which[n] = -1;
            waits[n++] = process;
        } else {
            ULONGLONG now = GetTickCount64();
            if (now >= deadline) break;
            timeout = static_cast<DWORD>(deadline - now);
        }
        DWORD woke = WaitForMultipleObjects(n, waits, FALSE, timeout);
        if (woke >= WAIT_OBJECT_0 + n) break; // the bound passed, or a failure
        int i = which[woke - WAIT_OBJECT_0];
        if (i < 0) {
            ended = true;
            deadline = GetTickCount64() + static_cast<ULONGLONG>(drain_ms);
            continue;
        }
        Reading& r = pipes[i];
        r.pending = false;
        DWORD size = 0;
        if (GetOverlappedResult(r.pipe, &r.overlapped, &size, FALSE)) {
            if (size) got(context, i == 1, r.buffer, static_cast<long>(size));
        } else {
            r.open = false;
        }
    }
    if (!ended) WaitForSingleObject(process, INFINITE); // only after a failed wait
    for (Reading& r : pipes) {
        if (r.pending) {
            CancelIoEx(r.pipe, &r.overlapped);
            DWORD size = 0;
            GetOverlappedResult(r.pipe, &r.overlapped, &size, TRUE);
        }
        if (r.done) CloseHandle(r.done);
        CloseHandle(r.pipe);
    }
}

void wait_program_end(program_handle program) {
    WaitForSingleObject(reinterpret_cast<HANDLE>(program), INFINITE);
}

int release_program(program_handle program) {
    HANDLE process = reinterpret_cast<HANDLE>(program);
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    return static_cast<int>(status);
}

int release_program(PipedProgram& program) {
    HANDLE process = reinterpret_cast<HANDLE>(program.program);
    end_and_forget_tree(program.tree);
    CloseHandle(reinterpret_cast<HANDLE>(program.tree));
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    return static_cast<int>(status);
}

#else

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
    return waitpid(static_cast<pid_t>(program), &status, WNOHANG) == 0;
}

const char* piped_program_refusal(const char*) { return nullptr; }

static void end_tree(intptr_t tree) { kill(-static_cast<pid_t>(tree), SIGKILL); }

bool start_piped_program(const char* path, const char* const* argv, PipedProgram* started) {
    if (!command_line_fits(argv)) return false; // as on Windows, so that its tests tell the same
    // Close-on-exec, so that only the two ends given to this child reach it.
    int output[2], errors[2];
    if (pipe2(output, O_CLOEXEC) != 0) return false;
    if (pipe2(errors, O_CLOEXEC) != 0) {
        close(output[0]);
        close(output[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    // Nor anything of the client's opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A process group of its own, which it and its children make up: the
    // zombie of its leader keeps the group's id from going to another
    // until release_program reaps it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid;
    int failed =
        posix_spawn(&pid, path, &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    close(errors[1]);
    if (!failed && !remember_tree(pid)) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        failed = 1;
    }
    if (failed) {
        close(output[0]);
        close(errors[0]);
        return false;
    }
    *started = {pid, pid, output[0], errors[0]};
    return true;
}

static bool has_ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Its end is seen through a pidfd where the kernel has them, otherwise by
// asking now and then; either way it is not reaped (WNOWAIT) before
// release_program, so that a late Cancel can never end a stranger.
void read_piped_program(PipedProgram& program, int drain_ms,
                        void (*got)(void* context, bool errors, const char* data, long size),
                        void* context) {
    using clock = std::chrono::steady_clock;
    auto pid = static_cast<pid_t>(program.program);
    int ended_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int fds[2] = {static_cast<int>(program.output), static_cast<int>(program.errors)};
    bool open[2] = {true, true};
    bool ended = false;
    clock::time_point deadline{};
    char buffer[4096];
    for (;;) {
        if (!ended && ended_fd < 0 && has_ended(pid)) {
            ended = true;
            deadline = clock::now() + std::chrono::milliseconds(drain_ms);
        }
        if (ended && !open[0] && !open[1]) break;
        int timeout = -1;
        if (ended) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            if (left.count() <= 0) break;
            timeout = static_cast<int>(left.count()) + 1;
        } else if (ended_fd < 0) {
            timeout = 50;
        }
        pollfd polled[3];
        int which[3];
        nfds_t n = 0;
        for (int i = 0; i < 2; i++)
            if (open[i]) {
                which[n] = i;
                polled[n++] = {fds[i], POLLIN, 0};
            }
        if (!ended && ended_fd >= 0) {
            which[n] = -1;
            polled[n++] = {ended_fd, POLLIN, 0};
        }
        int ready = poll(polled, n, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (nfds_t k = 0; k < n; k++) {
            if (!polled[k].revents) continue;
            int i = which[k];
            if (i < 0) {
                ended = true;
                deadline = clock::now() + std::chrono::milliseconds(drain_ms);
                continue;
            }
            ssize_t size = read(fds[i], buffer, sizeof buffer);
            if (size > 0)
                got(context, i == 1, buffer, static_cast<long>(size));
            else if (size == 0 || errno != EINTR)
                open[i] = false;
        }
    }
    if (!ended) {
        siginfo_t info;
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
    }
    if (ended_fd >= 0) close(ended_fd);
    close(fds[0]);
    close(fds[1]);
}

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
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int release_program(PipedProgram& program) {
    end_and_forget_tree(program.tree);
    int status = 0;
    while (waitpid(static_cast<pid_t>(program.program), &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}
#endif
