#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "transport/pins.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
    std::ifstream in(path); // text mode: the platform's line ends read as "\n"
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const unsigned char certificate[32] = {0xab, 0xcd, 0x01, 0x02, 0xff, 0x00, 0x10, 0x20, 1,  2,  3,
                                       4,    5,    6,    7,    8,    9,    10,   11,   12, 13, 14,
                                       15,   16,   17,   18,   19,   20,   21,   22,   23, 24};
const std::string hex = "abcd0102ff001020"
                        "0102030405060708"
                        "090a0b0c0d0e0f10"
                        "1112131415161718";
const std::string other(64, '7');

TEST(Pins, FingerprintIsLowerCaseHex) { EXPECT_EQ(sha256_hex(certificate), hex); }

// What a connection to 10.0.0.1:8200 finds in the file, and what the file holds after.
TEST(Pins, KeepsCompareAndReportPerServer) {
    struct Case {
        const char* description;
        bool file_exists;
        std::string before;
        PinCheck check;
        std::string pinned;
        std::string after; // when the pin is kept
    } cases[] = {
        {"no file: the pin is kept", false, "", PinCheck::kept, hex, "10.0.0.1:8200 " + hex + "\n"},
        {"an empty file", true, "", PinCheck::kept, hex, "10.0.0.1:8200 " + hex + "\n"},
        {"other servers' lines and lines of no meaning stay as they are", true,
         "# pins\n10.0.0.1:8201 " + other + "\nnot a pin at all\nlobby.example:8200 " + other +
             "\n",
         PinCheck::kept, hex,
         "# pins\n10.0.0.1:8201 " + other + "\nnot a pin at all\nlobby.example:8200 " + other +
             "\n10.0.0.1:8200 " + hex + "\n"},
        {"a last line without its line end gets one before the new pin", true,
         "10.0.0.1:8201 " + other, PinCheck::kept, hex,
         "10.0.0.1:8201 " + other + "\n10.0.0.1:8200 " + hex + "\n"},
        {"the pinned certificate", true, "10.0.0.1:8200 " + hex + "\n", PinCheck::matches, hex,
         "10.0.0.1:8200 " + hex + "\n"},
        {"written in capitals, with blanks and a carriage return", true,
         "  10.0.0.1:8200   ABCD0102FF001020"
         "0102030405060708"
         "090A0B0C0D0E0F10"
         "1112131415161718 \r\n",
         PinCheck::matches, hex, ""},
        {"another certificate than the pinned one", true,
         "10.0.0.1:8201 " + hex + "\n10.0.0.1:8200 " + other + "\n", PinCheck::differs, other, ""},
        {"the first line for the server decides", true,
         "10.0.0.1:8200 " + other + "\n10.0.0.1:8200 " + hex + "\n", PinCheck::differs, other, ""},
        {"a fingerprint cut short", true, "10.0.0.1:8200 abcd\n", PinCheck::damaged, "", ""},
        {"no fingerprint at all", true, "10.0.0.1:8200\n", PinCheck::damaged, "", ""},
        {"a fingerprint that is no hex", true, "10.0.0.1:8200 " + std::string(64, 'g') + "\n",
         PinCheck::damaged, "", ""},
        {"a field too many", true, "10.0.0.1:8200 " + hex + " x\n", PinCheck::damaged, "", ""},
    };
    fs::path path =
        fs::temp_directory_path() /
        ("tobrakin-pins-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        fs::remove(path);
        if (c.file_exists) std::ofstream(path, std::ios::binary) << c.before;
        PinResult result = check_pin(path.string().c_str(), "10.0.0.1:8200", certificate);
        EXPECT_EQ(result.check, c.check);
        EXPECT_EQ(result.pinned, c.pinned);
        if (c.check == PinCheck::kept) {
            EXPECT_EQ(read_text(path), c.after);
        } else {
            std::ifstream in(path, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            EXPECT_EQ(s.str(), c.before) << "a file with a pin for the server is never rewritten";
        }
    }
    fs::remove(path);
}

TEST(Pins, AFileThatCannotBeWrittenKeepsNothing) {
    fs::path dir =
        fs::temp_directory_path() /
        ("tobrakin-pins-dir-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()));
    fs::create_directories(dir);
    // A folder where the file should be: it can be neither read nor appended to.
    PinResult result = check_pin(dir.string().c_str(), "10.0.0.1:8200", certificate);
    EXPECT_EQ(result.check, PinCheck::unkept);
    fs::remove_all(dir);
}

} // namespace
