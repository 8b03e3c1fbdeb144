#include "account/remembered_channels.h"

#include <string>
#include <vector>

#include "account/profile.h"
#include "lobby/chat.h"
#include "lobby/lobby_lock.h"
#include "process/process_end.h"

constexpr const char SECTION[] = "channels";

void load_remembered_channels() {
    std::vector<RememberedChannel> channels;
    for (const std::string& key : profile_keys(SECTION)) {
        // The name, and the key up to the next blank: a key is one word.
        std::string value = profile_get(SECTION, key.c_str());
        size_t name_end = value.find(' ');
        std::string name = value.substr(0, name_end), channel_key;
        if (name_end != std::string::npos) {
            size_t key_begin = value.find_first_not_of(' ', name_end);
            if (key_begin != std::string::npos)
                channel_key = value.substr(key_begin, value.find(' ', key_begin) - key_begin);
        }
        channels.push_back({name, channel_key});
    }
    // The lobby takes the names it would take from the server, and no more.
    LobbyLockGuard hold;
    remember_channels(channels);
}

void save_remembered_channels() {
    // Without the lobby lock: the process may end while another thread holds it.
    std::vector<RememberedChannel> channels = remembered_channels_at_end();
    profile_clear(SECTION);
    for (size_t i = 0; i < channels.size(); i++) {
        std::string value = channels[i].name;
        if (!channels[i].key.empty()) value += " " + channels[i].key;
        profile_set(SECTION, std::to_string(i + 1).c_str(), value.c_str());
    }
}

void remember_channels_across_runs() {
    load_remembered_channels();
    at_process_end(save_remembered_channels);
}
