/*
 * Creates files meant for the current user alone by passing the access rights in the call that
 * creates the file, rather than narrowing them afterwards. On Windows the rights are a security
 * descriptor built from the user's SID, elsewhere they are mode 0600. One function hands back an
 * open, emptied file; the other only makes sure that a file exists and leaves its contents alone.
 */
#include "account/private_file.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// A protected DACL with one entry: full access for the current user. Null when
// it cannot be made; the file then gets the folder's inherited permissions.
static PSECURITY_DESCRIPTOR owner_only_descriptor() {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    // The SID is stored in this buffer behind the TOKEN_USER that points to it, so the buffer must
    // be larger than the structure and must outlive the conversion to text.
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

FILE* open_private(const char* path) {
#ifdef _WIN32
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    PSECURITY_DESCRIPTOR descriptor = owner_only_descriptor();
    security.lpSecurityDescriptor = descriptor;
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, 0, &security, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (descriptor) LocalFree(descriptor);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    // Ownership moves up one step at a time: fd takes over the handle here, and the FILE takes
    // over fd below. Each failure path therefore closes only the topmost owner, as closing fd
    // closes the handle too.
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

bool create_private_if_missing(const char* path) {
#ifdef _WIN32
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return true;
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    PSECURITY_DESCRIPTOR descriptor = owner_only_descriptor();
    security.lpSecurityDescriptor = descriptor;
    // CREATE_NEW refuses to touch a file that has appeared since the check above, where
    // CREATE_ALWAYS would empty it.
    HANDLE handle =
        CreateFileA(path, GENERIC_WRITE, 0, &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (descriptor) LocalFree(descriptor);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_EXISTS;
    CloseHandle(handle);
    return true;
#else
    // O_EXCL makes the existence test and the creation one step. A file already there gives
    // EEXIST, stays unchanged and counts as success.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) close(fd);
    return fd >= 0 || errno == EEXIST;
#endif
}
