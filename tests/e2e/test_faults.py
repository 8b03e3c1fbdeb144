"""The real program under faults: the server going away at any moment, bad
bytes from the wire, and bad or missing local files."""

import os
import shutil
import socket
import time
import unittest

from harness import SessionTest, wait_for
from test_console_client import CONF

CLOSED = "Connection closed by the server"


class ServerGoesAway(SessionTest):
    def logged_in(self, **kw):
        s = self.session(conf=CONF, **kw).start()
        s.window("")
        s.click_in(s.child("", "Edit", 0))
        s.key("Return")
        s.wait_received(lambda l: l.startswith("LOGIN "), what="LOGIN")
        return s

    def assert_ends_with_one_line(self, s, told=CLOSED):
        self.assertEqual(s.wait_exit(timeout=20), 1)
        lines = s.stdout().splitlines()
        self.assertEqual(lines[-1], told)
        self.assertEqual(sum(1 for l in lines if l.startswith("Connection")), 1)

    def test_closed_at_login(self):
        s = self.logged_in()
        s.control("close 1")
        self.assert_ends_with_one_line(s)

    def test_closed_in_the_middle_of_a_line(self):
        s = self.logged_in()
        s.window("Battle List")
        s.control("sendraw 1 " + b"BATTLEOPENED 99 0 0 Kestrel 1.2.3.4 5 6 0 0 7 Glac".hex())
        s.control("close 1")
        self.assert_ends_with_one_line(s, CLOSED + ", in the middle of a line")

    def test_closed_while_a_battle_room_is_open(self):
        s = self.logged_in()
        rows = wait_for(lambda: s.rows("Battle List"), what="battle rows")
        rect = rows[0][0]
        s.click_in(rect, double=True)
        s.window("Battle Room")
        s.control("close 1")
        self.assert_ends_with_one_line(s)

    def test_malformed_lines_leave_it_running_and_answering(self):
        s = self.logged_in()
        s.window("Battle List")
        burst = b"".join([
            b"BATTLEOPENED 77 0 0 " + b"F" * 500 + b" " + b"9" * 300 + b" 1 2 0 0 3 M\tT\tD\n",
            b"ADDUSER " + b"u" * 4000 + b" " + b"c" * 100 + b" 5\n",
            b"BATTLEOPENED\nJOINEDBATTLE 1\nLEFTBATTLE\nCLIENTSTATUS\nUPDATEBATTLEINFO 1\n",
            b"ADDSTARTRECT 99 1 2 3 4\nADDSTARTRECT -1\nREMOVESTARTRECT 4294967296\n",
            b"\r\n\r\r\r\n", b"SAIDBATTLE a\x00b c\n", b"\x00\x00\x00\n", bytes(range(1, 256)) + b"\n",
            b"SETSCRIPTTAGS " + b"a/" * 200000 + b"\n",
            b"X" * (1 << 20) + b"\n",
            b"JOINBATTLE 99999 -1\nCLIENTBATTLESTATUS ghost 7\nREMOVEUSER \n",
        ])
        chunk = 60000
        for i in range(0, len(burst), chunk):
            s.control("sendraw 1 " + burst[i:i + chunk].hex())
        s.control("send 1 REQUESTBATTLESTATUS")
        s.wait_received(lambda l: l.startswith("MYBATTLESTATUS "), timeout=60, what="the status answer")
        self.assertIsNone(s.proc.poll())
        # Still connected: the next keep-alive goes out.
        pings = len([l for l in s.received() if l == "PING"])
        wait_for(lambda: len([l for l in s.received() if l == "PING"]) > pings, timeout=15,
                 what="the next PING")
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)


class NoServer(SessionTest):
    def test_a_refused_connection_is_told_with_the_socket_error_and_connect_tries_again(self):
        # A port that is bound and not listened on: a connection to it is refused.
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        self.addCleanup(holder.close)
        s = self.session(conf=CONF, port=holder.getsockname()[1]).start()
        s.window("")
        s.click_in(s.child("", "Edit", 0))
        s.key("Return")
        refused = "Failed to connect with server: error 10061: "
        wait_for(lambda: s.stderr().startswith(refused), what="the socket error on the console")
        told = s.stderr().splitlines()[0]
        self.assertGreater(len(told), len(refused), "the system's text for the code")
        wait_for(lambda: s.text("", "Static", 2) == told + "\r\nConnect tries again.",
                 what="the same in the login dialog")
        s.key("Return")  # Connect again: a new attempt, refused the same way
        wait_for(lambda: s.stderr() == (told + "\n") * 2, what="the second refusal")
        self.assertIsNone(s.proc.poll())
        s.key("Escape")
        s.window("Battle List")
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(s.stdout(), "")


class BadLocalFiles(SessionTest):
    def start(self, conf=None, remove=(), make=()):
        s = self.session(conf=conf)
        for name in remove:
            path = os.path.join(s.dir, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        for name in make:
            os.makedirs(os.path.join(s.dir, name))
        return s.start()

    def connect(self, s, name=None, remember=False):
        s.window("")
        if name is not None:
            s.click_in(s.child("", "Edit", 0))
            s.key("ctrl+a")
            s.type(name)
        if remember:
            s.click_in(s.child("", "Button", 1))
        s.click_in(s.child("", "Edit", 0))
        s.key("Return")
        s.window("Battle List")
        return wait_for(lambda: (lambda r: r if len(r) == 12 else None)(s.rows("Battle List")),
                        what="the battle rows")

    def test_settings_file_empty_binary_or_huge(self):
        for description, conf in [("empty", ""), ("binary", "\x00\xff\x01\x80" * 100),
                                  ("huge", ("#" * 5000 + "\n") * 2000 + "username = big\n")]:
            with self.subTest(description):
                s = self.start(conf=conf)
                s.window("")
                expected = "big" if description == "huge" else ""
                self.assertEqual(s.text("", "Edit", 0), expected)
                self.connect(s, name="" if expected else "anne")
                s.close_box("Battle List")
                self.assertEqual(s.wait_exit(), 0)

    def test_settings_file_that_cannot_be_written(self):
        s = self.start(make=["tobrakin.conf"])
        self.connect(s, name="anne", remember=True)
        self.assertIn("saving settings\n", s.stdout())
        self.assertEqual(s.stderr(), "could not write tobrakin.conf: the login is not remembered\n")
        self.assertTrue(os.path.isdir(os.path.join(s.dir, "tobrakin.conf")))

    def test_missing_icons_folder(self):
        s = self.start(remove=["icons"])
        rows = self.connect(s, name="anne")
        self.assertEqual(len(rows), 12)
        self.assertIn("could not load icons\\ingame.ico\n", s.stdout())
        self.assertEqual(s.stdout().count("could not load icons\\"), 9)  # the status icons, the Chat window's too

    def test_missing_content_library(self):
        s = self.start(remove=["unitsync.dll"])
        rows = self.connect(s, name="anne")
        self.assertIn("content library unitsync.dll not found: no maps or mods available\n", s.stdout())
        rect = next(r for r, t in rows if t[0] == "Newbies welcome 2v2")
        s.click_in(rect, double=True)
        status = s.wait_received(lambda l: l.startswith("MYBATTLESTATUS "), what="status")[0]
        self.assertEqual((int(status.split()[1]) >> 22) & 3, 2, "nothing installed: unsynced")

    def test_missing_engine(self):
        s = self.start(remove=["spring.exe"])
        rows = self.connect(s, name="anne")
        rect = next(r for r, t in rows if t[0] == "Newbies welcome 2v2")
        s.click_in(rect, double=True)
        s.window("Battle Room")
        s.control("start 1")
        wait_for(lambda: "Launch failed: could not start spring.exe\n" in s.stderr(), what="the message")
        self.assertTrue(s.exists("script.txt"))
        # Still running and connected.
        s.control("send 1 REQUESTBATTLESTATUS")
        wait_for(lambda: len([l for l in s.received() if l.startswith("MYBATTLESTATUS")]) >= 2,
                 what="a second status answer")
        self.assertIsNone(s.proc.poll())


if __name__ == "__main__":
    unittest.main()
