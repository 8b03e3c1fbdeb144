#include <gtest/gtest.h>

#include <string>

#include "account/password.h"

namespace {

TEST(Password, RecognisesTheEncodedShape) {
    struct Case {
        std::string text;
        bool encoded;
    } cases[] = {
        {"X03MO1qnZdYdgyfeuILPmQ==", true},
        {"abcdefghijklmnopqrstuvwx", true}, // no "=" at all
        {"==abcdefghijklmnopqrstuv", true}, // "=" anywhere
        {"ab+/cdefghijklmnop012345", true},
        {"abcdefghijklmnopqrstuvw", false},     // 23
        {"abcdefghijklmnopqrstuvwxy", false},   // 25
        {"abcdefghijk mnopqrstuvwx", false},    // a blank
        {"abcdefghijk-mnopqrstuvwx", false},    // punctuation
        {"abcdefghijk\xe9mnopqrstuvwx", false}, // a byte of 128 or more
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_encoded_password(c.text.c_str()), c.encoded) << c.text;
}

TEST(Password, EncodesBase64OfTheMd5Digest) {
    // The test suite of RFC 1321, its digests in base64.
    struct Case {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"", "1B2M2Y8AsgTpgAmY7PhCfg=="},
        {"a", "DMF1ucDxtqgxw5niaXcmYQ=="},
        {"abc", "kAFQmDzST7DWlj99KOF/cg=="},
        {"message digest", "+WtpfXy3k41SWi8xqvFh0A=="},
        {"abcdefghijklmnopqrstuvwxyz", "w/zT12GS5AB9+0lsymfhOw=="},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "0XSrmNJ32fWlYRwsn0Gdnw=="},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "V+30oivjyVWsSdouIQe2eg=="},
        {"password", "X03MO1qnZdYdgyfeuILPmQ=="},
    };
    for (const Case& c : cases) {
        std::string encoded = encode_password(c.text);
        EXPECT_EQ(encoded, c.encoded) << c.text;
        EXPECT_TRUE(is_encoded_password(encoded.c_str())) << c.text;
    }
}

TEST(Password, TheResultBufferIsOverwrittenByTheNextCall) {
    const char* first = encode_password("a");
    const char* second = encode_password("abc");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "kAFQmDzST7DWlj99KOF/cg==");
}

} // namespace
