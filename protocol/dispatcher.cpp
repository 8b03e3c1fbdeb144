#include "protocol/dispatcher.h"

#include <cstring>
#include <string>

#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "lobby/console.h"
#include "protocol/chat_handlers.h"
#include "protocol/friends.h"
#include "protocol/host_handlers.h"
#include "protocol/handlers.h"

// Skips leading blanks, but takes only one blank after the word, so further ones stay for
// rest_of_line. Only blanks separate: a TAB stays inside a word.
char* next_word(LineCursor* cursor) {
    char* p = cursor->pos;
    while (*p == ' ') p++;
    if (*p == '\0') {
        cursor->pos = p;
        return nullptr;
    }
    char* word = p;
    while (*p != ' ' && *p != '\0') p++;
    // At the end of the line the cursor stays on the terminator, so later calls return null
    // instead of running past it.
    if (*p == ' ') *p++ = '\0';
    cursor->pos = p;
    return word;
}

// Returns null, not an empty string, when nothing is left; a second call therefore gives null.
char* rest_of_line(LineCursor* cursor) {
    char* p = cursor->pos;
    if (*p == '\0') return nullptr;
    cursor->pos = p + strlen(p);
    return p;
}

const CommandEntry command_table[] = {
    {"TASserver", on_greeting},
    {"MOTD", on_motd},
    {"PONG", nullptr},
    {"ACCEPTED", on_accepted},
    {"LOGININFOEND", on_login_info_end},
    {"BATTLEOPENED", on_battle_opened},
    {"BATTLECLOSED", on_battle_closed},
    {"UPDATEBATTLEINFO", on_update_battle_info},
    {"ADDUSER", on_add_user},
    {"CLIENTSTATUS", on_client_status},
    {"CLIENTBATTLESTATUS", on_client_battle_status},
    {"REMOVEUSER", on_remove_user},
    {"JOINEDBATTLE", on_joined_battle},
    {"LEFTBATTLE", on_left_battle},
    {"SAIDBATTLE", on_said},
    {"SAIDBATTLEEX", on_said},
    {"SAIDPRIVATE", on_said_private},
    {"SETSCRIPTTAGS", on_set_script_tags},
    {"REQUESTBATTLESTATUS", on_request_battle_status},
    {"JOINBATTLE", on_join_battle},
    {"ADDSTARTRECT", on_add_start_rect},
    {"REMOVESTARTRECT", on_remove_start_rect},
    {"ADDBOT", on_add_bot},
    {"UPDATEBOT", on_update_bot},
    {"REMOVEBOT", on_remove_bot},
    {"FORCEQUITBATTLE", on_force_quit_battle},
    // The older protocol's greeting as some of its servers write it.
    {"TASServer", on_greeting},
    // What today's servers send besides.
    {"TASSERVER", on_todays_greeting},
    {"REMOVESCRIPTTAGS", on_remove_script_tags},
    {"DENIED", on_denied},
    {"AGREEMENT", on_agreement},
    {"AGREEMENTEND", on_agreement_end},
    {"REGISTRATIONACCEPTED", on_registration_accepted},
    {"REGISTRATIONDENIED", on_registration_denied},
    {"JOINBATTLEFAILED", on_join_battle_failed},
    {"SERVERMSG", on_server_msg},
    {"SERVERMSGBOX", on_server_msg_box},
    {"FAILED", on_failed},
    {"SAYPRIVATE", on_say_private_echo},
    // Channels and conversations, from today's server.
    {"JOIN", on_join, true},
    {"JOINED", on_joined, true},
    {"LEFT", on_left, true},
    {"CLIENTS", on_clients, true},
    {"CHANNELTOPIC", on_channel_topic, true},
    {"SAID", on_said_channel, true},
    {"SAIDEX", on_said_ex_channel, true},
    {"CHANNELMESSAGE", on_channel_message, true},
    {"JOINFAILED", on_channel_join_failed, true},
    {"CLIENTSFROM", on_clients_from, true},
    {"JOINEDFROM", on_joined_from, true},
    {"LEFTFROM", on_left_from, true},
    {"SAIDFROM", on_said_from, true},
    {"SAIDPRIVATEEX", on_said_private_ex, true},
    {"SAYPRIVATEEX", on_say_private_ex_echo, true},
    {"RING", on_ring, true},
    {"BROADCAST", on_server_msg_box, true},
    {"CHANNEL", on_channel, true},
    {"ENDOFCHANNELS", on_end_of_channels, true},
    {"IGNORELISTBEGIN", on_ignore_list_begin, true},
    {"IGNORELIST", on_ignore, true},
    {"IGNORELISTEND", nullptr, true},
    {"IGNORE", on_ignore, true},
    {"UNIGNORE", on_unignore, true},
    {"FRIENDLISTBEGIN", on_friend_list_begin, true},
    {"FRIENDLIST", on_friend_list, true},
    {"FRIENDLISTEND", on_friend_list_end, true},
    {"FRIENDREQUESTLISTBEGIN", on_friend_request_list_begin, true},
    {"FRIENDREQUESTLIST", on_friend_request_list, true},
    {"FRIENDREQUESTLISTEND", on_friend_request_list_end, true},
    {"FRIENDREQUEST", on_friend_request, true},
    {"FRIEND", on_friend, true},
    {"UNFRIEND", on_unfriend, true},
    {"OPENBATTLE", on_open_battle},
    {"OPENBATTLEFAILED", on_open_battle_failed},
    {"JOINBATTLEREQUEST", on_join_battle_request, true},
    {"DISABLEUNITS", on_disable_units},
    {"ENABLEALLUNITS", on_enable_all_units},
    {nullptr, nullptr},
};

void dispatch_line(char* line) {
    // The handlers read and change the lobby, and ask the windows to show it.
    LOBBY_LOCK_HELD();
    LineCursor cursor{line};
    char* word = next_word(&cursor);
    if (!word) return;
    for (const CommandEntry* row = command_table; row->word; row++) {
        if (strcmp(row->word, word) == 0) {
            // On another server the word counts as unknown and is printed below.
            if (row->todays_only && !todays_server()) break;
            if (row->handler) row->handler(&cursor);
            return;
        }
    }
    // Cutting the word ended `line` there, so the rest is joined on again: "FOO a b" prints whole.
    const char* rest = rest_of_line(&cursor);
    // The first field runs from the line's first byte, so leading blanks show.
    std::string fields = std::string(line) + " " + (rest ? rest : "");
    print_server_text("unrecognised:#", fields.c_str(), "#");
}

void on_motd(LineCursor* cursor) {
    // An empty message line gives null here and is still printed, as an empty line.
    const char* rest = rest_of_line(cursor);
    print_motd_line(rest ? rest : "");
}
