#include "protocol/host_commands.h"

#include <cstdio>
#include <cstring>

#include "lobby/chat.h"
#include "lobby/server.h"
#include "transport/connection.h"

// A text that goes on the line as one of its TAB-separated texts: no TAB, no
// line end, no other control character, and something to read.
static bool line_text(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

// A text that goes on the line as one word.
static bool line_word(const std::string& word) {
    return line_text(word) && word.find(' ') == std::string::npos;
}

std::string open_battle_refusal(const HostChoice& c) {
    if (!line_text(c.title)) return "The title is empty or holds a TAB or a line break";
    if (!c.password.empty() && !line_word(c.password))
        return "The password is one word, without blanks";
    if (c.password == "*") return "The password \"*\" means none to the server";
    if (c.max_players < 2 || c.max_players > 32) return "The players are 2 to 32";
    if (c.port < 1 || c.port > 65535) return "The port is 1 to 65535";
    if (c.rank > 7) return "The least rank is 0 to 7";
    if (!line_text(c.game)) return "No game chosen";
    if (c.game_hash == 0) return "The game has no checksum";
    if (!line_text(c.map)) return "No map chosen";
    if (todays_server() && (!line_word(c.engine_name) || !line_word(c.engine_version)))
        return "The engine's version is unknown";
    return "";
}

static std::string number(uint32_t value) { return std::to_string(static_cast<int32_t>(value)); }

bool send_open_battle(const HostChoice& c) {
    if (!open_battle_refusal(c).empty()) return false;
    std::string line = "OPENBATTLE 0 0 " + (c.password.empty() ? "*" : c.password) + " " +
                       std::to_string(c.port) + " " + std::to_string(c.max_players) + " " +
                       number(c.game_hash) + " " + std::to_string(c.rank) + " " +
                       number(c.map_hash) + " ";
    if (todays_server()) line += c.engine_name + "\t" + c.engine_version + "\t";
    line += c.map + "\t" + c.title + "\t" + c.game + "\n";
    send_line(line.c_str());
    return true;
}

static unsigned in_box(unsigned value) { return value > 200 ? 200 : value; }

void send_add_start_rect(unsigned ally, unsigned left, unsigned top, unsigned right,
                         unsigned bottom) {
    char line[80];
    snprintf(line, sizeof line, "ADDSTARTRECT %u %u %u %u %u\n", ally & 15, in_box(left),
             in_box(top), in_box(right), in_box(bottom));
    send_line(line);
}

void send_remove_start_rect(unsigned ally) {
    char line[40];
    snprintf(line, sizeof line, "REMOVESTARTRECT %u\n", ally & 15);
    send_line(line);
}

// "COMMAND user[ rest]" for a user the server could have named.
static bool send_to_user(const char* command, const char* user, const std::string& rest = "") {
    if (!is_user_name(user)) return false;
    send_line((std::string(command) + " " + user + rest + "\n").c_str());
    return true;
}

bool send_kick(const char* user) { return send_to_user("KICKFROMBATTLE", user); }
bool send_force_spectator(const char* user) { return send_to_user("FORCESPECTATORMODE", user); }
bool send_force_team(const char* user, unsigned team) {
    return send_to_user("FORCETEAMNO", user, " " + std::to_string(team & 15));
}
bool send_force_ally(const char* user, unsigned ally) {
    return send_to_user("FORCEALLYNO", user, " " + std::to_string(ally & 15));
}
bool send_force_colour(const char* user, uint32_t colour) {
    return send_to_user("FORCETEAMCOLOR", user, " " + number(colour & 0xffffff));
}

bool send_add_bot(const char* name, uint32_t status, uint32_t colour, const char* ai_name,
                  const char* ai_version) {
    std::string ai = ai_name ? ai_name : "";
    std::string version = ai_version ? ai_version : "";
    if (!line_word(ai) || ai.find('|') != std::string::npos) return false;
    if (!version.empty() && !line_word(version)) return false;
    if (!version.empty()) ai += "|" + version;
    return send_to_user("ADDBOT", name,
                        " " + number(status) + " " + number(colour & 0xffffff) + " " + ai);
}

bool send_update_bot(const char* name, uint32_t status, uint32_t colour) {
    return send_to_user("UPDATEBOT", name, " " + number(status) + " " + number(colour & 0xffffff));
}

bool send_remove_bot(const char* name) { return send_to_user("REMOVEBOT", name); }

bool send_update_battle_info(unsigned spectators, bool locked, uint32_t map_hash, const char* map) {
    if (!map || !line_text(map)) return false;
    send_line(("UPDATEBATTLEINFO " + std::to_string(spectators) + " " + (locked ? "1" : "0") + " " +
               number(map_hash) + " " + map + "\n")
                  .c_str());
    return true;
}

bool script_tag_acceptable(const std::string& key, const std::string& value) {
    if (key.empty() || key.front() == '/' || key.back() == '/') return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '/'))
            return false;
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f || strchr(";{}[]=", c)) return false;
    return true;
}

bool send_script_tags(const std::vector<std::pair<std::string, std::string>>& tags) {
    if (tags.empty()) return false;
    std::string line = "SETSCRIPTTAGS ";
    for (const auto& [key, value] : tags) {
        if (!script_tag_acceptable(key, value)) return false;
        if (&key != &tags.front().first) line += "\t";
        line += key + "=" + value;
    }
    send_line((line + "\n").c_str());
    return true;
}

bool send_remove_script_tags(const std::vector<std::string>& keys) {
    if (keys.empty()) return false;
    std::string line = "REMOVESCRIPTTAGS";
    for (const std::string& key : keys) {
        if (!script_tag_acceptable(key, "")) return false;
        line += " " + key;
    }
    send_line((line + "\n").c_str());
    return true;
}

bool send_disable_units(const std::vector<std::string>& units) {
    if (units.empty()) return false;
    std::string line = "DISABLEUNITS";
    for (const std::string& unit : units) {
        if (!line_word(unit)) return false;
        line += " " + unit;
    }
    send_line((line + "\n").c_str());
    return true;
}

void send_enable_all_units() { send_line("ENABLEALLUNITS\n"); }

bool send_join_battle_accept(const char* user) { return send_to_user("JOINBATTLEACCEPT", user); }

bool send_join_battle_deny(const char* user, const char* reason) {
    std::string why = reason ? reason : "";
    if (!why.empty() && !line_text(why)) return false;
    return send_to_user("JOINBATTLEDENY", user, why.empty() ? "" : " " + why);
}
