/*
 * Converts text between UTF-8 and UTF-16 by hand, and on Windows picks either that conversion or
 * the ANSI code page for server text. The decoder and encoder replace what is malformed with
 * U+FFFD instead of failing, so each call yields a string.
 */
#include "ui/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

constexpr char16_t REPLACEMENT = 0xFFFD;

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for the whole result: no sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(b);
            i++;
            continue;
        }
        // The lead byte gives the length and the range of the first
        // continuation byte, which excludes overlong forms, surrogates and
        // code points beyond U+10FFFF.
        int need;
        char32_t cp;
        // These bounds are narrowed for some lead bytes: E0 80 80 fails at its second byte because
        // E0 needs at least A0 there.
        unsigned char lower = 0x80, upper = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lower = 0xA0;
            if (b == 0xED) upper = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lower = 0x90;
            if (b == 0xF4) upper = 0x8F;
        } else {
            // A stray continuation byte, or a lead byte that is never valid such as C0 or FF, is
            // replaced on its own.
            out.push_back(REPLACEMENT);
            i++;
            continue;
        }
        size_t j = i + 1;
        bool whole = true;
        for (int k = 0; k < need; k++, j++) {
            auto c = j < n ? static_cast<unsigned char>(text[j]) : 0;
            if (j >= n || c < lower || c > upper) {
                whole = false;
                break;
            }
            cp = cp << 6 | (c & 0x3F);
            // The narrowed range applies to the first continuation byte only; later ones take the
            // full 80-BF.
            lower = 0x80;
            upper = 0xBF;
        }
        // The byte that broke the sequence starts the next character.
        i = j;
        if (!whole) {
            out.push_back(REPLACEMENT);
        } else if (cp > 0xFFFF) {
            // U+1F600 leaves F600, whose upper ten bits 3D give D83D and whose lower ten bits 200
            // give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        char32_t cp = text[i];
        // A high surrogate counts as a pair only if a low one follows; the extra i++ then steps
        // over that second unit.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = REPLACEMENT;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // U+20AC splits into 2, 02 and 2C, giving E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | cp >> 18));
            out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

#ifdef _WIN32
std::wstring from_server(std::string_view text, bool todays) {
    if (todays) {
        // wchar_t is 16 bits wide on Windows, so the units carry over one for one.
        std::u16string wide = utf8_to_utf16(text);
        return std::wstring(wide.begin(), wide.end());
    }
    // The API treats a length of zero as an error, so empty text returns early. The first call
    // below measures and the second fills; with an explicit length, no terminator is counted.
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string to_server(std::wstring_view text, bool todays) {
    if (todays) return utf16_to_utf8(std::u16string(text.begin(), text.end()));
    if (text.empty()) return {};
    // Measured and then filled, as in from_server.
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}
#endif
