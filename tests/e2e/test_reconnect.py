"""Stay connected: the client keeps its windows through a lost connection and
logs in again by itself. Against today's real server stopped and started
again with the same database while the client is in a channel, a conversation
and a battle, with peers of the test's own on the other side; and against a
server that takes each connection and drops it at once, over and over."""

import os
import re
import socket
import threading
import time
import unittest

from harness import SessionTest, wait_for
from real_server import Bot, make_account
from test_real_chat import ChatCase
from test_real_server import BATTLE_PASSWORD, LOGIN, MAP, MAP_HASH, MOD, MOD_HASH

LIST = "Battle List"
# The login dialog's buttons in the order of its template, and the battle
# list's: Chat, Host, the five toggles, then the reconnect strip's Cancel.
STAY_BOX = 3
CANCEL = 7
# The battle list's Static controls: the counts, then the reconnect strip's line.
STRIP = 1


def strip(s):
    """The reconnect strip's line, or None while it is hidden."""
    rect = s.child(LIST, "Static", STRIP)
    return s.wide_text(LIST, "Static", STRIP) if rect[4] else None


def log_in_staying(case, s, name, password):
    s.window(LOGIN)
    case.type_into(s, LOGIN, "Edit", 0, name)
    case.type_into(s, LOGIN, "Edit", 1, password)
    s.click_in(s.child(LOGIN, "Button", STAY_BOX))
    s.click_in(s.child(LOGIN, "Button", 0))  # Connect
    s.window(LIST)
    # Kept at once, for the next start.
    wait_for(lambda: re.search(r"\[connection\]\s*stay\s*=\s*1", s.file("tobrakin.ini")),
             what="stay = 1 in tobrakin.ini")


class ThroughARestart(ChatCase):
    def test_the_client_comes_back_into_its_channel_and_battle_by_itself(self):
        bot = self.host("Evening game", password="sesame")
        peer = self.peer("peer")
        peer.join("main")
        make_account(self.server.port, "stayer", "stayer pass")
        s = self.client()
        log_in_staying(self, s, "stayer", "stayer pass")
        self.open_chat(s)
        mark = peer.mark()
        self.say(s, "/join main")
        peer.wait_line("JOINED main stayer", since=mark)
        peer.say_private("stayer", "still there?")
        self.wait_log(s, 1, "<peer> still there?")
        s.click_in(self.battle_row(s, "Evening game")[0], double=True)
        s.window(BATTLE_PASSWORD)
        self.type_into(s, BATTLE_PASSWORD, "Edit", 0, "sesame")
        s.click_in(s.child(BATTLE_PASSWORD, "Button", 0))  # Join
        bot.wait_line(f"JOINEDBATTLE {bot.battle_id} stayer")
        s.window("Battle Room")
        self.assertIsNone(strip(s))

        # The server goes: the program stays, and says what it does.
        self.server.stop()
        told = wait_for(lambda: (lambda t: t if t and t.startswith("Connection lost (") else None)(
            strip(s)), what="the reconnect strip")
        self.assertRegex(told, r"connecting again (in \d+ s|now)")
        wait_for(lambda: any("Connection lost (" in l for l in self.log(s, 1)),
                 what=f"the loss in the conversation: {self.log(s, 1)}")
        s.screenshot("reconnect.png", around=(LIST,))
        self.assertIsNone(s.proc.poll())

        # Back with the same database: the host opens its battle again, the
        # peer comes back to #main, and they see the client come back by itself.
        self.server.start_again()
        bot = Bot(self.server.port)
        self.addCleanup(bot.close)
        bot.login("hostbot", "host pass")
        bot.open_battle("Evening game", MOD, MOD_HASH, MAP, MAP_HASH, password="sesame")
        peer = Bot(self.server.port)
        self.addCleanup(peer.close)
        peer.login("peer", "peer pass")
        peer.join("main")
        # The waits grow while the server is away: a few tens of seconds at most.
        peer.wait_line("JOINED main stayer", timeout=90)
        bot.wait_line(f"JOINEDBATTLE {bot.battle_id} stayer", timeout=90)
        wait_for(lambda: strip(s) is None, what="the reconnect strip gone")
        s.window("Battle Room")
        # The conversation kept its tab and its log, and talks on.
        self.assertIn("<peer> still there?", self.log(s, 1))
        peer.say_private("stayer", "welcome back")
        self.wait_log(s, 1, "<peer> welcome back")
        self.assertIn("Connected again.", s.stdout())
        # The room is the new session's: leaving it leaves the battle.
        mark = bot.mark()
        s.close_box("Battle Room")
        bot.wait_line(f"LEFTBATTLE {bot.battle_id} stayer", since=mark)
        s.close_box(LIST)
        self.assertEqual(s.wait_exit(), 0)
        self.assert_all_lines_known(s)


class ThroughANewCertificate(ChatCase):
    def test_a_changed_certificate_ends_the_attempts(self):
        make_account(self.server.port, "stayer", "stayer pass")
        s = self.client()
        log_in_staying(self, s, "stayer", "stayer pass")
        # The same server, but a key of its own: whoever holds it is not the
        # server that was pinned, and nothing is sent to it.
        logins = self.server.log().count("<stayer> logged in")
        self.server.stop()
        os.remove(os.path.join(self.server.dir, "server", "server.pem"))
        self.server.start_again()
        told = wait_for(lambda: (lambda t: t if t and "not connecting again" in t else None)(
            strip(s)), timeout=60, what="the end of the attempts in the strip")
        self.assertTrue(told.startswith("Connection lost (The certificate of "), told)
        self.assertEqual(s.stdout().count(" has changed: "), 1)
        # No login reached the new key.
        self.assertEqual(self.server.log().count("<stayer> logged in"), logins)
        self.assertIsNone(s.proc.poll(), "the windows stay until the person ends them")
        s.click_in(s.child(LIST, "Button", CANCEL))
        self.assertEqual(s.wait_exit(), 1)


class DropServer:
    """Today's greeting and a login for the first connection; after drop(),
    every connection is taken and closed at once, each one's time kept."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.first = None
        self.dropped_at = None
        self.attempts = []  # monotonic times of the connections after the drop
        self.logged_in = threading.Event()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                c, _ = self.listener.accept()
            except OSError:
                return
            if self.first is None:
                self.first = c
                threading.Thread(target=self._serve, args=(c,), daemon=True).start()
            else:
                self.attempts.append(time.monotonic())
                c.close()

    def _serve(self, c):
        c.sendall(b"TASSERVER 0.38-33 * 8201 0\n")
        buffer = b""
        while True:
            try:
                data = c.recv(4096)
            except OSError:
                return
            if not data:
                return
            buffer += data
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                if line == b"STLS":
                    c.sendall(b"SERVERMSG STLS failed. Unknown command.\n")
                elif line.startswith(b"LOGIN "):
                    c.sendall(b"ACCEPTED " + line.split()[1] + b"\nLOGININFOEND\n")
                    self.logged_in.set()
                elif line == b"PING":
                    c.sendall(b"PONG\n")

    def drop(self):
        self.dropped_at = time.monotonic()
        self.first.shutdown(socket.SHUT_RDWR)
        self.first.close()

    def close(self):
        self.listener.close()


def resident_kb(s):
    """The resident memory of the client's process (found by its folder), in KiB."""
    for pid in os.listdir("/proc"):
        try:
            if not pid.isdigit() or os.readlink(f"/proc/{pid}/cwd") != s.dir:
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"tobrakin.exe" not in f.read():
                    continue
            with open(f"/proc/{pid}/status") as f:
                return int(next(l for l in f if l.startswith("VmRSS:")).split()[1])
        except (OSError, StopIteration):
            continue
    return None


class AgainstAServerThatDropsEachConnection(SessionTest):
    # Long enough for the waits to grow past the first few.
    WATCH = 50.0

    def test_a_few_attempts_a_minute_and_the_windows_answer(self):
        server = DropServer()
        self.addCleanup(server.close)
        s = self.session(port=server.port).start()
        log_in_staying(self, s, "stayer", "any pass")
        self.assertTrue(server.logged_in.wait(20))
        server.drop()
        wait_for(lambda: strip(s), what="the reconnect strip")
        s.click_in(s.child(LIST, "Button", 0))  # Chat
        s.window("Chat")
        memory = []
        while time.monotonic() - server.dropped_at < self.WATCH:
            # The windows answer all along (each read is a message their
            # thread answers, within the probe's bound), the strip counting down.
            self.assertTrue(strip(s).startswith("Connection lost ("))
            self.assertTrue(s.visible("Chat"))
            memory.append(resident_kb(s))
            time.sleep(2)
        attempts = [t for t in server.attempts if t - server.dropped_at < self.WATCH]
        # 2, 4, 8, 16 s, each within a quarter either way: 4 or 5 in 50 s.
        self.assertGreaterEqual(len(attempts), 3, attempts)
        self.assertLessEqual(len(attempts), 5, attempts)
        gaps = [b - a for a, b in zip(attempts, attempts[1:])]
        self.assertEqual(gaps, sorted(gaps), "the waits only grow")
        # Bounded: what it holds after the first attempts is what it holds at the end.
        measured = [m for m in memory if m]
        self.assertGreater(len(measured), 5)
        self.assertLess(max(measured[2:]) - measured[2], 8 * 1024, measured)
        # Cancel ends it as a lost connection always has.
        s.click_in(s.child(LIST, "Button", CANCEL))
        self.assertEqual(s.wait_exit(), 1)
        self.assertIn("Not connecting again: the program ends.", s.stdout())

    def type_into(self, s, title, class_name, index, text):
        s.click_in(s.child(title, class_name, index))
        s.key("ctrl+a", "BackSpace")
        s.type(text)


if __name__ == "__main__":
    unittest.main()
