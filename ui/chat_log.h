// A tab's log in the Chat window (ui/chat_log.cpp): a read-only rich edit
// that shows the lines of the tab's log in the model (lobby/chat.h), the new
// ones at each catch-up, a line that names me in bold on a light background.
// It holds no line that the model no longer keeps, beyond a quarter to spare,
// since each line costs the control a few KB however short it is: the
// model's bounds (lines and bytes, of each log and of all together) are the
// control's too. Past the quarter, a new control takes the old one's place
// with the model's lines alone, so the handle of a tab's log may change.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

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
    bool attention; // a line that names me, or another's line in a conversation
};
// Shows the lines after the last one shown and lets go of those the model
// dropped. Under the lobby lock.
LogNews chat_log_show_new(ChatLogView* view, const ChatLog& log, bool conversation);
