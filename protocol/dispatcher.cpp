#include "protocol/dispatcher.h"

#include <cstdio>
#include <cstring>

#include "lobby/lobby_lock.h"
#include "protocol/handlers.h"

char* next_word(LineCursor* cursor) {
    char* p = cursor->pos;
    while (*p == ' ') p++;
    if (*p == '\0') {
        cursor->pos = p;
        return nullptr;
    }
    char* word = p;
    while (*p != ' ' && *p != '\0') p++;
    if (*p == ' ') *p++ = '\0';
    cursor->pos = p;
    return word;
}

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
    {"SAIDPRIVATE", on_said},
    {"SETSCRIPTTAGS", on_set_script_tags},
    {"REQUESTBATTLESTATUS", on_request_battle_status},
    {"JOINBATTLE", on_join_battle},
    {"ADDSTARTRECT", on_add_start_rect},
    {"REMOVESTARTRECT", on_remove_start_rect},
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
            if (row->handler) row->handler(&cursor);
            return;
        }
    }
    const char* rest = rest_of_line(&cursor);
    // The first field runs from the line's first byte, so leading blanks show.
    printf("unrecognised:#%s %s#\n", line, rest ? rest : "");
}

void on_motd(LineCursor* cursor) {
    const char* rest = rest_of_line(cursor);
    puts(rest ? rest : "");
}
