// For the test programs that stand in for others (the downloader, the
// process tests' child): start a copy of this program with one word as its
// argument, inheriting standard input, output and error, and keep no handle
// to it. Its process id, or 0.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

inline unsigned long start_self_copy(char** argv, const char* word) {
#ifdef _WIN32
    (void)argv;
    wchar_t self[4096];
    GetModuleFileNameW(nullptr, self, 4096);
    std::wstring line = L"\"" + std::wstring(self) + L"\" ";
    for (const char* c = word; *c; c++) line += static_cast<wchar_t>(*c);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info))
        return 0;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
#else
    pid_t child = fork();
    if (child == 0) {
        std::string copy = word;
        char* args[] = {argv[0], copy.data(), nullptr};
        execv("/proc/self/exe", args);
        _exit(1);
    }
    return child > 0 ? static_cast<unsigned long>(child) : 0;
#endif
}

#ifdef _WIN32
// A wide argument as UTF-8, as a test compares it.
inline std::string utf8_of(const wchar_t* wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    out.pop_back();
    return out;
}
#endif
