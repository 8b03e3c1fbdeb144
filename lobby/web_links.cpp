#include "lobby/web_links.h"

constexpr size_t LONGEST_ADDRESS = 2048;

static wchar_t lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

static bool starts_with(std::wstring_view text, size_t at, std::wstring_view word) {
    if (text.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); i++)
        if (lower(text[at + i]) != word[i]) return false;
    return true;
}

static bool host_char(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'-' || c == L'.';
}

// What may follow the host: the printable ASCII of an address, but quotes,
// angle brackets and the backslash, which no address holds unescaped.
static bool rest_char(wchar_t c) {
    return c > L' ' && c < 0x7F && c != L'"' && c != L'<' && c != L'>' && c != L'\\' && c != L'`' &&
           c != L'{' && c != L'}' && c != L'|' && c != L'^';
}

static bool word_char(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'_' || c >= 0x80;
}

// The length of the address at `at`, or 0.
static size_t address_at(std::wstring_view text, size_t at) {
    size_t n;
    if (starts_with(text, at, L"https://"))
        n = 8;
    else if (starts_with(text, at, L"http://"))
        n = 7;
    else
        return 0;
    size_t host = at + n, end = host;
    while (end < text.size() && host_char(text[end])) end++;
    // A host has a letter or digit first and ends in one: "http://." is none.
    if (end == host || !word_char(text[host]) || text[host] == L'_') return 0;
    if (end < text.size() && text[end] == L':') { // a port
        size_t port = end + 1;
        while (port < text.size() && text[port] >= L'0' && text[port] <= L'9') port++;
        if (port == end + 1) return 0;
        end = port;
    }
    if (end < text.size() && text[end] != L'/' && text[end] != L'?' && text[end] != L'#' &&
        rest_char(text[end]) && text[end] != L'.' && text[end] != L',' && text[end] != L')' &&
        text[end] != L';' && text[end] != L'!' && text[end] != L'\'' && text[end] != L']')
        return 0; // "http://host@evil" and the like: the user part is no host of ours
    if (end < text.size() && (text[end] == L'/' || text[end] == L'?' || text[end] == L'#'))
        while (end < text.size() && rest_char(text[end])) end++;
    // A sentence's end is not the address's: "see http://a.b/c." links http://a.b/c;
    // a closing bracket only when no opening one is in the address.
    while (end > host) {
        wchar_t last = text[end - 1];
        if (last == L'.' || last == L',' || last == L';' || last == L':' || last == L'!' ||
            last == L'?' || last == L'\'') {
            end--;
            continue;
        }
        if (last == L')' || last == L']') {
            wchar_t open = last == L')' ? L'(' : L'[';
            std::wstring_view in = text.substr(at, end - at);
            if (in.find(open) == std::wstring_view::npos) {
                end--;
                continue;
            }
        }
        break;
    }
    while (end > host && text[end - 1] == L'.') end--;
    if (end == host) return 0;
    if (end - at > LONGEST_ADDRESS) return 0;
    return end - at;
}

std::vector<TextSpan> find_web_links(std::wstring_view text) {
    std::vector<TextSpan> links;
    for (size_t at = 0; at < text.size();) {
        bool word_starts = at == 0 || !word_char(text[at - 1]);
        size_t n = word_starts && (text[at] == L'h' || text[at] == L'H') ? address_at(text, at) : 0;
        if (n == 0) {
            at++;
            continue;
        }
        links.push_back({at, at + n});
        at += n;
    }
    return links;
}

bool is_web_address(std::wstring_view text) {
    return !text.empty() && address_at(text, 0) == text.size();
}
