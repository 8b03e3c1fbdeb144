#include "protocol/handlers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "lobby/front_end.h"
#include "lobby/lobby.h"
#include "protocol/commands.h"
#include "protocol/dispatcher.h"
#include "transport/connection.h"

unsigned protocol_number(const char* text) {
    return static_cast<unsigned>(static_cast<unsigned long long>(strtoll(text, nullptr, 10)));
}

// Scratch space for a "%s" conversion: as long as the text it reads from, so
// that a word too long for its field is read whole and then cut to fit,
// rather than spilling into the following conversions.
struct Word {
    std::string buffer;
    explicit Word(const char* source) : buffer(strlen(source) + 1, '\0') {}
    char* target() { return buffer.data(); }
    const char* text() const { return buffer.c_str(); }
};

// What the lines that show a text take: a missing word or rest is empty text.
static const char* or_empty(const char* text) { return text ? text : ""; }

// One line of the chat log, in the pieces it comes in, ended by CR LF.
static void chat_line(std::initializer_list<const char*> pieces) {
    for (const char* piece : pieces) front_end().chat_append(piece);
    front_end().chat_append("\r\n");
}

// The battle whose id a word gives; none without a word.
static Battle* battle_of(const char* word) {
    return word ? find_battle(protocol_number(word)) : nullptr;
}

void on_login_info_end(LineCursor*) {
    for (Battle* battle = BattleTable; battle; battle = static_cast<Battle*>(battle->hh.next))
        front_end().battle_list_update_row(battle->id);
}

// Today's servers put the engine's name and version before the map: five
// TAB-separated texts after the map hash instead of three.
static bool has_engine_fields(const char* texts) {
    int tabs = 0;
    for (const char* p = texts; *p; p++) tabs += *p == '\t';
    return tabs == 4;
}

static void read_tab_field(const char** p, char* field, size_t width) {
    size_t n = strcspn(*p, "\t");
    copy_field(field, width, std::string(*p, n).c_str());
    *p += n;
    if (**p == '\t') ++*p;
}

void on_battle_opened(LineCursor* cursor) {
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    Battle* battle = new_battle();
    Word founder(rest), host_ip(rest);
    int texts = -1; // where the texts after the map hash begin
    sscanf(rest, "%u %hu %hu %s %s %u %hu %hu %hu  %u %n", &battle->id, &battle->type,
           &battle->nat_type, founder.target(), host_ip.target(), &battle->host_port,
           &battle->max_players, &battle->passworded, &battle->rank, &battle->map_hash, &texts);
    if (texts >= 0 && has_engine_fields(rest + texts)) {
        const char* p = rest + texts;
        read_tab_field(&p, battle->engine, sizeof battle->engine);
        read_tab_field(&p, battle->engine_version, sizeof battle->engine_version);
        read_tab_field(&p, battle->map, sizeof battle->map);
        read_tab_field(&p, battle->title, sizeof battle->title);
        read_tab_field(&p, battle->mod, sizeof battle->mod);
    } else if (texts >= 0) {
        sscanf(rest + texts, "%128[^\t] %128[^\t] %128[^\t]", battle->map, battle->title,
               battle->mod);
    }
    copy_field(battle->founder, founder.text());
    copy_field(battle->host_ip, host_ip.text());
    // Battle id 0 stands for "in no battle" in every user record.
    if (battle->id == 0) {
        free(battle);
        return;
    }
    add_battle(battle);
    user_join_battle(find_user(battle->founder), battle);
    front_end().battle_list_update_row(battle->id);
}

void on_battle_closed(LineCursor* cursor) {
    if (Battle* battle = battle_of(next_word(cursor))) remove_battle(battle);
}

void on_update_battle_info(LineCursor* cursor) {
    Battle* battle = battle_of(next_word(cursor));
    if (!battle) return;
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    uint32_t old_map_hash = battle->map_hash;
    sscanf(rest, "%hu %hu %u %128[^\t]", &battle->spectators, &battle->locked, &battle->map_hash,
           battle->map);
    front_end().battle_list_update_row(battle->id);
    if (my_battle_id() == battle->id && battle->map_hash != old_map_hash)
        front_end().minimap_render();
}

void on_add_user(LineCursor* cursor) {
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    User* user = new_user();
    Word name(rest), country(rest);
    sscanf(rest, "%s %s %u", name.target(), country.target(), &user->cpu);
    // Today's servers send an account id (or "None") and the lobby's name
    // where the cpu value stood: a fourth word tells that the third is no cpu
    // value. Words are the protocol's, separated by blanks.
    std::string copy = rest;
    LineCursor words{copy.data()};
    int n = 0;
    while (next_word(&words)) n++;
    if (n >= 4) {
        user->cpu = 0;
        user->cpu_unknown = 1;
    }
    copy_field(user->name, name.text());
    copy_field(user->country, country.text());
    add_user(user);
}

void on_client_status(LineCursor* cursor) {
    const char* word = next_word(cursor);
    if (!word) return;
    User* user = find_user(word);
    if (!user) return;
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    uint8_t old_status = user->status;
    user->status = static_cast<uint8_t>(protocol_number(rest));
    if (user->battle_id == 0) return;

    bool entered_game = !(old_status & CLIENT_INGAME) && (user->status & CLIENT_INGAME);
    if (entered_game) {
        Battle* battle = find_battle(user->battle_id);
        if (battle && strcmp(user->name, battle->founder) == 0) {
            front_end().battle_list_update_row(battle->id);
            if (my_battle_id() == user->battle_id) front_end().game_started();
        }
    }
    if (user->battle_id == my_battle_id()) front_end().player_list_update_row(user->name);
}

void on_client_battle_status(LineCursor* cursor) {
    const char* word = next_word(cursor);
    if (!word) return;
    const char* rest = rest_of_line(cursor);
    uint32_t* status = find_player_status(word);
    if (status && rest) *status = protocol_number(rest);
    if (User* user = find_user(word)) front_end().player_list_update_row(user->name);
}

void on_remove_user(LineCursor* cursor) {
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    if (User* user = find_user(rest)) remove_user(user);
}

void on_joined_battle(LineCursor* cursor) {
    Battle* battle = battle_of(next_word(cursor));
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    user_join_battle(find_user(rest), battle);
}

void on_left_battle(LineCursor* cursor) {
    Battle* battle = battle_of(next_word(cursor));
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    user_leave_battle(find_user(rest), battle);
}

void on_said(LineCursor* cursor) {
    const char* word = next_word(cursor);
    const char* rest = rest_of_line(cursor);
    chat_line({or_empty(word), ": ", or_empty(rest)});
}

// Today's servers send a joiner all of the battle's tags at once and then
// only the tags that change, and take tags away with REMOVESCRIPTTAGS; the
// older protocol sends them whole each time. They tell themselves apart by
// their greeting.
static bool todays_server;
// My battle's tags as today's server set them, "key=value" each, in order.
// Bounded, so that no server can grow it without end.
constexpr size_t TAGS_LIMIT = 1000;
static std::vector<std::string>& battle_tags = *new std::vector<std::string>;

static std::string tag_key(const std::string& tag) { return tag.substr(0, tag.find('=')); }

static void show_battle_tags() {
    std::string text;
    for (const std::string& tag : battle_tags) text += (text.empty() ? "" : "\t") + tag;
    front_end().show_script_tags(text.c_str());
}

// A greeting starts a connection, and the tags of the one before are over.
void on_greeting(LineCursor*) {
    todays_server = false;
    battle_tags.clear();
}
void on_todays_greeting(LineCursor*) {
    todays_server = true;
    battle_tags.clear();
}

void on_set_script_tags(LineCursor* cursor) {
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    if (!todays_server) {
        front_end().show_script_tags(rest);
        return;
    }
    for (const char* p = rest; *p;) {
        size_t n = strcspn(p, "\t");
        std::string tag(p, n);
        p += n + (p[n] == '\t');
        if (tag.empty()) continue;
        auto same = std::find_if(battle_tags.begin(), battle_tags.end(),
                                 [&](const std::string& t) { return tag_key(t) == tag_key(tag); });
        if (same != battle_tags.end())
            *same = tag;
        else if (battle_tags.size() < TAGS_LIMIT)
            battle_tags.push_back(tag);
    }
    show_battle_tags();
}

void on_remove_script_tags(LineCursor* cursor) {
    bool removed = false;
    while (const char* key = next_word(cursor)) {
        auto gone = std::remove_if(battle_tags.begin(), battle_tags.end(),
                                   [&](const std::string& t) { return tag_key(t) == key; });
        removed = removed || gone != battle_tags.end();
        battle_tags.erase(gone, battle_tags.end());
    }
    if (removed) show_battle_tags();
}

void on_request_battle_status(LineCursor*) { send_my_battle_status(STATUS_PLAYER); }

void on_join_battle(LineCursor* cursor) {
    Battle* battle = battle_of(next_word(cursor));
    if (!battle) return;
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    battle->mod_hash = protocol_number(rest);
    // A new battle's tags come after its confirmation.
    battle_tags.clear();
    front_end().battle_room_open(battle->id);
}

void on_add_start_rect(LineCursor* cursor) {
    const char* word = next_word(cursor);
    if (!word) return;
    unsigned ally = protocol_number(word);
    if (ally > 15) return;
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    StartRect* rect = &start_rects[ally];
    sscanf(rest, "%hu %hu %hu %hu ", &rect->left, &rect->top, &rect->right, &rect->bottom);
    front_end().minimap_render();
}

void on_remove_start_rect(LineCursor* cursor) {
    const char* rest = rest_of_line(cursor);
    if (!rest) return;
    unsigned ally = protocol_number(rest);
    if (ally > 15) return;
    start_rects[ally] = StartRect{};
    front_end().minimap_render();
}

void on_accepted(LineCursor*) {
    connection_logged_in();
    front_end().login_accepted();
}

void on_denied(LineCursor* cursor) { front_end().login_denied(or_empty(rest_of_line(cursor))); }

// The terms come a line at a time; a server that never ends them cannot make
// the client keep more than a person would read.
constexpr size_t AGREEMENT_LIMIT = 64 * 1024;
static std::string& agreement = *new std::string; // the reader's, for the process's life

void on_agreement(LineCursor* cursor) {
    const char* rest = or_empty(rest_of_line(cursor));
    if (agreement.size() >= AGREEMENT_LIMIT) return;
    agreement += rest;
    agreement += "\r\n";
    if (agreement.size() > AGREEMENT_LIMIT) agreement.resize(AGREEMENT_LIMIT);
}

void on_agreement_end(LineCursor*) {
    front_end().agreement_received(agreement.c_str());
    agreement.clear();
}

void on_registration_accepted(LineCursor*) { front_end().registration_answered(true, ""); }

void on_registration_denied(LineCursor* cursor) {
    front_end().registration_answered(false, or_empty(rest_of_line(cursor)));
}

void on_join_battle_failed(LineCursor* cursor) {
    front_end().join_battle_failed(or_empty(rest_of_line(cursor)));
}

void on_server_msg(LineCursor* cursor) {
    const char* rest = or_empty(rest_of_line(cursor));
    printf("Server: %s\n", rest);
    if (my_battle()) chat_line({"Server: ", rest});
}

void on_server_msg_box(LineCursor* cursor) {
    const char* rest = or_empty(rest_of_line(cursor));
    printf("Server: %s\n", rest);
    front_end().server_message_box(rest);
}

void on_failed(LineCursor* cursor) { printf("FAILED %s\n", or_empty(rest_of_line(cursor))); }

// The server's echo of a private message I sent, so that it shows in the log
// where the answer will come.
void on_say_private_echo(LineCursor* cursor) {
    const char* word = next_word(cursor);
    const char* rest = rest_of_line(cursor);
    chat_line({"to ", or_empty(word), ": ", or_empty(rest)});
}
