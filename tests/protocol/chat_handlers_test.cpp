// Channels and private conversations as today's server sends them (its
// Channel.py and Protocol.py, and runs of it here with the flags "sp u"):
// raw server lines in, the chat model and the front end's marks out.
#include <algorithm>
#include <functional>

#include "protocol/commands.h"
#include "protocol/typed.h"
#include "tests/protocol/lobby_fixture.h"

namespace {

const char* const TODAYS = "TASSERVER 0.38-33 * 8201 0";
// The first line of a channel's tab: the server's JOIN confirmed mine.
const std::string JOINED_MAIN = "my join : You joined #main";

Lines joined_main_then(const Lines& lines) {
    Lines out{JOINED_MAIN};
    out.insert(out.end(), lines.begin(), lines.end());
    return out;
}

class Chat : public LobbyFixture {
  protected:
    void SetUp() override {
        LobbyFixture::SetUp();
        feed({TODAYS, "ADDUSER me FI 1 Tobrakin", "ADDUSER carol SE 3 Tobrakin",
              "ADDUSER dave DE 4 Tobrakin", "ADDUSER ChanServ ?? None ChanServ"});
        clear_recorded_views();
    }
    // In #main with carol, as the server tells a joiner.
    static void in_main() {
        feed({"JOIN main", "JOINED main me", "CHANNELTOPIC main ChanServ ",
              "CLIENTS main me carol"});
        clear_recorded_views();
    }
    // The log as "kind who: text" lines, with its marks.
    static Lines log_of(ChatKind kind, const char* name) {
        LobbyLockGuard hold;
        Lines out;
        const ChatLog* log = find_chat_log(kind, name);
        if (!log) return {"no such tab"};
        static const char* const kinds[] = {"said", "action",  "notice", "joined",
                                            "left", "earlier", "my join"};
        for (const ChatLine& l : log->lines)
            out.push_back(std::string(kinds[static_cast<int>(l.kind)]) + " " + l.who + ": " +
                          l.text + (l.names_me ? " [names me]" : "") +
                          (l.bridged ? " [bridged]" : "") +
                          (l.undelivered ? " [not delivered]" : ""));
        return out;
    }
    static Lines members_of(const char* channel) {
        LobbyLockGuard hold;
        Channel* c = find_channel(channel);
        if (!c) return {"no such channel"};
        Lines out;
        for (const auto& [name, member] : c->members)
            out.push_back(name + (member.bridged ? " (bridged)" : ""));
        return out;
    }
    static Lines tabs() {
        LobbyLockGuard hold;
        Lines out;
        for (const auto& c : my_channels()) out.push_back("channel " + c->name);
        for (const auto& c : my_conversations()) out.push_back("conversation " + c->user);
        return out;
    }
    static void type(ChatKind kind, const char* tab, const char* text) {
        LobbyLockGuard hold;
        chat_typed(ChatTab{kind, tab}, text);
    }
    static std::vector<RememberedChannel> remembered() {
        LobbyLockGuard hold;
        return remembered_channels();
    }
};

TEST_F(Chat, TheJoinSequenceGivesATabWithTopicAndSortedMembers) {
    EXPECT_EQ(views_of({"JOIN main", "JOINED main me", "CHANNELTOPIC main ChanServ ",
                        "CLIENTS main me dave", "CLIENTS main carol Bob alice"}),
              (Lines{"chat_tab_opened channel main", "chat_lines_added channel main",
                     "chat_member_changed main me", "chat_topic_changed main",
                     "chat_member_changed main dave", "chat_member_changed main carol",
                     "chat_member_changed main Bob", "chat_member_changed main alice"}));
    EXPECT_EQ(tabs(), (Lines{"channel main"}));
    // By name, letter case aside; my join is the server's JOIN, a line of
    // the log, and my own JOINED no other.
    EXPECT_EQ(members_of("main"), (Lines{"alice", "Bob", "carol", "dave", "me"}));
    EXPECT_EQ(log_of(ChatKind::channel, "main"), (Lines{JOINED_MAIN}));
    LobbyLockGuard hold;
    EXPECT_EQ(find_channel("main")->topic, "");
    EXPECT_EQ(find_channel("main")->topic_author, "ChanServ");
    EXPECT_TRUE(remembered_channels().empty()) << "a join I did not ask for is not remembered";
}

TEST_F(Chat, LinesOfAChannelIAmIn) {
    struct Case {
        const char* description;
        Lines lines;
        Lines log;
        Lines members;
    } cases[] = {
        {"a line, another's and my own, which the server sends back once",
         {"SAID main carol hello  there", "SAID main me hi carol"},
         {"said carol: hello  there", "said me: hi carol"},
         {"carol", "me"}},
        {"an action", {"SAIDEX main carol waves"}, {"action carol: waves"}, {"carol", "me"}},
        {"someone else's line that names me, as a word of its own, in any case",
         {"SAID main carol ME: look", "SAID main carol meet me.", "SAID main carol meet",
          "SAIDEX main carol pokes me", "SAID main me me me"},
         {"said carol: ME: look [names me]", "said carol: meet me. [names me]", "said carol: meet",
          "action carol: pokes me [names me]", "said me: me me"},
         {"carol", "me"}},
        {"a user comes, and goes with the server's reason",
         {"JOINED main dave", "LEFT main dave disconnected"},
         {"joined dave: ", "left dave: disconnected"},
         {"carol", "me"}},
        {"a user goes without a reason", {"LEFT main carol"}, {"left carol: "}, {"me"}},
        {"the channel's word in its log",
         {"CHANNELMESSAGE main Topic changed."},
         {"notice : Topic changed."},
         {"carol", "me"}},
        {"a '#' in front of a name is not part of it",
         {"SAID #main carol hi", "JOINED #main dave"},
         {"said carol: hi", "joined dave: "},
         {"carol", "dave", "me"}},
        {"a second JOINED of a member adds no line", {"JOINED main carol"}, {}, {"carol", "me"}},
        {"a LEFT of one who is no member adds no line", {"LEFT main dave"}, {}, {"carol", "me"}},
        {"names that are no user's are dropped",
         {"SAID main <b>x</b> hi", "JOINED main a_name_longer_than_twenty", "CLIENTS main ok x:y",
          "SAID main carol"},
         {"said carol: "},
         {"carol", "me", "ok"}},
        {"lines of channels I am not in, battles' among them",
         {"SAID other carol hi", "SAIDEX other carol waves", "JOINED other dave",
          "LEFT other carol", "CLIENTS other dave", "CHANNELTOPIC other carol t",
          "CHANNELMESSAGE other x", "LEFT __battle__4 carol", "SAID __battle__4 carol hi"},
         {},
         {"carol", "me"}},
        {"lines with words missing",
         {"SAID", "SAID main", "JOINED main", "LEFT main", "CLIENTS", "CHANNELTOPIC main",
          "CHANNELMESSAGE", "JOIN", "JOIN #"},
         {},
         {"carol", "me"}},
    };
    for (const Case& c : cases) {
        SetUp();
        in_main();
        feed(c.lines);
        EXPECT_EQ(log_of(ChatKind::channel, "main"), joined_main_then(c.log)) << c.description;
        EXPECT_EQ(members_of("main"), c.members) << c.description;
        EXPECT_EQ(tabs(), (Lines{"channel main"})) << c.description;
    }
}

TEST_F(Chat, TheTopicAsItComesAndGoes) {
    in_main();
    auto topic = [] {
        LobbyLockGuard hold;
        Channel* main = find_channel("main");
        return main->topic_author + ": " + main->topic;
    };
    EXPECT_EQ(views_of({"CHANNELTOPIC main carol Welcome to  main"}),
              (Lines{"chat_topic_changed main"}));
    EXPECT_EQ(topic(), "carol: Welcome to  main");
    // Removed: the server sends the author and nothing after it, or a blank.
    feed({"CHANNELTOPIC main carol"});
    EXPECT_EQ(topic(), "carol: ");
    feed({"CHANNELTOPIC main dave Set again", "CHANNELTOPIC main dave "});
    EXPECT_EQ(topic(), "dave: ");
}

// With the "u" flag the battle's chat comes in its channel, which is joined
// and left with the battle and has no tab; the battle room shows it as ever.
TEST_F(Chat, TheBattlesChannelIsTheBattleRoomsChat) {
    feed({"ADDUSER hostbot ?? 2 HostBot", "BATTLEOPENED 1 0 0 hostbot 127.0.0.1 8452 8 0 0 6 "
                                          "spring\t105.0\tMap\tT\tMod\t__battle__2"});
    {
        LobbyLockGuard hold;
        EXPECT_STREQ(find_battle(1)->channel, "__battle__2");
        EXPECT_STREQ(find_battle(1)->mod, "Mod");
    }
    Lines views = views_of({
        "JOINBATTLE 1 5 __battle__2",
        "JOIN __battle__2",
        "JOINED __battle__2 me",
        "CHANNELTOPIC __battle__2 ChanServ ",
        "CLIENTS __battle__2 me hostbot",
        "JOINEDBATTLE 1 me",
        "SAID __battle__2 hostbot hi battle",
        "SAID __battle__2 me from me",
        "SAIDEX __battle__2 me acts",
        "CHANNELMESSAGE __battle__2 You are muted.",
        "JOINED __battle__2 carol",
        "LEFT __battle__2 me",
        "LEFTBATTLE 1 me",
    });
    Lines chat;
    std::string line;
    for (const std::string& v : views) {
        EXPECT_EQ(v.rfind("chat_tab", 0), std::string::npos) << v;
        if (v.rfind("chat_append ", 0) != 0) continue;
        line += v.substr(12);
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
            chat.push_back(line.substr(0, line.size() - 2));
            line.clear();
        }
    }
    EXPECT_EQ(chat, (Lines{"hostbot: hi battle", "me: from me", "me: acts", "* You are muted."}));
    EXPECT_TRUE(tabs().empty());
    // The host closes it: today's server tells everybody, in it or not.
    EXPECT_EQ(views_of({"LEFT __battle__2 hostbot", "BATTLECLOSED 1"}),
              (Lines{"battle_list_remove_row 1"}));
    // No battle takes a channel that is not a battle's, nor its chat.
    feed({"JOIN main",
          "BATTLEOPENED 3 0 0 hostbot 127.0.0.1 8452 8 0 0 6 spring\t105.0\tMap\tT\tMod\tmain",
          "JOINBATTLE 3 5 main", "JOINEDBATTLE 3 me", "SAID main carol hi"});
    EXPECT_STREQ(find_battle(3)->channel, "");
    // A "#" in front is not part of the name there either.
    feed(
        {"BATTLEOPENED 5 0 0 hostbot 127.0.0.1 8452 8 0 0 6 spring\t105.0\tM\tT\tD\t#__battle__6"});
    EXPECT_STREQ(find_battle(5)->channel, "__battle__6");
    EXPECT_EQ(log_of(ChatKind::channel, "main"), joined_main_then({"said carol: hi"}));
    EXPECT_TRUE(remembered().empty());
}

TEST_F(Chat, PrivateLinesOpenTheirConversation) {
    Lines views = views_of({"SAIDPRIVATE carol hi private", "SAIDPRIVATEEX carol waves",
                            "SAIDPRIVATE dave psst", "SAIDPRIVATE carol again"});
    EXPECT_EQ(std::count(views.begin(), views.end(), "chat_tab_opened conversation carol"), 1);
    EXPECT_EQ(tabs(), (Lines{"conversation carol", "conversation dave"}));
    EXPECT_EQ(log_of(ChatKind::conversation, "carol"),
              (Lines{"said carol: hi private", "action carol: waves", "said carol: again"}));
    // A channel and a user of the same name are two tabs.
    feed({"JOIN carol", "SAID carol dave in the channel"});
    EXPECT_EQ(log_of(ChatKind::channel, "carol"),
              (Lines{"my join : You joined #carol", "said dave: in the channel"}));
    EXPECT_EQ(log_of(ChatKind::conversation, "carol").size(), 3u);
}

// My line shows when the server echoes it; a line to a user who is not
// online gets no echo, and shows as not delivered once the wait is over.
TEST_F(Chat, MyPrivateLinesShowAtTheirEchoOrAsNotDelivered) {
    long long start;
    {
        LobbyLockGuard hold;
        start = chat_clock_ms();
    }
    type(ChatKind::conversation, "carol", "hello");
    type(ChatKind::conversation, "carol", "/me waves");
    EXPECT_EQ(peer_sent_lines(), (Lines{"SAYPRIVATE carol hello", "SAYPRIVATEEX carol waves"}));
    // The conversation had no tab: the echo opens it.
    EXPECT_EQ(log_of(ChatKind::conversation, "carol"), (Lines{"no such tab"}));
    feed({"SAYPRIVATE carol hello", "SAYPRIVATEEX carol waves"});
    EXPECT_EQ(log_of(ChatKind::conversation, "carol"),
              (Lines{"said me: hello", "action me: waves"}));
    // The battle room shows the echo, as it always has.
    EXPECT_EQ(views_of({"SAYPRIVATE carol again"})[0], "chat_append to ");

    // A new connection brings no echo of what waited on the old one.
    type(ChatKind::conversation, "dave", "still there?");
    feed({TODAYS});
    EXPECT_EQ(log_of(ChatKind::conversation, "dave"),
              (Lines{"said me: still there? [not delivered]"}));

    type(ChatKind::conversation, "nobody", "anyone there?");
    peer_sent_lines();
    LobbyLockGuard hold;
    private_lines_overdue(start + ECHO_WAIT_MS - 1000);
    EXPECT_EQ(private_lines_waiting(), 1u);
    private_lines_overdue(chat_clock_ms() + ECHO_WAIT_MS);
    EXPECT_EQ(private_lines_waiting(), 0u);
    Conversation* nobody = find_conversation("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(nobody->log.lines.size(), 1u);
    EXPECT_EQ(nobody->log.lines.back().text, "anyone there?");
    EXPECT_TRUE(nobody->log.lines.back().undelivered);
}

TEST_F(Chat, RefusedJoinsShowWhereTheyWereAsked) {
    struct Case {
        const char* description;
        const char* typed; // in #main
        Lines answer;
        Lines notice; // the log of #main after the answer
    } cases[] = {
        {"a ban, the channel named first",
         "/join secret",
         {"JOINFAILED secret Cannot join channel 'secret' (reason: spam, remaining: 2 days)"},
         {"notice : Cannot join #secret: Cannot join channel 'secret' (reason: spam, "
          "remaining: 2 days)"}},
        {"a wrong key",
         "/join #secret guess",
         {"JOINFAILED secret Invalid key"},
         {"notice : Cannot join #secret: Invalid key"}},
        {"a name the server does not take, no channel named",
         "/join abc",
         {"JOINFAILED Only ASCII chars, [], _, 0-9 are allowed in channel names."},
         {"notice : Cannot join #abc: Only ASCII chars, [], _, 0-9 are allowed in channel "
          "names."}},
        {"a battle's channel, named in the reason",
         "/join room",
         {"JOINFAILED Channel 'room' is associated to a battle, please use JOINBATTLE to access "
          "it"},
         {"notice : Cannot join #room: Channel 'room' is associated to a battle, please use "
          "JOINBATTLE to access it"}},
        {"refused as FAILED",
         "/join moderator",
         {"FAILED msg=Only moderators allowed in this channel! access=user\tcmd=JOIN"},
         {"notice : Cannot join #moderator: Only moderators allowed in this channel! "
          "access=user"}},
        {"a line said where the server has me in no such channel",
         "hi",
         {"FAILED msg=Not present in channel main\tcmd=SAY"},
         {"notice : Not present in channel main"}},
        {"the server leaves the channel out: my last line's",
         "/me hi",
         {"FAILED msg=Channel %s does not exist\tcmd=SAYEX"},
         {"notice : Channel %s does not exist"}},
        {"a refusal with no join waiting shows in no tab",
         "",
         {"JOINFAILED secret Invalid key", "FAILED msg=x\tcmd=LEAVE"},
         {}},
    };
    for (const Case& c : cases) {
        SetUp();
        in_main();
        type(ChatKind::channel, "main", c.typed);
        peer_sent_lines();
        feed(c.answer);
        EXPECT_EQ(log_of(ChatKind::channel, "main"), joined_main_then(c.notice)) << c.description;
        EXPECT_EQ(tabs(), (Lines{"channel main"})) << c.description;
        LobbyLockGuard hold;
        EXPECT_FALSE(chat_join_waiting("secret")) << c.description;
    }
    // Two joins waiting: each refusal finds its own, the oldest first when none is named.
    SetUp();
    in_main();
    feed({"JOIN aux"});
    type(ChatKind::channel, "main", "/join bad");
    type(ChatKind::channel, "aux", "/join secret");
    type(ChatKind::channel, "aux", "/join third");
    EXPECT_EQ(peer_sent_lines(), (Lines{"JOIN bad", "JOIN secret", "JOIN third"}));
    feed({"JOINFAILED secret Invalid key", "JOINFAILED No.", "JOIN third"});
    EXPECT_EQ(log_of(ChatKind::channel, "main"),
              joined_main_then({"notice : Cannot join #bad: No."}));
    EXPECT_EQ(log_of(ChatKind::channel, "aux"),
              (Lines{"my join : You joined #aux", "notice : Cannot join #secret: Invalid key"}));
    EXPECT_EQ(tabs(), (Lines{"channel main", "channel aux", "channel third"}));
}

TEST_F(Chat, BridgedUsersAreMembersOfTheirOwn) {
    in_main();
    feed({"CLIENTSFROM main discordbot alice:discord bob#1234:discord",
          "JOINEDFROM main discordbot eve:irc.net", "SAIDFROM main alice:discord hi from afar",
          "LEFT main alice:discord", "LEFTFROM main bob#1234:discord gone", "LEFTFROM main carol",
          "SAIDFROM main not/a/name x"});
    EXPECT_EQ(members_of("main"),
              (Lines{"alice:discord (bridged)", "carol", "eve:irc.net (bridged)", "me"}));
    EXPECT_EQ(log_of(ChatKind::channel, "main"),
              joined_main_then({"joined eve:irc.net:  [bridged]",
                                "said alice:discord: hi from afar [bridged]",
                                "left bob#1234:discord: gone [bridged]"}));
    LobbyLockGuard hold;
    Channel* main = find_channel("main");
    MemberLook look = member_look("alice:discord", main->members.at("alice:discord"));
    EXPECT_TRUE(look.bridged);
    EXPECT_FALSE(look.in_game);
}

TEST_F(Chat, MembersShowTheirUsersStatus) {
    in_main();
    feed({"JOIN aux", "CLIENTS aux dave"});
    EXPECT_EQ(views_of({"CLIENTSTATUS carol 65"}), (Lines{"chat_member_changed main carol"}));
    EXPECT_EQ(views_of({"CLIENTSTATUS dave 2"}), (Lines{"chat_member_changed aux dave"}));
    {
        LobbyLockGuard hold;
        Channel* main = find_channel("main");
        MemberLook carol = member_look("carol", main->members.at("carol"));
        EXPECT_TRUE(carol.in_game && !carol.away && carol.bot && !carol.bridged);
        MemberLook dave = member_look("dave", find_channel("aux")->members.at("dave"));
        EXPECT_TRUE(dave.away && !dave.in_game && !dave.bot);
    }
    // A user who leaves the server leaves its channels, whatever the server forgot to say.
    EXPECT_EQ(views_of({"REMOVEUSER carol"}), (Lines{"chat_member_changed main carol"}));
    EXPECT_EQ(members_of("main"), (Lines{"me"}));
}

TEST_F(Chat, LeavingAChannelClosesItsTab) {
    in_main();
    feed({"JOIN aux"});
    EXPECT_EQ(views_of({"LEFT main me kicked"}), (Lines{"chat_tab_closed channel main"}));
    EXPECT_EQ(tabs(), (Lines{"channel aux"}));
    // And my own LEAVE: at once, and the server's LEFT after it is no longer mine.
    type(ChatKind::channel, "aux", "/leave");
    EXPECT_EQ(peer_sent_lines(), (Lines{"LEAVE aux"}));
    EXPECT_TRUE(views_of({"LEFT aux me", "SAID aux carol hi"}).empty());
    EXPECT_TRUE(tabs().empty());
    EXPECT_TRUE(remembered().empty());
}

TEST_F(Chat, TheChannelListAndTheIgnoreList) {
    EXPECT_EQ(views_of({"CHANNEL main 2 ", "CHANNEL sub 1 all about  subs", "CHANNEL __battle__3 2",
                        "CHANNEL bad/name 3 x", "ENDOFCHANNELS"}),
              (Lines{"chat_channel_list_changed"}));
    {
        LobbyLockGuard hold;
        const std::vector<ChannelListEntry>& list = channel_list();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].name, "main");
        EXPECT_EQ(list[0].users, 2u);
        EXPECT_EQ(list[0].topic, "");
        EXPECT_EQ(list[1].topic, "all about  subs");
    }
    // A new answer is a new list; an empty one empties it.
    feed({"CHANNEL other 5", "ENDOFCHANNELS"});
    feed({"ENDOFCHANNELS"});
    {
        LobbyLockGuard hold;
        EXPECT_TRUE(channel_list().empty());
    }

    feed({"IGNORELISTBEGIN", "IGNORELIST userName=carol\treason=spam", "IGNORELIST userName=dave",
          "IGNORELISTEND", "IGNORE userName=eve\treason=rude", "UNIGNORE userName=carol"});
    in_main();
    type(ChatKind::channel, "main", "/ignores");
    EXPECT_EQ(log_of(ChatKind::channel, "main"),
              joined_main_then({"notice : Ignored: dave, eve (rude)"}));
    feed({"IGNORELISTBEGIN", "IGNORELISTEND"});
    type(ChatKind::channel, "main", "/ignores");
    EXPECT_EQ(log_of(ChatKind::channel, "main").back(), "notice : Nobody is ignored.");
}

TEST_F(Chat, RingAndBroadcastAskForAttention) {
    EXPECT_EQ(views_of({"RING carol", "RING", "BROADCAST The server restarts in 5 minutes"}),
              (Lines{"chat_ring carol", "server_message_box The server restarts in 5 minutes"}));
}

// A new connection has me in no channel. Its login joins again those I was
// in, with their keys, and asks for my ignore list; toward an older server,
// nothing of that.
TEST_F(Chat, AfterTheLoginTheChannelsAreJoinedAgain) {
    type(ChatKind::channel, "", "/join secret sesame");
    peer_sent_lines();
    // The join I asked for turns the window to its tab; the server's own does not.
    EXPECT_EQ(views_of({"JOIN secret", "JOIN main"}),
              (Lines{"chat_tab_opened channel secret", "chat_lines_added channel secret",
                     "chat_tab_shown channel secret", "chat_tab_opened channel main",
                     "chat_lines_added channel main"}));
    feed({"JOIN __battle__4", "JOIN gone"});
    feed({"LEFT gone me"});
    EXPECT_EQ(views_of({TODAYS}),
              (Lines{"chat_tab_closed channel main", "chat_tab_closed channel secret"}));
    EXPECT_TRUE(tabs().empty());
    feed({"LOGININFOEND"});
    // Only the channel I asked for: the one the server joined me to is its own.
    EXPECT_EQ(peer_sent_lines(),
              (Lines{"JOIN secret sesame", "IGNORELIST", "FRIENDLIST", "FRIENDREQUESTLIST"}));
    // A channel refused at the login is not remembered; one joined again is
    // not turned to.
    feed({"JOINFAILED secret Invalid key"});
    EXPECT_EQ(views_of({"JOIN main"}),
              (Lines{"chat_tab_opened channel main", "chat_lines_added channel main"}));
    EXPECT_EQ(tabs(), (Lines{"channel main"}));
    EXPECT_TRUE(remembered().empty());

    feed({"TASserver 0.38 * 8201 0", "LOGININFOEND"});
    EXPECT_TRUE(peer_sent_lines().empty());
}

// A server of the older protocol has no channels: their words are no words
// of its, printed as any word the client does not know; it echoes no private
// line, so mine shows as it goes; its private lines open their conversation.
TEST_F(Chat, TowardAnOlderServerChannelsAreUnknownWords) {
    feed({"TASserver 0.38 * 8201 0"});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(views_of({"JOIN main", "SAID main carol hi", "CHANNELTOPIC main carol t",
                          "RING carol", "IGNORELISTEND"})
                    .empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "unrecognised:#JOIN main#\nunrecognised:#SAID main carol hi#\n"
              "unrecognised:#CHANNELTOPIC main carol t#\nunrecognised:#RING carol#\n"
              "unrecognised:#IGNORELISTEND #\n");
    EXPECT_TRUE(tabs().empty());
    type(ChatKind::conversation, "carol", "hello");
    EXPECT_EQ(peer_sent_lines(), (Lines{"SAYPRIVATE carol hello"}));
    feed({"SAIDPRIVATE dave hi"});
    EXPECT_EQ(log_of(ChatKind::conversation, "carol"), (Lines{"said me: hello"}));
    EXPECT_EQ(log_of(ChatKind::conversation, "dave"), (Lines{"said dave: hi"}));
}

TEST_F(Chat, NoServerPushesItPastTheBounds) {
    // Channels I never asked for: so many tabs, and a console line for each of the rest.
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < CHANNELS_LIMIT + 5; i++) feed({"JOIN c" + std::to_string(i)});
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(tabs().size(), CHANNELS_LIMIT);
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 5);
    EXPECT_NE(console.find("In #c100 as well, but 100 channels are open"), std::string::npos);
    feed({"SAID c100 carol hi"});
    EXPECT_EQ(log_of(ChatKind::channel, "c100"), (Lines{"no such tab"}));
    // Nor can I join past them.
    type(ChatKind::channel, "c0", "/join more");
    EXPECT_TRUE(peer_sent_lines().empty());
    EXPECT_EQ(log_of(ChatKind::channel, "c0").back(),
              "notice : /join: 100 channels are open; leave one first.");

    // A topic of a megabyte, and as long a line, keep their first bytes.
    std::string mega(1 << 20, 't');
    feed({"CHANNELTOPIC c0 carol " + mega, "SAID c0 carol " + mega});
    {
        LobbyLockGuard hold;
        EXPECT_EQ(find_channel("c0")->topic, mega.substr(0, CHAT_TEXT_LIMIT));
        EXPECT_EQ(find_channel("c0")->log.lines.back().text.size(), CHAT_TEXT_LIMIT);
    }
    // 100,000 names in one CLIENTS line: so many members are kept, and their order.
    std::string clients = "CLIENTS c1";
    for (int i = 0; i < 100000; i++) clients += " u" + std::to_string(i);
    testing::internal::CaptureStdout();
    feed({clients, clients});
    console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "#c1 has more members than the client keeps; the list shows 20000.\n");
    {
        LobbyLockGuard hold;
        Channel* c1 = find_channel("c1");
        EXPECT_EQ(c1->members.size(), CHANNEL_MEMBERS_LIMIT);
        EXPECT_TRUE(c1->members_cut);
        EXPECT_EQ(c1->members.begin()->first, "u0");
        EXPECT_EQ(members_kept(), CHANNEL_MEMBERS_LIMIT);
    }
    // A flood of lines keeps the log within its bound, the latest last.
    for (int i = 0; i < 5000; i++)
        feed({"SAID c2 carol line " + std::to_string(i) + " " + std::string(100, 'x')});
    {
        LobbyLockGuard hold;
        const ChatLog& log = find_channel("c2")->log;
        EXPECT_LE(log.bytes, CHAT_LOG_LIMIT);
        EXPECT_GT(log.bytes, CHAT_LOG_LIMIT - 200);
        EXPECT_EQ(log.lines.back().number, 5001u); // after the line of my join
        EXPECT_EQ(log.lines.back().text.rfind("line 4999 ", 0), 0u);
    }
    // Private lines from a crowd: so many conversations.
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < CONVERSATIONS_LIMIT + 1; i++)
        feed({"SAIDPRIVATE p" + std::to_string(i) + " hi"});
    // Nor across connections: what the server joins me to is never joined
    // again at the next login, however many.
    feed({TODAYS});
    for (size_t i = 0; i < CHANNELS_LIMIT + 50; i++) feed({"JOIN d" + std::to_string(i)});
    testing::internal::GetCapturedStdout();
    LobbyLockGuard hold;
    EXPECT_EQ(my_conversations().size(), CONVERSATIONS_LIMIT);
    EXPECT_TRUE(remembered_channels().empty());
}

} // namespace
