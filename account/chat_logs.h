// The chat's lines on disk: one file per channel or conversation in a
// folder of their own ("logs" beside the program), UTF-8 text, a line a
// line. No name a server gives can make a file outside that folder or name a
// device, and no server can fill the disk: each file is bounded, and past
// its bound it becomes the one older file kept beside it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "lobby/front_end.h"

constexpr const char CHAT_LOGS_FOLDER[] = "logs";
constexpr size_t CHAT_LOG_FILE_LIMIT = 1024 * 1024;

// "channel-NAME.log" or "user-NAME.log", every byte of NAME but letters,
// digits, "_" and "-" written as "%XX"; empty for an empty name.
std::string chat_log_file_name(ChatKind kind, const std::string& name);

// Appends the lines, each ended by a line feed (a line break inside one is a
// blank). The folder is made when missing; a new file is its owner's alone,
// as private conversations are in it. False when it cannot be written.
bool chat_log_append(const std::string& folder, ChatKind kind, const std::string& name,
                     const std::vector<std::string>& lines);

// The last `count` lines of the tab's log, its older file's too, oldest first.
std::vector<std::string> chat_log_last_lines(const std::string& folder, ChatKind kind,
                                             const std::string& name, size_t count);
