"""The Chat window against a scripted server that greets as today's server
and then sends what no honest one would: JOINs I never asked for, by the
hundred; 100,000 names for one channel; a topic of a megabyte; LEFT of
channels I am not in; SAID in a channel I am not in; lines by the ten
thousand in sixteen channels and a hundred conversations, or each naming me;
rings by the ten thousand; a FRIENDLIST of 100,000 and a flood of friend
requests. The window answers throughout, what it holds
stays bounded, and what it remembers for the next login is only what I
joined, for that server alone.

Each bound below is far above what a slow machine needs: a client that
freezes never meets it, and no test measures speed."""

import socket
import threading
import time
import unittest

from harness import SessionTest, chat_lines, wait_for
from test_console_client import PASSWORD
from test_hostile import programs_running

CHAT = "Chat"
TOPIC, ENTRY = 0, 1
# The tabs before the channels' and conversations': Channels, Users, Friends.
FIRST_PAGE_TAB = 3
# The list views before the first member list: the channels, the users, the friends.
MEMBERS_LIST = 3
FRIENDS_TAB, FRIENDS_LIST = 2, 2
FRIEND_NAME = 3  # Edit controls: the topic, the entry, the users' search, the friend's name
ADD_FRIEND = 1  # Buttons: Close tab, Add friend
FRIENDS_LIMIT, FRIEND_REQUESTS_LIMIT = 2000, 500
RESPONSIVE = 120.0
CHANNELS_LIMIT = 100  # tabs, whatever the server joins me to
CHANNEL_MEMBERS_LIMIT = 20000
SHOWN_LIMIT, CUT_MARK = 1000, " [...]"
MEMORY_BOUND_KB = 150 * 1024
# What a flood of short lines may grow the process by: each line held costs
# the log's control a few KB, and the logs together hold a few thousand.
# The time before each line costs Wine's rich edit about 1.5 KB more a line
# (without it 31-47 MiB were measured, with it 59-90 MiB, 15 cores shared).
FLOOD_MEMORY_BOUND_KB = 112 * 1024
# A line typed during a flood of lines that name me goes out within this
# (a plain flood's: milliseconds; each line formatted on its own: 11-17 s).
TYPED_DURING_FLOOD_S = 8.0
# And the log shows the flood's last line within this (each line formatted
# on its own: two minutes for 40,000 lines; at once: under a second).
FLOOD_SETTLED_S = 30.0


class ScriptedServer:
    """One client's connection to a server that greets as today's and then
    sends whatever the test says; it keeps every line the client sent."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.received = []
        self.changed = threading.Condition()
        self.conn = None
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        """One connection after the other, as the client starts again."""
        while True:
            try:
                self.conn, _ = self.listener.accept()
            except OSError:
                return
            self._serve_one()
            self.conn.close()

    def _serve_one(self):
        self.send("TASSERVER 0.38 * 8201 0")
        pending = b""
        while True:
            try:
                data = self.conn.recv(65536)
            except OSError:
                return
            if not data:
                return
            pending += data
            *whole, pending = pending.split(b"\n")
            for raw in whole:
                line = raw.decode("utf-8", "replace").rstrip("\r")
                self._answer(line)
                with self.changed:
                    self.received.append(line)
                    self.changed.notify_all()

    def _answer(self, line):
        word = line.split(" ")[0]
        if word == "STLS":
            self.send("SERVERMSG STLS failed. Unknown command.")
        elif word == "LOGIN":
            name = line.split(" ")[1]
            self.send(f"ACCEPTED {name}", "MOTD hello", f"ADDUSER {name} DE 1", "LOGININFOEND")
        elif word == "PING":
            self.send("PONG")

    def send(self, *lines):
        self.conn.sendall("".join(l + "\n" for l in lines).encode("utf-8"))

    def mark(self):
        with self.changed:
            return len(self.received)

    def since(self, mark):
        with self.changed:
            return self.received[mark:]

    def wait_received(self, line, timeout=RESPONSIVE, since=0):
        deadline = time.monotonic() + timeout
        with self.changed:
            while line not in self.received[since:]:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {line!r}; got {self.received[-10:]}")
                self.changed.wait(left)

    def close(self):
        for s in (self.conn, self.listener):
            if s:
                s.close()


class HostileChat(SessionTest):
    def logged_in(self, name):
        self.server = ScriptedServer()
        self.addCleanup(self.server.close)
        s = self.session(conf=f"username = {name}\npassword = {PASSWORD}\n",
                         port=self.server.port).start()
        self.log_in(s)
        return s

    @staticmethod
    def log_in(s):
        s.window("")
        s.click_in(s.child("", "Edit", 0))
        s.key("Return")
        s.window("Battle List")
        s.click_in(s.child("Battle List", "Button", 0))  # Chat
        s.window(CHAT)

    def answers(self, s, name, channel, timeout=RESPONSIVE):
        """A line typed in the channel's tab goes out at once: the window answers."""
        s.click_in(s.child(CHAT, "Edit", ENTRY))
        s.type("still here")
        s.key("Return")
        self.server.wait_received(f"SAY {channel} still here", timeout)

    def log(self, s, index):
        return chat_lines(self.wide_text(s, "RichEdit20W", index))

    @staticmethod
    def count(s, index):
        status, out = s.winprobe("rowcount", CHAT, str(index))
        return int(out) if status == 0 and out.strip() else -1

    @staticmethod
    def has(s, class_name, index):
        return s.probe("child", CHAT, class_name, str(index)) is not None

    @staticmethod
    def wide_text(s, class_name, index):
        status, out = s.winprobe("wtext", CHAT, class_name, str(index))
        return out.decode("utf-8") if status == 0 else None

    @staticmethod
    def resident_kb(s):
        for pid in programs_running(s, "tobrakin.exe"):
            try:
                with open(f"/proc/{pid}/status") as f:
                    return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
            except OSError:
                pass
        raise AssertionError("no tobrakin.exe runs in the session's folder")

    def test_joins_never_asked_for_get_a_bounded_number_of_tabs(self):
        s = self.logged_in("ines")
        self.server.send("JOIN __battle__12", *(f"JOIN ch{i}" for i in range(CHANNELS_LIMIT + 400)))
        wait_for(lambda: self.has(s, "RichEdit20W", CHANNELS_LIMIT - 1), RESPONSIVE,
                 f"{CHANNELS_LIMIT} tabs")
        s.wait_stdout(f"In #ch{CHANNELS_LIMIT + 399} as well, but {CHANNELS_LIMIT} channels are open",
                      RESPONSIVE)
        self.assertFalse(self.has(s, "RichEdit20W", CHANNELS_LIMIT), "no tab past the bound")
        # The first tab is the first channel, not the battle's.
        s.click_in(s.tab(CHAT, FIRST_PAGE_TAB))
        self.answers(s, "ines", "ch0")
        self.assertIsNone(s.proc.poll())

    def test_a_hundred_thousand_members_a_megabyte_topic_and_lines_for_other_channels(self):
        s = self.logged_in("jon")
        self.server.send("JOIN main")
        wait_for(lambda: self.has(s, "RichEdit20W", 0), RESPONSIVE, "the tab of #main")
        s.click_in(s.tab(CHAT, FIRST_PAGE_TAB))
        before = self.resident_kb(s)
        names = " ".join(f"m{i}" for i in range(100_000))
        topic = "t" * 1_000_000
        self.server.send(f"CLIENTS main {names}", f"CHANNELTOPIC main mallory {topic}",
                         # Lines for channels I am not in change nothing.
                         "LEFT elsewhere m5", "LEFT __battle__3 jon", "SAID elsewhere m7 hi there",
                         "SAIDEX nowhere m8 waves", "JOINED nowhere m9",
                         "SAID main m1 the last line")
        peak = [before]

        def filled():
            peak[0] = max(peak[0], self.resident_kb(s))
            return self.count(s, MEMBERS_LIST) == CHANNEL_MEMBERS_LIMIT and \
                "<m1> the last line" in (self.wide_text(s, "RichEdit20W", 0) or "")
        wait_for(filled, RESPONSIVE, "the members of #main, as many as are kept, and the last line")
        self.assertEqual(self.wide_text(s, "Edit", TOPIC), "t" * SHOWN_LIMIT + CUT_MARK + "  (mallory)")
        self.assertFalse(self.has(s, "RichEdit20W", 1), "no tab for a channel I am not in")
        log = self.wide_text(s, "RichEdit20W", 0)
        self.assertNotIn("hi there", log)
        self.assertNotIn("waves", log)
        self.answers(s, "jon", "main")
        self.assertLess(peak[0] - before, MEMORY_BOUND_KB, f"resident {before} kB, then up to {peak[0]} kB")
        self.assertIsNone(s.proc.poll())

    def test_a_flood_in_sixteen_channels_and_a_hundred_conversations_stays_bounded(self):
        s = self.logged_in("lee")
        self.server.send(*(f"JOIN c{i}" for i in range(16)))
        wait_for(lambda: self.has(s, "RichEdit20W", 15), RESPONSIVE, "sixteen tabs")
        s.click_in(s.tab(CHAT, FIRST_PAGE_TAB))
        before = self.resident_kb(s)
        # One letter a line: a log's bound in bytes alone would hold tens of
        # thousands of them, a few KB each in the log's control.
        for _ in range(5):
            self.server.send(*(f"SAID c{i % 16} m a" for i in range(16 * 1000)))
        self.server.send(*(f"SAIDPRIVATE u{i % 100} a" for i in range(100 * 50)))
        self.server.send("SAID c0 m the last line")
        peak = [before]

        def shown():
            peak[0] = max(peak[0], self.resident_kb(s))
            return "<m> the last line" in self.log(s, 0)
        wait_for(shown, RESPONSIVE, "the last line in #c0")
        self.answers(s, "lee", "c0")
        peak[0] = max(peak[0], self.resident_kb(s))
        print("GROWTH", peak[0] - before); self.assertLess(peak[0] - before, FLOOD_MEMORY_BOUND_KB,
                        f"resident {before} kB, then up to {peak[0]} kB")
        self.assertIsNone(s.proc.poll())

    def test_a_flood_of_lines_that_name_me_leaves_the_windows_answering(self):
        s = self.logged_in("bob")
        self.server.send("JOIN main")
        wait_for(lambda: self.has(s, "RichEdit20W", 0), RESPONSIVE, "the tab of #main")
        s.click_in(s.tab(CHAT, FIRST_PAGE_TAB))
        s.click_in(s.child(CHAT, "Edit", ENTRY))
        s.type("still here")
        # Not the active window, as a person who looks at the battles while
        # the channel talks about them.
        s.click_in(s.child("Battle List", "SysListView32", 0))
        flood_sent = time.monotonic()
        self.server.send(*(f"SAID main alice hey bob {i}" for i in range(40000)))
        s.click_in(s.child(CHAT, "Edit", ENTRY))
        s.key("End")
        started = time.monotonic()
        s.key("Return")
        self.server.wait_received("SAY main still here", TYPED_DURING_FLOOD_S)
        took = time.monotonic() - started
        wait_for(lambda: "<alice> hey bob 39999" in self.log(s, 0), RESPONSIVE, "the last line")
        settled = time.monotonic() - flood_sent
        self.assertLess(took, TYPED_DURING_FLOOD_S)
        self.assertLess(settled, FLOOD_SETTLED_S)
        self.assertIsNone(s.proc.poll())

    def test_rings_by_the_ten_thousand_leave_the_windows_answering(self):
        s = self.logged_in("ray")
        self.server.send("JOIN main")
        wait_for(lambda: self.has(s, "RichEdit20W", 0), RESPONSIVE, "the tab of #main")
        s.click_in(s.tab(CHAT, FIRST_PAGE_TAB))
        self.server.send(*(["RING mallory"] * 10000), "SAID main mallory done")
        self.answers(s, "ray", "main")
        wait_for(lambda: "<mallory> done" in self.log(s, 0), RESPONSIVE, "the line after the rings")
        s.wait_stdout("mallory rings", RESPONSIVE)
        self.assertIsNone(s.proc.poll())

    def test_a_hundred_thousand_friends_and_a_flood_of_requests_stay_bounded(self):
        s = self.logged_in("fay")
        s.click_in(s.tab(CHAT, FRIENDS_TAB))
        before = self.resident_kb(s)
        self.server.send("FRIENDLISTBEGIN", *(f"FRIENDLIST userName=f{i}" for i in range(100_000)),
                         "FRIENDLISTEND")
        for _ in range(4):
            self.server.send(*(f"FRIENDREQUEST userName=r{i}\tmsg={'x' * 1000}"
                               for i in range(5000)))
        # Friends coming online by the thousand: each is news, the news stay few.
        self.server.send(*(f"ADDUSER f{i} SE 1" for i in range(3000)), "ADDUSER f1999 SE 1")
        peak = [before]

        def kept():
            peak[0] = max(peak[0], self.resident_kb(s))
            return self.count(s, FRIENDS_LIST) == FRIENDS_LIMIT + FRIEND_REQUESTS_LIMIT
        wait_for(kept, RESPONSIVE, "the friends and requests, as many as are kept")
        s.wait_stdout("f1999, a friend, is online", RESPONSIVE)
        # The window answers: a name typed and asked goes out.
        s.click_in(s.child(CHAT, "Edit", FRIEND_NAME))
        s.type("newfriend")
        s.click_in(s.child(CHAT, "Button", ADD_FRIEND))
        self.server.wait_received("FRIENDREQUEST userName=newfriend")
        peak[0] = max(peak[0], self.resident_kb(s))
        news = self.wide_text(s, "Edit", FRIEND_NAME + 1) or ""
        self.assertLessEqual(len(news.splitlines()), 50, "the news stay few")
        self.assertLess(peak[0] - before, MEMORY_BOUND_KB, f"resident {before} kB, then up to {peak[0]} kB")
        self.assertIsNone(s.proc.poll())

    def test_channels_are_remembered_per_server_and_only_those_i_joined(self):
        s = self.logged_in("kim")
        a = self.server
        s.click_in(s.child(CHAT, "Edit", ENTRY))
        s.type("/join secret sesame")
        s.key("Return")
        a.wait_received("JOIN secret sesame")
        a.send("JOIN secret", *(f"JOIN spam{i}" for i in range(150)))
        s.wait_stdout("In #spam149 as well", RESPONSIVE)
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)
        settings = s.file("tobrakin.ini")
        self.assertIn(f"[channels 127.0.0.1:{a.port}]", settings)
        self.assertIn("secret sesame", settings)
        self.assertNotIn("spam", settings, "a channel the server joined me to is its own")

        # Another server gets none of them, nor the key typed for the first.
        b = ScriptedServer()
        self.addCleanup(b.close)
        s.start(env={"TOBRAKIN_SERVER": f"127.0.0.1:{b.port}"})
        self.log_in(s)
        b.wait_received("IGNORELIST")
        self.assertEqual([l for l in b.received if l.startswith("JOIN")], [])
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)

        # The first server gets its own again, and only that.
        mark = a.mark()
        s.start()
        self.log_in(s)
        a.wait_received("IGNORELIST", since=mark)
        self.assertEqual([l for l in a.since(mark) if l.startswith("JOIN")], ["JOIN secret sesame"])
        self.assertIsNone(s.proc.poll())


if __name__ == "__main__":
    unittest.main()
