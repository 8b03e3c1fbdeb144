#include "protocol/friends.h"

#include "lobby/friends.h"
#include "protocol/people.h"
#include "tests/protocol/lobby_fixture.h"

namespace {

const char* const TODAYS = "TASSERVER 0.38-33 * 8201 0";

class Friends : public LobbyFixture {
  protected:
    void SetUp() override {
        LobbyFixture::SetUp();
        feed({TODAYS, "ACCEPTED me"});
        peer_sent_lines();
    }
    static std::vector<std::string> names() {
        LobbyLockGuard hold;
        return friends();
    }
    static Lines requests_in() {
        LobbyLockGuard hold;
        Lines out;
        for (const FriendRequest& r : friend_requests_in()) out.push_back(r.user + ":" + r.message);
        return out;
    }
    static Lines requests_out() {
        LobbyLockGuard hold;
        return friend_requests_out();
    }
};

TEST_F(Friends, TheListsAfterTheLoginAndEachChange) {
    feed({"LOGININFOEND"});
    EXPECT_EQ(peer_sent_lines(), (Lines{"IGNORELIST", "FRIENDLIST", "FRIENDREQUESTLIST"}));
    feed({"FRIENDLISTBEGIN", "FRIENDLIST userName=zed", "FRIENDLIST userName=Bob",
          "FRIENDLIST userName=alice", "FRIENDLIST userName=bad name", "FRIENDLISTEND",
          "FRIENDREQUESTLISTBEGIN", "FRIENDREQUESTLIST userName=carol\tmsg=hi there",
          "FRIENDREQUESTLIST userName=dave", "FRIENDREQUESTLISTEND"});
    EXPECT_EQ(names(), (Lines{"alice", "Bob", "zed"}));
    EXPECT_EQ(requests_in(), (Lines{"carol:hi there", "dave:"}));

    // A list sent again replaces the one before.
    feed({"FRIENDLISTBEGIN", "FRIENDLIST userName=alice", "FRIENDLISTEND"});
    EXPECT_EQ(names(), (Lines{"alice"}));

    // Accepting makes a friend once the server says so; declining forgets.
    {
        LobbyLockGuard hold;
        EXPECT_TRUE(send_accept_friend_request("carol"));
        EXPECT_TRUE(send_decline_friend_request("dave"));
        EXPECT_TRUE(send_friend_request("erin", "let's\tplay\r\nUNFRIEND userName=alice"));
        EXPECT_TRUE(send_unfriend("alice"));
        EXPECT_FALSE(send_friend_request("two words", ""));
    }
    EXPECT_EQ(peer_sent_lines(),
              (Lines{"ACCEPTFRIENDREQUEST userName=carol", "DECLINEFRIENDREQUEST userName=dave",
                     "FRIENDREQUEST userName=erin\tmsg=let's play  UNFRIEND userName=alice",
                     "UNFRIEND userName=alice"}));
    EXPECT_EQ(requests_in(), Lines{});
    EXPECT_EQ(requests_out(), Lines{"erin"});
    feed({"FRIEND userName=carol", "UNFRIEND userName=alice", "FRIEND userName=erin",
          "FRIENDREQUEST userName=frank\tmsg=hello"});
    EXPECT_EQ(names(), (Lines{"carol", "erin"}));
    EXPECT_EQ(requests_out(), Lines{});
    EXPECT_EQ(requests_in(), Lines{"frank:hello"});
}

TEST_F(Friends, AFriendComingAndGoingIsToldAndANewConnectionForgets) {
    feed({"FRIENDLISTBEGIN", "FRIENDLIST userName=alice", "FRIENDLISTEND"});
    testing::internal::CaptureStdout();
    Lines views =
        views_of({"ADDUSER alice SE 1 lobby", "ADDUSER bob SE 2 lobby", "REMOVEUSER alice"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "alice, a friend, is online\n");
    EXPECT_EQ(std::count(views.begin(), views.end(), "friends_changed"), 2);
    feed({"FRIENDREQUEST userName=bob\tmsg=hi", "FRIEND userName=bob", "UNFRIEND userName=alice"});
    Lines news{"alice, a friend, is online.", "alice, a friend, went offline.",
               "bob asks to be your friend.", "bob is your friend now.",
               "alice is no longer your friend."};
    {
        LobbyLockGuard hold;
        EXPECT_EQ(friend_news_lines(), news);
    }
    feed({TODAYS});
    EXPECT_EQ(names(), Lines{});
    // The news stay bounded, the newest kept.
    for (int i = 0; i < 200; i++) feed({"FRIEND userName=f" + std::to_string(i)});
    LobbyLockGuard hold;
    EXPECT_EQ(friend_news_lines().size(), FRIEND_NEWS_LIMIT);
    EXPECT_EQ(friend_news_lines().back(), "f199 is your friend now.");
}

// No server makes the client keep more than the bounds, however it floods.
TEST_F(Friends, FloodsAreBounded) {
    Lines lines{"FRIENDLISTBEGIN"};
    for (int i = 0; i < 100000; i++) lines.push_back("FRIENDLIST userName=f" + std::to_string(i));
    lines.push_back("FRIENDLISTEND");
    for (int i = 0; i < 20000; i++)
        lines.push_back("FRIENDREQUEST userName=r" + std::to_string(i) +
                        "\tmsg=" + std::string(5000, 'x'));
    feed(lines);
    EXPECT_EQ(names().size(), FRIENDS_LIMIT);
    Lines in = requests_in();
    EXPECT_EQ(in.size(), FRIEND_REQUESTS_LIMIT);
    EXPECT_LE(in[0].size(), CHAT_TEXT_LIMIT + 10);
}

// The user menu's choices, read from the lobby, and what each action sends.
TEST_F(Friends, WhatMayBeDoneAboutAUser) {
    feed({"ADDUSER alice SE 1 lobby", "ADDUSER bob SE 2 lobby", "ADDUSER carol SE 3 lobby",
          "ADDUSER me SE 4 lobby",
          "BATTLEOPENED 5 0 0 bob 1.2.3.4 8452 8 1 0 7 Engine\t1\tMap"
          "\tTitle\tGame\t__battle__5",
          "FRIENDLISTBEGIN", "FRIENDLIST userName=alice", "FRIENDLISTEND", "FRIENDREQUESTLISTBEGIN",
          "FRIENDREQUESTLIST userName=carol", "FRIENDREQUESTLISTEND", "IGNORELISTBEGIN",
          "IGNORELIST userName=carol", "IGNORELISTEND"});
    LobbyLockGuard hold;
    struct Case {
        const char* user;
        bool valid, me, online, ignored, is_friend, asked_me;
        uint32_t battle;
        bool passworded;
    };
    for (const Case& c : {Case{"alice", true, false, true, false, true, false, 0, false},
                          Case{"bob", true, false, true, false, false, false, 5, true},
                          Case{"carol", true, false, true, true, false, true, 0, false},
                          Case{"me", true, true, true, false, false, false, 0, false},
                          Case{"gone", true, false, false, false, false, false, 0, false},
                          Case{"bad name", false, false, false, false, false, false, 0, false}}) {
        SCOPED_TRACE(c.user);
        UserChoices got = user_choices(c.user);
        EXPECT_EQ(got.valid, c.valid);
        EXPECT_EQ(got.me, c.me);
        EXPECT_EQ(got.online, c.online);
        EXPECT_EQ(got.ignored, c.ignored);
        EXPECT_EQ(got.friends_known, c.valid);
        EXPECT_EQ(got.is_friend, c.is_friend);
        EXPECT_EQ(got.asked_me, c.asked_me);
        EXPECT_EQ(got.battle_id, c.battle);
        EXPECT_EQ(got.battle_passworded, c.passworded);
    }
    // In bob's battle myself: there is no battle of his to join.
    user_join_battle(find_user("me"), find_battle(5));
    EXPECT_EQ(user_choices("bob").battle_id, 0u);
}

TEST_F(Friends, EachActionSendsItsLine) {
    feed({"ADDUSER alice SE 1 lobby", "ADDUSER carol SE 3 lobby", "FRIENDLISTBEGIN",
          "FRIENDLIST userName=alice", "FRIENDLISTEND", "FRIENDREQUESTLISTBEGIN",
          "FRIENDREQUESTLIST userName=carol", "FRIENDREQUESTLISTEND", "IGNORELISTBEGIN",
          "IGNORELIST userName=dave", "IGNORELISTEND"});
    peer_sent_lines();
    const ChatTab console;
    struct Case {
        UserAction action;
        const char* user;
        bool done;
        const char* sent; // nullptr: nothing
    };
    const Case cases[] = {
        {UserAction::befriend, "erin", true, "FRIENDREQUEST userName=erin"},
        // Their request waits: befriending them accepts it.
        {UserAction::befriend, "carol", true, "ACCEPTFRIENDREQUEST userName=carol"},
        {UserAction::befriend, "alice", false, nullptr},
        {UserAction::unfriend, "alice", true, "UNFRIEND userName=alice"},
        {UserAction::unfriend, "erin", false, nullptr},
        {UserAction::ignore, "erin", true, "IGNORE userName=erin"},
        {UserAction::ignore, "dave", false, nullptr},
        {UserAction::unignore, "dave", true, "UNIGNORE userName=dave"},
        {UserAction::unignore, "erin", false, nullptr},
        {UserAction::message, "me", false, nullptr},
        {UserAction::befriend, "bad name", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        {
            LobbyLockGuard hold;
            EXPECT_EQ(user_act(c.action, c.user, console), c.done);
        }
        EXPECT_EQ(peer_sent_lines(), c.sent ? Lines{c.sent} : Lines{});
    }
    // A message opens the conversation and turns the window to it; nothing is sent yet.
    clear_recorded_views();
    {
        LobbyLockGuard hold;
        EXPECT_TRUE(user_act(UserAction::message, "alice", console));
        EXPECT_NE(find_conversation("alice"), nullptr);
    }
    Lines views = recorded_views();
    EXPECT_NE(std::find(views.begin(), views.end(), "chat_tab_shown conversation alice"),
              views.end());
    EXPECT_EQ(peer_sent_lines(), Lines{});
}

// The lobby tells the windows of each user's change, so that the Users tab
// refreshes the user's row alone.
TEST_F(Friends, EachChangeOfAUserIsTold) {
    struct Case {
        const char* line;
        Lines changed;
    };
    const Case cases[] = {
        {"ADDUSER bob SE 1 lobby", {"bob"}},
        {"CLIENTSTATUS bob 2", {"bob"}},
        {"CLIENTSTATUS bob 2", {}},
        {"BATTLEOPENED 5 0 0 bob 1.2.3.4 8452 8 0 0 7 Engine\t1\tMap\tTitle\tGame\t__battle__5",
         {"bob"}},
        {"ADDUSER amy SE 2 lobby", {"amy"}},
        {"JOINEDBATTLE 5 amy", {"amy"}},
        {"LEFTBATTLE 5 amy", {"amy"}},
        {"JOINEDBATTLE 5 amy", {"amy"}},
        {"BATTLECLOSED 5", {"bob", "amy"}},
        {"REMOVEUSER bob", {"bob"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        clear_recorded_views();
        feed({c.line});
        EXPECT_EQ(recorded_user_changes(), c.changed);
    }
}

// The older protocol has no friends: the words are unknown there, and nothing is sent.
class FriendsOlderProtocol : public LobbyFixture {};

TEST_F(FriendsOlderProtocol, NoFriendsThere) {
    feed({"ACCEPTED me"});
    peer_sent_lines();
    testing::internal::CaptureStdout();
    feed({"LOGININFOEND", "FRIENDLIST userName=alice"});
    EXPECT_NE(testing::internal::GetCapturedStdout().find("unrecognised:#FRIENDLIST"),
              std::string::npos);
    {
        LobbyLockGuard hold;
        EXPECT_FALSE(send_friend_request("alice", ""));
        EXPECT_TRUE(friends().empty());
    }
    EXPECT_EQ(peer_sent_lines(), Lines{});
}

} // namespace
