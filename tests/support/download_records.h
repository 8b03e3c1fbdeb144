// What the download told its listener, in order, for the tests of downloads.
#pragma once

#include <string>
#include <vector>

#include "content/download.h"
#include "lobby/lobby_lock.h"

struct DownloadRecord {
    DownloadEvent event;
    std::string text;
    int percent; // download_state's at the time
};
inline std::vector<DownloadRecord> download_records; // under the lobby lock

// The listener to give download_listen.
inline void record_download(DownloadEvent event, const char* text) {
    LOBBY_LOCK_HELD();
    download_records.push_back({event, text ? text : "", download_state().percent});
}
