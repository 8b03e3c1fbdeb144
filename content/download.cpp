/*
 * Fetches queued maps and games on a background thread and keeps one shared state for the windows
 * to read. download_fetch checks a name, queues it and, when nothing runs, resets the state and
 * starts run_downloads, which runs the program once per item. Two readers turn its output into
 * progress and error lines, taking the lobby lock line by line, so that the lock is free while the
 * program works. When the queue is done or cancelled, finish sets the outcome, and only then can
 * download_fetch begin a new run.
 */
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
#include "process/program.h"

#ifdef _WIN32
#include <windows.h>
#endif

// All under the lobby lock.
static Download state;
// Cleared only when a fetch begins a new run, so it is still set when finish chooses the outcome.
static bool cancelled;
static program_handle downloader = NO_PROGRAM; // the run in progress, until released
static void (*listener)(DownloadEvent, const char*);
// Both paths are filled in before the thread starts and stay unchanged while a run lasts.
static char program_path[1024];
static char write_path[1024];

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

// The first test that fails gives the answer. The length limit is 128 bytes, what the 129-byte
// field holds with its terminator, so an accepted name is queued whole.
const char* download_name_refusal(const char* name) {
    if (!*name) return "The server named no archive: there is nothing to download";
    if (strlen(name) >= sizeof state.items[0].name)
        return "The name from the server is longer than any archive's: it is not downloaded";
    // A program commonly takes an argument with a leading "-" for an option, not a name.
    if (*name == '-')
        return "The name from the server starts with \"-\", as no archive's does: it is not "
               "passed to the downloader";
    for (const char* p = name; *p; p++) {
        // Where char is signed, bytes from 0x80 on are negative and would count as below 0x20;
        // unsigned, the bytes of a UTF-8 name pass.
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f)
            return "The name from the server holds a control character, as no archive's does: "
                   "it is not passed to the downloader";
        if (c == '"' || c == '\'')
            return "The name from the server holds a quote, as no archive's does: it is not "
                   "passed to the downloader";
    }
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

// The location is cut only when the first colon stands before "():" and a digit follows it.
// "[Error] failed: run(): x" has a blank after its first colon, so "failed: run(): x" is returned
// whole.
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
// The call returns 0 for an unset variable and the size needed for one that does not fit; both
// count as not set.
static bool environment(const char* name, char (&value)[1024]) {
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value;
}
#else
static bool environment(const char* name, char (&value)[1024]) {
    const char* found = getenv(name);
    if (!found || !*found) return false;
    copy_field(value, found);
    return true;
}
#endif

// The result may point into a static buffer that the next call rewrites, so download_fetch copies
// it.
const char* downloader_path() {
    static char path[1024];
    if (environment("TOBRAKIN_DOWNLOADER", path)) return path;
#ifdef _WIN32
    // The client's own folder, as the engine's install has both side by side.
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length equal to the buffer's size means the path was cut off; the bare program name is
    // returned then.
    char* cut = n > 0 && n < sizeof path ? strrchr(path, '\\') : nullptr;
    if (!cut) return "pr-downloader.exe";
    copy_field(cut + 1, sizeof path - (cut + 1 - path), "pr-downloader.exe");
#else
    copy_field(path, "/usr/games/pr-downloader");
#endif
    return path;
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

// Blocks until the pipe ends or a read fails, then closes it. It takes no lock itself; the line
// handlers do.
template <typename Each> static void read_lines(pipe_handle pipe, Each each) {
    LineCutter cut{};
    char buffer[4096];
    for (long n; (n = read_pipe(pipe, buffer, sizeof buffer)) > 0;) cut_lines(cut, buffer, n, each);
    cut_lines(cut, "\n", 1, each); // a last line without its end
    close_pipe(pipe);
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

// The download's thread: one downloader run per queued item, its standard
// error read on a second thread meanwhile.
static void run_downloads() {
    // The thread is started while the caller of download_fetch holds the lock, so it waits here
    // until that caller lets go.
    lobby_lock();
    // The count is read again under the lock each time, so names queued during a run are picked
    // up. The lock stays held from the last test through finish, so no name can be queued in
    // between and be lost.
    while (!cancelled && state.current + 1 < state.item_count) {
        state.current++;
        state.percent = -1;
        state.done_bytes = state.total_bytes = 0;
        DownloadItem item = state.items[state.current];
        notify(DOWNLOAD_CHANGED, nullptr);
        const char* argv[] = {
            program_path, "--filesystem-writepath",
            write_path,   item.kind == DOWNLOAD_MAP ? "--download-map" : "--download-game",
            item.name,    nullptr};
        PipedProgram run;
        // A failed start does not end the run: the next item has its turn with the lock still
        // held, and finish judges this one by whether it is installed.
        if (!start_piped_program(program_path, argv, &run)) {
            char line[1200];
            snprintf(line, sizeof line, "Could not start the downloader %s", program_path);
            add_error(line);
            continue;
        }
        // Set before the lock is released, so that a cancel from then on finds the program to end.
        downloader = run.program;
        // If the lock were kept, the error thread could wait for it in on_error_line while join
        // waits for that thread.
        lobby_unlock();

        // Both pipes are read at once: a program blocked on a full error pipe would never finish
        // its output.
        std::thread errors([&] { read_lines(run.errors, on_error_line); });
        read_lines(run.output, on_output_line);
        errors.join();
        wait_program_end(run.program);

        lobby_lock();
        // Cleared under the lock before the release, so download_cancel cannot use a released
        // handle.
        downloader = NO_PROGRAM;
        int status = release_program(run.program);
        printf("The downloader ended with status %d for %s\n", status, item.name);
    }
    finish();
    lobby_unlock();
}

const char* download_fetch(DownloadKind kind, const char* name) {
    LOBBY_LOCK_HELD();
    if (const char* refusal = download_name_refusal(name)) return refusal;
    bool running = state.outcome == DOWNLOAD_RUNNING;
    // Items already fetched in this run still count, both as duplicates and towards the queue's
    // limit, since item_count only grows until the next run.
    if (running) {
        for (int i = 0; i < state.item_count; i++)
            if (state.items[i].kind == kind && strcmp(state.items[i].name, name) == 0)
                return nullptr;
        if (state.item_count == DOWNLOAD_QUEUE)
            return "Enough is being downloaded already: ask again once it is done";
    } else {
        // Asked before the state is reset, so a refusal here leaves the last download's result on
        // show.
        const char* folder = content_write_path();
        if (!*folder)
            return "The content library does not say where the engine keeps its content: "
                   "nothing can be downloaded";
        copy_field(write_path, folder);
        copy_field(program_path, downloader_path());
        state = Download{};
        state.current = -1;
        state.percent = -1;
        cancelled = false;
    }
    DownloadItem& item = state.items[state.item_count++];
    item.kind = kind;
    copy_field(item.name, name);
    if (!running) {
        // Set before the lock is released, so the next fetch joins this run and does not start a
        // second thread.
        state.outcome = DOWNLOAD_RUNNING;
        std::thread(run_downloads).detach();
    }
    return nullptr;
}

void download_cancel() {
    LOBBY_LOCK_HELD();
    if (state.outcome != DOWNLOAD_RUNNING) return;
    // Enough by itself when no program runs, as before the first item starts: the loop tests it
    // before each item.
    cancelled = true;
    if (downloader != NO_PROGRAM) end_program(downloader);
}
