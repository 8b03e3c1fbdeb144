#include "protocol/session.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "lobby/front_end.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "protocol/dispatcher.h"
#include "transport/connection.h"

static long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

static void dispatch_locked(char* line) {
    LobbyLockGuard hold;
    dispatch_line(line);
}

void reader_settle(bool more_waiting) {
    // The reader's, but tests stand in for the reader from their own threads.
    static std::atomic<long long> last{0};
    long long now = now_ms();
    if (more_waiting && now - last.load() < CATCH_UP_MS) return;
    last.store(now);
    LobbyLockGuard hold;
    front_end().catch_up();
}

static void connection_lost(const char* why) { front_end().login_connection_lost(why); }

// The connection's lines go to the dispatcher, from before the first connection on.
static void hook_up() {
    static std::once_flag once;
    std::call_once(once, [] {
        set_connection_hooks({dispatch_locked, reader_settle, connection_lost});
    });
}

static void set_my_name(const char* name) {
    // The reader compares names with my_name while it handles lines.
    // Before the windows exist it never waits for this thread while it
    // holds the lock, so a plain wait for the lock is safe here.
    LobbyLockGuard hold;
    copy_field(my_name, name);
}

// On the attempt's thread, once the new connection carries the LOGIN.
static void login_opened(const char* security) {
    start_keepalive();
    front_end().login_connected(security);
}

static void registration_opened(const char* security) { front_end().login_connected(security); }

bool connect_and_login(const char* name, const char* password) {
    hook_up();
    std::string login = std::string("LOGIN ") + name + " " + password + " 0 * Tobrakin\n";
    if (send_line_if_open(login.c_str())) {
        set_my_name(name);
        start_keepalive();
        front_end().login_connected(connection_security().c_str());
        return true;
    }
    if (connection_opening()) return false;
    // Set before the attempt starts, so that no line of the new connection is
    // read before it.
    set_my_name(name);
    return connection_open(login, login_opened);
}

bool connect_and_register(const char* name, const char* password, const char* email) {
    hook_up();
    std::string line = std::string("REGISTER ") + name + " " + password;
    if (email && *email) line += std::string(" ") + email;
    line += "\n";
    return connection_open(line, registration_opened);
}
