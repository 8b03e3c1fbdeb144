#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lobby/lobby_lock.h"

namespace {

// Many threads changing one thing under the lock: none of the changes is lost,
// whether the lock is taken free or after a wait.
TEST(LobbyLock, KeepsChangesApart) {
    constexpr int threads = 8, rounds = 20000;
    long counter = 0; // plain, not atomic: the lock alone keeps it whole
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; i++) {
                LobbyLockGuard hold;
                long seen = counter;
                if (i % 64 == 0) std::this_thread::yield(); // let others queue up
                counter = seen + 1;
            }
        });
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(counter, static_cast<long>(threads) * rounds);
}

// The lock knows its holder, so code that relies on it can check.
TEST(LobbyLock, KnowsWhoHoldsIt) {
    EXPECT_FALSE(lobby_lock_held());
    bool seen_by_other = true;
    {
        LobbyLockGuard hold;
        EXPECT_TRUE(lobby_lock_held());
        std::thread([&] { seen_by_other = lobby_lock_held(); }).join();
    }
    EXPECT_FALSE(seen_by_other);
    EXPECT_FALSE(lobby_lock_held());
}

// Taken twice by one thread, the lock would wait for ever; it ends the
// process with a message instead.
TEST(LobbyLock, TakenTwiceEndsTheProcess) {
    EXPECT_DEATH(
        {
            LobbyLockGuard hold;
            LobbyLockGuard again;
        },
        "taken a second time");
}

} // namespace
