// The chat's lines on disk, natively and under Wine.
#include "account/chat_logs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

class ChatLogs : public ::testing::Test {
  protected:
    fs::path dir;
    std::string folder;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              (std::string("tobrakin-chat-logs-") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        folder = (dir / "logs").string(); // made by the first line written
    }
    void TearDown() override { fs::remove_all(dir); }
    Lines files() const {
        Lines names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Whatever the name, the file is a plain one inside the folder and no device.
TEST_F(ChatLogs, NamesNeverLeaveTheFolderNorNameADevice) {
    struct Case {
        ChatKind kind;
        const char* name;
        const char* file;
    } cases[] = {
        {ChatKind::channel, "main", "channel-main.log"},
        {ChatKind::conversation, "Bob_the-2nd", "user-Bob_the-2nd.log"},
        {ChatKind::conversation, "[AB]bob", "user-%5BAB%5Dbob.log"},
        {ChatKind::channel, "../../etc/passwd", "channel-%2E%2E%2F%2E%2E%2Fetc%2Fpasswd.log"},
        {ChatKind::channel, "..\\x", "channel-%2E%2E%5Cx.log"},
        {ChatKind::conversation, "CON", "user-CON.log"},
        {ChatKind::channel, "c:x", "channel-c%3Ax.log"},
        {ChatKind::channel, "caf\xc3\xa9", "channel-caf%C3%A9.log"},
        {ChatKind::channel, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chat_log_file_name(c.kind, c.name), c.file) << c.name;
        if (!*c.file) {
            EXPECT_FALSE(chat_log_append(folder, c.kind, c.name, {"x"}));
            continue;
        }
        ASSERT_TRUE(chat_log_append(folder, c.kind, c.name, {"hello"})) << c.name;
        EXPECT_TRUE(fs::exists(fs::path(folder) / c.file)) << c.name;
    }
    EXPECT_EQ(files().size(), 8u); // every one in the folder, none beside it
}

TEST_F(ChatLogs, LinesComeBackInOrderOneLineEach) {
    ASSERT_TRUE(chat_log_append(folder, ChatKind::channel, "main", {"one", "two\r\nthree"}));
    ASSERT_TRUE(chat_log_append(folder, ChatKind::channel, "main", {"four"}));
    EXPECT_EQ(chat_log_last_lines(folder, ChatKind::channel, "main", 10),
              (Lines{"one", "two  three", "four"}));
    EXPECT_EQ(chat_log_last_lines(folder, ChatKind::channel, "main", 2),
              (Lines{"two  three", "four"}));
    // A channel and a conversation of the same name are two logs.
    EXPECT_EQ(chat_log_last_lines(folder, ChatKind::conversation, "main", 10), Lines{});
}

// No server fills the disk: past its bound a file becomes the one older file,
// and the last lines are read across both.
TEST_F(ChatLogs, AFileIsBoundedAndRotated) {
    std::string text(1000, 'x');
    const int total = 3000; // three times what one file holds
    for (int i = 0; i < total; i++)
        ASSERT_TRUE(chat_log_append(folder, ChatKind::conversation, "alice",
                                    {std::to_string(i) + " " + text}));
    EXPECT_EQ(files(), (Lines{"user-alice.log", "user-alice.log.1"}));
    for (const std::string& name : files())
        EXPECT_LE(fs::file_size(fs::path(folder) / name), CHAT_LOG_FILE_LIMIT);
    Lines last = chat_log_last_lines(folder, ChatKind::conversation, "alice", 1500);
    ASSERT_EQ(last.size(), 1500u);
    for (size_t i = 0; i < last.size(); i++)
        ASSERT_EQ(last[i], std::to_string(total - 1500 + i) + " " + text) << i;
}

} // namespace
