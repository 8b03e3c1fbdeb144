// The channels joined again at the next login, through tobrakin.ini as the
// profile functions read and write it: natively, and under Wine by Windows' own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "account/profile.h"
#include "account/remembered_channels.h"
#include "lobby/chat.h"
#include "lobby/lobby_lock.h"
#include "tests/support/fresh_folder.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

class RememberedChannels : public FreshFolder {
  protected:
    RememberedChannels() : FreshFolder("channels") {}
    void SetUp() override {
        FreshFolder::SetUp();
        LobbyLockGuard hold;
        chat_clear();
    }
    static constexpr const char* A = "lobby.example:8200";
    static constexpr const char* B = "127.0.0.1:8300";
    static void remember(const char* server, const std::vector<RememberedChannel>& channels) {
        LobbyLockGuard hold;
        remember_channels(server, channels);
    }
    // "name key" each, as the lobby has them for a connection to the server.
    static Names remembered(const char* server) {
        LobbyLockGuard hold;
        chat_connection_new(server);
        Names out;
        for (const RememberedChannel& r : remembered_channels())
            out.push_back(r.name + (r.key.empty() ? "" : " " + r.key));
        return out;
    }
};

TEST_F(RememberedChannels, WhatIsSavedComesBackWithItsKeysToItsServerAlone) {
    remember(A, {{"main", ""}, {"[clan]", "s3cret"}, {"quotes", "\"q'"}, {"Main", ""}});
    remember(B, {{"secret", "sesame"}});
    save_remembered_channels();
    EXPECT_EQ(profile_keys("channel servers"), (Names{"1", "2"}));
    EXPECT_EQ(profile_get("channel servers", "1"), A);
    EXPECT_EQ(profile_keys(channels_section(A).c_str()), (Names{"1", "2", "3", "4"}));
    EXPECT_EQ(profile_get(channels_section(A).c_str(), "2"), "[clan] s3cret");
    EXPECT_EQ(profile_get(channels_section(B).c_str(), "1"), "secret sesame");
    EXPECT_FALSE(fs::exists("tobrakin.conf")) << "the settings file keeps its two lines";

    {
        LobbyLockGuard hold;
        chat_clear();
    }
    load_remembered_channels();
    EXPECT_EQ(remembered(A), (Names{"main", "[clan] s3cret", "quotes \"q'", "Main"}));
    EXPECT_EQ(remembered(B), (Names{"secret sesame"})) << "B's key goes to B alone";
    EXPECT_TRUE(remembered("127.0.0.1:8200").empty()) << "another port is another server";
    // What is saved replaces what was there.
    {
        LobbyLockGuard hold;
        chat_clear();
    }
    remember(B, {{"other", ""}});
    save_remembered_channels();
    EXPECT_EQ(profile_keys("channel servers"), (Names{"1"}));
    EXPECT_EQ(profile_keys(channels_section(A).c_str()), Names{});
    EXPECT_EQ(profile_keys(channels_section(B).c_str()), (Names{"1"}));
}

TEST_F(RememberedChannels, AFileEditedByHandGivesOnlyWhatTheServerWouldTake) {
    std::ofstream(PROFILE_FILE) << "[server]\naddress=lobby.example\n"
                                   "[channel servers]\n"
                                   "1=lobby.example:8200\n"
                                   "2=bad]name:1\n"
                                   "[channels lobby.example:8200]\n"
                                   "1=main\n"
                                   "2=\"#sub  sesame  extra\"\n"
                                   "3=__battle__7\n"
                                   "4=no/such\n"
                                   "5=main again\n"
                                   "6=\n"
                                   "7=a_name_longer_than_twenty\n";
    load_remembered_channels();
    EXPECT_EQ(remembered(A), (Names{"main", "sub sesame"}));
    // The other sections stay as they were.
    save_remembered_channels();
    EXPECT_EQ(profile_get("server", "address"), "lobby.example");
}

// An earlier version kept the channels of every server in one section, and
// the channels any server had joined me to: which server a key was typed for
// is not known, so none is sent it, and the section goes at the next save.
TEST_F(RememberedChannels, AnOldSectionForEveryServerIsSentToNone) {
    std::ofstream(PROFILE_FILE) << "[server]\naddress=lobby.example:8200\n"
                                   "[channels]\n"
                                   "1=main\n"
                                   "2=secret sesame\n";
    load_remembered_channels();
    EXPECT_TRUE(remembered(A).empty());
    EXPECT_TRUE(remembered("").empty());
    save_remembered_channels();
    EXPECT_TRUE(profile_keys("channels").empty());
    EXPECT_EQ(profile_get("server", "address"), "lobby.example:8200");
}

TEST_F(RememberedChannels, NoFileNoChannels) {
    remember(A, {{"main", ""}});
    load_remembered_channels();
    EXPECT_EQ(remembered(A), (Names{"main"})) << "nothing read, nothing changed";
    LobbyLockGuard hold;
    chat_clear();
}

} // namespace
