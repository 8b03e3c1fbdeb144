// The front end that the windows make of the core's requests.
#pragma once

#include "lobby/front_end.h"

extern const FrontEnd windows_front_end;
