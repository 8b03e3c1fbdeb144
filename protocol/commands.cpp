#include "protocol/commands.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "content/sync.h"
#include "lobby/chat.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "protocol/dispatcher.h"
#include "transport/connection.h"

void send_join_battle(uint32_t id) {
    char line[32];
    snprintf(line, sizeof line, "JOINBATTLE %u\n", id);
    send_line(line);
}

std::vector<std::string> text_lines(const char* text) {
    if (!strpbrk(text, "\r\n")) return {text};
    std::vector<std::string> lines;
    for (const char* p = text; *p;) {
        size_t n = strcspn(p, "\r\n");
        if (n) lines.emplace_back(p, n);
        p += n;
        p += strspn(p, "\r\n");
    }
    return lines;
}

static void send_text_lines(const std::string& prefix, const char* text) {
    for (const std::string& line : text_lines(text)) send_line((prefix + line + "\n").c_str());
}

void send_say_battle(const char* text) { send_text_lines("SAYBATTLE ", text); }

void send_say_private(const char* user, const char* text) {
    send_text_lines(std::string("SAYPRIVATE ") + user + " ", text);
}

void send_my_battle_status(uint32_t status) {
    uint32_t sync = static_cast<uint32_t>(sync_state()) & 3;
    status = (status & ~(3u << STATUS_SYNC_SHIFT)) | (sync << STATUS_SYNC_SHIFT);
    char line[40];
    snprintf(line, sizeof line, "MYBATTLESTATUS %d %d\n", static_cast<int32_t>(status), 0);
    send_line(line);
}

void resend_my_battle_status() {
    const uint32_t* mine = find_player_status(my_name);
    if (!mine) return;
    if (status_sync(*mine) == static_cast<unsigned>(sync_state())) return;
    send_my_battle_status(*mine);
}

void send_leave_battle() { send_line("LEAVEBATTLE\n"); }

bool send_confirm_agreement(const char* code) {
    return send_line_if_open(*code ? (std::string("CONFIRMAGREEMENT ") + code + "\n").c_str()
                                   : "CONFIRMAGREEMENT\n");
}

void send_join_battle_with_password(uint32_t id, const char* password) {
    send_line(("JOINBATTLE " + std::to_string(id) + " " + password + "\n").c_str());
}

// Channels and conversations.

void send_say(const char* channel, const char* text) {
    send_text_lines(std::string("SAY ") + channel + " ", text);
}

void send_say_ex(const char* channel, const char* text) {
    send_text_lines(std::string("SAYEX ") + channel + " ", text);
}

void send_say_private_ex(const char* user, const char* text) {
    send_text_lines(std::string("SAYPRIVATEEX ") + user + " ", text);
}

void send_join(const char* channel, const char* key) {
    std::string line = std::string("JOIN ") + channel;
    if (key && *key) line += std::string(" ") + key;
    send_line((line + "\n").c_str());
}

void send_leave(const char* channel) {
    send_line((std::string("LEAVE ") + channel + "\n").c_str());
}

void send_channels() { send_line("CHANNELS\n"); }

// The reason is the rest of the line; a TAB in it would begin another tag.
void send_ignore(const char* user, const char* reason) {
    std::string line = std::string("IGNORE userName=") + user;
    std::string why = reason ? reason : "";
    why.resize(strcspn(why.c_str(), "\r\n"));
    for (char& c : why)
        if (c == '\t') c = ' ';
    if (!why.empty()) line += "\treason=" + why;
    send_line((line + "\n").c_str());
}

void send_unignore(const char* user) {
    send_line((std::string("UNIGNORE userName=") + user + "\n").c_str());
}

void send_ignore_list() { send_line("IGNORELIST\n"); }
