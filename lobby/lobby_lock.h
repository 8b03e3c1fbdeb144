// The lobby lock: the reader thread holds it across each server line, and the
// UI thread takes it for its own reads of the lobby state. Every call into the
// content library happens under it.
#pragma once

void lobby_lock();
void lobby_unlock();
bool lobby_try_lock();

#ifdef _WIN32
// The lock's semaphore, for the UI thread's wait that lets sent messages through.
void* lobby_lock_handle();
#endif

struct LobbyLockGuard {
    LobbyLockGuard() { lobby_lock(); }
    ~LobbyLockGuard() { lobby_unlock(); }
    LobbyLockGuard(const LobbyLockGuard&) = delete;
    LobbyLockGuard& operator=(const LobbyLockGuard&) = delete;
};
