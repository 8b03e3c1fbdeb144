// A stand-in for the login dialog: what the server's answers to a login and a
// registration would tell it, recorded as lines of text.
#pragma once

#include <string>
#include <vector>

#include "lobby/front_end.h"

void record_login(std::string line);
std::vector<std::string> recorded_logins();
void clear_recorded_logins();

// The front end `windows` with the login's requests recorded instead.
FrontEnd with_recorded_logins(FrontEnd windows);
