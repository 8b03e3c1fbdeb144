#include "lobby/lobby_lock.h"

#include <atomic>
#include <cstdio>

#include "process/process_end.h"

#ifdef _WIN32
#include <windows.h>

using thread_key = DWORD;
static thread_key this_thread() { return GetCurrentThreadId(); }
#else
#include <pthread.h>

#include <mutex>

using thread_key = pthread_t;
static thread_key this_thread() { return pthread_self(); }
#endif

// The holder, written by it alone right after it took the lock and right
// before it lets go. The holder always reads its own last writes here, so the
// check never fails for it; another thread may at worst pass it wrongly.
static std::atomic<thread_key> owner{};
static std::atomic<bool> owned{false};

bool lobby_lock_held() {
    return owned.load(std::memory_order_relaxed) &&
           owner.load(std::memory_order_relaxed) == this_thread();
}

void lobby_lock_check(const char* file, int line) {
    if (lobby_lock_held()) return;
    fprintf(stderr, "%s:%d: the lobby lock is not held here\n", file, line);
    end_process(3);
}

// The lock is not recursive: a second take by its holder would wait for
// ever, so it ends the process with a message instead.
static void not_held_yet() {
#ifndef TOBRAKIN_NO_LOCK_CHECKS
    if (!lobby_lock_held()) return;
    fputs("the lobby lock is taken a second time by the thread that holds it\n", stderr);
    end_process(3);
#endif
}

static void taken() {
    owner.store(this_thread(), std::memory_order_relaxed);
    owned.store(true, std::memory_order_relaxed);
}

static void letting_go() { owned.store(false, std::memory_order_relaxed); }

#ifdef _WIN32
// A counter with a semaphore behind it: taking a free lock costs one atomic
// operation, and only a thread that finds the lock held waits on the
// semaphore, which the UI thread can wait for while it serves sent messages.
static std::atomic<long> holders_and_waiters{0};

static HANDLE semaphore() {
    static HANDLE sem = CreateSemaphoreA(nullptr, 0, 0x7fffffff, nullptr);
    return sem;
}

bool lobby_lock_or_queue() {
    not_held_yet();
    bool free = holders_and_waiters.fetch_add(1, std::memory_order_acquire) == 0;
    if (free) taken();
    return free;
}

void lobby_lock_taken() { taken(); }

void lobby_lock() {
    if (lobby_lock_or_queue()) return;
    WaitForSingleObject(semaphore(), INFINITE);
    taken();
}

void lobby_unlock() {
    letting_go();
    if (holders_and_waiters.fetch_sub(1, std::memory_order_release) > 1)
        ReleaseSemaphore(semaphore(), 1, nullptr);
}

void* lobby_lock_handle() { return semaphore(); }

int lobby_lock_waiters() {
    long n = holders_and_waiters.load(std::memory_order_relaxed);
    return n > 1 ? static_cast<int>(n - 1) : 0;
}

#else
// Never destroyed: a thread may hold it until the very end of the process.
static std::mutex& lobby_mutex = *new std::mutex;
static std::atomic<int> waiters{0};

void lobby_lock() {
    not_held_yet();
    if (!lobby_mutex.try_lock()) {
        waiters.fetch_add(1, std::memory_order_relaxed);
        lobby_mutex.lock();
        waiters.fetch_sub(1, std::memory_order_relaxed);
    }
    taken();
}

int lobby_lock_waiters() { return waiters.load(std::memory_order_relaxed); }
void lobby_unlock() {
    letting_go();
    lobby_mutex.unlock();
}
#endif
