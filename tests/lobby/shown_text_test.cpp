#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lobby/shown_text.h"
#include "lobby/web_links.h"

namespace {

// Taken from the header, so the mark may be reworded freely, while the limit of 1000 is written
// out in the cases below and a change of it fails here.
const std::string cut_mark = SHOWN_CUT_MARK;

// Pieces appended one after the other, as a chat line comes: name, ": ", text, line end.
TEST(ShownText, EachLineIsCutAtWhatAPersonReadsAndMarkedOnce) {
    // After 999 letters a two-byte character would fill bytes 1000 and 1001, so it goes whole and
    // the line ends at 999. After 998 it ends exactly at 1000 and stays, and the next one is cut.
    struct Case {
        const char* description;
        std::vector<std::string> pieces;
        std::string shown;
    } cases[] = {
        {"short lines stay as they are", {"bob", ": ", "hi", "\r\n", "x\r\n"}, "bob: hi\r\nx\r\n"},
        {"a line of exactly the limit",
         {std::string(1000, 'a'), "\n"},
         std::string(1000, 'a') + "\n"},
        {"one more is cut and marked",
         {std::string(1001, 'a'), "\n"},
         std::string(1000, 'a') + cut_mark + "\n"},
        {"the pieces of one line count together",
         {std::string(600, 'a'), std::string(600, 'b'), "\n"},
         std::string(600, 'a') + std::string(400, 'b') + cut_mark + "\n"},
        {"a piece after the cut adds nothing, not even a second mark",
         {std::string(1200, 'a'), "more", "\r\n"},
         std::string(1000, 'a') + cut_mark + "\r\n"},
        {"the next line starts afresh",
         {std::string(1200, 'a') + "\nb\n"},
         std::string(1000, 'a') + cut_mark + "\nb\n"},
        {"a line end stays CR LF, for the edit control",
         {std::string(1001, 'a') + "\r\n"},
         std::string(1000, 'a') + cut_mark + "\r\n"},
        {"a line of exactly the limit and its CR LF",
         {std::string(1000, 'a') + "\r\n"},
         std::string(1000, 'a') + "\r\n"},
        {"a Cyrillic letter the limit would split goes whole",
         {std::string(999, 'a') + "\xd0\x96\xd0\x96\n"},
         std::string(999, 'a') + cut_mark + "\n"},
        {"a two-byte letter that ends at the limit stays",
         {std::string(998, 'a') + "\xd0\x96\xd0\x96\n"},
         std::string(998, 'a') + "\xd0\x96" + cut_mark + "\n"},
        {"a four-byte character across the limit, in a later piece",
         {std::string(998, 'a'), "\xf0\x9f\x98\x80", "\n"},
         std::string(998, 'a') + cut_mark + "\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        // Lives through all the pieces of a case. Set back for each piece, it would let 600 and
        // 600 bytes pass as two short halves.
        size_t column = 0;
        for (const std::string& piece : c.pieces) append_shown(&out, piece.c_str(), &column);
        EXPECT_EQ(out, c.shown) << c.description;
    }
    // A text without a line end is cut just the same, and no line end is added.
    EXPECT_EQ(shown(std::string(5000, 'x').c_str()).size(), 1000 + cut_mark.size());
}

TEST(ShownText, KeepLastDropsWholeLinesFromTheFront) {
    struct Case {
        const char* description;
        std::string text;
        size_t limit;
        std::string kept;
    } cases[] = {
        {"within the limit", "a\nb\n", 10, "a\nb\n"},
        {"the oldest lines go", "one\ntwo\nthree\n", 8, "three\n"},
        {"a line cut in the middle goes whole", "aaaa\nbb\n", 5, "bb\n"},
        {"one line longer than the limit loses its front", "abcdef", 3, "def"},
        {"a line cut from its front starts at a character", "a\xd0\x96\xd0\x96", 3, "\xd0\x96"},
    };
    // Of "one\ntwo\nthree\n" the last 8 bytes begin inside "two", so the rest of that line goes as
    // well and 6 bytes stay. Without a line end to start after, the tail itself is kept, moved on
    // to the start of a character: 2 bytes of the 3 allowed.
    for (const Case& c : cases) {
        std::string text = c.text;
        keep_last(&text, c.limit);
        EXPECT_EQ(text, c.kept) << c.description;
        EXPECT_LE(text.size(), c.limit);
    }
}

TEST(ShownText, Utf8CutNeverSplitsASequence) {
    struct Case {
        const char* description;
        std::string text;
        size_t limit, cut;
    } cases[] = {
        {"shorter than the limit", "abc", 5, 3},
        {"ASCII is cut at the limit", "abcdef", 4, 4},
        {"the limit right after a two-byte character", "a\xc3\xa9z", 3, 3},
        {"the limit inside a two-byte character", "a\xc3\xa9z", 2, 1},
        {"inside a three-byte character, after its lead", "ab\xe2\x82\xac", 3, 2},
        {"inside a three-byte character, before its last", "ab\xe2\x82\xac", 4, 2},
        {"inside a four-byte character", "\xf0\x9f\x98\x80x", 3, 0},
        {"stray continuation bytes are cut where the limit falls", "\x80\x80\x80\x80\x80", 4, 4},
        {"Latin-1 text of the older protocol", "caf\xe9\xe9\xe9", 4, 4},
    };
    // The cut is at the limit or before it: in "a\xc3\xa9z" a limit of 2 falls between the two
    // bytes of one character, so the cut goes back to 1. It can be 0 if the first character does
    // not fit. Bytes that form no valid sequence are cut at the limit itself, so that such text
    // still gets through.
    for (const Case& c : cases)
        EXPECT_EQ(utf8_cut(c.text.data(), c.text.size(), c.limit), c.cut) << c.description;
}

} // namespace

// Which text of a chat line is a link, and so what a click may open: only
// http and https addresses, never another scheme, a file or a share.
TEST(WebLinks, OnlyHttpAndHttpsAddressesAreLinks) {
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> links;
    } cases[] = {
        {L"see https://example.org/maps?x=1&y=2#top now",
         {L"https://example.org/maps?x=1&y=2#top"}},
        {L"http://example.org", {L"http://example.org"}},
        {L"HTTP://Example.ORG:8080/A", {L"HTTP://Example.ORG:8080/A"}},
        {L"two: http://a.test/1 and https://b.test/2.", {L"http://a.test/1", L"https://b.test/2"}},
        {L"(see http://a.test/x)", {L"http://a.test/x"}}, // the bracket is the sentence's
        {L"http://a.test/wiki/X_(y)", {L"http://a.test/wiki/X_(y)"}}, // and here the address's
        {L"end http://a.test/x?!", {L"http://a.test/x"}},
        {L"<http://a.test/q>", {L"http://a.test/q"}},
        {L"\"http://a.test/q\"", {L"http://a.test/q"}},
        {L"http://a.test/\u00e9t\u00e9", {L"http://a.test/"}}, // only ASCII is part of one
        {L"xhttp://a.test", {}},                               // not inside a word
        {L"http://", {}},
        {L"http://.", {}},
        {L"http:///etc/passwd", {}},
        {L"http://:80/", {}},
        {L"http://a.test:/x", {}},
        {L"http://good.test@evil.test/", {}}, // a user part that hides the host
        {L"https://a.test\\..\\x", {L"https://a.test"}},
        {L"file:///c:/windows/system32/calc.exe", {}},
        {L"file://server/share", {}},
        {L"\\\\server\\share\\x.exe", {}},
        {L"javascript:alert(1)", {}},
        {L"mailto:me@a.test", {}},
        {L"ftp://a.test/x", {}},
        {L"www.a.test", {}},
        {L"c:\\windows\\calc.exe", {}},
        {L"httpx://a.test", {}},
    };
    for (const Case& c : cases) {
        std::wstring text = c.text;
        std::vector<std::wstring> found;
        for (TextSpan span : find_web_links(text)) {
            found.push_back(text.substr(span.begin, span.end - span.begin));
            EXPECT_TRUE(is_web_address(found.back()));
        }
        EXPECT_EQ(found, c.links) << std::string(text.begin(), text.end());
    }
    // What a click may open is one whole address, nothing around it.
    for (const wchar_t* no : {L"", L"https://a.test x", L" https://a.test", L"https://a.test\n",
                              L"file:///x", L"\\\\s\\x", L"http://a.test/\"onclick"})
        EXPECT_FALSE(is_web_address(no));
    EXPECT_TRUE(is_web_address(L"https://a.test/path?q=1"));
    // A monstrous address is no link.
    EXPECT_TRUE(find_web_links(L"http://a.test/" + std::wstring(5000, L'x')).empty());
}
