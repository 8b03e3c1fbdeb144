#include "lobby/lobby_lock.h"

#ifdef _WIN32
#include <windows.h>

// A semaphore rather than a critical section: the UI thread must be able to
// wait for it with MsgWaitForMultipleObjects while it serves sent messages.
static HANDLE lock_handle() {
    static HANDLE sem = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    return sem;
}

void lobby_lock() { WaitForSingleObject(lock_handle(), INFINITE); }
bool lobby_try_lock() { return WaitForSingleObject(lock_handle(), 0) == WAIT_OBJECT_0; }
void lobby_unlock() { ReleaseSemaphore(lock_handle(), 1, nullptr); }
void* lobby_lock_handle() { return lock_handle(); }

#else
#include <mutex>

static std::mutex lobby_mutex;

void lobby_lock() { lobby_mutex.lock(); }
bool lobby_try_lock() { return lobby_mutex.try_lock(); }
void lobby_unlock() { lobby_mutex.unlock(); }
#endif
