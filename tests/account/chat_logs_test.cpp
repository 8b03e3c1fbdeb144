// The chat's lines on disk, natively and under Wine.
#include "account/chat_logs.h"

#include <gtest/gtest.h>

#include "account/chat_log_writer.h"
#include "lobby/chat.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"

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
        {ChatKind::channel, "NUL", "channel-NUL.log"},
        {ChatKind::conversation, "COM1", "user-COM1.log"},
        {ChatKind::conversation, "..", "user-%2E%2E.log"},
        {ChatKind::channel, "a/b", "channel-a%2Fb.log"},
        {ChatKind::channel, "trailing. ", "channel-trailing%2E%20.log"},
        {ChatKind::channel, "x\ty", "channel-x%09y.log"},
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
    EXPECT_EQ(files().size(), 14u); // every one in the folder, none beside it
    // Long names are cut, a digest after them, so that two that begin alike are two files.
    std::string long_a(300, '.'), long_b = long_a + "b";
    std::string file_a = chat_log_file_name(ChatKind::channel, long_a);
    std::string file_b = chat_log_file_name(ChatKind::channel, long_b);
    EXPECT_LE(file_a.size(), 100u);
    EXPECT_NE(file_a, file_b);
    EXPECT_EQ(file_a.find(".."), std::string::npos);
    ASSERT_TRUE(chat_log_append(folder, ChatKind::channel, long_a, {"a"}));
    ASSERT_TRUE(chat_log_append(folder, ChatKind::channel, long_b, {"b"}));
    EXPECT_EQ(chat_log_last_lines(folder, ChatKind::channel, long_b, 5), Lines{"b"});
    EXPECT_EQ(files().size(), 16u);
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

// The lines of the core's logs reach the disk through the writer's thread;
// a flood stays within the two files' bound, and a tab opened again shows
// the last lines of its log first, the latest last.
TEST_F(ChatLogs, TheCoresLinesGoToDiskBoundedAndComeBackWhenTheTabOpens) {
    chat_log_writer_start(folder);
    const int total = 100000;
    {
        LobbyLockGuard hold;
        copy_field(my_name, "me");
        chat_clear();
        ASSERT_NE(chat_joined("main"), nullptr);
        chat_add_line(ChatKind::conversation, "nobody", ChatLineKind::said, "x", "no tab, no file");
    }
    // In bursts that the writer keeps up with, as the disk would: all of it is written.
    for (int burst = 0; burst < total / 1000; burst++) {
        {
            LobbyLockGuard hold;
            for (int i = burst * 1000; i < (burst + 1) * 1000; i++)
                chat_add_line(ChatKind::channel, "main", ChatLineKind::said, "mallory",
                              ("flood " + std::to_string(i)).c_str());
        }
        chat_log_writer_flush();
    }
    EXPECT_EQ(files(), (Lines{"channel-main.log", "channel-main.log.1"}));
    for (const std::string& name : files())
        EXPECT_LE(fs::file_size(fs::path(folder) / name), CHAT_LOG_FILE_LIMIT);
    {
        LobbyLockGuard hold;
        chat_left("main");
        ASSERT_NE(chat_joined("main"), nullptr);
        const ChatLog& log = find_channel("main")->log;
        ASSERT_EQ(log.lines.size(), CHAT_EARLIER_LINES + 1);
        for (size_t i = 0; i < CHAT_EARLIER_LINES; i++) {
            EXPECT_EQ(log.lines[i].kind, ChatLineKind::earlier);
            std::string ending =
                "<mallory> flood " + std::to_string(total - CHAT_EARLIER_LINES + i);
            ASSERT_GE(log.lines[i].text.size(), ending.size());
            EXPECT_EQ(log.lines[i].text.substr(log.lines[i].text.size() - ending.size()), ending);
            EXPECT_EQ(log.lines[i].text[0], '[') << "with the date and time it came";
        }
        EXPECT_EQ(log.lines.back().text, "You joined #main");
        // A conversation opened again shows its own, none when it has none.
        ASSERT_NE(conversation_open("carol"), nullptr);
        EXPECT_TRUE(find_conversation("carol")->log.lines.empty());
        chat_clear();
    }
    chat_log_writer_flush();
    // The lines shown again are not written again.
    Lines last = chat_log_last_lines(folder, ChatKind::channel, "main", 3);
    ASSERT_EQ(last.size(), 3u);
    EXPECT_NE(last[0].find("flood " + std::to_string(total - 2)), std::string::npos);
    EXPECT_NE(last[1].find("flood " + std::to_string(total - 1)), std::string::npos);
    EXPECT_NE(last[2].find("-- You joined #main"), std::string::npos);
    set_chat_disk(nullptr);
}

// Lines that come faster than the disk takes them wait in a bounded queue:
// the oldest go, and the file says how many.
TEST_F(ChatLogs, AFloodFasterThanTheDiskDropsTheOldestQueuedAndSaysSo) {
    chat_log_writer_start(folder);
    {
        LobbyLockGuard hold;
        copy_field(my_name, "me");
        chat_clear();
        ASSERT_NE(chat_joined("main"), nullptr);
        // Under one hold of the lock, as one burst of the reader: the writer
        // may take some of it meanwhile (a batch each CHAT_LOG_GATHER_MS at
        // most), but not all of ten queues' worth.
        for (size_t i = 0; i < 10 * CHAT_LOG_QUEUE_LIMIT; i++)
            chat_add_line(ChatKind::channel, "main", ChatLineKind::said, "mallory",
                          ("flood " + std::to_string(i)).c_str());
    }
    chat_log_writer_flush();
    Lines last = chat_log_last_lines(folder, ChatKind::channel, "main", 10 * CHAT_LOG_QUEUE_LIMIT);
    ASSERT_FALSE(last.empty());
    EXPECT_NE(last.back().find("flood " + std::to_string(10 * CHAT_LOG_QUEUE_LIMIT - 1)),
              std::string::npos)
        << "the latest are kept";
    size_t said_lost = 0, floods = 0;
    for (const std::string& line : last) {
        if (line.find("lines came faster than the disk took them") != std::string::npos)
            said_lost++;
        if (line.find("<mallory> flood ") != std::string::npos) floods++;
    }
    EXPECT_LT(floods, 10 * CHAT_LOG_QUEUE_LIMIT);
    EXPECT_GE(said_lost, 1u);
    {
        LobbyLockGuard hold;
        chat_clear();
        set_chat_disk(nullptr);
    }
}

} // namespace
