#include <cstdio>
#include <cstring>

#include "content/process.h"
#include "lobby/lobby.h"
#include "content/launch.h"

// Both callers (the founder's start on the reader thread, the start command on
// the UI thread) hold the lobby lock, so two launches never write the script
// at the same time.
void launch_game() {
    Battle* battle = my_battle();
    if (!battle) return;
    FILE* script = fopen("script.txt", "w");
    if (!script) {
        fputs("Launch failed: Could not open script.txt for writing\n", stderr);
        return;
    }
    unsigned char is_host = strcmp(battle->founder, my_name) == 0;
    fprintf(script, "[GAME]\n{\n\tHostIP=%s;\n\tHostPort=%u;\n\tIsHost=%hhu;\n\tMyPlayerName=%s;\n}\n",
            battle->host_ip, battle->host_port, is_host, my_name);
    fclose(script);
    if (!start_program("spring.exe", "spring.exe script.txt"))
        fputs("Launch failed: could not start spring.exe\n", stderr);
}
