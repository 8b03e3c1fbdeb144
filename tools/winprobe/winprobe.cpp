// A test tool: tells where a window of another program is on the screen, so
// that a test can click on it as a person would.
//   winprobe rect  "<window title>"                   -> left top right bottom visible
//   winprobe child "<window title>" <class> <index>   -> the same for a descendant control
// Exit status 1 when the window is not there.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

struct ChildSearch {
    const char* class_name;
    int index;
    HWND found;
};

static BOOL CALLBACK visit_child(HWND child, LPARAM arg) {
    auto* search = reinterpret_cast<ChildSearch*>(arg);
    char name[64];
    GetClassNameA(child, name, sizeof name);
    if (_stricmp(name, search->class_name) == 0 && search->index-- == 0) {
        search->found = child;
        return FALSE;
    }
    return TRUE;
}

static int print_rect(HWND window) {
    RECT r;
    if (!window || !GetWindowRect(window, &r)) return 1;
    printf("%ld %ld %ld %ld %d\n", r.left, r.top, r.right, r.bottom, IsWindowVisible(window) ? 1 : 0);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "rect") == 0) return print_rect(FindWindowA(nullptr, argv[2]));
    if (argc >= 5 && strcmp(argv[1], "child") == 0) {
        HWND top = FindWindowA(nullptr, argv[2]);
        if (!top) return 1;
        ChildSearch search{argv[3], atoi(argv[4]), nullptr};
        EnumChildWindows(top, visit_child, reinterpret_cast<LPARAM>(&search));
        return print_rect(search.found);
    }
    fputs("usage: winprobe rect <title> | child <title> <class> <index>\n", stderr);
    return 2;
}
