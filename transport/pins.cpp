#include "transport/pins.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

std::string sha256_hex(const unsigned char sha256[32]) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < 32; i++) {
        hex += digits[sha256[i] >> 4];
        hex += digits[sha256[i] & 15];
    }
    return hex;
}

static bool is_fingerprint(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

enum class Encoding { bytes, utf8_bom, utf16le, utf16be };

// The file as it is on disk and as the text it holds.
struct PinFile {
    bool exists = false;
    std::string why; // not empty: it exists and cannot be read
    std::string raw;
    Encoding encoding = Encoding::bytes;
    std::string text; // one byte per character; what UTF-16 holds beyond ASCII is '?'
};

// The system's words for the last failure of a file call.
static std::string file_error() {
#ifdef _WIN32
    char text[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             GetLastError(), 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) n--;
    if (n > 0) return std::string(text, n);
#endif
    return strerror(errno);
}

static std::string from_utf16(const std::string& raw, bool little_endian) {
    std::string text;
    for (size_t i = 2; i + 1 < raw.size(); i += 2) {
        unsigned lo = static_cast<unsigned char>(raw[i]),
                 hi = static_cast<unsigned char>(raw[i + 1]);
        unsigned unit = little_endian ? lo | hi << 8 : hi | lo << 8;
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return text;
}

static PinFile read_pin_file(const char* path) {
    PinFile f;
#ifdef _WIN32
    SetLastError(0);
#endif
    errno = 0;
    FILE* in = fopen(path, "rb");
    if (!in) {
        // Only a file that is not there holds no pin; one that an editor, a
        // backup or a scanner holds open may well hold one.
        if (errno != ENOENT) f.why = "cannot be opened: " + file_error();
        f.exists = errno != ENOENT;
        return f;
    }
    f.exists = true;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, in)) > 0;) f.raw.append(chunk, n);
    if (ferror(in)) f.why = "cannot be read: " + file_error();
    fclose(in);
    if (!f.why.empty()) return f;
    const std::string& r = f.raw;
    if (r.rfind("\xef\xbb\xbf", 0) == 0) {
        f.encoding = Encoding::utf8_bom;
        f.text = r.substr(3);
    } else if (r.rfind("\xff\xfe", 0) == 0 || r.rfind("\xfe\xff", 0) == 0) {
        f.encoding = r[0] == '\xff' ? Encoding::utf16le : Encoding::utf16be;
        f.text = from_utf16(r, f.encoding == Encoding::utf16le);
    } else if (r.find('\0') != std::string::npos) {
        f.why = "holds NUL bytes: it is not text that can be read (UTF-16 without a byte-order "
                "mark?)";
    } else {
        f.text = r;
    }
    return f;
}

// The first line for the server decides; blanks around the fields and a
// carriage return at the end are allowed, as an editor may leave them.
static PinResult find_in(const PinFile& f, const std::string& server) {
    std::istringstream lines(f.text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name, fingerprint, more;
        if (!(fields >> name) || name != server) continue;
        while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        line.erase(0, line.find_first_not_of(" \t"));
        fields >> fingerprint;
        if (fields >> more || !is_fingerprint(fingerprint))
            return {PinCheck::damaged, "", line, ""};
        return {PinCheck::pinned, lower(fingerprint), line, ""};
    }
    return {PinCheck::none, "", "", ""};
}

PinResult find_pin(const char* path, const std::string& server) {
    PinFile f = read_pin_file(path);
    if (!f.why.empty()) return {PinCheck::unreadable, "", "", f.why};
    return find_in(f, server);
}

static std::string encoded(const std::string& text, Encoding encoding) {
    if (encoding != Encoding::utf16le && encoding != Encoding::utf16be) return text;
    std::string bytes;
    for (char c : text) {
        if (encoding == Encoding::utf16be) bytes += '\0';
        bytes += c;
        if (encoding == Encoding::utf16le) bytes += '\0';
    }
    return bytes;
}

static bool replace_file(const std::string& from, const char* to) {
#ifdef _WIN32
    return MoveFileExA(from.c_str(), to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return rename(from.c_str(), to) == 0;
#endif
}

// The file with the server's line added after every line there was, written
// beside it and then put in its place.
static bool keep(const char* path, const std::string& server, const std::string& fingerprint) {
    // Read again: another attempt may have added a line since.
    PinFile f = read_pin_file(path);
    if (!f.why.empty()) return false;
#ifdef _WIN32
    const char* platform_end = "\r\n";
#else
    const char* platform_end = "\n";
#endif
    std::string end = f.text.find("\r\n") != std::string::npos ? "\r\n"
                      : f.text.find('\n') != std::string::npos ? "\n"
                                                               : platform_end;
    std::string added;
    if (!f.text.empty() && f.text.back() != '\n') added = end;
    added += server + " " + fingerprint + end;
    std::string bytes = f.raw + encoded(added, f.encoding);
    std::string temporary = std::string(path) + ".new";
    FILE* out = fopen(temporary.c_str(), "wb");
    if (!out) return false;
    bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    written = fclose(out) == 0 && written;
    if (written && replace_file(temporary, path)) return true;
    remove(temporary.c_str());
    return false;
}

PinResult check_pin(const char* path, const std::string& server, const unsigned char sha256[32]) {
    std::string seen = sha256_hex(sha256);
    PinResult found = find_pin(path, server);
    switch (found.check) {
    case PinCheck::pinned:
        found.check = found.pinned == seen ? PinCheck::matches : PinCheck::differs;
        return found;
    case PinCheck::none:
        return {keep(path, server, seen) ? PinCheck::kept : PinCheck::unkept, seen, "", ""};
    default:
        return found;
    }
}
