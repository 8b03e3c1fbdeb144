#include "content/download.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "content/content.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "process/program.h"

#ifdef _WIN32
#include <windows.h>
#endif

// All under the lobby lock.
static Download state;
static bool cancelled;
static PipedProgram downloader; // the run in progress, until released
static bool downloader_runs;
static void (*listener)(DownloadEvent, const char*);
// Both in UTF-8, as start_piped_program takes its arguments.
static std::string program_path, write_path;

// A battle's field keeps at most this much of a name: a name that fills it
// may have been cut there, and is never fetched cut.
static_assert(sizeof(DownloadItem::name) == sizeof(Battle::map));
static_assert(sizeof(DownloadItem::name) == sizeof(Battle::mod));
constexpr size_t NAME_LIMIT = sizeof(Battle::map) - 2;
// How long the output is still read after the downloader ended, for a
// child of it that holds its pipes open.
constexpr int DRAIN_MS = 2000;

const Download& download_state() {
    LOBBY_LOCK_HELD();
    return state;
}

void download_listen(void (*changed)(DownloadEvent, const char*)) { listener = changed; }

static void notify(DownloadEvent event, const char* text) {
    if (listener) listener(event, text);
}

// With 8 messages held, rows 1 to 7 move down to 0 to 6 and the new one goes into row 7.
// error_count goes on counting past 8, so it is not the number of rows filled. The caller holds
// the lobby lock.
static void add_error(const char* message) {
    if (state.error_count >= DOWNLOAD_ERRORS)
        memmove(state.errors[0], state.errors[1], sizeof state.errors - sizeof state.errors[0]);
    int slot = state.error_count < DOWNLOAD_ERRORS ? state.error_count : DOWNLOAD_ERRORS - 1;
    copy_field(state.errors[slot], message);
    state.error_count++;
    notify(DOWNLOAD_ERROR_LINE, state.errors[slot]);
}

static bool valid_utf8(const char* text) {
    auto p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned c = *p++;
        int more = c < 0x80                ? 0
                   : c >= 0xc2 && c < 0xe0 ? 1
                   : c >= 0xe0 && c < 0xf0 ? 2
                   : c >= 0xf0 && c < 0xf5 ? 3
                                           : -1;
        if (more < 0) return false;
        unsigned code = c & (0x3f >> more);
        for (int i = 0; i < more; i++, p++) {
            if ((*p & 0xc0) != 0x80) return false;
            code = code << 6 | (*p & 0x3f);
        }
        if ((more == 2 && (code < 0x800 || (code >= 0xd800 && code < 0xe000))) ||
            (more == 3 && (code < 0x10000 || code > 0x10ffff)))
            return false;
    }
    return true;
}

const char* download_name_refusal(const char* name) {
    if (!*name) return "The server named no archive: there is nothing to download";
    if (strlen(name) > NAME_LIMIT)
        return "The name from the server is as long as the client keeps of a name, so it may have "
               "been cut short: it is not downloaded";
    if (*name == '-')
        return "The name from the server starts with \"-\", as no archive's does: it is not "
               "passed to the downloader";
    for (const char* p = name; *p; p++) {
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f)
            return "The name from the server holds a control character, as no archive's does: "
                   "it is not passed to the downloader";
        if (c == '"' || c == '\'')
            return "The name from the server holds a quote, as no archive's does: it is not "
                   "passed to the downloader";
    }
    LOBBY_LOCK_HELD();
    if (todays_server() && !valid_utf8(name))
        return "The name from the server is not the UTF-8 that the server speaks: it is not "
               "downloaded";
    return nullptr;
}

// The results are written only once the whole line has been read, so a false return leaves the
// caller's values as they were.
bool parse_download_progress(const char* line, int* percent, uint64_t* done, uint64_t* total) {
    static const char tag[] = "[Progress]";
    if (strncmp(line, tag, sizeof tag - 1) != 0) return false;
    const char* p = line + sizeof tag - 1;
    char* end;
    // strtod skips the blanks that pad a short percentage.
    double value = strtod(p, &end); // "%3.0f%%"
    if (end == p || *end != '%') return false;
    // The search starts after the number, so it finds the bar's "]" and not the tag's.
    p = strchr(end, ']'); // past the bar, which is "=" and blanks
    if (!p) return false;
    uintmax_t got = 0, of = 0;
    if (sscanf(p + 1, " %" SCNuMAX "/%" SCNuMAX, &got, &of) != 2) return false;
    *percent = value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value);
    *done = got;
    *total = of;
    return true;
}

const char* download_error_message(const char* line) {
    static const char tag[] = "[Error] ";
    if (strncmp(line, tag, sizeof tag - 1) != 0) return nullptr;
    const char* text = line + sizeof tag - 1;
    // Its source location: "file:line:function():".
    const char* call = strstr(text, "():");
    if (call) {
        const char* colon = strchr(text, ':');
        if (colon && colon < call && colon[1] >= '0' && colon[1] <= '9') return call + 3;
    }
    return text;
}

#ifdef _WIN32
static std::string utf8_of(const wchar_t* wide, int size) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, size, out.data(), n, nullptr, nullptr);
    return out;
}

// Text in the ANSI code page (the narrow calls', an older server's) as UTF-8.
static std::string utf8_of_ansi(const char* text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 1) return "";
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
    return utf8_of(wide.data(), n - 1);
}

static bool environment(const char* name, std::string& value) {
    std::wstring wide_name(name, name + strlen(name));
    DWORD n = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (n <= 1) return false;
    std::wstring wide(n, L'\0');
    n = GetEnvironmentVariableW(wide_name.c_str(), wide.data(), n);
    if (n == 0 || n >= wide.size()) return false;
    value = utf8_of(wide.data(), static_cast<int>(n));
    return true;
}
#else
static bool environment(const char* name, std::string& value) {
    const char* found = getenv(name);
    if (!found || !*found) return false;
    value = found;
    return true;
}
#endif

const char* downloader_path() {
    static std::string path;
    if (environment("TOBRAKIN_DOWNLOADER", path)) return path.c_str();
#ifdef _WIN32
    // The client's own folder, as the engine's install has both side by side.
    std::wstring self(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    self.resize(n < self.size() ? n : 0);
    size_t cut = self.rfind(L'\\');
    if (cut == std::wstring::npos) return "pr-downloader.exe";
    path = utf8_of(self.data(), static_cast<int>(cut + 1)) + "pr-downloader.exe";
#else
    path = "/usr/games/pr-downloader";
#endif
    return path.c_str();
}

// Cuts what a pipe brings into lines at "\r" or "\n": the downloader redraws
// its progress line with "\r". A line too long for the buffer is cut short.
struct LineCutter {
    char line[1024];
    // Kept between calls, so that a line split over two reads is joined. It stays at 1023 or less,
    // which leaves room for the terminator.
    size_t length;
};

template <typename Each>
static void cut_lines(LineCutter& cut, const char* data, long n, Each each) {
    for (long i = 0; i < n; i++) {
        char c = data[i];
        if (c == '\r' || c == '\n') {
            cut.line[cut.length] = '\0';
            // "\r\n" ends a line and then an empty one; the empty one is dropped here.
            if (cut.length) each(cut.line);
            cut.length = 0;
        } else if (cut.length < sizeof cut.line - 1) {
            cut.line[cut.length++] = c;
        }
    }
}

static void on_output_line(const char* line) {
    int percent;
    uint64_t done, total;
    if (!parse_download_progress(line, &percent, &done, &total)) return;
    LobbyLockGuard guard;
    // A redraw with the same numbers does not disturb the listener.
    if (percent == state.percent && done == state.done_bytes && total == state.total_bytes) return;
    state.percent = percent;
    state.done_bytes = done;
    state.total_bytes = total;
    notify(DOWNLOAD_CHANGED, nullptr);
}

// Runs on the second reading thread, so it can coincide with on_output_line; the lock puts their
// changes in order.
static void on_error_line(const char* line) {
    const char* message = download_error_message(line);
    if (!message) return;
    LobbyLockGuard guard;
    add_error(message);
}

static bool installed(const DownloadItem& item) {
    return item.kind == DOWNLOAD_MAP ? content_has_map(item.name) : content_has_mod(item.name);
}

// The library read again, and what it now has decides how the download went.
static void finish() {
    // Comes before the installed() calls below, which would otherwise answer from the content as
    // it was before the download.
    content_reload();
    std::string got, missing;
    for (int i = 0; i < state.item_count; i++) {
        std::string& list = installed(state.items[i]) ? got : missing;
        list += (list.empty() ? "" : ", ") + std::string(state.items[i].name);
    }
    std::string also = got.empty() ? "" : "; installed: " + got;
    std::string summary;
    // Tested first: a cancelled run counts as cancelled even when every item turns out to be
    // installed.
    if (cancelled) {
        state.outcome = DOWNLOAD_CANCELLED;
        summary = "Download cancelled" + also;
    } else if (!missing.empty()) {
        state.outcome = DOWNLOAD_FAILED;
        summary = "Download failed: still missing: " + missing + also;
    } else {
        state.outcome = DOWNLOAD_DONE;
        summary = "Downloaded: " + got;
    }
    copy_field(state.summary, summary.c_str());
    printf("%s\n", state.summary);
    notify(DOWNLOAD_ENDED, state.summary);
}

// What the downloader writes, cut into lines, its output and its errors each.
struct Lines {
    LineCutter output, errors;
};

static void take_lines(void* context, bool errors, const char* data, long size) {
    auto lines = static_cast<Lines*>(context);
    if (errors)
        cut_lines(lines->errors, data, size, on_error_line);
    else
        cut_lines(lines->output, data, size, on_output_line);
}

// The name as it goes to the downloader: in UTF-8, as start_piped_program
// takes it; an older server's names are in the ANSI code page.
static std::string argument_of(const char* name) {
#ifdef _WIN32
    LOBBY_LOCK_HELD();
    if (!todays_server()) return utf8_of_ansi(name);
#endif
    return name;
}

struct Arguments {
    std::string name;
    const char* argv[6];
};

static void arguments_of(const DownloadItem& item, Arguments* a) {
    a->name = argument_of(item.name);
    const char* argv[] = {
        program_path.c_str(), "--filesystem-writepath",
        write_path.c_str(),   item.kind == DOWNLOAD_MAP ? "--download-map" : "--download-game",
        a->name.c_str(),      nullptr};
    memcpy(a->argv, argv, sizeof argv);
}

// The download's thread: one downloader run per queued item, read until it
// has ended, its end seen by its process, not by its pipes.
static void run_downloads() {
    lobby_lock();
    while (!cancelled && state.current + 1 < state.item_count) {
        state.current++;
        state.percent = -1;
        state.done_bytes = state.total_bytes = 0;
        DownloadItem item = state.items[state.current];
        notify(DOWNLOAD_CHANGED, nullptr);
        Arguments arguments;
        arguments_of(item, &arguments);
        PipedProgram run;
        if (!start_piped_program(program_path.c_str(), arguments.argv, &run)) {
            add_error(("Could not start the downloader " + program_path).c_str());
            continue;
        }
        downloader = run;
        downloader_runs = true;
        lobby_unlock();

        Lines lines{};
        read_piped_program(run, DRAIN_MS, take_lines, &lines);
        cut_lines(lines.output, "\n", 1, on_output_line); // a last line without its end
        cut_lines(lines.errors, "\n", 1, on_error_line);

        lobby_lock();
        downloader_runs = false;
        int status = release_program(run);
        printf("The downloader ended with status %d for %s\n", status, item.name);
    }
    finish();
    lobby_unlock();
}

const char* download_fetch(DownloadKind kind, const char* name) {
    LOBBY_LOCK_HELD();
    if (const char* refusal = download_name_refusal(name)) return refusal;
    bool running = state.outcome == DOWNLOAD_RUNNING;
    if (running) {
        for (int i = 0; i < state.item_count; i++)
            if (state.items[i].kind == kind && strcmp(state.items[i].name, name) == 0)
                return nullptr;
        if (state.item_count == DOWNLOAD_QUEUE)
            return "Enough is being downloaded already: ask again once it is done";
    } else {
        const char* folder = content_write_path();
        if (!*folder)
            return "The content library does not say where the engine keeps its content: "
                   "nothing can be downloaded";
        std::string program = downloader_path();
        if (const char* why = piped_program_refusal(program.c_str())) {
            static std::string refusal;
            refusal = "The downloader " + program + " " + why + ": nothing is downloaded";
            return refusal.c_str();
        }
        program_path = program;
#ifdef _WIN32
        write_path = utf8_of_ansi(folder);
#else
        write_path = folder;
#endif
    }
    DownloadItem item{kind, {}};
    copy_field(item.name, name);
    Arguments arguments;
    arguments_of(item, &arguments);
    if (!command_line_fits(arguments.argv))
        return "The name from the server is too long to pass to the downloader whole: it is not "
               "downloaded";
    if (!running) {
        state = Download{};
        state.current = -1;
        state.percent = -1;
        cancelled = false;
    }
    state.items[state.item_count++] = item;
    if (!running) {
        state.outcome = DOWNLOAD_RUNNING;
        std::thread(run_downloads).detach();
    }
    return nullptr;
}

void download_cancel() {
    LOBBY_LOCK_HELD();
    if (state.outcome != DOWNLOAD_RUNNING) return;
    cancelled = true;
    if (downloader_runs) end_program(downloader);
}
