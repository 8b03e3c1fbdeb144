// What the server says to the founder of a battle: whether it opened the
// battle asked for, and who asks to join it. Each reads its line through the
// cursor, which stands after the command word.
#pragma once

struct LineCursor;

// "OPENBATTLE id": the battle I asked for is open (its room opens on the
// JOINBATTLE that follows). An id that is no battle of mine changes nothing.
void on_open_battle(LineCursor* cursor);
// "OPENBATTLEFAILED reason".
void on_open_battle_failed(LineCursor* cursor);
// "JOINBATTLEREQUEST name ip", sent to a founder whose LOGIN had the "b"
// flag: a user asks to join my battle. Answered at once: let in while the
// battle is open, refused while it is locked.
void on_join_battle_request(LineCursor* cursor);
