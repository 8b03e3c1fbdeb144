// The child that the process tests start through the pipes:
//   program_child argv         prints "<i>:<argument>" for each argument, and
//                              "stderr" on standard error
//   program_child stdin        prints how many bytes its standard input held
//   program_child status N     prints "out", and "err" on standard error, and
//                              ends with status N
//   program_child hang         prints "waiting", then waits (a minute at most)
//   program_child inherited H  prints "inherited" when H, a handle (Windows)
//                              or file descriptor of the parent's, is open here
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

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
    } else {
        return 2;
    }
    return 0;
}
