/*
 * Checks text conversion between UTF-8 and UTF-16 by comparing whole strings, malformed input
 * included. Two tables of cases cover the portable functions, one per direction, and the second
 * also feeds its results back through the first conversion. On Windows a further test covers the
 * server-facing pair, whose flag selects UTF-8 or the ANSI code page.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// A valid but unfinished prefix yields one U+FFFD, and the byte that broke it is read afresh: E2
// 82 7A gives U+FFFD, then "z". In ED A0 80, A0 may not follow ED, so no prefix forms and each
// byte is replaced separately.
TEST(Text, Utf8ToUtf16ShowsEveryCharacterAndReplacesWhatIsInvalid) {
    struct Case {
        const char* description;
        std::string utf8;
        std::u16string wide;
    } cases[] = {
        {"ASCII", "hello", u"hello"},
        {"accents", "caf\xc3\xa9 \xc3\xa0 bient\xc3\xb4t", u"caf\u00e9 \u00e0 bient\u00f4t"},
        {"Cyrillic", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
         u"\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"three bytes", "\xe2\x82\xac", u"\u20ac"},
        {"four bytes become a surrogate pair", "\xf0\x9f\x98\x80", u"\U0001F600"},
        {"a lone continuation byte", "a\x80z", u"a\ufffdz"},
        {"a Latin-1 byte of the older protocol", "caf\xe9!", u"caf\ufffd!"},
        {"a sequence cut short by ASCII keeps the ASCII", "\xe2\x82z", u"\ufffdz"},
        {"a sequence cut short at the end", "ab\xe2\x82", u"ab\ufffd"},
        {"an overlong form is two replacements", "\xc0\xaf", u"\ufffd\ufffd"},
        {"an encoded surrogate", "\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
        {"bytes that never start a sequence", "\xfe\xff", u"\ufffd\ufffd"},
        {"a lead followed by a lead", "\xc3\xc3\xa9", u"\ufffd\u00e9"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_to_utf16(c.utf8), c.wide) << c.description;
}

TEST(Text, Utf16ToUtf8RoundTripsAndReplacesLoneSurrogates) {
    struct Case {
        const char* description;
        std::u16string wide;
        // A hex escape takes every hex digit after it, so an expected string with a literal "b"
        // next must be split in two.
        std::string utf8;
    } cases[] = {
        {"ASCII", u"say hi", "say hi"},
        {"accents and Cyrillic", u"\u00e9t\u00e9 \u043c\u0438\u0440",
         "\xc3\xa9t\xc3\xa9 \xd0\xbc\xd0\xb8\xd1\x80"},
        {"a pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
        {"a lone high surrogate", std::u16string{u'a', char16_t(0xD800), u'b'},
         "a\xef\xbf\xbd"
         "b"},
        {"a lone low surrogate at the end", std::u16string{u'a', char16_t(0xDC00)},
         "a\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16_to_utf8(c.wide), c.utf8) << c.description;
        // Only lengths are compared, because a lone surrogate returns as U+FFFD: different text,
        // but still one unit.
        EXPECT_EQ(utf8_to_utf16(utf16_to_utf8(c.wide)).size(), c.wide.size()) << c.description;
    }
}

#ifdef _WIN32
TEST(Text, TheWindowsSideFollowsTheServersKind) {
    // Today's server: UTF-8 both ways, whatever the code page.
    EXPECT_EQ(from_server("\xd0\xbc\xd0\xb8\xd1\x80 caf\xc3\xa9", true),
              L"\u043c\u0438\u0440 caf\u00e9");
    EXPECT_EQ(from_server("bad\xff", true), L"bad\ufffd");
    EXPECT_EQ(to_server(L"\u043c\u0438\u0440 caf\u00e9", true),
              "\xd0\xbc\xd0\xb8\xd1\x80 caf\xc3\xa9");
    // The older protocol: the ANSI code page, as the "A" calls read it.
    wchar_t e_acute[2] = {};
    // The expected character comes from the system, since byte E9 means different things in
    // different code pages.
    MultiByteToWideChar(CP_ACP, 0, "\xe9", 1, e_acute, 1);
    EXPECT_EQ(from_server("caf\xe9", false), std::wstring(L"caf") + e_acute[0]);
    char back[4] = {};
    // With an explicit length of 1 no terminator is written; the zeroed fourth byte guarantees
    // one.
    WideCharToMultiByte(CP_ACP, 0, e_acute, 1, back, 3, nullptr, nullptr);
    EXPECT_EQ(to_server(std::wstring(L"caf") + e_acute[0], false), std::string("caf") + back);
    EXPECT_EQ(from_server("", false), L"");
    EXPECT_EQ(to_server(L"", false), "");
}
#endif

} // namespace
