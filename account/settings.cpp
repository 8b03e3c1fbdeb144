#include "account/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "account/private_file.h"
#include "account/profile.h"
#include "transport/connection.h"

char login_name[128];
char login_password[128];

static const char settings_file[] = "tobrakin.conf";

void load_settings() {
    FILE* file = fopen(settings_file, "r");
    if (!file) return;
    // A line longer than the buffer comes in pieces, each taken as a line.
    char line[128];
    while (fgets(line, sizeof line, file)) {
        // The width 127 leaves room for the NUL. Blanks in the format match any run of them or
        // none, so "username=bob" is read too, and a line that does not match leaves the buffer as
        // it was.
        if (sscanf(line, "username = %127s", login_name) == 1) continue;
        sscanf(line, "password = %127s", login_password);
    }
    fclose(file);
}

void save_settings() {
    puts("saving settings");
    FILE* file = open_private(settings_file);
    if (!file) {
        fprintf(stderr, "could not write %s: the login is not remembered\n", settings_file);
        return;
    }
    fprintf(file, "username = %s\npassword = %s\n", login_name, login_password);
    fclose(file);
}

std::string offered_server() {
    const char* setting = getenv("TOBRAKIN_SERVER");
    // A variable that is set but empty counts as not set.
    if (setting && *setting) return setting;
    std::string kept = profile_get("server", "address");
    if (!kept.empty()) return kept;
    return ServerAddress{DEFAULT_SERVER_HOST, DEFAULT_SERVER_PORT}.name();
}

void remember_server(const std::string& server) {
    if (!profile_set("server", "address", server.c_str()))
        fprintf(stderr, "could not write %s: the server is not remembered\n", PROFILE_FILE);
}

bool remembered_for(const std::string& server_name) {
    std::string kept = profile_get("server", "address");
    ServerAddress server;
    std::string why;
    // The kept text may lack the port, so it is parsed and named anew before the comparison. Text
    // that does not parse belongs to no server.
    return kept.empty() || (parse_server(kept, &server, &why) && server.name() == server_name);
}

bool stay_connected_setting() { return profile_get("connection", "stay", "0") == "1"; }

void set_stay_connected_setting(bool stay) {
    if (!profile_set("connection", "stay", stay ? "1" : "0"))
        fprintf(stderr, "could not write %s: Stay connected is not kept\n", PROFILE_FILE);
}

std::vector<std::string> chat_highlight_setting() {
    std::vector<std::string> words;
    std::string text = profile_get("chat", "highlight", "");
    for (size_t from = 0; from < text.size();) {
        size_t comma = std::min(text.find(',', from), text.size());
        words.push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
    return words;
}

bool chat_setting_on(const char* key) {
    std::string value = profile_get("chat", key, "");
    for (char& c : value) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return !(value == "no" || value == "0" || value == "off" || value == "false");
}
