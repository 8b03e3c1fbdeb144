#include "protocol/session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "lobby/chat.h"
#include "lobby/front_end.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "protocol/commands.h"
#include "lobby/console.h"
#include "protocol/dispatcher.h"
#include "protocol/reconnect.h"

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

static void connection_lost(const char* why, ConnectionEnd end) {
    if (!reconnect_heard_loss(why, end)) front_end().login_connection_lost(why);
}

// The connection's lines go to the dispatcher, from before the first connection on.
static void hook_up() {
    static std::once_flag once;
    std::call_once(once, [] {
        set_connection_hooks({dispatch_locked, reader_settle, connection_lost});
    });
}

// The reader compares names with my_name while it handles lines. Before the
// windows exist it never waits for this thread while it holds the lock, so a
// plain wait for the lock is safe here. The name is the one typed until the
// server accepts it under its own.
static void set_my_name(const char* name) {
    LobbyLockGuard hold;
    copy_field(my_name, name);
}

// Before a new connection's attempt starts, so that none of its lines is read
// before: what the connection before left (terms cut off, tags, its message
// of the day told) is over, and a login's name is mine.
static void begin_connection(const char* name) {
    LobbyLockGuard hold;
    server_connection_begins();
    console_connection_begins();
    if (name) copy_field(my_name, name);
}

// On the attempt's thread, once the new connection carries the LOGIN.
static void login_opened(const char* security) {
    start_keepalive();
    front_end().login_connected(security);
}

static void registration_opened(const char* security) { front_end().login_connected(security); }

std::string login_line(const char* name, const char* password, bool todays) {
    std::string line = std::string("LOGIN ") + name + " " + password + " 0 * Tobrakin";
    if (todays) line += "\t0\tsp u b";
    return line + "\n";
}

bool connect_and_login(const ServerAddress& server, const char* name, const char* password) {
    hook_up();
    reconnect_remember_login(server, name, password);
    if (connection_opening()) return false;
    if (connection_server() == server.name()) {
        bool todays;
        {
            LobbyLockGuard hold; // safe here, as in set_my_name
            todays = todays_server();
        }
        // Set before the LOGIN goes out, so that no answer to it is read before it.
        set_my_name(name);
        if (send_line_if_open(login_line(name, password, todays).c_str())) {
            start_keepalive();
            front_end().login_connected(connection_security().c_str());
            return true;
        }
    }
    begin_connection(name);
    std::string account = name, encoded = password;
    return connection_open(
        server,
        [account, encoded](bool todays) {
            return login_line(account.c_str(), encoded.c_str(), todays);
        },
        login_opened);
}

bool connect_and_register(const ServerAddress& server, const char* name, const char* password,
                          const char* email) {
    hook_up();
    std::string line = std::string("REGISTER ") + name + " " + password;
    if (email && *email) line += std::string(" ") + email;
    line += "\n";
    if (connection_opening()) return false;
    begin_connection(nullptr);
    return connection_open(server, line, registration_opened);
}

void rejoin_channels() {
    LOBBY_LOCK_HELD();
    if (!todays_server()) return;
    for (const RememberedChannel& channel : remembered_channels()) {
        chat_join_asked(channel.name.c_str(), channel.key.c_str(), ChatTab{}, true);
        send_join(channel.name.c_str(), channel.key.c_str());
    }
    send_ignore_list();
}
