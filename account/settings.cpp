#include "account/settings.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

char login_name[128];
char login_password[128];

static const char settings_file[] = "tobrakin.conf";

void load_settings() {
    FILE* file = fopen(settings_file, "r");
    if (!file) return;
    // A line longer than the buffer comes in pieces, each taken as a line.
    char line[128];
    while (fgets(line, sizeof line, file)) {
        if (sscanf(line, "username = %127s", login_name) == 1) continue;
        sscanf(line, "password = %127s", login_password);
    }
    fclose(file);
}

#ifdef _WIN32
// A protected DACL with one entry: full access for the current user. Null when
// it cannot be made; the file then gets the folder's inherited permissions.
static PSECURITY_DESCRIPTOR owner_only_descriptor() {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    char* sid = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
        char sddl[256];
        snprintf(sddl, sizeof sddl, "D:P(A;;FA;;;%s)", sid);
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                  &descriptor, nullptr))
            descriptor = nullptr;
        LocalFree(sid);
    }
    CloseHandle(token);
    return descriptor;
}
#endif

// The file holds a password equivalent, so a new one is readable and writable
// by its owner only; an existing file keeps its permissions.
static FILE* open_private(const char* path) {
#ifdef _WIN32
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    PSECURITY_DESCRIPTOR descriptor = owner_only_descriptor();
    security.lpSecurityDescriptor = descriptor;
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, 0, &security, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (descriptor) LocalFree(descriptor);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_TEXT | _O_WRONLY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE* file = _fdopen(fd, "w");
    if (!file) _close(fd);
    return file;
#else
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "w");
    if (!file) close(fd);
    return file;
#endif
}

void save_settings() {
    puts("saving settings");
    FILE* file = open_private(settings_file);
    if (!file) {
        fprintf(stderr, "could not write %s: the login is not remembered\n", settings_file);
        return;
    }
    fprintf(file, "username = %s\npassword = %s\n", login_name, login_password);
    fclose(file);
}
