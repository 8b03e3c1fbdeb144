// The channels I joined at each server are joined again at the next login
// there. They live in "tobrakin.ini", a section per server, "[channels
// host:port]": one key per channel, numbered in the order they were joined,
// its value the channel's name and, after a blank, the key I joined it with
// ("1=main", "2=secret sesame"). The servers are listed, the one used last at
// the end, in [channel servers] ("1=lobby.example.org:8200"). A channel's
// name cannot be a key of its own: "[clan]" would read as a section, and keys
// are matched without regard to letter case. The value begins with the name,
// which has no quotes, so the file gives back whatever quotes a key has.
//
// A file of an earlier version kept one [channels] section for every server,
// with the channels any server had joined me to: which server a key in it was
// typed for is not known, so it is sent to none, and the section goes at the
// next save.
#pragma once

#include <string>

// Reads the channels into the lobby (lobby/chat.h) and has them saved at the
// end of the process, however it ends. Once, at start-up.
void remember_channels_across_runs();
// The two halves, each on its own.
void load_remembered_channels();
void save_remembered_channels();
// The section of the server's channels.
std::string channels_section(const std::string& server);
