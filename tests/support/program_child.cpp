// The child that the process tests start through the pipes:
//   program_child argv         prints "<i>:<argument>" for each argument, and
//                              "stderr" on standard error
//   program_child stdin        prints how many bytes its standard input held
//   program_child status N     prints "out", and "err" on standard error, and
//                              ends with status N
//   program_child hang         prints "waiting", then waits (a minute at most)
//   program_child inherited H  prints "inherited" when H, a handle (Windows)
//                              or file descriptor of the parent's, is open here
//   program_child wide         prints "<i>:<argument>" for each argument as
//                              Windows gave it, wide, in UTF-8 (elsewhere as
//                              "argv")
//   program_child orphan       starts "program_child hold", which keeps the
//                              standard output and error it inherits open
//                              for a minute, prints "holder <its id>" and ends
//   program_child tree         the same, but then waits (a minute at most)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <string>

#include "tools/stand_in/self_copy.h"

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (!strcmp(mode, "argv")) {
        for (int i = 0; i < argc; i++) printf("%d:%s\n", i, argv[i]);
        fputs("stderr\n", stderr);
    } else if (!strcmp(mode, "stdin")) {
        long n = 0;
        while (getchar() != EOF) n++;
        printf("%ld\n", n);
    } else if (!strcmp(mode, "status") && argc > 2) {
        puts("out");
        fputs("err\n", stderr);
        return atoi(argv[2]);
    } else if (!strcmp(mode, "hang")) {
        puts("waiting");
        fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(60));
    } else if (!strcmp(mode, "inherited") && argc > 2) {
        long long value = atoll(argv[2]);
#ifdef _WIN32
        // The parent's event is signalled: only an inherited copy answers so.
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(value));
        bool open = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
#else
        bool open = fcntl(static_cast<int>(value), F_GETFD) != -1;
#endif
        puts(open ? "inherited" : "not inherited");
    } else if (!strcmp(mode, "wide")) {
#ifdef _WIN32
        int n = 0;
        LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
        for (int i = 0; i < n; i++) printf("%d:%s\n", i, utf8_of(wide[i]).c_str());
        LocalFree(wide);
#else
        for (int i = 0; i < argc; i++) printf("%d:%s\n", i, argv[i]);
#endif
    } else if (!strcmp(mode, "orphan") || !strcmp(mode, "tree")) {
        printf("holder %lu\n", start_self_copy(argv, "hold"));
        fflush(stdout);
        if (!strcmp(mode, "tree")) std::this_thread::sleep_for(std::chrono::seconds(60));
    } else if (!strcmp(mode, "hold")) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
    } else {
        return 2;
    }
    return 0;
}
