#include "lobby/chat.h"
#include "protocol/typed.h"
#include "tests/protocol/lobby_fixture.h"

namespace {

class Typed : public LobbyFixture {};

// What a line typed in the Chat window sends, and what it shows there.
TEST_F(Typed, TypedChatCommandsAndWhatTheySend) {
    const ChatTab main{ChatKind::channel, "main"}, carol{ChatKind::conversation, "carol"};
    struct Case {
        const char* description;
        ChatTab tab;
        const char* typed;
        Lines sent;
        Lines views; // the tabs' marks, and the last line of the tab's log when it changed
    } cases[] = {
        {"a line in a channel", main, "hello  there", {"SAY main hello  there"}, {}},
        {"a pasted text, a line each: no second command",
         main,
         "two\r\nLEAVEBATTLE",
         {"SAY main two", "SAY main LEAVEBATTLE"},
         {}},
        {"an action", main, "/me waves  hi", {"SAYEX main waves  hi"}, {}},
        {"an action of nothing", main, "/me", {}, {}},
        {"nothing", main, "", {}, {}},
        {"a line in a conversation", carol, "hi", {"SAYPRIVATE carol hi"}, {}},
        {"an action there", carol, "/me waves", {"SAYPRIVATEEX carol waves"}, {}},
        {"a join, '#' and all", main, "/join #sub", {"JOIN sub"}, {}},
        {"a join with a key: one word", main, "/join sub sesame extra", {"JOIN sub sesame"}, {}},
        {"a command is one line", main, "/join sub\r\nLEAVE main", {"JOIN sub"}, {}},
        {"a join of a channel I am in shows its tab",
         main,
         "/join main",
         {},
         {"chat_tab_shown channel main"}},
        {"a name the server would not take",
         main,
         "/join bad/name",
         {},
         {"chat_lines_added channel main", "/join: \"bad/name\" is no channel name"}},
        {"a join of nothing",
         main,
         "/join",
         {},
         {"chat_lines_added channel main", "/join: which channel?"}},
        {"a battle's channel",
         main,
         "/join __battle__3",
         {},
         {"chat_lines_added channel main",
          "/join: #__battle__3 is a battle's; it is joined with the battle."}},
        {"leaving a channel", main, "/leave", {"LEAVE main"}, {"chat_tab_closed channel main"}},
        {"leaving a conversation closes it",
         carol,
         "/leave",
         {},
         {"chat_tab_closed conversation carol"}},
        {"a private line from a channel goes to its conversation, and the channel says so",
         main,
         "/msg dave hi  there",
         {"SAYPRIVATE dave hi  there"},
         {"chat_tab_opened conversation dave", "chat_lines_added channel main",
          "To dave, privately: hi  there (their conversation's tab has it)"}},
        {"a private line in its own conversation says nothing more",
         carol,
         "/msg carol hello",
         {"SAYPRIVATE carol hello"},
         {}},
        {"a conversation open already is shown",
         main,
         "/msg carol",
         {},
         {"chat_tab_shown conversation carol"}},
        {"no user's name",
         main,
         "/msg bad!name hi",
         {},
         {"chat_lines_added channel main", "/msg: \"bad!name\" is no user name"}},
        {"the server's channels", main, "/channels", {"CHANNELS"}, {}},
        {"ignore with a reason, the rest of the line",
         main,
         "/ignore dave spam  and\tmore",
         {"IGNORE userName=dave\treason=spam  and more"},
         {"chat_lines_added channel main",
          "Ignoring dave: the server no longer passes on what they say to you."}},
        {"ignore without",
         main,
         "/ignore dave",
         {"IGNORE userName=dave"},
         {"chat_lines_added channel main",
          "Ignoring dave: the server no longer passes on what they say to you."}},
        {"unignore",
         main,
         "/unignore dave",
         {"UNIGNORE userName=dave"},
         {"chat_lines_added channel main", "No longer ignoring dave."}},
        {"ignore nobody", main, "/ignore", {}, {"chat_lines_added channel main", "/ignore: whom?"}},
        {"no such command",
         main,
         "/dance",
         {},
         {"chat_lines_added channel main",
          "/dance is no command here. The commands: /me text, /join channel [key], /leave, "
          "/msg user text, /channels, /ignore user [reason], /unignore user, /ignores."}},
    };
    for (const Case& c : cases) {
        reset_lobby();
        feed({"TASSERVER 0.38-33 * 8201 0", "JOIN main", "SAIDPRIVATE carol hello"});
        clear_recorded_views();
        Lines views;
        {
            LobbyLockGuard hold;
            chat_typed(c.tab, c.typed);
            views = recorded_views();
            const ChatLog* log = find_chat_log(c.tab.kind, c.tab.name.c_str());
            if (!views.empty() && views.back().rfind("chat_lines_added", 0) == 0 && log)
                views.push_back(log->lines.back().text);
        }
        EXPECT_EQ(peer_sent_lines(), c.sent) << c.description;
        EXPECT_EQ(views, c.views) << c.description;
    }
}

// What a line typed in the battle room sends, and what it shows in its log.
TEST_F(Typed, TypedBattleRoomLinesAndWhatTheySend) {
    feed({"TASSERVER 0.38-33 * 8201 0"});
    struct Case {
        const char* description;
        const char* typed;
        Lines sent;
        Lines views;
    } cases[] = {
        {"a line", "gl  hf", {"SAYBATTLE gl  hf"}, {}},
        {"a pasted text, a line each",
         "a\r\nLEAVEBATTLE",
         {"SAYBATTLE a", "SAYBATTLE LEAVEBATTLE"},
         {}},
        {"an empty line", "", {"SAYBATTLE "}, {}},
        {"a private message", "/sayprivate bob ready  now", {"SAYPRIVATE bob ready  now"}, {}},
        {"the backslash form", "\\sayprivate bob hi", {"SAYPRIVATE bob hi"}, {}},
        {"a private message to nobody", "/sayprivate", {}, {}},
        {"a command is one line", "/sayprivate bob hi\r\nLEAVEBATTLE", {"SAYPRIVATE bob hi"}, {}},
        {"away",
         "/away lunch",
         {"MYSTATUS 2"},
         {"chat_append You are away (lunch).", "chat_append \r\n"}},
        {"back", "/away", {"MYSTATUS 0"}, {"chat_append You are back.", "chat_append \r\n"}},
        {"/start in no battle starts nothing", "/start", {}, {}},
        {"an unknown command answers",
         "/kick bob",
         {},
         {"chat_append /kick is no command here. The commands: /start, /sayprivate user text, "
          "/away [text].",
          "chat_append \r\n"}},
    };
    for (const Case& c : cases) {
        clear_recorded_views();
        {
            LobbyLockGuard hold;
            battle_typed(c.typed);
        }
        EXPECT_EQ(peer_sent_lines(), c.sent) << c.description;
        EXPECT_EQ(recorded_views(), c.views) << c.description;
    }
}

// "/away" in the Chat window is the same toggle, answered in the tab.
TEST_F(Typed, AwayInTheChatWindow) {
    feed({"TASSERVER 0.38-33 * 8201 0"});
    const ChatTab tab{ChatKind::conversation, "carol"};
    {
        LobbyLockGuard hold;
        conversation_open("carol");
        chat_typed(tab, "/away");
        chat_typed(tab, "/away");
    }
    EXPECT_EQ(peer_sent_lines(), (Lines{"MYSTATUS 2", "MYSTATUS 0"}));
}

} // namespace
