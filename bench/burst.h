// The burst of lines that a server sends at login, made up for benchmarks.
#pragma once

#include <cstddef>
#include <string>

struct Burst {
    std::string bytes;
    size_t lines = 0;
};

// "Player00042" for user 42.
std::string user_name(int i);
// N users, N/10 battles with founders among them, N joins, N client statuses,
// N battle statuses, then LOGININFOEND. My user is user 3.
Burst make_burst(int n);
