// Apart from test_peer.cpp: it waits for the recording views, which the tests
// of the real windows do not link.
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/recording_view.h"
#include "tests/support/test_peer.h"

void peer_sync() {
    static int syncs = 0;
    std::string tag = "test-sync-" + std::to_string(++syncs);
    peer_send("SETSCRIPTTAGS " + tag + "\n");
    std::string expected = "show_script_tags " + tag;
    for (;;) {
        for (const std::string& r : recorded_views())
            if (r == expected) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
