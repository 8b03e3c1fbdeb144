#include "game/launch.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "game/host_game.h"
#include "game/host_script.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "process/program.h"

// The engine this client started last, until its watch saw it end. Guarded
// by the lobby lock, which every launch holds: two launches never write the
// start script at once, and the battle read is the one the lines made.
static program_handle engine = NO_PROGRAM;

bool game_running() {
    LOBBY_LOCK_HELD();
    return engine != NO_PROGRAM;
}

// The engine's watch: waits for its end without the lock, then, under it,
// forgets the engine and tells whoever asked. The handle is the watch's
// alone, so it is released once.
static void watch_engine(program_handle started, void (*ended)()) {
    std::thread([started, ended] {
        wait_program_end(started);
        LobbyLockGuard hold;
        release_program(started);
        if (engine == started) engine = NO_PROGRAM;
        if (ended) ended();
    }).detach();
}

// The password is ours (hex digits), but it is checked as any field is.
static bool plain_password(const std::string& password) {
    for (char c : password)
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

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

// The joiner's script: where the host is, and who I am to it.
static bool joiner_script(const Battle* battle, std::string* script, std::string* why) {
    if (!plain_host(battle->host_ip)) {
        *why = "Launch refused: the battle's host is not an address or a host name";
        return false;
    }
    if (!plain_name(my_name)) {
        *why = "Launch refused: my name holds characters that the start script cannot carry";
        return false;
    }
    std::string password = my_script_password();
    if (!plain_password(password)) password.clear();
    *script = "[GAME]\n{\n\tHostIP=" + std::string(battle->host_ip) +
              ";\n\tHostPort=" + std::to_string(battle->host_port) +
              ";\n\tIsHost=0;\n\tMyPlayerName=" + my_name + ";\n";
    // The host lets in the player who gives the password my join carried.
    if (!password.empty()) *script += "\tMyPasswd=" + password + ";\n";
    *script += "}\n";
    return true;
}

bool launch_game(void (*ended)(), std::string* why) {
    LOBBY_LOCK_HELD();
    auto refuse = [&](const std::string& line) {
        fprintf(stderr, "%s\n", line.c_str());
        if (why) *why = line;
        return false;
    };
    Battle* battle = my_battle();
    if (!battle) return false;
    if (engine != NO_PROGRAM) {
        puts("The game is still running: it is not started again");
        if (why) *why = "The game is still running: it is not started again.";
        return false;
    }
    std::string text;
    if (strcmp(battle->founder, my_name) == 0) {
        std::string refusal;
        text = host_script(host_game_of_my_battle(), &refusal);
        if (text.empty()) return refuse("The game cannot start: " + refusal + ".");
    } else if (std::string refusal; !joiner_script(battle, &text, &refusal)) {
        return refuse(refusal);
    }
    FILE* script = fopen("script.txt", "w");
    if (!script) return refuse("Launch failed: Could not open script.txt for writing");
    fputs(text.c_str(), script);
    fclose(script);
    engine = start_program("spring.exe", "spring.exe script.txt");
    if (engine == NO_PROGRAM) return refuse("Launch failed: could not start spring.exe");
    watch_engine(engine, ended);
    return true;
}
