#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/support/fresh_folder.h"
#include "transport/pins.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR LF and NUL bytes as they are on disk, so a changed line end shows in a
// comparison. A file that is missing reads as an empty string.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The platform's line end, which a file without line ends of its own gets, read as "\n".
std::string unix_ends(std::string text) {
    // Erases only the carriage return of a pair, so "a\r\nb" becomes "a\nb" and a lone carriage
    // return stays. Each pass shortens the text by one, which ends the loop.
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

// Widens each byte to one code unit with a zero high byte, after the byte-order mark: "1" becomes
// FF FE 31 00 little-endian and FE FF 00 31 big-endian. That is right for characters up to U+00FF,
// so the byte E9 stands for U+00E9; UTF-8 sequences in the text would come out wrong.
std::string utf16(const std::string& text, bool little_endian) {
    std::string bytes = little_endian ? "\xff\xfe" : "\xfe\xff";
    for (char c : text) {
        if (!little_endian) bytes += '\0';
        bytes += c;
        if (little_endian) bytes += '\0';
    }
    return bytes;
}

// These bytes are the digest itself: sha256_hex only spells them out. Values such as 0x01 and 0x00
// show whether leading zeros are kept, 0xab and 0xff whether the letters are lower case.
const unsigned char certificate[32] = {0xab, 0xcd, 0x01, 0x02, 0xff, 0x00, 0x10, 0x20, 1,  2,  3,
                                       4,    5,    6,    7,    8,    9,    10,   11,   12, 13, 14,
                                       15,   16,   17,   18,   19,   20,   21,   22,   23, 24};
// Must stay in step with the array above, two digits for each byte, 64 in all.
const std::string hex = "abcd0102ff001020"
                        "0102030405060708"
                        "090a0b0c0d0e0f10"
                        "1112131415161718";
// Well formed at 64 hex digits but unequal to the one above, so a line with it counts as another
// certificate and not as damaged.
const std::string other(64, '7');
// Built from hex at start-up, so it must be defined after it. It has no line end; each use adds
// the one it needs.
const std::string mine = "10.0.0.1:8200 " + hex;

class Pins : public FreshFolder {
  protected:
    Pins() : FreshFolder("pins", false) {}
    fs::path path;
    void SetUp() override {
        FreshFolder::SetUp();
        path = dir / "tobrakin.pins";
    }
    PinResult check() { return check_pin(path.string().c_str(), "10.0.0.1:8200", certificate); }
    PinResult find() { return find_pin(path.string().c_str(), "10.0.0.1:8200"); }
};

TEST(PinText, FingerprintIsLowerCaseHex) { EXPECT_EQ(sha256_hex(certificate), hex); }

// What a connection to 10.0.0.1:8200 finds in the file, and what the file holds after.
TEST_F(Pins, KeepsCompareAndReportPerServer) {
    struct Case {
        const char* description;
        // Tells a missing file from an empty one, as before is "" for both.
        bool file_exists;
        std::string before;
        PinCheck found; // before the handshake
        PinCheck check; // with the certificate
        // The fingerprint the file holds once check has run, in lower case even if written in
        // capitals. For differs it is the file's and not the one presented; for damaged and
        // unreadable it is empty.
        std::string pinned;
        // Compared only in rows that expect kept; the others are held against before, so they may
        // leave it empty.
        std::string after; // in the file's own bytes; "\n" where the file had no line end yet
    } cases[] = {
        {"no file: the pin is kept", false, "", PinCheck::none, PinCheck::kept, hex, mine + "\n"},
        {"an empty file", true, "", PinCheck::none, PinCheck::kept, hex, mine + "\n"},
        {"other servers' lines and lines of no meaning stay as they are", true,
         "# pins\n10.0.0.1:8201 " + other + "\nnot a pin at all\nlobby.example:8200 " + other +
             "\n",
         PinCheck::none, PinCheck::kept, hex,
         "# pins\n10.0.0.1:8201 " + other + "\nnot a pin at all\nlobby.example:8200 " + other +
             "\n" + mine + "\n"},
        {"a last line without its line end gets one before the new pin", true,
         "10.0.0.1:8201 " + other, PinCheck::none, PinCheck::kept, hex,
         "10.0.0.1:8201 " + other + "\n" + mine + "\n"},
        {"a file of CR LF lines gets a CR LF line", true, "10.0.0.1:8201 " + other + "\r\n",
         PinCheck::none, PinCheck::kept, hex, "10.0.0.1:8201 " + other + "\r\n" + mine + "\r\n"},
        {"the pinned certificate", true, mine + "\n", PinCheck::pinned, PinCheck::matches, hex,
         mine + "\n"},
        {"written in capitals, with blanks and a carriage return", true,
         "  10.0.0.1:8200   ABCD0102FF001020"
         "0102030405060708"
         "090A0B0C0D0E0F10"
         "1112131415161718 \r\n",
         PinCheck::pinned, PinCheck::matches, hex, ""},
        {"another certificate than the pinned one", true,
         "10.0.0.1:8201 " + hex + "\n10.0.0.1:8200 " + other + "\n", PinCheck::pinned,
         PinCheck::differs, other, ""},
        {"the first line for the server decides", true,
         "10.0.0.1:8200 " + other + "\n" + mine + "\n", PinCheck::pinned, PinCheck::differs, other,
         ""},
        {"a fingerprint cut short", true, "10.0.0.1:8200 abcd\n", PinCheck::damaged,
         PinCheck::damaged, "", ""},
        {"no fingerprint at all", true, "10.0.0.1:8200\n", PinCheck::damaged, PinCheck::damaged, "",
         ""},
        {"a fingerprint that is no hex", true, "10.0.0.1:8200 " + std::string(64, 'g') + "\n",
         PinCheck::damaged, PinCheck::damaged, "", ""},
        {"a field too many", true, mine + " x\n", PinCheck::damaged, PinCheck::damaged, "", ""},
        // As editors save it: the byte-order mark is no part of the first line.
        {"UTF-8 with a byte-order mark: the pin on its first line", true,
         "\xef\xbb\xbf" + mine + "\n", PinCheck::pinned, PinCheck::matches, hex, ""},
        {"UTF-8 with a byte-order mark: another certificate", true,
         "\xef\xbb\xbf"
         "10.0.0.1:8200 " +
             other + "\n",
         PinCheck::pinned, PinCheck::differs, other, ""},
        {"UTF-8 with a byte-order mark: a new pin goes after the others", true,
         "\xef\xbb\xbf"
         "10.0.0.1:8201 " +
             other + "\n",
         PinCheck::none, PinCheck::kept, hex,
         "\xef\xbb\xbf"
         "10.0.0.1:8201 " +
             other + "\n" + mine + "\n"},
        {"UTF-16 little-endian: another certificate", true,
         utf16("10.0.0.1:8200 " + other + "\r\n", true), PinCheck::pinned, PinCheck::differs, other,
         ""},
        {"UTF-16 big-endian: the pinned certificate", true, utf16(mine + "\n", false),
         PinCheck::pinned, PinCheck::matches, hex, ""},
        {"UTF-16: a new pin in UTF-16, the other lines as they were, letters beyond ASCII too",
         true, utf16("# caf\xe9\r\n10.0.0.1:8201 " + other + "\r\n", true), PinCheck::none,
         PinCheck::kept, hex,
         utf16("# caf\xe9\r\n10.0.0.1:8201 " + other + "\r\n" + mine + "\r\n", true)},
        {"NUL bytes without a byte-order mark: no text to read, so no pin can be ruled out", true,
         std::string("1\0"
                     "0\0",
                     4),
         PinCheck::unreadable, PinCheck::unreadable, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        // The rows share one path, so the file of the row before must go first.
        fs::remove(path);
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before find opens the file.
        if (c.file_exists) std::ofstream(path, std::ios::binary) << c.before;
        // Has to come before check, which may add the pin and turn none into pinned.
        EXPECT_EQ(find().check, c.found);
        PinResult result = check();
        EXPECT_EQ(result.check, c.check);
        EXPECT_EQ(result.pinned, c.pinned);
        std::string after = read_bytes(path);
        if (c.check != PinCheck::kept) {
            EXPECT_EQ(after, c.before) << "a file with a pin for the server is never rewritten";
        } else if (c.before.find('\n') == std::string::npos) {
            // With no line end to copy, the new ones are the platform's, so "\r\n" and "\n" both
            // pass here.
            EXPECT_EQ(unix_ends(after), c.after);
        } else {
            // The existing line end must be copied exactly. UTF-16 rows come here too, since their
            // line feed still contains the byte "\n".
            EXPECT_EQ(after, c.after);
        }
        if (c.check == PinCheck::kept) {
            EXPECT_EQ(find().check, PinCheck::pinned) << "the kept pin is found the next time";
        }
    }
}

// The line to delete when the server really changed, as the file holds it.
TEST_F(Pins, FindGivesTheServersLine) {
    std::ofstream(path, std::ios::binary) << "10.0.0.1:8201 " << other << "\n  " << mine << " \r\n";
    PinResult found = find();
    EXPECT_EQ(found.check, PinCheck::pinned);
    EXPECT_EQ(found.pinned, hex);
    // The two blanks before the line and the blank and carriage return after it are trimmed; the
    // text between is unchanged.
    EXPECT_EQ(found.line, mine);
}

// A file that exists and cannot be read may hold a pin: the certificate is
// neither kept nor taken for a first one.
TEST_F(Pins, AFileThatCannotBeReadIsNoFirstConnection) {
    fs::create_directories(path); // a folder where the file should be
    // A braced list is evaluated left to right, so find runs before check.
    for (PinResult result : {find(), check()}) {
        EXPECT_EQ(result.check, PinCheck::unreadable);
        EXPECT_FALSE(result.why.empty());
    }
}

#ifdef _WIN32
// Another program (an editor, a backup, a scanner) holds the file open and shares nothing.
TEST_F(Pins, AFileHeldOpenByAnotherProgramIsNoFirstConnection) {
    std::ofstream(path, std::ios::binary) << "10.0.0.1:8201 " << other << "\n";
    // The share mode 0 makes every other open of the file fail until the handle is closed, even
    // from this process.
    HANDLE held = CreateFileA(path.string().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    PinResult result = check();
    // Must come before read_bytes, which could not open the file either, and before TearDown,
    // which could not delete it.
    CloseHandle(held);
    EXPECT_EQ(result.check, PinCheck::unreadable);
    EXPECT_NE(result.why.find("cannot be opened"), std::string::npos) << result.why;
    EXPECT_EQ(read_bytes(path), "10.0.0.1:8201 " + other + "\n");
}
#endif

// The new file is written beside the old one and then takes its place: when
// it cannot be written, the old one stays whole.
TEST_F(Pins, AFileThatCannotBeWrittenKeepsNothingAndLosesNothing) {
    const std::string before = "10.0.0.1:8201 " + other + "\n";
    std::ofstream(path, std::ios::binary) << before;
    // A folder under the new file's name blocks its creation. The old file stays readable and has
    // no pin for the server, so check gets as far as writing.
    fs::create_directories(dir / "tobrakin.pins.new");
    EXPECT_EQ(check().check, PinCheck::unkept);
    EXPECT_EQ(read_bytes(path), before);

    // Here the pins file is missing along with its folder. That still counts as having no pin, so
    // the outcome is unkept and not unreadable.
    fs::path nowhere = dir / "no such folder" / "tobrakin.pins";
    EXPECT_EQ(check_pin(nowhere.string().c_str(), "10.0.0.1:8200", certificate).check,
              PinCheck::unkept);
}

} // namespace
