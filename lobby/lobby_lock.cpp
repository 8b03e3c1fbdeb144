#include "lobby/lobby_lock.h"

#ifdef _WIN32
#include <windows.h>

#include <atomic>

// A counter with a semaphore behind it: taking a free lock costs one atomic
// operation, and only a thread that finds the lock held waits on the
// semaphore, which the UI thread can wait for while it serves sent messages.
static std::atomic<long> holders_and_waiters{0};

static HANDLE semaphore() {
    static HANDLE sem = CreateSemaphoreA(nullptr, 0, 0x7fffffff, nullptr);
    return sem;
}

bool lobby_lock_or_queue() { return holders_and_waiters.fetch_add(1, std::memory_order_acquire) == 0; }

void lobby_lock() {
    if (!lobby_lock_or_queue()) WaitForSingleObject(semaphore(), INFINITE);
}

void lobby_unlock() {
    if (holders_and_waiters.fetch_sub(1, std::memory_order_release) > 1)
        ReleaseSemaphore(semaphore(), 1, nullptr);
}

void* lobby_lock_handle() { return semaphore(); }

#else
#include <mutex>

// Never destroyed: a thread may hold it until the very end of the process.
static std::mutex& lobby_mutex = *new std::mutex;

void lobby_lock() { lobby_mutex.lock(); }
void lobby_unlock() { lobby_mutex.unlock(); }
#endif
