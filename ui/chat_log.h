// A tab's log in the Chat window (ui/chat_log.cpp): a read-only rich edit
// that shows the lines of the tab's log in the model (lobby/chat.h), the new
// ones at each catch-up, each after the time it came ("[HH:MM] "), a line
// that names me or a highlight word in bold on a light background, the lines
// of the log on disk from before the tab opened in grey, and the web
// addresses (lobby/web_links.h) as links that a click opens.
// It holds no line that the model no longer keeps, beyond a quarter to spare,
// since each line costs the control a few KB however short it is: the
// model's bounds (lines and bytes, of each log and of all together) are the
// control's too. Past the quarter, a new control takes the old one's place
// with the model's lines alone, so the handle of a tab's log may change.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "lobby/chat.h"

// Of the lines that name me in one catch-up, so many of the latest runs of
// them are highlighted; those before show plain. A run of such lines goes in
// at once, as a run of plain lines does, so that a flood of them costs what
// plain lines cost, and a person sees no more than the latest anyway.
constexpr size_t HIGHLIGHTS_PER_CATCH_UP = 64;

struct ChatLogView {
    HWND control = nullptr;
    uint64_t shown_through = 0; // the number of the last line shown
    // The lines the control holds: numbered from first_held to shown_through.
    uint64_t first_held = 0;
    size_t held = 0;
};

// Made hidden; the caller places it.
void chat_log_make(ChatLogView* view);
void chat_log_destroy(ChatLogView* view);

struct LogNews {
    bool added;     // lines came
    bool unread;    // of them, some besides my join and the earlier lines
    bool attention; // a line that names me, or another's line in a conversation
};
// Shows the lines after the last one shown and lets go of those the model
// dropped. Under the lobby lock.
LogNews chat_log_show_new(ChatLogView* view, const ChatLog& log, bool conversation);

// Whether a line shows the time it came: [chat] timestamps in tobrakin.ini,
// read once; on unless it says "no". Set by the tests.
bool chat_log_times();
void chat_log_set_times(bool shown);

// The Chat window's notices from a log: a click on a link. True when it was one.
bool chat_log_notify(const NMHDR* header);
// What opens an address a click on a link asked for: the shell's "open" of
// it, which is the system's browser for an http or https address. A test
// puts a recorder in its place, so that no browser starts.
extern void (*chat_link_opener)(const std::wstring& address);
