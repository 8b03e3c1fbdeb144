#include "account/chat_logs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "account/digest.h"
#include "account/private_file.h"

// Of a file's name: past this, the name is cut and a digest of it follows,
// so that two long names that begin alike are two files, and no path grows
// past what Windows takes.
constexpr size_t FILE_NAME_LONGEST = 100;

std::string chat_log_file_name(ChatKind kind, const std::string& name) {
    if (name.empty()) return "";
    std::string file = kind == ChatKind::channel ? "channel-" : "user-";
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == '-';
        if (plain) {
            file += static_cast<char>(c);
        } else {
            char escaped[4];
            snprintf(escaped, sizeof escaped, "%%%02X", c);
            file += escaped;
        }
    }
    if (file.size() > FILE_NAME_LONGEST - 4) {
        unsigned char digest[16];
        md5_of(name.data(), name.size(), digest);
        file.resize(FILE_NAME_LONGEST - 4 - 17);
        // A cut never leaves half an escape behind.
        size_t mark = file.find_last_of('%');
        if (mark != std::string::npos && mark + 3 > file.size()) file.resize(mark);
        file += "~";
        for (int i = 0; i < 8; i++) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02x", digest[i]);
            file += hex;
        }
    }
    return file + ".log";
}

static std::string path_of(const std::string& folder, ChatKind kind, const std::string& name) {
    std::string file = chat_log_file_name(kind, name);
    return file.empty() ? "" : (std::filesystem::path(folder) / file).string();
}

static long file_size(const std::string& path) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<long>(size);
}

bool chat_log_append(const std::string& folder, ChatKind kind, const std::string& name,
                     const std::vector<std::string>& lines) {
    std::string path = path_of(folder, kind, name);
    if (path.empty()) return false;
    std::string text;
    for (const std::string& line : lines) {
        std::string one = line;
        for (char& c : one)
            if (c == '\r' || c == '\n') c = ' ';
        text += one + "\n";
    }
    if (text.size() > CHAT_LOG_FILE_LIMIT) text.erase(0, text.size() - CHAT_LOG_FILE_LIMIT);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (static_cast<size_t>(file_size(path)) + text.size() > CHAT_LOG_FILE_LIMIT) {
        std::string older = path + ".1";
        std::filesystem::remove(older, error);
        std::filesystem::rename(path, older, error);
    }
    if (!create_private_if_missing(path.c_str())) return false;
    FILE* file = fopen(path.c_str(), "ab");
    if (!file) return false;
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && written;
}

// The whole lines at the end of the file, at most `count` of them.
static std::vector<std::string> last_lines_of(const std::string& path, size_t count) {
    std::vector<std::string> lines;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return lines;
    // A line costs at most a chat text and its stamp: the end of the file
    // holds them. Read from the end, a little more each time, as most lines
    // are short: a tab that opens reads kilobytes, not the whole bound.
    long size = file_size(path), most = static_cast<long>(count) * 8192;
    long want = std::min(most, static_cast<long>(count) * 256 + 256);
    std::string text;
    long from = 0;
    for (;;) {
        from = size > want ? size - want : 0;
        text.assign(static_cast<size_t>(size - from), '\0');
        if (fseek(file, from, SEEK_SET) != 0 ||
            fread(text.data(), 1, text.size(), file) != text.size()) {
            fclose(file);
            return lines;
        }
        size_t breaks = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        if (from == 0 || breaks > count || want >= most) break;
        want = std::min(most, want * 4);
    }
    fclose(file);
    size_t start = 0;
    if (from > 0) start = text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1;
    for (size_t end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.emplace_back(text, start, end - start);
    }
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
    return lines;
}

std::vector<std::string> chat_log_last_lines(const std::string& folder, ChatKind kind,
                                             const std::string& name, size_t count) {
    std::string path = path_of(folder, kind, name);
    if (path.empty() || count == 0) return {};
    std::vector<std::string> lines = last_lines_of(path, count);
    if (lines.size() < count) {
        std::vector<std::string> older = last_lines_of(path + ".1", count - lines.size());
        lines.insert(lines.begin(), older.begin(), older.end());
    }
    return lines;
}
