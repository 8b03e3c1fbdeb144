// A stand-in for the windows: every request the core makes of its front end
// is recorded as one line of text, so a test can check what was refreshed and
// in which order. The login's requests go to recording_login.h.
#pragma once

#include <string>
#include <vector>

struct FrontEnd;

// Makes the recorder the front end; once, before the client's threads start.
void record_front_end();
const FrontEnd& recording_front_end();

void record_view(std::string line);
std::vector<std::string> recorded_views();
// Clears the user changes too.
void clear_recorded_views();
// The names that user_changed was called with, in order, kept apart.
void record_user_change(const char* name);
std::vector<std::string> recorded_user_changes();
