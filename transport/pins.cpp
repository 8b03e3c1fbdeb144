#include "transport/pins.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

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

PinResult check_pin(const char* path, const std::string& server, const unsigned char sha256[32]) {
    std::string seen = sha256_hex(sha256);
    std::string contents;
    if (std::ifstream in{path, std::ios::binary}) {
        std::stringstream all;
        all << in.rdbuf();
        contents = all.str();
    }
    // The first line for the server decides; blanks around the fields and a
    // carriage return at the end are allowed, as an editor may leave them.
    std::istringstream lines(contents);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name, fingerprint, more;
        if (!(fields >> name) || name != server) continue;
        fields >> fingerprint;
        if (fields >> more || !is_fingerprint(fingerprint)) return {PinCheck::damaged, ""};
        fingerprint = lower(fingerprint);
        return {fingerprint == seen ? PinCheck::matches : PinCheck::differs, fingerprint};
    }
    // A new server: its line goes at the end, after every line there was.
    FILE* out = fopen(path, "a");
    if (!out) return {PinCheck::unkept, ""};
    if (!contents.empty() && contents.back() != '\n') fputc('\n', out);
    fprintf(out, "%s %s\n", server.c_str(), seen.c_str());
    bool written = fclose(out) == 0;
    return {written ? PinCheck::kept : PinCheck::unkept, seen};
}
