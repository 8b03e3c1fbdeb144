#include "process/process_end.h"

#include <atomic>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

// Plain arrays, so that nothing here has a destructor of its own.
static void (*handlers[4])();
static std::atomic<int> handler_count{0};
static std::atomic<bool> ending{false};

void at_process_end(void (*handler)()) {
    int i = handler_count.fetch_add(1);
    if (i < 4) handlers[i] = handler;
}

[[noreturn]] static void wait_for_the_end() {
    for (;;) {
#ifdef _WIN32
        Sleep(INFINITE);
#else
        pause();
#endif
    }
}

[[noreturn]] static void end_now(int status) {
    int n = handler_count.load();
    for (int i = 0; i < n && i < 4; i++) handlers[i]();
    fflush(stdout);
    fflush(stderr);
#ifdef _WIN32
    // Unlike ExitProcess, this runs no library's detach code in a process
    // whose other threads were cut off wherever they stood.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    wait_for_the_end();
#else
    _exit(status);
#endif
}

void end_process(int status) {
    if (ending.exchange(true)) wait_for_the_end();
    end_now(status);
}

void end_process_saying(const char* line, int status) {
    if (ending.exchange(true)) wait_for_the_end();
    puts(line);
    end_now(status);
}
