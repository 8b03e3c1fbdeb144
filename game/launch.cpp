#include "game/launch.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "process/program.h"

// The engine this client started last, while it may still run. Guarded by
// the lobby lock, which every launch holds: two launches never write the
// start script at once, and the battle read is the one the lines made.
static program_handle engine = NO_PROGRAM;

// The script is the engine's own format, in which ";", "{", "}" and "[" end
// or open a field or a section: the host is written only when it is an IPv4
// or IPv6 address or a host name, so that no server can put a section of its
// own into the script.
static bool plain_host(const char* host) {
    if (!*host) return false;
    for (const char* p = host; *p; p++)
        if (!isalnum(static_cast<unsigned char>(*p)) && !strchr(".:-", *p)) return false;
    return true;
}

// As the lobby server allows names: letters, digits, "_", "[" and "]". The
// brackets stand inside a value, where the engine reads them as text.
static bool plain_name(const char* name) {
    if (!*name) return false;
    for (const char* p = name; *p; p++)
        if (!isalnum(static_cast<unsigned char>(*p)) && !strchr("_[]", *p)) return false;
    return true;
}

void launch_game() {
    LOBBY_LOCK_HELD();
    Battle* battle = my_battle();
    if (!battle) return;
    if (engine != NO_PROGRAM) {
        if (program_running(engine)) {
            puts("The game is still running: it is not started again");
            return;
        }
        engine = NO_PROGRAM;
    }
    if (!plain_host(battle->host_ip)) {
        fputs("Launch refused: the battle's host is not an address or a host name\n", stderr);
        return;
    }
    if (!plain_name(my_name)) {
        fputs("Launch refused: my name holds characters that the start script cannot carry\n",
              stderr);
        return;
    }
    FILE* script = fopen("script.txt", "w");
    if (!script) {
        fputs("Launch failed: Could not open script.txt for writing\n", stderr);
        return;
    }
    unsigned char is_host = strcmp(battle->founder, my_name) == 0;
    fprintf(script,
            "[GAME]\n{\n\tHostIP=%s;\n\tHostPort=%u;\n\tIsHost=%hhu;\n\tMyPlayerName=%s;\n}\n",
            battle->host_ip, battle->host_port, is_host, my_name);
    fclose(script);
    engine = start_program("spring.exe", "spring.exe script.txt");
    if (engine == NO_PROGRAM) fputs("Launch failed: could not start spring.exe\n", stderr);
}
