#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "account/profile.h"
#include "account/settings.h"
#include "tests/support/fresh_folder.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Settings : public FreshFolder {
  protected:
    Settings() : FreshFolder("settings") {}
    void SetUp() override {
        FreshFolder::SetUp();
        login_name[0] = login_password[0] = '\0';
    }
    static void write(const std::string& bytes) {
        std::ofstream out("tobrakin.conf", std::ios::binary);
        out << bytes;
    }
};

TEST_F(Settings, ReadsAsTheFormattedInputRulesSay) {
    struct Case {
        const char* description;
        std::string file;
        const char* name;
        const char* password;
    } cases[] = {
        {"as written", "username = bob\npassword = X03MO1qnZdYdgyfeuILPmQ==\n", "bob",
         "X03MO1qnZdYdgyfeuILPmQ=="},
        {"no blanks around the equals sign", "username=bob\npassword=pw\n", "bob", "pw"},
        {"other spacing", "username  =\t bob\n", "bob", ""},
        {"leading white space sets nothing", " username = bob\n", "", ""},
        {"a capital letter sets nothing", "Username = bob\n", "", ""},
        {"a value with a blank is read up to it", "username = bob smith\n", "bob", ""},
        {"either order", "password = pw\nusername = bob\n", "bob", "pw"},
        {"the last line wins", "username = a\nusername = b\n", "b", ""},
        {"a username line without value changes nothing", "username = a\nusername =\n", "a", ""},
        {"other lines are skipped", "# comment\n\nfoo = bar\nusername = bob\n", "bob", ""},
        {"no line end at the end", "username = bob", "bob", ""},
        {"Windows line ends", "username = bob\r\npassword = pw\r\n", "bob", "pw"},
        {"empty file", "", "", ""},
        {"binary garbage", std::string("\0\xff\x01username\0 = x\n\xfe", 18), "", ""},
    };
    for (const Case& c : cases) {
        login_name[0] = login_password[0] = '\0';
        write(c.file);
        load_settings();
        EXPECT_STREQ(login_name, c.name) << c.description;
        EXPECT_STREQ(login_password, c.password) << c.description;
    }
}

TEST_F(Settings, ALongLineIsReadIn127CharacterPieces) {
    std::string name(127, 'n');
    // The first piece holds "username = " and 116 characters; the rest of the
    // line comes as a piece of its own, which matches neither pattern.
    write("username = " + name + "\n");
    load_settings();
    EXPECT_EQ(std::string(login_name), std::string(116, 'n'));

    // A continuation piece that happens to look like a setting is taken as one.
    write("username = " + std::string(116, 'x') + "password = sneaky\n");
    load_settings();
    EXPECT_STREQ(login_password, "sneaky");

    write(std::string(100000, 'z') + "\nusername = after\n");
    load_settings();
    EXPECT_STREQ(login_name, "after");
}

TEST_F(Settings, NoFileLeavesTheSettingsEmpty) {
    load_settings();
    EXPECT_STREQ(login_name, "");
    EXPECT_STREQ(login_password, "");
}

TEST_F(Settings, SavesExactlyTheTwoLinesAndReadsThemBack) {
    strcpy(login_name, "bob");
    strcpy(login_password, "X03MO1qnZdYdgyfeuILPmQ==");
    ::testing::internal::CaptureStdout();
    save_settings();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "saving settings\n");
#ifdef _WIN32
    EXPECT_EQ(read_file("tobrakin.conf"),
              "username = bob\r\npassword = X03MO1qnZdYdgyfeuILPmQ==\r\n");
#else
    EXPECT_EQ(read_file("tobrakin.conf"), "username = bob\npassword = X03MO1qnZdYdgyfeuILPmQ==\n");
    EXPECT_EQ(fs::status("tobrakin.conf").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    login_name[0] = login_password[0] = '\0';
    load_settings();
    EXPECT_STREQ(login_name, "bob");
    EXPECT_STREQ(login_password, "X03MO1qnZdYdgyfeuILPmQ==");
}

TEST_F(Settings, SavingOverAnOldFileTruncatesIt) {
    write(std::string(5000, 'x'));
    strcpy(login_name, "a");
    strcpy(login_password, "b");
    ::testing::internal::CaptureStdout();
    save_settings();
    ::testing::internal::GetCapturedStdout();
    load_settings();
    EXPECT_STREQ(login_name, "a");
    EXPECT_LT(fs::file_size("tobrakin.conf"), 40u);
}

TEST_F(Settings, AFileThatCannotBeWrittenKeepsItsContent) {
    fs::create_directory("tobrakin.conf");
    strcpy(login_name, "a");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    save_settings();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "saving settings\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "could not write tobrakin.conf: the login is not remembered\n");
    EXPECT_TRUE(fs::is_directory("tobrakin.conf"));
}

void set_server_variable(const char* value) {
#ifdef _WIN32
    _putenv_s("TOBRAKIN_SERVER", value ? value : "");
#else
    if (value)
        setenv("TOBRAKIN_SERVER", value, 1);
    else
        unsetenv("TOBRAKIN_SERVER");
#endif
}

// The server offered, and whether a login remembered with a server belongs to
// another: the variable first, then tobrakin.ini, then the default; a login
// remembered with no server belongs to any.
// [chat] in tobrakin.ini: the highlight words as written, and what turns the
// times and the logs off.
TEST_F(Settings, TheChatSettingsAsWritten) {
    struct Case {
        const char* highlight; // null: no such key
        std::vector<std::string> words;
    } cases[] = {
        {nullptr, {}},
        {"maps", {"maps"}},
        {"maps, Glacier Pass ,,tobrakin", {"maps", " Glacier Pass ", "", "tobrakin"}},
    };
    for (const Case& c : cases) {
        fs::remove(PROFILE_FILE);
        if (c.highlight) {
            ASSERT_TRUE(profile_set("chat", "highlight", c.highlight));
        }
        EXPECT_EQ(chat_highlight_setting(), c.words) << (c.highlight ? c.highlight : "none");
    }
    struct Switch {
        const char* value; // null: no such key
        bool on;
    } switches[] = {{nullptr, true}, {"yes", true}, {"1", true},    {"no", false},
                    {"NO", false},   {"0", false},  {"off", false}, {"false", false}};
    for (const Switch& s : switches) {
        fs::remove(PROFILE_FILE);
        if (s.value) {
            ASSERT_TRUE(profile_set("chat", "timestamps", s.value));
        }
        EXPECT_EQ(chat_setting_on("timestamps"), s.on) << (s.value ? s.value : "none");
    }
}

TEST_F(Settings, TheServerComesFromTheVariableTheIniOrTheDefault) {
    struct Case {
        const char* description;
        const char* variable;   // null: not set
        const char* remembered; // null: no tobrakin.ini
        const char* offered;
        bool for_lobby_example; // the remembered login, for lobby.example:8200
    } cases[] = {
        {"nothing set", nullptr, nullptr, "localhost:8200", true},
        {"an empty variable counts as none", "", nullptr, "localhost:8200", true},
        {"remembered, as host alone", nullptr, "lobby.example", "lobby.example", true},
        {"remembered with another port", nullptr, "lobby.example:8201", "lobby.example:8201",
         false},
        {"the variable before the remembered one", "other.example:9000", "lobby.example",
         "other.example:9000", true},
        {"remembered for another host", nullptr, "other.example", "other.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        fs::remove(PROFILE_FILE);
        set_server_variable(c.variable);
        if (c.remembered) remember_server(c.remembered);
        EXPECT_EQ(offered_server(), c.offered);
        EXPECT_EQ(remembered_for("lobby.example:8200"), c.for_lobby_example);
    }
    set_server_variable(nullptr);
    EXPECT_EQ(read_file("tobrakin.conf"), "") << "the settings file keeps its two lines alone";
}

} // namespace
