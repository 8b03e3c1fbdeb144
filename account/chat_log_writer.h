// The chat's lines on their way to disk (account/chat_logs.h): the core hands
// each line of a tab's log over as it comes (lobby/chat.h ChatDisk), under
// the lobby lock, which only queues it; a thread of its own writes what is
// queued, a file at a time, so that neither the reader nor the windows wait
// for the disk; it gathers what comes within CHAT_LOG_GATHER_MS, so that a
// flood opens each file a few times a second, not once a line. The queue is
// bounded, in lines and in bytes: should the disk fall behind a flood, the
// oldest lines queued go, and the file says how many.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t CHAT_LOG_QUEUE_LIMIT = 5000;
constexpr size_t CHAT_LOG_QUEUE_BYTES_LIMIT = 1024 * 1024;
constexpr int CHAT_LOG_GATHER_MS = 200;

// Starts the writer for the folder and hands the core the way to it. Again:
// the lines that follow go to the new folder (a test's own).
void chat_log_writer_start(const std::string& folder);
// Waits until every line queued so far is on disk: for the end of the
// process, and for tests. Never under the lobby lock.
void chat_log_writer_flush();
