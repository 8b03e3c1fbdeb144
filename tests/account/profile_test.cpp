// The same cases natively and under Wine, where Windows' own profile
// functions answer: the native reader must follow their rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "account/profile.h"
#include "tests/support/fresh_folder.h"

namespace fs = std::filesystem;

namespace {

using Keys = std::vector<std::string>;

class Profile : public FreshFolder {
  protected:
    Profile() : FreshFolder("profile") {}
    static void write(const std::string& bytes) {
        std::ofstream out(PROFILE_FILE, std::ios::binary);
        out << bytes;
    }
    static std::string contents() {
        std::ifstream in(PROFILE_FILE, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(Profile, ReadsAsTheProfileFunctionsDo) {
    struct Case {
        const char* description;
        std::string file;
        const char* section;
        const char* key;
        std::string expected;
    } cases[] = {
        {"a plain key", "[server]\naddress=lobby.example:8200\n", "server", "address",
         "lobby.example:8200"},
        {"section and key in other letter case", "[Server]\nAddress=x\n", "server", "address", "x"},
        {"blanks around the name and the value", "[server]\n  address =  x y  \n", "server",
         "address", "x y"},
        {"one pair of quotes is taken off", "[server]\naddress=\"x\"\n", "server", "address", "x"},
        {"CR LF line ends", "[server]\r\naddress=x\r\n", "server", "address", "x"},
        {"the key of another section", "[a]\nkey=1\n[b]\nkey=2\n", "b", "key", "2"},
        {"a missing key gives the fallback", "[server]\nother=1\n", "server", "address",
         "fallback"},
        {"a missing section gives the fallback", "[channels]\naddress=1\n", "server", "address",
         "fallback"},
        {"a comment is no key", "[server]\n;address=1\n", "server", "address", "fallback"},
        {"an empty value is a value", "[server]\naddress=\n", "server", "address", ""},
    };
    for (const Case& c : cases) {
        write(c.file);
        EXPECT_EQ(profile_get(c.section, c.key, "fallback"), c.expected) << c.description;
    }
    fs::remove(PROFILE_FILE);
    EXPECT_EQ(profile_get("server", "address", "fallback"), "fallback") << "no file at all";
}

TEST_F(Profile, WritesKeysAndKeepsTheRest) {
    write("; my notes\n[channels]\nmain=\nnewbies=\n\n[other]\nkeep=this\n");
    ASSERT_TRUE(profile_set("channels", "help", "secret key"));
    ASSERT_TRUE(profile_set("Channels", "MAIN", "k1"));
    ASSERT_TRUE(profile_set("server", "address", "127.0.0.1:8200"));
    EXPECT_EQ(profile_keys("channels"), (Keys{"main", "newbies", "help"}));
    EXPECT_EQ(profile_get("channels", "main"), "k1");
    EXPECT_EQ(profile_get("channels", "help"), "secret key");
    EXPECT_EQ(profile_get("other", "keep"), "this");
    EXPECT_EQ(profile_get("server", "address"), "127.0.0.1:8200");
    EXPECT_NE(contents().find("; my notes"), std::string::npos) << contents();

    ASSERT_TRUE(profile_set("channels", "newbies", nullptr));
    EXPECT_EQ(profile_keys("channels"), (Keys{"main", "help"}));
    ASSERT_TRUE(profile_clear("channels"));
    EXPECT_EQ(profile_keys("channels"), Keys{});
    EXPECT_EQ(profile_get("other", "keep"), "this");
    EXPECT_EQ(profile_get("server", "address"), "127.0.0.1:8200");
}

TEST_F(Profile, ANewFileIsTheOwnersOnly) {
    ASSERT_TRUE(profile_set("channels", "secret", "key"));
    EXPECT_EQ(profile_get("channels", "secret"), "key");
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat(PROFILE_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    // Deleting what is not there changes nothing and succeeds.
    EXPECT_TRUE(profile_set("nothing", "here", nullptr));
    EXPECT_TRUE(profile_clear("nothing"));
    EXPECT_EQ(profile_get("channels", "secret"), "key");
}

} // namespace
