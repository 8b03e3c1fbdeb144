// Records the login's view operations, which the login dialog implements:
// for the native tests, and for the window tests, which have no login dialog.
#include "tests/support/recording_login.h"

#include <mutex>

#include "net/views.h"

// Never destroyed, as the client's threads may record until the process ends.
static std::mutex& record_mutex = *new std::mutex;
static std::vector<std::string>& records = *new std::vector<std::string>;

static void record_login(std::string line) {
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

void login_accepted() { record_login("login_accepted"); }
void login_denied(const char* reason) { record_login(std::string("login_denied ") + reason); }
void agreement_received(const char* text) {
    record_login(std::string("agreement_received ") + text);
}
void registration_answered(bool accepted, const char* reason) {
    record_login(std::string("registration_answered ") + (accepted ? "1 " : "0 ") + reason);
}
void login_connection_lost(const char* why) {
    record_login(std::string("login_connection_lost ") + why);
}
