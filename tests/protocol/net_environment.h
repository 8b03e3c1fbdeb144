#pragma once

#include <string>
#include <vector>

// The login name the shared connection was made with, and what the peer had
// received when the connection was up.
extern const std::string login_name_used;
extern std::vector<std::string> lines_at_login;
extern std::string my_name_at_login;
