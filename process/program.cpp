#include "process/program.h"

#ifdef _WIN32
#include <windows.h>

#include <string>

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
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) return true;
    CloseHandle(process);
    return false;
}

#else
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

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
#endif
