#include "protocol/friends.h"

#include "lobby/friends.h"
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
    feed({TODAYS});
    EXPECT_EQ(names(), Lines{});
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
