/*
 * Reads and edits an INI file by section and key, through the system's profile functions on
 * Windows and through a line-based parser elsewhere. The parser keeps no cache: each call reads
 * the whole file into Line records and finds the section's range, and an edit changes that list
 * and writes all of it back. Each record keeps its raw text, so comments and lines that mean
 * nothing to the parser survive edits elsewhere in the file. Where a section or key occurs twice,
 * the parser's lookups use the first.
 */
#include "account/profile.h"

#include "account/private_file.h"

#ifdef _WIN32
#include <windows.h>

// The profile functions look for a bare file name in the Windows folder, so
// the name is made absolute, in the working directory.
static std::string profile_path() {
    char path[MAX_PATH];
    DWORD n = GetFullPathNameA(PROFILE_FILE, sizeof path, path, nullptr);
    // On success n is the length without the NUL; when the buffer is too small it is the size
    // needed, which is at least sizeof path.
    return n > 0 && n < sizeof path ? std::string(path) : std::string(".\\") + PROFILE_FILE;
}

// GetPrivateProfileStringA into a buffer that grows until the answer fits:
// it answers the buffer's size less one (less two for a list) when it cut.
static std::string read_profile(const char* section, const char* key, const char* fallback) {
    std::string path = profile_path();
    for (DWORD size = 256;; size *= 4) {
        std::string buffer(size, '\0');
        DWORD n =
            GetPrivateProfileStringA(section, key, fallback, buffer.data(), size, path.c_str());
        // With size 256 a cut value answers 255 and a cut list 254, so only an answer below 254 is
        // surely whole. Otherwise the size goes to 1024, 4096 and so on, and at 1 << 24 the loop
        // takes what it got.
        if (n < size - 2 || size >= (1u << 24)) {
            buffer.resize(n);
            return buffer;
        }
    }
}

std::string profile_get(const char* section, const char* key, const char* fallback) {
    return read_profile(section, key, fallback);
}

bool profile_set(const char* section, const char* key, const char* value) {
    std::string path = profile_path();
    // The file has to exist with its narrow permissions before the profile function writes, as
    // that function would otherwise create it with ordinary ones.
    if (!create_private_if_missing(path.c_str())) return false;
    return WritePrivateProfileStringA(section, key, value, path.c_str()) != 0;
}

std::vector<std::string> profile_keys(const char* section) {
    // A null key asks for the names of all keys in the section, separated by NULs.
    std::string list = read_profile(section, nullptr, "");
    std::vector<std::string> keys;
    for (size_t at = 0; at < list.size();) {
        // For "a\0bc\0" the ends are 1 and 4, which gives "a" and "bc". A last name without a NUL
        // ends with the list.
        size_t end = list.find('\0', at);
        if (end == std::string::npos) end = list.size();
        if (end > at) keys.emplace_back(list, at, end - at);
        at = end + 1;
    }
    return keys;
}

bool profile_clear(const char* section) {
    std::string path = profile_path();
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    return WritePrivateProfileStringA(section, nullptr, nullptr, path.c_str()) != 0;
}

#else
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

static std::string trimmed(const std::string& text) {
    // "\r" counts as a blank because getline leaves it on lines that end in CRLF.
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The loop fails at the first difference or when a runs out. The last test catches a longer a:
// "port" against "por" leaves the loop with n = 3, not 4.
static bool same_name(const std::string& a, const char* b) {
    size_t n = 0;
    for (; b[n]; n++)
        if (n >= a.size() ||
            tolower(static_cast<unsigned char>(a[n])) != tolower(static_cast<unsigned char>(b[n])))
            return false;
    return n == a.size();
}

// One line of the file, as the profile functions read it.
struct Line {
    // This is what gets written back, while the other fields are derived from it. To change a
    // line, build a new one with parse so that they agree.
    std::string text;
    bool is_section = false; // "[name]"
    std::string name;        // the section's name, or the key
    bool is_key = false;     // "key=value"
    std::string value;
};

static Line parse(const std::string& text) {
    Line line;
    line.text = text;
    std::string t = trimmed(text);
    if (t.size() >= 2 && t.front() == '[') {
        // The first "]" closes the name and the rest is ignored, so "[ a ] x" is section "a". A
        // line that opens with "[" and has no "]" is neither section nor key, even if it holds
        // "=".
        size_t close = t.find(']');
        line.is_section = close != std::string::npos;
        if (line.is_section) line.name = trimmed(t.substr(1, close - 1));
    } else if (!t.empty() && t.front() != ';') {
        // Only the first "=" splits the line, so "k=a=b" has the value "a=b".
        size_t equals = t.find('=');
        if (equals != std::string::npos) {
            line.is_key = true;
            line.name = trimmed(t.substr(0, equals));
            line.value = trimmed(t.substr(equals + 1));
            // The quotes go after the trimming, so blanks inside them stay. The size test keeps a
            // single quote character from counting as both ends.
            if (line.value.size() >= 2 &&
                (line.value.front() == '"' || line.value.front() == '\'') &&
                line.value.back() == line.value.front())
                line.value = line.value.substr(1, line.value.size() - 2);
        }
    }
    return line;
}

static std::vector<Line> read_lines() {
    std::vector<Line> lines;
    // A file that cannot be opened gives no lines, the same as an empty one.
    std::ifstream in(PROFILE_FILE, std::ios::binary);
    for (std::string text; std::getline(in, text);) lines.push_back(parse(text));
    return lines;
}

// A new file beside the old, then put in its place, so that a failure midway
// leaves the old one whole.
static bool write_lines(const std::vector<Line>& lines) {
    if (!create_private_if_missing(PROFILE_FILE)) return false;
    struct stat old;
    // The rename brings the new file's own permissions with it, so it first takes over those of
    // the old.
    mode_t mode = stat(PROFILE_FILE, &old) == 0 ? old.st_mode & 0777 : 0600;
    std::string temporary = std::string(PROFILE_FILE) + ".new";
    FILE* out = fopen(temporary.c_str(), "w");
    if (!out) return false;
    fchmod(fileno(out), mode);
    for (const Line& line : lines) fprintf(out, "%s\n", line.text.c_str());
    bool written = fclose(out) == 0;
    return written && rename(temporary.c_str(), PROFILE_FILE) == 0;
}

// The section's header line and the end of its lines; both lines.size()
// when there is no such section.
static void find_section(const std::vector<Line>& lines, const char* section, size_t* header,
                         size_t* end) {
    *header = lines.size();
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i].is_section && same_name(lines[i].name, section)) {
            *header = i;
            break;
        }
    *end = *header;
    if (*header == lines.size()) return;
    // The end is one past the section's last line: for "[a]", "x=1", "[b]", section a has header 0
    // and end 2.
    for (*end = *header + 1; *end < lines.size() && !lines[*end].is_section;) ++*end;
}

std::string profile_get(const char* section, const char* key, const char* fallback) {
    std::vector<Line> lines = read_lines();
    size_t header, end;
    find_section(lines, section, &header, &end);
    // For a missing section header + 1 lies past end, so the loop does not run and the fallback is
    // returned.
    for (size_t i = header + 1; i < end; i++)
        if (lines[i].is_key && same_name(lines[i].name, key)) return lines[i].value;
    return fallback;
}

bool profile_set(const char* section, const char* key, const char* value) {
    std::vector<Line> lines = read_lines();
    size_t header, end;
    find_section(lines, section, &header, &end);
    Line entry = parse(std::string(key) + "=" + (value ? value : ""));
    if (header == lines.size()) {
        if (!value) return true;
        lines.push_back(parse(std::string("[") + section + "]"));
        lines.push_back(entry);
        return write_lines(lines);
    }
    for (size_t i = header + 1; i < end; i++)
        if (lines[i].is_key && same_name(lines[i].name, key)) {
            // The key keeps the letter case it was written with.
            if (value)
                lines[i] = parse(lines[i].name + "=" + value);
            else
                lines.erase(lines.begin() + static_cast<long>(i));
            return write_lines(lines);
        }
    // There is nothing to delete, so the file is not rewritten.
    if (!value) return true;
    // After the section's last key, before the blank lines that part it from the next.
    size_t at = end;
    while (at > header + 1 && trimmed(lines[at - 1].text).empty()) at--;
    // For "[a]", "x=1", a blank line and "[b]", at goes from 3 back to 2 and the new key lands
    // right below "x=1".
    lines.insert(lines.begin() + static_cast<long>(at), entry);
    return write_lines(lines);
}

std::vector<std::string> profile_keys(const char* section) {
    std::vector<Line> lines = read_lines();
    size_t header, end;
    find_section(lines, section, &header, &end);
    std::vector<std::string> keys;
    for (size_t i = header + 1; i < end; i++)
        if (lines[i].is_key) keys.push_back(lines[i].name);
    return keys;
}

bool profile_clear(const char* section) {
    std::vector<Line> lines = read_lines();
    size_t header, end;
    find_section(lines, section, &header, &end);
    if (header == lines.size()) return true;
    // The range runs up to the next header, so comments and blank lines inside the section go too.
    lines.erase(lines.begin() + static_cast<long>(header), lines.begin() + static_cast<long>(end));
    return write_lines(lines);
}
#endif
