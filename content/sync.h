// Whether my battle's map and mod are the content installed here, judged by
// the content library's checksums against those the server announced.
#pragma once

// 0: I am in no battle; 1: map and mod both match; 2: they do not. The
// checksums are asked afresh each time, the mod's only when the map matches.
// Under the lobby lock, as every call into the content library.
int sync_state();
