// A stand-in for the windows: every view operation the core calls is recorded
// as one line of text, so a test can check what was refreshed and in which order.
#pragma once

#include <string>
#include <vector>

void record_view(std::string line);
std::vector<std::string> recorded_views();
void clear_recorded_views();
