// The remembered login: "tobrakin.conf" in the working directory, two lines.
#pragma once

extern char login_name[128];
extern char login_password[128]; // the encoded password once the login dialog has run

void load_settings();
void save_settings();
