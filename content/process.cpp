/*
 * Starts a program from the working directory and returns at once, through CreateProcessA on
 * Windows and posix_spawn elsewhere.
 */
#include "content/process.h"

#ifdef _WIN32
#include <windows.h>

#include <string>

bool start_program(const char* program, const char* command_line) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::string line = command_line; // CreateProcessA may write into its command line
    if (!CreateProcessA(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return false;
    // Closing the handles does not end the program; kept open, they would leak with every start.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

#else
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

// Splits at blanks and knows no quotes: "spring.exe script.txt" gives two words, and a run of
// blanks gives no empty one.
bool start_program(const char* program, const char* command_line) {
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
    // Points into the strings of `words`, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid;
    return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}
#endif
