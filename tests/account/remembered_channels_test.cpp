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
    static void remember(const std::vector<RememberedChannel>& channels) {
        LobbyLockGuard hold;
        remember_channels(channels);
    }
    // "name key" each, as the lobby has them.
    static Names remembered() {
        LobbyLockGuard hold;
        Names out;
        for (const RememberedChannel& r : remembered_channels())
            out.push_back(r.name + (r.key.empty() ? "" : " " + r.key));
        return out;
    }
};

TEST_F(RememberedChannels, WhatIsSavedComesBackWithItsKeys) {
    remember({{"main", ""}, {"[clan]", "s3cret"}, {"quotes", "\"q'"}, {"Main", ""}});
    save_remembered_channels();
    EXPECT_EQ(profile_keys("channels"), (Names{"1", "2", "3", "4"}));
    EXPECT_EQ(profile_get("channels", "2"), "[clan] s3cret");
    EXPECT_FALSE(fs::exists("tobrakin.conf")) << "the settings file keeps its two lines";

    remember({});
    load_remembered_channels();
    EXPECT_EQ(remembered(), (Names{"main", "[clan] s3cret", "quotes \"q'", "Main"}));
    // What is saved replaces what was there.
    remember({{"other", ""}});
    save_remembered_channels();
    EXPECT_EQ(profile_keys("channels"), (Names{"1"}));
}

TEST_F(RememberedChannels, AFileEditedByHandGivesOnlyWhatTheServerWouldTake) {
    std::ofstream(PROFILE_FILE) << "[server]\naddress=lobby.example\n"
                                   "[channels]\n"
                                   "1=main\n"
                                   "2=\"#sub  sesame  extra\"\n"
                                   "3=__battle__7\n"
                                   "4=no/such\n"
                                   "5=main again\n"
                                   "6=\n"
                                   "7=a_name_longer_than_twenty\n";
    load_remembered_channels();
    EXPECT_EQ(remembered(), (Names{"main", "sub sesame"}));
    // The other sections stay as they were.
    save_remembered_channels();
    EXPECT_EQ(profile_get("server", "address"), "lobby.example");
}

TEST_F(RememberedChannels, NoFileNoChannels) {
    remember({{"main", ""}});
    load_remembered_channels();
    EXPECT_TRUE(remembered().empty());
}

} // namespace
