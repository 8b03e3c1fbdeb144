// A stand-in for the login dialog: what the server's answers to a login and a
// registration would tell it, recorded as lines of text.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> recorded_logins();
void clear_recorded_logins();
