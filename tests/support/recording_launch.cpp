// Records the game launch instead of writing a script and starting the engine.
// Linked as an object ahead of the content library, so the library's own
// launch_game is never pulled in.
#include "tests/support/recording_view.h"
#include "content/launch.h"

void launch_game() { record_view("launch_game"); }
