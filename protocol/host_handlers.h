// What the server says to the founder of a battle: whether it opened the
// battle asked for, and who asks to join it. Each reads its line through the
// cursor, which stands after the command word.
#pragma once

struct LineCursor;

// "OPENBATTLE id": the battle I asked for is open (its room opens on the
// JOINBATTLE that follows, as a joiner's does). An id that is no battle of
// mine, or one while I asked for none, changes nothing.
void on_open_battle(LineCursor* cursor);
// "OPENBATTLEFAILED reason": while I asked for a battle, the reason why not.
void on_open_battle_failed(LineCursor* cursor);
// "JOINBATTLEREQUEST name ip", sent to a founder whose LOGIN had the "b"
// flag: a user asks to join my battle. Answered at once: let in while the
// battle is open, refused while it is locked. Only a user whom the server
// announced and who is not in the battle yet is answered, and so many
// answers at most in a burst (JOIN_ANSWERS_BURST, then JOIN_ANSWERS_PER_S),
// however many requests a server sends: the asker who got none asks again.
constexpr unsigned JOIN_ANSWERS_BURST = 20;
constexpr unsigned JOIN_ANSWERS_PER_S = 10;
void on_join_battle_request(LineCursor* cursor);
// "DISABLEUNITS unit...", "ENABLEALLUNITS": my battle's disabled units, as
// its founder's start script carries them.
void on_disable_units(LineCursor* cursor);
void on_enable_all_units(LineCursor* cursor);
