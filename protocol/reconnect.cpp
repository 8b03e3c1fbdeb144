#include "protocol/reconnect.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "lobby/chat.h"
#include "lobby/front_end.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "process/process_end.h"
#include "protocol/commands.h"
#include "protocol/handler_support.h"
#include "protocol/session.h"
#include "transport/random.h"

unsigned reconnect_wait_ms(unsigned attempt, double jitter) {
    unsigned shift = std::min(attempt ? attempt - 1 : 0u, 6u);
    unsigned base = std::min(RECONNECT_FIRST_MS << shift, RECONNECT_LONGEST_MS);
    double share = 0.75 + 0.5 * std::clamp(jitter, 0.0, 1.0);
    return std::min(static_cast<unsigned>(base * share), RECONNECT_LONGEST_MS);
}

bool refusal_tried_again(const char* reason, long long since_loss_ms) {
    return strncmp(reason, "Already logged in", 17) == 0 && since_loss_ms < ALREADY_LOGGED_IN_MS;
}

namespace {

enum class Phase : uint8_t {
    idle,       // logged in, or never: nothing to do
    waiting,    // for the next attempt
    connecting, // an attempt runs, up to the server's answer to its LOGIN
    restoring,  // logged in again, up to LOGININFOEND
    given_up,   // no attempt follows
};

enum class Event : uint8_t { lost, failed, refused, terms, accepted, restored, setting };

struct Heard {
    Event event;
    std::string text;
    ConnectionEnd end;
};

// Under `mutex`, but for the phase, which the reader reads as it goes.
struct Reconnect {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Heard> heard;
    std::atomic<Phase> phase{Phase::idle};
    std::atomic<bool> stay{false};
    ServerAddress server;
    std::string name, password;
};
Reconnect& r = *new Reconnect; // never destroyed: its thread runs to the end

// What the lost session was doing, to take up again. Under the lobby lock.
struct Restore {
    uint32_t battle = 0;
    std::string founder, key;
    bool has_status = false;
    uint32_t status = 0;
    // Not there at the login: joined when its founder opens it again by then.
    long long join_until = 0;
};
Restore restore;

long long steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double jitter() {
    uint32_t bits = 0;
    if (!random_bytes(&bits, sizeof bits)) return 0.5;
    return bits / 4294967296.0;
}

void hear(Event event, std::string text = "", ConnectionEnd end = ConnectionEnd::failed) {
    {
        std::lock_guard<std::mutex> hold(r.mutex);
        r.heard.push_back({event, std::move(text), end});
    }
    r.wake.notify_all();
}

// A line in every tab of the Chat window and in the battle room.
void note_everywhere(const std::string& text) {
    LOBBY_LOCK_HELD();
    for (const auto& channel : my_channels()) chat_notice({ChatKind::channel, channel->name}, text);
    for (const auto& conversation : my_conversations())
        chat_notice({ChatKind::conversation, conversation->user}, text);
    if (my_battle()) chat_line({text.c_str()});
}

// The windows' note of the state, with a catch-up, since no reader runs to
// make one.
void show(const std::string& text) {
    LobbyLockGuard hold;
    front_end().reconnect_changed(text.c_str());
    front_end().catch_up(false);
}

// Right after the loss: what to take up again, and a line where the person
// reads. A session lost while it was being taken up keeps what it was to
// take up: its lobby was already cleared.
void keep_what_was(const std::string& why, bool taking_up) {
    LobbyLockGuard hold;
    if (taking_up) {
        note_everywhere("Connection lost (" + why + "): connecting again.");
        front_end().catch_up(false);
        return;
    }
    restore = Restore{};
    if (const Battle* battle = my_battle(); battle && strcmp(battle->founder, my_name) != 0) {
        restore.battle = battle->id;
        restore.founder = battle->founder;
        restore.key = my_battle_key();
        if (const uint32_t* status = find_player_status(my_name)) {
            restore.has_status = true;
            restore.status = *status;
        }
    }
    note_everywhere("Connection lost (" + why + "): connecting again.");
    front_end().catch_up(false);
}

// No attempt follows: said on the console, in the tabs and in the strip,
// whose Cancel then ends the program.
void give_up(std::unique_lock<std::mutex>& hold, const std::string& why, const std::string& what) {
    r.phase = Phase::given_up;
    hold.unlock();
    printf("Not connecting again: %s\n", what.c_str());
    {
        LobbyLockGuard lobby;
        note_everywhere("Not connecting again: " + what + ".");
    }
    show("Connection lost (" + why + "); not connecting again: " + what + ".");
    hold.lock();
}

// Waits for the next thing heard, at most until `deadline` (ms, steady);
// false when the time came first.
bool next_heard(std::unique_lock<std::mutex>& hold, long long deadline, Heard* heard) {
    while (r.heard.empty()) {
        long long left = deadline - steady_ms();
        if (left <= 0) return false;
        r.wake.wait_for(hold, std::chrono::milliseconds(left));
    }
    *heard = std::move(r.heard.front());
    r.heard.pop_front();
    return true;
}

// The reconnect thread. A loss starts a round: the waits, each with its
// attempt, until a login gets through (then the next loss starts anew) or
// nothing more may be tried.
void reconnect_loop() {
    std::unique_lock<std::mutex> hold(r.mutex);
    unsigned attempt = 0;
    long long lost_at = 0, logged_in_at = 0;
    std::string why;
    for (;;) {
        Heard heard;
        Phase phase = r.phase;
        if (phase != Phase::waiting) {
            // Nothing to count down: only what is heard moves it on.
            if (!next_heard(hold, steady_ms() + 3600 * 1000LL, &heard)) continue;
        } else {
            // Counts down a second at a time; anything heard meanwhile (the
            // setting turned off) comes first.
            long long due = steady_ms() + reconnect_wait_ms(attempt, jitter());
            bool interrupted = false;
            for (long long left; !interrupted && (left = due - steady_ms()) > 0;) {
                hold.unlock();
                show("Connection lost (" + why + "); connecting again in " +
                     std::to_string((left + 999) / 1000) + " s");
                hold.lock();
                interrupted = next_heard(hold, std::min(due, steady_ms() + 1000), &heard);
            }
            if (!interrupted) {
                if (!r.stay) continue;
                r.phase = Phase::connecting;
                ServerAddress server = r.server;
                std::string name = r.name, password = r.password;
                hold.unlock();
                show("Connection lost (" + why + "); connecting again now...");
                bool started = connect_and_login(server, name.c_str(), password.c_str());
                hold.lock();
                if (!started) r.heard.push_back({Event::failed, "an attempt still runs", {}});
                long long deadline = steady_ms() + ATTEMPT_MS;
                if (!next_heard(hold, deadline, &heard)) {
                    hold.unlock();
                    connection_drop();
                    hold.lock();
                    heard = {Event::failed, "no answer to the login in time", {}};
                }
            }
        }
        switch (heard.event) {
        case Event::setting:
            // Turned off, the next round starts from the first wait.
            if (!r.stay) attempt = 0, logged_in_at = 0;
            if (!r.stay && r.phase != Phase::idle) {
                r.phase = Phase::idle;
                hold.unlock();
                connection_give_up();
                show("");
                hold.lock();
            }
            break;
        case Event::lost:
            if (!r.stay) break;
            {
                if (logged_in_at && steady_ms() - logged_in_at >= SESSION_SETTLED_MS) attempt = 0;
                attempt++;
                lost_at = steady_ms();
                why = heard.text;
                bool taking_up = r.phase == Phase::restoring;
                r.phase = Phase::waiting;
                hold.unlock();
                keep_what_was(why, taking_up);
                hold.lock();
                break;
            }
        case Event::failed:
            if (r.phase != Phase::connecting) break;
            why = heard.text;
            if (heard.end == ConnectionEnd::untrusted) {
                give_up(hold, why, "the server's certificate or TLS is not the one it had");
                break;
            }
            attempt++;
            r.phase = Phase::waiting;
            break;
        case Event::refused:
            if (refusal_tried_again(heard.text.c_str(), steady_ms() - lost_at)) {
                why = "the server still holds the old session";
                attempt++;
                r.phase = Phase::waiting;
                hold.unlock();
                connection_drop();
                hold.lock();
            } else {
                hold.unlock();
                connection_drop();
                hold.lock();
                give_up(hold, why, "the server refused the login: " + heard.text);
            }
            break;
        case Event::terms:
            hold.unlock();
            connection_drop();
            hold.lock();
            give_up(hold, why, "the server asks you to accept its terms first");
            break;
        case Event::accepted:
            if (r.phase == Phase::connecting) r.phase = Phase::restoring;
            logged_in_at = steady_ms();
            break;
        case Event::restored:
            r.phase = Phase::idle;
            hold.unlock();
            show("");
            hold.lock();
            break;
        }
    }
}

} // namespace

void reconnect_stay(bool stay) {
    static std::atomic<bool> running{false};
    r.stay = stay;
    connection_stay(stay);
    if (stay && !running.exchange(true)) std::thread(reconnect_loop).detach();
    // Without the thread there is nobody to hear it, and nothing to give up.
    if (running) hear(Event::setting);
}

bool reconnect_staying() { return r.stay; }

void reconnect_remember_login(const ServerAddress& server, const char* name, const char* password) {
    std::lock_guard<std::mutex> hold(r.mutex);
    r.server = server;
    r.name = name;
    r.password = password;
}

bool reconnect_heard_loss(const char* why, ConnectionEnd end) {
    if (end == ConnectionEnd::logged_in) {
        hear(Event::lost, why, end);
        return true;
    }
    if (r.phase != Phase::connecting) return false;
    hear(Event::failed, why, end);
    return true;
}

bool reconnect_heard_refusal(const char* reason) {
    if (r.phase != Phase::connecting) return false;
    hear(Event::refused, reason);
    return true;
}

bool reconnect_heard_terms() {
    if (r.phase != Phase::connecting) return false;
    hear(Event::terms);
    return true;
}

bool reconnect_logging_in() {
    Phase phase = r.phase;
    return phase == Phase::connecting || phase == Phase::restoring;
}

void reconnect_accepted() {
    LOBBY_LOCK_HELD();
    if (r.phase != Phase::connecting) return;
    // Set here, not by the thread, so that the lines after ACCEPTED already
    // see a login under way.
    r.phase = Phase::restoring;
    // The old session's lobby goes as a fresh login would find none: the
    // server's burst that follows fills it again.
    lobby_forget();
    hear(Event::accepted);
}

static void join_again() {
    if (restore.key.empty())
        send_join_battle(restore.battle);
    else
        send_join_battle_with_password(restore.battle, restore.key.c_str());
    restore.join_until = 0;
}

void reconnect_battle_opened(uint32_t battle_id) {
    LOBBY_LOCK_HELD();
    if (!restore.join_until || restore.battle != battle_id) return;
    const Battle* battle = find_battle(battle_id);
    if (steady_ms() > restore.join_until)
        restore = Restore{};
    else if (battle && restore.founder == battle->founder)
        join_again();
}

void reconnect_restore() {
    LOBBY_LOCK_HELD();
    if (r.phase != Phase::restoring) return;
    std::string text = "Connected again.";
    if (restore.battle) {
        const Battle* battle = find_battle(restore.battle);
        if (battle && restore.founder == battle->founder) {
            join_again();
        } else {
            // A server that restarted has its hosts back a little after it.
            restore.join_until = steady_ms() + BATTLE_AGAIN_MS;
            text += " The battle of " + restore.founder + " is not there (yet).";
        }
    }
    puts(text.c_str());
    note_everywhere(text);
    // The reader's catch-up after this line shows the note and the lobby.
    hear(Event::restored);
}

bool reconnect_battle_status(uint32_t battle_id, uint32_t* status) {
    LOBBY_LOCK_HELD();
    if (!restore.has_status || restore.battle != battle_id) return false;
    *status = restore.status & ~uint32_t{STATUS_READY};
    restore = Restore{};
    return true;
}

void reconnect_cancel() {
    r.stay = false;
    connection_give_up();
    end_process_saying("Not connecting again: the program ends.", 1);
}
