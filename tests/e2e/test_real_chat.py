"""The Chat window against today's real lobby server, driven through its
windows, with a peer of the test's own in the channels: joining #main and its
members, talk both ways in Cyrillic and with accents, /me, a private
conversation the other side opens, a line to a user who is not there, a topic
an operator sets and changes, a join refused for its key, the channel list,
and the channels joined again after a restart."""

import os
import re
import subprocess
import unittest

from harness import chat_lines, wait_for
from real_server import Bot, make_account
from test_real_server import RealServerCase

CHAT = "Chat"
TOPIC, ENTRY = 0, 1  # the Chat window's Edit controls
CHANNELS_TAB = 0
# Before the pages' tabs: Channels, Users, Friends; before the member lists:
# the channel list, the users and the friends.
PAGE, MEMBERS = 3, 3


class ChatCase(RealServerCase):
    def peer(self, name, admin=False):
        make_account(self.server.port, name, f"{name} pass")
        if admin:
            self.server.make_admin(name)  # while the account is logged out
        bot = Bot(self.server.port)
        self.addCleanup(bot.close)
        bot.login(name, f"{name} pass")
        return bot

    def logged_in(self, s, name):
        self.log_in(s, name, f"{name} pass")
        s.window("Battle List")

    def open_chat(self, s):
        s.click_in(s.child("Battle List", "Button", 0))  # Chat
        s.window(CHAT)

    def say(self, s, text):
        self.type_line(s, CHAT, ENTRY, text)
        s.key("Return")

    @staticmethod
    def wide_text(s, class_name, index):
        status, out = s.winprobe("wtext", CHAT, class_name, str(index))
        if status != 0:
            return None
        return out.decode("utf-8")

    def log(self, s, index):
        """The lines of the index-th tab's log, in the order the tabs opened."""
        return chat_lines(self.wide_text(s, "RichEdit20W", index))

    def wait_log(self, s, index, line):
        return wait_for(lambda: line in self.log(s, index), what=f"{line!r} in log {index}: "
                        f"{self.log(s, index)}")

    @staticmethod
    def rows(s, index):
        """A list view's rows: (the rectangle of the row's label, [its texts])."""
        status, raw = s.winprobe("wrows", CHAT, str(index))
        if status != 0:
            return []
        return [(tuple(map(int, line.split("\t")[0].split())), line.split("\t")[1:])
                for line in raw.decode("utf-8").splitlines()]

    def members(self, s, index):
        return [texts for _, texts in self.rows(s, index)]


class TheChatWindow(ChatCase):
    def test_talk_in_a_channel_and_privately_in_any_language(self):
        peer = self.peer("peer")
        peer.join("main")
        make_account(self.server.port, "chatter", "chatter pass")
        s = self.client()
        self.logged_in(s, "chatter")
        s.wait_stdout("Server version:")
        self.assertNotIn("compatibility errors", s.stdout())
        self.open_chat(s)

        # Joining: the server's JOIN, the members (CLIENTS), and the peer sees me come.
        mark = peer.mark()
        self.say(s, "/join main")
        peer.wait_line("JOINED main chatter", since=mark)
        wait_for(lambda: self.members(s, MEMBERS) == [["chatter", ""], ["peer", ""]],
                 what=f"the members of #main: {self.members(s, MEMBERS)}")
        s.screenshot("real-chat-joined.png", around=(CHAT,))
        # My join is the tab's first line, and every line shows the time it came.
        self.wait_log(s, 0, "-- You joined #main")
        self.assertRegex(chat_lines(self.wide_text(s, "RichEdit20W", 0), stamped=False)[0],
                         r"^\[\d\d:\d\d\] -- You joined #main$")

        # Both ways, in Cyrillic and with accents; my line shows once, as the server echoes it.
        peer.say("main", "Привет, café crème")
        self.wait_log(s, 0, "<peer> Привет, café crème")
        self.say(s, "hello Привет à bientôt")
        peer.wait_line("SAID main chatter hello Привет à bientôt", since=mark)
        self.wait_log(s, 0, "<chatter> hello Привет à bientôt")
        self.say(s, "/me waves")
        peer.wait_line("SAIDEX main chatter waves", since=mark)
        peer.say_ex("main", "bows")
        self.wait_log(s, 0, "* peer bows")
        self.assertEqual(self.log(s, 0).count("<chatter> hello Привет à bientôt"), 1)
        self.assertEqual(self.log(s, 0).count("* chatter waves"), 1)

        # A private conversation that the other side opens, answered in its tab.
        peer.say_private("chatter", "psst, über")
        self.wait_log(s, 1, "<peer> psst, über")
        s.click_in(s.tab(CHAT, PAGE + 1))
        self.say(s, "yes? ё")
        peer.wait_line("SAIDPRIVATE chatter yes? ё", since=mark)
        self.wait_log(s, 1, "<chatter> yes? ё")

        # A line to a user who is not there is never echoed: it shows as not delivered.
        self.say(s, "/msg nobody42 are you there")
        self.wait_log(s, 2, "<chatter> are you there  [not delivered]")
        s.screenshot("real-chat-private.png", around=(CHAT,))
        self.assert_all_lines_known(s)

    def test_topic_key_channel_list_and_the_channels_again_after_a_restart(self):
        oper = self.peer("oper", admin=True)
        oper.join("dev")
        oper.chanserv("dev", "register")
        oper.chanserv("dev", "topic", "Engine talk")
        author = oper.wait_line(lambda l: l.startswith("CHANNELTOPIC dev ")).split(" ")[2]
        make_account(self.server.port, "chatter", "chatter pass")
        s = self.client()
        self.logged_in(s, "chatter")
        self.open_chat(s)
        self.say(s, "/join main")
        self.say(s, "/join dev")
        # The topic of the channel I turned to, as the operator set it (the
        # server names its author as it tells the channel), and then changed.
        wait_for(lambda: self.wide_text(s, "Edit", TOPIC) == f"Engine talk  ({author})",
                 what=f"the topic of #dev: {self.wide_text(s, 'Edit', TOPIC)!r}")
        mark = oper.mark()
        oper.chanserv("dev", "topic", "Новая тема")
        author = oper.wait_line(lambda l: l.startswith("CHANNELTOPIC dev "), since=mark).split(" ")[2]
        wait_for(lambda: self.wide_text(s, "Edit", TOPIC) == f"Новая тема  ({author})",
                 what=f"the changed topic: {self.wide_text(s, 'Edit', TOPIC)!r}")

        # The channel list, the server's, with the topic; a double-click joins.
        oper.join("lounge")
        s.click_in(s.tab(CHAT, CHANNELS_TAB))
        rows = wait_for(lambda: (lambda r: r if len(r) >= 3 else None)(self.rows(s, 0)),
                        what="the channel list")
        texts = [t for _, t in rows]
        self.assertIn(["dev", "3", "Новая тема"], texts)  # oper, ChanServ and me
        self.assertIn(["lounge", "1", ""], texts)
        s.screenshot("real-chat-channels.png", around=(CHAT,))
        mark = oper.mark()
        s.click_in(next(r for r, t in rows if t[0] == "lounge"), double=True)
        oper.wait_line("JOINED lounge chatter", since=mark)
        self.say(s, "/leave")
        # Counted, as a read of the log gone finds nothing as a probe that failed does.
        wait_for(lambda: s.children(CHAT, "RichEdit20W") == 2, what="#lounge's tab closed")

        # A key set meanwhile: my next join without it is refused, in the tab I asked in.
        oper.chanserv("dev", "setkey", "secret")
        s.click_in(s.tab(CHAT, PAGE + 1))  # #dev
        self.say(s, "/leave")
        wait_for(lambda: s.children(CHAT, "RichEdit20W") == 1, what="#dev's tab closed")
        s.click_in(s.tab(CHAT, PAGE))  # #main
        self.say(s, "/join dev")
        wait_for(lambda: any("Invalid key" in l for l in self.log(s, 0)),
                 what=f"the refusal in #main: {self.log(s, 0)}")
        mark = oper.mark()
        self.say(s, "/join dev secret")
        oper.wait_line("JOINED dev chatter", since=mark)

        # The channels I am in when I leave come again at the next login, the key with them.
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)
        with open(os.path.join(s.dir, "tobrakin.ini"), encoding="latin-1") as f:
            settings = f.read()
        # Kept for the server they were joined at: another gets none of them.
        self.assertIn(f"[channels 127.0.0.1:{self.server.port}]", settings)
        # Each channel's lines are on disk beside the program, in UTF-8.
        with open(os.path.join(s.dir, "logs", "channel-main.log"), encoding="utf-8") as f:
            on_disk = f.read().splitlines()
        self.assertTrue(any(l.endswith("] -- Cannot join #dev: Invalid key") for l in on_disk),
                        on_disk)
        self.assertIn("main", settings)
        self.assertIn("dev secret", settings)
        mark = oper.mark()
        s.start()
        self.logged_in(s, "chatter")
        oper.wait_line("JOINED dev chatter", since=mark)
        s.window(CHAT)  # it opens with its tabs
        wait_for(lambda: ["chatter", ""] in self.members(s, MEMBERS) and ["oper", ""] in self.members(s, MEMBERS + 1),
                 what=f"both channels again: {self.members(s, MEMBERS)} {self.members(s, MEMBERS + 1)}")
        # The tab opened again shows the last lines of its log on disk first, with their date.
        earlier = r"^\[\d{4}-\d\d-\d\d \d\d:\d\d\] -- Cannot join #dev: Invalid key$"
        wait_for(lambda: any(re.match(earlier, l) for l in
                             chat_lines(self.wide_text(s, "RichEdit20W", 0), stamped=False)),
                 what=f"#main's earlier lines: {self.log(s, 0)}")
        self.assert_all_lines_known(s)


# The Friends tab's controls, in the window's order of them.
FRIENDS_TAB, FRIENDS_LIST = 2, 2
FRIEND_NAME, FRIEND_NEWS = 3, 4  # Edit controls, after the topic, the entry and the search
ADD, ACCEPT = 1, 2  # Buttons, after Close tab


class Friends(ChatCase):
    def friends(self, s):
        return self.members(s, FRIENDS_LIST)

    def wait_friends(self, s, rows):
        wait_for(lambda: self.friends(s) == rows, what=f"the friends {rows}: {self.friends(s)}")

    def choose_friend(self, s, name, menu=False):
        """A click on the user's row; menu: a right-click, and its menu shows."""
        rect = wait_for(lambda: next((r for r, t in self.rows(s, FRIENDS_LIST) if t[0] == name),
                                     None), what=f"{name}'s row")
        s.click_in(rect)
        if menu:
            subprocess.run(["xdotool", "click", "3"], check=True)
            wait_for(lambda: (lambda r: r and r[4])(s.probe("menu")), what="the user menu")

    def news(self, s):
        return self.wide_text(s, "Edit", FRIEND_NEWS) or ""

    def test_friends_made_through_the_tab_both_ways_and_unfriended(self):
        pal = self.peer("pal")
        make_account(self.server.port, "chatter", "chatter pass")
        s = self.client()
        self.logged_in(s, "chatter")
        self.open_chat(s)
        s.click_in(s.tab(CHAT, FRIENDS_TAB))
        self.wait_friends(s, [])

        # My request, from the name box; the other side accepts it.
        mark = pal.mark()
        self.type_into(s, CHAT, "Edit", FRIEND_NAME, "pal")
        s.click_in(s.child(CHAT, "Button", ADD))
        pal.wait_line("FRIENDREQUEST userName=chatter", since=mark)
        self.wait_friends(s, [["pal", "asked by you", ""]])
        pal.send("ACCEPTFRIENDREQUEST userName=chatter")
        pal.wait_line("FRIEND userName=chatter", since=mark)
        self.wait_friends(s, [["pal", "online", ""]])
        # The other side sees me too: a friend, and online.
        mark = pal.mark()
        pal.send("FRIENDLIST")
        pal.wait_line("FRIENDLIST userName=chatter", since=mark)
        self.assertTrue(any(l.startswith("ADDUSER chatter ") for l in pal.lines))

        # Unfriended through the row's menu (Message, Ignore, Unfriend): both sides hear of it.
        self.choose_friend(s, "pal", menu=True)
        s.key("Down", "Down", "Down", "Return")
        pal.wait_line("UNFRIEND userName=chatter", since=mark)
        self.wait_friends(s, [])

        # Their request, with a message, accepted from the tab.
        mark = pal.mark()
        pal.send("FRIENDREQUEST userName=chatter\tmsg=good game")
        self.wait_friends(s, [["pal", "asks to be your friend", "good game"]])
        self.choose_friend(s, "pal")
        s.click_in(s.child(CHAT, "Button", ACCEPT))
        pal.wait_line("FRIEND userName=chatter", since=mark)
        self.wait_friends(s, [["pal", "online", ""]])
        s.screenshot("real-friends.png", around=(CHAT,))

        # A friend gone and back: the tab's news say so, and the console too.
        pal.close()
        self.wait_friends(s, [["pal", "offline", ""]])
        wait_for(lambda: "pal, a friend, went offline." in self.news(s), what="the news of pal gone")
        back = Bot(self.server.port)
        self.addCleanup(back.close)
        back.login("pal", "pal pass")
        self.wait_friends(s, [["pal", "online", ""]])
        wait_for(lambda: "pal, a friend, is online." in self.news(s), what="the news of pal back")
        s.wait_stdout("pal, a friend, is online")
        self.assert_all_lines_known(s)


if __name__ == "__main__":
    unittest.main()
