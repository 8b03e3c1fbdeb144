// What the core makes of a download (content/download.h), whether or not
// windows show it: the core is the download's one listener.
#pragma once

#include "content/download.h"

// Makes the core the download's listener; once, at start-up. Under the lobby lock.
void follow_downloads();

// The listener, on the download's threads under the lobby lock. The
// downloader's error lines and the download's end go to the battle chat. At
// the end the content library has been read again: my status goes out again
// when its sync state changed, and my battle's player rows (their sides) and
// minimap are asked for again from the new content. Then the windows follow
// the download's state and catch up.
void download_followed(DownloadEvent event, const char* text);
