#include "protocol/session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "lobby/front_end.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "protocol/dispatcher.h"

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
    static std::atomic<long long> last{0}, burst_began{0};
    long long now = now_ms();
    if (more_waiting) {
        long long began = burst_began.load();
        if (began == 0) burst_began.store(began = now);
        long long interval = std::clamp((now - began) / 2, static_cast<long long>(CATCH_UP_MS),
                                        static_cast<long long>(LONGEST_CATCH_UP_MS));
        if (now - last.load() < interval) return;
    } else {
        burst_began.store(0);
    }
    last.store(now);
    LobbyLockGuard hold;
    front_end().catch_up(more_waiting);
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

bool connect_and_login(const ServerAddress& server, const char* name, const char* password) {
    hook_up();
    if (connection_opening()) return false;
    // Set before the LOGIN goes out, so that no answer to it is read before it.
    set_my_name(name);
    std::string login = std::string("LOGIN ") + name + " " + password + " 0 * Tobrakin\n";
    if (connection_server() == server.name() && send_line_if_open(login.c_str())) {
        start_keepalive();
        front_end().login_connected(connection_security().c_str());
        return true;
    }
    return connection_open(server, login, login_opened);
}

bool connect_and_register(const ServerAddress& server, const char* name, const char* password,
                          const char* email) {
    hook_up();
    std::string line = std::string("REGISTER ") + name + " " + password;
    if (email && *email) line += std::string(" ") + email;
    line += "\n";
    return connection_open(server, line, registration_opened);
}
