// Fetching a battle's missing map or game with the engine's own downloader
// (pr-downloader), started as a program of its own and never re-implemented.
//
// One download at a time works through a short queue of names, one run of the
// downloader each ("--filesystem-writepath DIR --download-map NAME" or
// "--download-game NAME", DIR being the write folder the content library
// reports), and then reads the content library again (content_reload). What
// decides success is the library afterwards, never the downloader's exit
// status, which is not to be trusted.
//
// The state lives under the lobby lock. A window reads download_state() there;
// the download's own threads change it there and call the listener after each
// change, still holding the lock. download_state, download_listen,
// download_fetch and download_cancel are called under the lobby lock.
#pragma once

#include <cstdint>

enum DownloadKind { DOWNLOAD_MAP, DOWNLOAD_GAME };

enum DownloadOutcome {
    DOWNLOAD_IDLE,    // nothing asked for yet
    DOWNLOAD_RUNNING, // the downloader works on items[current], or is about to
    DOWNLOAD_DONE,    // every name asked for is installed now
    DOWNLOAD_FAILED,  // something asked for is still missing: see the error lines
    DOWNLOAD_CANCELLED,
};

constexpr int DOWNLOAD_QUEUE = 4;
constexpr int DOWNLOAD_ERRORS = 8;

struct DownloadItem {
    DownloadKind kind;
    char name[129];
};

struct Download {
    DownloadOutcome outcome;
    DownloadItem items[DOWNLOAD_QUEUE]; // in the order they were asked for
    int item_count;
    int current; // the item being fetched; -1 before the first starts
    // The current item's transfer as the downloader reports it: its percentage
    // (-1 until the first progress line) and bytes. One item may take several
    // transfers (a game's index, then its files), each counted from 0 again.
    int percent;
    uint64_t done_bytes, total_bytes;
    // The downloader's error lines, without its source locations: the latest
    // DOWNLOAD_ERRORS of error_count, oldest first.
    char errors[DOWNLOAD_ERRORS][256];
    int error_count;
    // Once it has ended: one line saying what it came to.
    char summary[256];
};

const Download& download_state();

enum DownloadEvent {
    DOWNLOAD_CHANGED,    // an item started, or its percentage moved
    DOWNLOAD_ERROR_LINE, // text: the new error line, as kept in errors
    DOWNLOAD_ENDED,      // the library has been read again; text: the summary
};
// Called on the download's threads, under the lobby lock, after each change.
// The windows mark what they show for refreshing; on DOWNLOAD_ENDED the sync
// state is computed again and sent. At most one listener.
void download_listen(void (*listener)(DownloadEvent event, const char* text));

// Asks for a map or a game to be fetched: at once, or after the names already
// queued when a download runs (a name already queued is not asked twice).
// Returns null when it was taken, otherwise a line for the user saying why
// not: a name that no archive has (control characters, a quote, a leading
// "-", not UTF-8 from today's server), a name that may have been cut (one
// that fills a battle's field) or that would not fit on the downloader's
// command line whole, a downloader that is no .exe on Windows (a batch file
// would run through cmd, which reads a name's "&" or "|" as its own), a
// library that reports no write folder, a full queue.
const char* download_fetch(DownloadKind kind, const char* name);
// Ends the running downloader, with every program it started, and drops the
// queue; the download then ends as DOWNLOAD_CANCELLED, after the library has
// been read again. The downloader also ends with the client, however the
// client ends. Its end is its process's: a child of it that holds its output
// open is ended a short while after it.
void download_cancel();

// The downloader that download_fetch starts: TOBRAKIN_DOWNLOADER when set;
// otherwise pr-downloader.exe in the client's own folder on Windows, and
// Debian's /usr/games/pr-downloader elsewhere. Never a path from the server.
// In UTF-8.
const char* downloader_path();

// The pieces, for their tests.
// Null when `name` may go to the downloader as an argument, else why not.
// Under the lobby lock: the server's way of writing names decides.
const char* download_name_refusal(const char* name);
// One line of the downloader's standard output, without its "\r" or "\n":
// "[Progress]  42% [=====     ] 1234/5678". Percentages are kept to 0..100.
bool parse_download_progress(const char* line, int* percent, uint64_t* done, uint64_t* total);
// One line of its standard error: for "[Error] file.cpp:12:function():text",
// "text"; for "[Error] text", "text"; null for any other line.
const char* download_error_message(const char* line);
