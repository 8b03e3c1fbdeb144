#include "account/remembered_channels.h"

#include <string>
#include <vector>

#include "account/profile.h"
#include "lobby/chat.h"
#include "lobby/lobby_lock.h"
#include "process/process_end.h"

constexpr const char SERVERS_SECTION[] = "channel servers";
constexpr const char OLD_SECTION[] = "channels";

std::string channels_section(const std::string& server) { return "channels " + server; }

// A server's name as a section's may hold it: no bracket, no line end, and
// not blank (a section's name is trimmed).
static bool fits_a_section(const std::string& server) {
    if (server.empty() || server.front() == ' ' || server.back() == ' ') return false;
    for (char c : server)
        if (c == '[' || c == ']' || c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

static std::vector<std::string> servers_in_file() {
    std::vector<std::string> servers;
    for (const std::string& key : profile_keys(SERVERS_SECTION)) {
        std::string server = profile_get(SERVERS_SECTION, key.c_str());
        if (fits_a_section(server) && servers.size() < REMEMBERED_SERVERS_LIMIT)
            servers.push_back(server);
    }
    return servers;
}

static std::vector<RememberedChannel> channels_in_file(const std::string& section) {
    std::vector<RememberedChannel> channels;
    for (const std::string& key : profile_keys(section.c_str())) {
        // The name, and the key up to the next blank: a key is one word.
        std::string value = profile_get(section.c_str(), key.c_str());
        size_t name_end = value.find(' ');
        std::string name = value.substr(0, name_end), channel_key;
        if (name_end != std::string::npos) {
            size_t key_begin = value.find_first_not_of(' ', name_end);
            if (key_begin != std::string::npos)
                channel_key = value.substr(key_begin, value.find(' ', key_begin) - key_begin);
        }
        channels.push_back({name, channel_key});
    }
    return channels;
}

void load_remembered_channels() {
    std::vector<RememberedServer> servers;
    for (const std::string& server : servers_in_file())
        servers.push_back({server, channels_in_file(channels_section(server))});
    // The lobby takes the names it would take from the server, and no more.
    LobbyLockGuard hold;
    for (const RememberedServer& r : servers) remember_channels(r.server, r.channels);
}

void save_remembered_channels() {
    // Without the lobby lock: the process may end while another thread holds it.
    std::vector<RememberedServer> servers = remembered_channels_at_end();
    for (const std::string& server : servers_in_file())
        profile_clear(channels_section(server).c_str());
    profile_clear(SERVERS_SECTION);
    profile_clear(OLD_SECTION);
    size_t listed = 0;
    for (const RememberedServer& r : servers) {
        if (!fits_a_section(r.server) || r.channels.empty()) continue;
        std::string section = channels_section(r.server);
        for (size_t i = 0; i < r.channels.size(); i++) {
            std::string value = r.channels[i].name;
            if (!r.channels[i].key.empty()) value += " " + r.channels[i].key;
            profile_set(section.c_str(), std::to_string(i + 1).c_str(), value.c_str());
        }
        profile_set(SERVERS_SECTION, std::to_string(++listed).c_str(), r.server.c_str());
    }
}

void remember_channels_across_runs() {
    load_remembered_channels();
    at_process_end(save_remembered_channels);
}
