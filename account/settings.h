// The remembered login: "tobrakin.conf" in the working directory, two lines;
// and the server it belongs to, in tobrakin.ini.
#pragma once

#include <string>
#include <vector>

extern char login_name[128];
extern char login_password[128]; // the encoded password once the login dialog has run

void load_settings();
void save_settings();

// The lobby server that the login dialog offers, "host" or "host:port":
// $TOBRAKIN_SERVER, else the one remembered with the login, else the default.
std::string offered_server();
// Keeps the server with the remembered login ([server] address in tobrakin.ini).
void remember_server(const std::string& server);
// Whether the remembered login belongs to the server (its host:port): to the
// one it was remembered with; a login remembered before servers were kept
// belongs to any.
bool remembered_for(const std::string& server_name);
// "Stay connected" ([connection] stay in tobrakin.ini, "1" or "0"): off
// unless set.
bool stay_connected_setting();
void set_stay_connected_setting(bool stay);

// [chat] in tobrakin.ini. `highlight`: words, split at commas, that make a
// line stand out as my name does. `timestamps` and `logs`: on unless they
// say "no" (or 0, off, false).
std::vector<std::string> chat_highlight_setting();
bool chat_setting_on(const char* key);
