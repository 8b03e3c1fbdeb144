// The one way the process ends, whichever thread decides it: the reader on a
// lost connection, the writer on a failed send, the UI thread when the battle
// list closes, any thread out of memory.
#pragma once

// Registers something to run once, on the deciding thread, right before the
// process ends (the connection's close). At most a handful.
void at_process_end(void (*handler)());

// Runs the registered handlers, flushes the console and ends the process with
// the status at once. Nothing is torn down while another thread may still use
// it: the runtime's exit handlers and static destructors do not run, and the
// other threads end where they stand. A thread that calls it while another
// already does waits for the end.
[[noreturn]] void end_process(int status);
// The same with a console line first, which only the thread that decides the
// end says: a thread that sees another one end may be seeing the end that
// another thread decided, and is then ended with the rest.
[[noreturn]] void end_process_saying(const char* line, int status);
