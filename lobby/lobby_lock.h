// The lobby lock: the reader thread holds it across each server line, and the
// UI thread takes it for its own reads of the lobby state. Every call into the
// content library happens under it.
#pragma once

void lobby_lock();
void lobby_unlock();

// Whether the calling thread holds the lock: the lock knows its owner.
bool lobby_lock_held();

// How many threads wait for the lock now: a test that holds it knows so
// when another thread has got as far as the lock.
int lobby_lock_waiters();

// Code that relies on the caller holding the lock says so with this check.
// It costs a thread-id comparison, so it stays on in every build but the
// optimised benchmark build; a broken promise ends the process with a message.
#ifdef TOBRAKIN_NO_LOCK_CHECKS
#define LOBBY_LOCK_HELD() ((void)0)
#else
#define LOBBY_LOCK_HELD() lobby_lock_check(__FILE__, __LINE__)
#endif
void lobby_lock_check(const char* file, int line);

#ifdef _WIN32
// Takes the lock when it is free and returns true; otherwise queues this
// thread for it and returns false, and the thread holds the lock once
// lobby_lock_handle(), a semaphore, lets it through (it then calls
// lobby_lock_taken). So the UI thread can wait with a wait that serves sent
// messages.
bool lobby_lock_or_queue();
void* lobby_lock_handle();
void lobby_lock_taken();
#endif

struct LobbyLockGuard {
    LobbyLockGuard() { lobby_lock(); }
    ~LobbyLockGuard() { lobby_unlock(); }
    LobbyLockGuard(const LobbyLockGuard&) = delete;
    LobbyLockGuard& operator=(const LobbyLockGuard&) = delete;
};
