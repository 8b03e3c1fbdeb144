// A test tool: tells what a window of another program shows and where it is on
// the screen, so that a test can check it and click on it as a person would.
//   winprobe rect  TITLE                  -> left top right bottom visible
//   winprobe menu                         -> the same for the popup menu that shows
//   winprobe child TITLE CLASS INDEX      -> the same for a descendant control
//   winprobe text  TITLE CLASS INDEX      -> the control's text
//   winprobe wtext TITLE CLASS INDEX      -> the same, read wide and printed as UTF-8
//   winprobe rows  TITLE INDEX            -> one line per row of a list view: the rectangle
//                                            of its label (left top right bottom), then each
//                                            column's text, TAB-separated
//   winprobe wrows TITLE INDEX            -> the same, the texts read wide and printed as UTF-8
//   winprobe rowcount TITLE INDEX         -> the number of rows of list view INDEX
//   winprobe tab   TITLE INDEX            -> the rectangle of tab INDEX of the window's tab control
//   winprobe closebox TITLE               -> the rectangle of the window's close box
//   winprobe enabled TITLE CLASS INDEX    -> 1 when the control takes input, else 0
//   winprobe progress TITLE INDEX         -> the position of progress bar INDEX
//   winprobe settext TITLE CLASS INDEX    -> sets the control's text to the bytes of standard
//                                            input, as a paste would: longer than a command line
//   winprobe count TITLE                  -> how many visible windows have the title
//   winprobe children TITLE CLASS         -> how many descendant controls of the class the
//                                            window has: a control gone shows as a count, not
//                                            as a probe that found nothing
//   winprobe endthread TITLE              -> ends the thread of the window, as a crash of that
//                                            thread would: its windows go with it
//   winprobe front TITLE                  -> brings the window to the front, where clicks reach it
// With WINPROBE_FOLDER set (a Windows path), only the windows of programs
// that run from that folder are found: two clients on one desktop are told apart.
// Windows are found by title, a visible one before hidden ones; controls by
// class and their index among the window's descendants of that class. Exit status 1 when it is not
// there.
#include <windows.h>
#include <commctrl.h>

#include <fcntl.h>
#include <io.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Many windows have no title, the login dialog and every list view's hidden
// tooltip among them: of the windows with the title, a visible one comes first.
struct TopSearch {
    const char* title;
    HWND visible;
    HWND any;
};

// Whether the window's program runs from WINPROBE_FOLDER, when it is set.
static bool in_folder(HWND window) {
    const char* folder = getenv("WINPROBE_FOLDER");
    if (!folder || !*folder) return true;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (!handle) return false;
    char image[MAX_PATH * 2];
    DWORD size = sizeof image;
    BOOL known = QueryFullProcessImageNameA(handle, 0, image, &size);
    CloseHandle(handle);
    return known && _strnicmp(image, folder, strlen(folder)) == 0;
}

static BOOL CALLBACK visit_top(HWND window, LPARAM arg) {
    auto* search = reinterpret_cast<TopSearch*>(arg);
    char text[512];
    GetWindowTextA(window, text, sizeof text);
    if (strcmp(text, search->title) != 0 || !in_folder(window)) return TRUE;
    if (!search->any) search->any = window;
    if (!IsWindowVisible(window)) return TRUE;
    search->visible = window;
    return FALSE;
}

struct TitleCount {
    const char* title;
    int visible;
};

static BOOL CALLBACK count_top(HWND window, LPARAM arg) {
    auto* count = reinterpret_cast<TitleCount*>(arg);
    char text[512];
    GetWindowTextA(window, text, sizeof text);
    if (strcmp(text, count->title) == 0 && IsWindowVisible(window) && in_folder(window))
        count->visible++;
    return TRUE;
}

static int print_count(const char* title) {
    TitleCount count{title, 0};
    EnumWindows(count_top, reinterpret_cast<LPARAM>(&count));
    printf("%d\n", count.visible);
    return 0;
}

static int print_children(HWND top, const char* class_name) {
    if (!top) return 1;
    ChildSearch search{class_name, INT_MAX, nullptr};
    EnumChildWindows(top, visit_child, reinterpret_cast<LPARAM>(&search));
    printf("%d\n", INT_MAX - search.index);
    return 0;
}

static int end_thread(HWND window) {
    if (!window) return 1;
    HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, GetWindowThreadProcessId(window, nullptr));
    if (!thread) return 1;
    BOOL ended = TerminateThread(thread, 3);
    CloseHandle(thread);
    return ended ? 0 : 1;
}

static HWND find_top(const char* title) {
    TopSearch search{title, nullptr, nullptr};
    EnumWindows(visit_top, reinterpret_cast<LPARAM>(&search));
    return search.visible ? search.visible : search.any;
}

static HWND find_child(const char* title, const char* class_name, int index) {
    HWND top = find_top(title);
    if (!top) return nullptr;
    ChildSearch search{class_name, index, nullptr};
    EnumChildWindows(top, visit_child, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

static int print_rect(HWND window) {
    RECT r;
    if (!window || !GetWindowRect(window, &r)) return 1;
    printf("%ld %ld %ld %ld %d\n", r.left, r.top, r.right, r.bottom,
           IsWindowVisible(window) ? 1 : 0);
    return 0;
}

static int print_text(HWND window) {
    if (!window) return 1;
    // WM_GETTEXT is carried across processes by the system.
    std::vector<char> text(1 << 20);
    SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    fwrite(text.data(), 1, strlen(text.data()), stdout);
    return 0;
}

static std::string utf8(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    return out;
}

static int print_wide_text(HWND window) {
    if (!window) return 1;
    std::vector<wchar_t> text(1 << 20);
    SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    std::string out = utf8(text.data());
    fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

static int set_text(HWND window) {
    if (!window) return 1;
    std::string text;
    char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, stdin)) > 0;) text.append(chunk, n);
    SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return 0;
}

// List-view messages carry pointers, so their records live in the other process.
class Remote {
  public:
    explicit Remote(HWND window) {
        DWORD pid;
        GetWindowThreadProcessId(window, &pid);
        process =
            OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process)
            memory = static_cast<char*>(
                VirtualAllocEx(process, nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
    }
    ~Remote() {
        if (memory) VirtualFreeEx(process, memory, 0, MEM_RELEASE);
        if (process) CloseHandle(process);
    }
    bool ok() const { return memory != nullptr; }
    char* at(size_t offset) const { return memory + offset; }
    void write(size_t offset, const void* data, size_t n) {
        WriteProcessMemory(process, memory + offset, data, n, nullptr);
    }
    void read(size_t offset, void* data, size_t n) {
        ReadProcessMemory(process, memory + offset, data, n, nullptr);
    }

  private:
    HANDLE process = nullptr;
    char* memory = nullptr;
};

static int print_rows(HWND list, bool wide) {
    if (!list) return 1;
    Remote remote(list);
    if (!remote.ok()) return 1;
    HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
    int columns = header ? static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0)) : 1;
    int rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    const size_t item_at = 0, rect_at = 512, text_at = 1024, text_size = 2048;
    for (int row = 0; row < rows; row++) {
        // The label, not the whole row: a click elsewhere in the row selects nothing.
        RECT r{LVIR_LABEL, 0, 0, 0};
        remote.write(rect_at, &r, sizeof r);
        SendMessageA(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(remote.at(rect_at)));
        remote.read(rect_at, &r, sizeof r);
        MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&r), 2);
        std::string line = std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                           std::to_string(r.right) + " " + std::to_string(r.bottom);
        for (int column = 0; column < columns; column++) {
            line += "\t";
            if (wide) {
                LVITEMW item{};
                item.iSubItem = column;
                item.pszText = reinterpret_cast<wchar_t*>(remote.at(text_at));
                item.cchTextMax = static_cast<int>(text_size / sizeof(wchar_t));
                remote.write(item_at, &item, sizeof item);
                SendMessageW(list, LVM_GETITEMTEXTW, row,
                             reinterpret_cast<LPARAM>(remote.at(item_at)));
                wchar_t text[1024];
                remote.read(text_at, text, sizeof text);
                text[1023] = L'\0';
                line += utf8(text);
                continue;
            }
            LVITEMA item{};
            item.iSubItem = column;
            item.pszText = remote.at(text_at);
            item.cchTextMax = static_cast<int>(text_size);
            remote.write(item_at, &item, sizeof item);
            SendMessageA(list, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(remote.at(item_at)));
            char text[2048];
            remote.read(text_at, text, sizeof text);
            text[sizeof text - 1] = '\0';
            line += text;
        }
        printf("%s\n", line.c_str());
    }
    return 0;
}

static int print_tab(HWND tabs, int index) {
    if (!tabs) return 1;
    Remote remote(tabs);
    if (!remote.ok()) return 1;
    RECT r{};
    if (!SendMessageA(tabs, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(remote.at(0))))
        return 1;
    remote.read(0, &r, sizeof r);
    MapWindowPoints(tabs, nullptr, reinterpret_cast<POINT*>(&r), 2);
    printf("%ld %ld %ld %ld 1\n", r.left, r.top, r.right, r.bottom);
    return 0;
}

// The close box is where the window's own hit test answers HTCLOSE; the
// caption's layout depends on the theme and its metrics, so it is asked, not
// computed.
static int print_close_box(HWND window) {
    RECT w;
    if (!window || !GetWindowRect(window, &w)) return 1;
    RECT box{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
    for (LONG y = w.top; y < w.top + 64 && y < w.bottom; y++)
        for (LONG x = w.right - 1; x >= w.right - 128 && x >= w.left; x--) {
            if (SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) != HTCLOSE) continue;
            box.left = x < box.left ? x : box.left;
            box.top = y < box.top ? y : box.top;
            box.right = x + 1 > box.right ? x + 1 : box.right;
            box.bottom = y + 1 > box.bottom ? y + 1 : box.bottom;
        }
    if (box.left > box.right) return 1;
    printf("%ld %ld %ld %ld 1\n", box.left, box.top, box.right, box.bottom);
    return 0;
}

int main(int argc, char** argv) {
    // Texts go out exactly as the controls hold them.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc >= 3 && strcmp(argv[1], "rect") == 0) return print_rect(find_top(argv[2]));
    // A popup menu that shows: the system's menu class, whoever's it is.
    if (argc >= 2 && strcmp(argv[1], "menu") == 0)
        return print_rect(FindWindowA("#32768", nullptr));
    if (argc >= 5 && strcmp(argv[1], "child") == 0)
        return print_rect(find_child(argv[2], argv[3], atoi(argv[4])));
    if (argc >= 5 && strcmp(argv[1], "text") == 0)
        return print_text(find_child(argv[2], argv[3], atoi(argv[4])));
    if (argc >= 5 && strcmp(argv[1], "wtext") == 0)
        return print_wide_text(find_child(argv[2], argv[3], atoi(argv[4])));
    if (argc >= 5 && strcmp(argv[1], "settext") == 0) {
        _setmode(_fileno(stdin), _O_BINARY);
        return set_text(find_child(argv[2], argv[3], atoi(argv[4])));
    }
    if (argc >= 4 && strcmp(argv[1], "rows") == 0)
        return print_rows(find_child(argv[2], "SysListView32", atoi(argv[3])), false);
    if (argc >= 4 && strcmp(argv[1], "wrows") == 0)
        return print_rows(find_child(argv[2], "SysListView32", atoi(argv[3])), true);
    if (argc >= 4 && strcmp(argv[1], "rowcount") == 0) {
        HWND list = find_child(argv[2], "SysListView32", atoi(argv[3]));
        if (!list) return 1;
        printf("%d\n", static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)));
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "tab") == 0)
        return print_tab(find_child(argv[2], "SysTabControl32", 0), atoi(argv[3]));
    if (argc >= 3 && strcmp(argv[1], "closebox") == 0) return print_close_box(find_top(argv[2]));
    if (argc >= 5 && strcmp(argv[1], "enabled") == 0) {
        HWND control = find_child(argv[2], argv[3], atoi(argv[4]));
        if (!control) return 1;
        printf("%d\n", IsWindowEnabled(control) ? 1 : 0);
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "progress") == 0) {
        HWND bar = find_child(argv[2], PROGRESS_CLASSA, atoi(argv[3]));
        if (!bar) return 1;
        printf("%d\n", static_cast<int>(SendMessageA(bar, PBM_GETPOS, 0, 0)));
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "count") == 0) return print_count(argv[2]);
    if (argc >= 4 && strcmp(argv[1], "children") == 0)
        return print_children(find_top(argv[2]), argv[3]);
    if (argc >= 3 && strcmp(argv[1], "endthread") == 0) return end_thread(find_top(argv[2]));
    if (argc >= 3 && strcmp(argv[1], "front") == 0) {
        HWND window = find_top(argv[2]);
        if (!window) return 1;
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        SetForegroundWindow(window);
        return 0;
    }
    fputs("usage: winprobe rect|child|text|wtext|settext|rows|wrows|rowcount|tab|closebox|enabled|"
          "progress|count|children|endthread|front ...\n",
          stderr);
    return 2;
}
