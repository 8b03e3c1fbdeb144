// The lobby lock: the reader thread holds it across each server line, and the
// UI thread takes it for its own reads of the lobby state. Every call into the
// content library happens under it.
#pragma once

void lobby_lock();
void lobby_unlock();

#ifdef _WIN32
// Takes the lock when it is free and returns true; otherwise queues this
// thread for it and returns false, and the thread holds the lock once
// lobby_lock_handle(), a semaphore, lets it through. So the UI thread can
// wait with a wait that serves sent messages.
bool lobby_lock_or_queue();
void* lobby_lock_handle();
#endif

struct LobbyLockGuard {
    LobbyLockGuard() { lobby_lock(); }
    ~LobbyLockGuard() { lobby_unlock(); }
    LobbyLockGuard(const LobbyLockGuard&) = delete;
    LobbyLockGuard& operator=(const LobbyLockGuard&) = delete;
};
