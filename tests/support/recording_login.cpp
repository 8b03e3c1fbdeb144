// Records the login's requests of the front end, which the login dialog
// answers in the program: for the native tests, and for the window tests,
// which have no login dialog.
#include "tests/support/recording_login.h"

#include <mutex>

#include "tests/support/recording_view.h"

// Never destroyed, as the client's threads may record until the process ends.
static std::mutex& record_mutex = *new std::mutex;
static std::vector<std::string>& records = *new std::vector<std::string>;

void record_login(std::string line) {
    std::lock_guard<std::mutex> hold(record_mutex);
    records.push_back(std::move(line));
}

std::vector<std::string> recorded_logins() {
    std::lock_guard<std::mutex> hold(record_mutex);
    return records;
}

void clear_recorded_logins() {
    std::lock_guard<std::mutex> hold(record_mutex);
    records.clear();
}

FrontEnd with_recorded_logins(FrontEnd windows) {
    const FrontEnd& recorder = recording_front_end();
    windows.login_accepted = recorder.login_accepted;
    windows.login_denied = recorder.login_denied;
    windows.agreement_received = recorder.agreement_received;
    windows.registration_answered = recorder.registration_answered;
    windows.login_connected = recorder.login_connected;
    windows.login_connection_lost = recorder.login_connection_lost;
    return windows;
}
