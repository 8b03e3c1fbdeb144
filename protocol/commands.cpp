#include "protocol/commands.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "content/sync.h"
#include "lobby/chat.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "protocol/dispatcher.h"
#include "transport/connection.h"
#include "transport/random.h"

// Toward today's server each join carries a fresh script password after the
// battle's key ("*" for none): the host lets into the game only the player
// who gives it, so nobody who knows my name takes my seat. The older
// protocol takes the id and the key alone.
static void send_join_line(uint32_t id, const char* key) {
    std::string line = "JOINBATTLE " + std::to_string(id);
    std::string password;
    if (todays_server_any_thread()) {
        password = random_hex(SCRIPT_PASSWORD_BYTES);
        if (password.empty())
            fputs("No script password: the system gave no random bytes\n", stderr);
        if (!password.empty())
            line += std::string(" ") + (key && *key ? key : "*") + " " + password;
        else if (key)
            line += std::string(" ") + key;
    } else if (key) {
        line += std::string(" ") + key;
    }
    set_my_script_password(password);
    set_my_battle_key(key ? key : "");
    send_line((line + "\n").c_str());
}

void send_join_battle(uint32_t id) { send_join_line(id, nullptr); }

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

// The statuses I sent in my battle that the server has not echoed yet, the
// oldest first, so that an echo is told from a change someone else made.
// Under the lobby lock.
struct SentStatus {
    uint32_t status;
    int32_t colour;
};
static uint32_t sent_in; // the battle they were sent in
static SentStatus sent[8];
static size_t sent_count;
static bool sent_any; // since I joined that battle

void send_my_battle_status(uint32_t status) {
    uint32_t sync = static_cast<uint32_t>(sync_state()) & 3;
    status = (status & ~(3u << STATUS_SYNC_SHIFT)) | (sync << STATUS_SYNC_SHIFT);
    // The colour the server gave me goes back as it is: a colour the host
    // chose for me stays.
    const PlayerEntry* me = find_player(my_battle(), my_name);
    int32_t colour = me ? me->colour : 0;
    if (sent_in != my_battle_id()) {
        sent_in = my_battle_id();
        sent_count = 0;
        sent_any = false;
    }
    if (sent_count == std::size(sent)) {
        std::copy(sent + 1, sent + sent_count, sent);
        sent_count--;
    }
    sent[sent_count++] = {status, colour};
    sent_any = true;
    char line[40];
    snprintf(line, sizeof line, "MYBATTLESTATUS %d %d\n", static_cast<int32_t>(status), colour);
    send_line(line);
}

// What the host may force: team, ally team, spectator, handicap and colour.
static bool same_forced_fields(uint32_t a, int32_t a_colour, uint32_t b, int32_t b_colour) {
    constexpr uint32_t forced = (15u << STATUS_TEAM_SHIFT) | (15u << STATUS_ALLY_SHIFT) |
                                STATUS_PLAYER | (127u << STATUS_HANDICAP_SHIFT);
    return (a & forced) == (b & forced) && a_colour == b_colour;
}

void sent_statuses_clear() {
    LOBBY_LOCK_HELD();
    sent_in = 0;
    sent_count = 0;
    sent_any = false;
}

bool my_status_is_echo(uint32_t status, int32_t colour) {
    LOBBY_LOCK_HELD();
    if (sent_in != my_battle_id() || !sent_any) return true;
    for (size_t i = 0; i < sent_count; i++) {
        if (!same_forced_fields(sent[i].status, sent[i].colour, status, colour)) continue;
        std::copy(sent + i + 1, sent + sent_count, sent);
        sent_count -= i + 1;
        return true;
    }
    return false;
}

void change_my_battle_status(MyStatusField field, unsigned value) {
    LOBBY_LOCK_HELD();
    uint32_t* mine = find_player_status(my_name);
    if (!mine) return;
    struct Bits {
        uint32_t mask;
        unsigned shift;
    };
    static const Bits bits[] = {
        {1, 1},  // ready
        {1, 10}, // player (not a spectator)
        {15, STATUS_SIDE_SHIFT},
        {15, STATUS_ALLY_SHIFT},
        {15, STATUS_TEAM_SHIFT},
    };
    const Bits& b = bits[static_cast<int>(field)];
    if (field == MyStatusField::spectator) value = !value;
    uint32_t status = (*mine & ~(b.mask << b.shift)) | ((value & b.mask) << b.shift);
    send_my_battle_status(status);
}

void resend_my_battle_status() {
    const uint32_t* mine = find_player_status(my_name);
    if (!mine) return;
    // The stored status is only read here, so a second call before it changes sends the line
    // again.
    if (status_sync(*mine) == static_cast<unsigned>(sync_state())) return;
    send_my_battle_status(*mine);
}

void send_leave_battle() { send_line("LEAVEBATTLE\n"); }

bool send_confirm_agreement(const char* code) {
    // The temporary string lives until the call returns, so its c_str() stays valid. An empty code
    // sends the bare word without a trailing blank.
    return send_line_if_open(*code ? (std::string("CONFIRMAGREEMENT ") + code + "\n").c_str()
                                   : "CONFIRMAGREEMENT\n");
}

void send_join_battle_with_password(uint32_t id, const char* password) {
    send_join_line(id, password);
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
    // A null key and an empty one both mean no key, and then no blank follows the channel.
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
    // Only the first line of the reason is kept: "spam\tand\nmore" becomes "spam and". A null
    // reason, or one that starts with a break, sends no reason tag.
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
