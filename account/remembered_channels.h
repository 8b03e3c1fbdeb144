// The channels I am in when the program ends are joined again at the next
// login. They live in "tobrakin.ini", section [channels]: one key per channel,
// numbered in the order they were joined, its value the channel's name and,
// after a blank, the key I joined it with ("1=main", "2=secret sesame"). A
// channel's name cannot be a key of its own: "[clan]" would read as a
// section, and keys are matched without regard to letter case. The value
// begins with the name, which has no quotes, so the file gives back whatever
// quotes a key has.
#pragma once

// Reads the channels into the lobby (lobby/chat.h) and has them saved at the
// end of the process, however it ends. Once, at start-up.
void remember_channels_across_runs();
// The two halves, each on its own.
void load_remembered_channels();
void save_remembered_channels();
