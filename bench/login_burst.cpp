// Throughput of the core on the burst of lines that a server sends at login:
// N users, N/10 battles with founders among them, N joins, N client statuses,
// N battle statuses, then LOGININFOEND. "core" is framing plus dispatch_line
// into the lobby state, each line under the lobby lock as the reader takes
// it; "framing" cuts the same bytes into lines and does nothing with them.
// Their ratio is what the lobby work costs on top of reading the stream.
//
// The front end is counting no-ops defined here, not the test recorder, so that
// a vector of strings does not decide the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "lobby/chat.h"
#include "lobby/front_end.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "protocol/dispatcher.h"
#include "transport/line_buffer.h"

#include "bench/burst.h"

static size_t view_calls = 0;

static void count() { view_calls++; }
static void count_for(uint32_t) { view_calls++; }
static void count_with(const char*) { view_calls++; }
static void count_answer(bool, const char*) { view_calls++; }
static void count_for_tab(ChatKind, const char*) { view_calls++; }
static void count_for_member(const char*, const char*) { view_calls++; }

static const FrontEnd counting = {
    .battle_list_update_row = count_for,
    .battle_list_remove_row = count_for,
    .player_list_update_row = count_with,
    .player_list_update_bot = count_with,
    .battle_room_open = count_for,
    .battle_room_close = count,
    .chat_append = count_with,
    .show_script_tags = count_with,
    .script_tags_changed = count,
    .minimap_render = count,
    .game_started = count,
    .download_changed = [](bool) {},
    .catch_up = [](bool) {},
    .login_accepted = count,
    .login_denied = count_with,
    .agreement_received = count_with,
    .registration_answered = count_answer,
    .login_connected = count_with,
    .login_connection_lost = count_with,
    .join_battle_failed = count_with,
    .server_message_box = count_with,
    .chat_tab_opened = count_for_tab,
    .chat_tab_closed = count_for_tab,
    .chat_tab_shown = count_for_tab,
    .chat_lines_added = count_for_tab,
    .chat_topic_changed = count_with,
    .chat_member_changed = count_for_member,
    .chat_channel_list_changed = count,
    .chat_ring = count_with,
    .friends_changed = count,
    .battle_open_answered = count_answer,
    .user_changed = count_with,
    .reconnect_changed = count_with,
};

// One reader buffer for the whole run, as the reader keeps it; the stream is
// handed over in full receives.
static LineBuffer reader_buffer;

static void feed(const std::string& bytes, void (*on_line)(char*, void*), void* arg) {
    for (size_t done = 0; done < bytes.size();) {
        size_t n = std::min(RECEIVE_SIZE, bytes.size() - done);
        memcpy(line_buffer_space(&reader_buffer), bytes.data() + done, n);
        line_buffer_commit(&reader_buffer, n, on_line, arg);
        done += n;
    }
}

static void dispatch_locked(char* line, void*) {
    LobbyLockGuard hold;
    dispatch_line(line);
}

static void count_line(char* line, void* arg) {
    benchmark::DoNotOptimize(line);
    ++*static_cast<size_t*>(arg);
}

static void reset_lobby() {
    LobbyLockGuard hold;
    while (BattleTable) remove_battle(BattleTable);
    while (UserTable) remove_user(UserTable);
    memset(start_rects, 0, sizeof start_rects);
}

// The burst must have built the whole lobby, or the figures measure nothing.
// Every user ends in one battle: a founder who joins another leaves its own.
static bool burst_worked(int n, std::string* why) {
    size_t entries = 0;
    for (Battle* b = BattleTable; b; b = static_cast<Battle*>(b->hh.next))
        entries += static_cast<size_t>(count_players(b));
    const Battle* mine = my_battle();
    size_t stored = 0;
    if (mine)
        for (const PlayerEntry* p = mine->players; p; p = p->next) stored += p->status != 0;
    if (HASH_COUNT(UserTable) != static_cast<unsigned>(n) ||
        HASH_COUNT(BattleTable) != static_cast<unsigned>(n / 10) ||
        entries != static_cast<size_t>(n) || !mine || stored == 0) {
        *why = "users " + std::to_string(HASH_COUNT(UserTable)) + ", battles " +
               std::to_string(HASH_COUNT(BattleTable)) + ", entries " + std::to_string(entries) +
               ", my battle's statuses " + std::to_string(stored);
        return false;
    }
    return true;
}

static void set_counters(benchmark::State& state, const Burst& burst) {
    using benchmark::Counter;
    state.counters["lines/s"] =
        Counter(static_cast<double>(burst.lines), Counter::kIsIterationInvariantRate);
    state.counters["MB/s"] =
        Counter(static_cast<double>(burst.bytes.size()) / 1e6, Counter::kIsIterationInvariantRate);
    state.counters["lines"] = static_cast<double>(burst.lines);
    state.counters["MB"] = static_cast<double>(burst.bytes.size()) / 1e6;
}

static void BM_core(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Burst burst = make_burst(n);
    set_front_end(&counting);
    copy_field(my_name, user_name(3).c_str());
    reset_lobby();
    feed(burst.bytes, dispatch_locked, nullptr);
    std::string why;
    if (!burst_worked(n, &why)) {
        state.SkipWithError(("the burst did not build the lobby: " + why).c_str());
        return;
    }
    reset_lobby();
    view_calls = 0;
    for (auto _ : state) {
        feed(burst.bytes, dispatch_locked, nullptr);
        state.PauseTiming();
        reset_lobby();
        state.ResumeTiming();
    }
    set_counters(state, burst);
    state.counters["views/line"] =
        static_cast<double>(view_calls) / static_cast<double>(burst.lines * state.iterations());
}

static void BM_framing(benchmark::State& state) {
    const Burst burst = make_burst(static_cast<int>(state.range(0)));
    size_t lines = 0;
    feed(burst.bytes, count_line, &lines);
    if (lines != burst.lines) {
        state.SkipWithError("the framing did not cut the burst into its lines");
        return;
    }
    for (auto _ : state) feed(burst.bytes, count_line, &lines);
    set_counters(state, burst);
}

// A channel's members as today's server sends them to a joiner: JOIN, then
// every name in one CLIENTS line, until the model holds them sorted (the
// window's part comes on top). Beyond CHANNEL_MEMBERS_LIMIT names, the rest
// of the line costs only its reading.
static void BM_channel_members(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Burst burst;
    burst.bytes = "JOIN main\nCLIENTS main";
    // Short names, so that 100,000 of them stay within the longest line the
    // framing takes (1 MiB).
    for (int i = 0; i < n; i++) burst.bytes += " u" + std::to_string(i);
    burst.bytes += "\n";
    burst.lines = 2;
    set_front_end(&counting);
    {
        // Channels are today's server's: its greeting comes first, once.
        LobbyLockGuard hold;
        std::string greeting = "TASSERVER 0.38-33 * 8201 0";
        dispatch_line(greeting.data());
    }
    auto clear = [] {
        LobbyLockGuard hold;
        chat_clear();
    };
    clear();
    for (auto _ : state) {
        feed(burst.bytes, dispatch_locked, nullptr);
        state.PauseTiming();
        size_t kept;
        {
            LobbyLockGuard hold;
            kept = members_kept();
        }
        if (kept != std::min(static_cast<size_t>(n), CHANNEL_MEMBERS_LIMIT)) {
            state.SkipWithError("the members were not kept");
            break;
        }
        clear();
        state.ResumeTiming();
    }
    set_counters(state, burst);
}

BENCHMARK(BM_core)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_channel_members)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_framing)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
