// Files that hold what only their owner should read: the remembered login,
// the settings beside it.
#pragma once

#include <cstdio>

// Opens the file for writing, emptied. A new file is readable and writable by
// its owner only; an existing one keeps its permissions.
FILE* open_private(const char* path);
// Makes an empty file readable and writable by its owner only, when there is
// none yet; false when it cannot.
bool create_private_if_missing(const char* path);
