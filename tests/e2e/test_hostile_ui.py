"""The real program against a server that writes on what the user sees: its
boxes by the thousand and by the megabyte, script tags that add up to
gigabytes, text for the console that would act on the terminal, chat as fast
as the client reads it while the user types, and a login accepted under
another spelling of the name. And a program whose windows' thread is gone.

As in test_hostile, each bound is far above what a slow machine needs, and no
test measures speed: the figures they print are for docs/performance.md."""

import re
import sys
import threading
import time

from harness import NotYet, lobby_server, wait_for
from test_hostile import (LIST, MEMORY_BOUND_KB, RESPONSIVE, ROOM, SYNCED, HostileTest, shown,
                          summary)

MESSAGE_BOX = "Message from the server"
JOIN_BOX = "Joining the battle failed"
# What the client keeps of a text a megabyte long is a thousand characters;
# before the text was cut, a few such lines were already more than this.
SMALL_MEMORY_KB = 48 * 1024
MEGABYTE_TEXT = 1_000_000


def shown_count(s, title):
    """How many boxes of the title show, as the probe counts them."""
    status, out = s._read("count", title)
    if status != 0 or not out.strip():
        raise NotYet(f"no count of {title!r}")
    return int(out)


def boxes_shown(s):
    return sum(shown_count(s, title) for title in (MESSAGE_BOX, JOIN_BOX))


def box_text(s):
    """(title, text) of the box shown, or None when none is. Each read is a
    count or raises NotYet, so that a probe that Wine ended is never taken for
    a box gone or a text changed."""
    for title in (MESSAGE_BOX, JOIN_BOX):
        if not shown_count(s, title):
            continue
        statics = min(3, s.children(title, "Static"))
        return title, "".join(s.text(title, "Static", i) for i in range(statics))
    return None


class Boxes(HostileTest):
    def close_box(self, s):
        """Clicks OK on the box shown; gives its title and text."""
        seen = box_text(s)
        s.click_in(s.child(seen[0], "Button", 0))
        return seen

    def test_boxes_come_one_at_a_time_and_the_rest_are_counted(self):
        s = self.logged_in("mira")
        with lobby_server.Control(s.control_port) as ctl:
            for i in range(1000):
                line = f"SERVERMSGBOX box {i}" if i % 2 else f"JOINBATTLEFAILED refusal {i}"
                self.assertEqual(ctl.command("send 1 " + line), ["OK"])
        self.answer(s)  # the reader has taken every box in
        seen = []
        while True:
            shown_now = wait_for(lambda: (boxes_shown(s),), RESPONSIVE, "the count of boxes")[0]
            if not shown_now:
                break
            self.assertEqual(shown_now, 1, f"boxes shown at once after {summary(seen)}")
            self.assertLess(len(seen), 10, "boxes without end")
            seen.append(self.close_box(s))
            wait_for(lambda: box_text(s) != seen[-1], RESPONSIVE, "the box closed")
        # The first, the three that waited, and what came after them told by its count.
        self.assertEqual(seen, [(JOIN_BOX, "refusal 0"), (MESSAGE_BOX, "box 1"),
                                (JOIN_BOX, "refusal 2"),
                                (MESSAGE_BOX, "box 3\n\n996 more messages came after this one; "
                                              "they are not shown.")])
        # The list answers again; the server's last words reached the console all the same.
        self.assertTrue(s.visible(LIST))
        self.assertEqual(s.stdout().count("\nServer: box "), 500)
        self.join(s)
        self.assertEqual(self.answer(s), SYNCED)

    def test_boxes_of_a_megabyte_keep_a_thousand_characters(self):
        s = self.logged_in("noor")
        before = self.resident_kb(s)
        text = "b" * MEGABYTE_TEXT
        with lobby_server.Control(s.control_port, timeout=120) as ctl:
            for i in range(120):
                self.assertEqual(ctl.command(f"send 1 SERVERMSGBOX {i} {text}"), ["OK"])
        peak = self.wait_with_memory(s, self.answered(s), RESPONSIVE, "the answer behind them")
        self.assertEqual(box_text(s), (MESSAGE_BOX, shown("0 " + text)))
        self.assertLess(peak - before, SMALL_MEMORY_KB, f"resident {before} kB, then up to {peak} kB")
        lines = [l for l in s.stdout().splitlines() if l.startswith("Server: ")]
        self.assertEqual(summary(lines), summary(["Server: " + shown(f"{i} {text}") for i in range(120)]))
        print(f"\n120 boxes of a megabyte: resident {before // 1024} MiB before, at most "
              f"{peak // 1024} MiB meanwhile", file=sys.stderr)

    def test_a_program_whose_windows_are_gone_goes_offline(self):
        s = self.logged_in("olga")
        self.assertEqual(s.control("clients"), ["OK 1"])
        status, _ = s.winprobe("endthread", LIST)
        self.assertEqual(status, 0)
        self.assertEqual(s.wait_exit(timeout=RESPONSIVE), 1)
        wait_for(lambda: s.control("clients") == ["OK 0"], RESPONSIVE, "the connection closed")
        self.assertEqual(s.stdout().splitlines()[-1],
                         "The windows' thread has ended: the program ends.")


class Console(HostileTest):
    def test_server_text_on_the_console_is_cut_escaped_and_told_apart(self):
        s = self.session(conf="username = cleo\npassword = %s\n" % self.password(),
                         server_args=("--no-tls",)).start()
        self.log_in(s)
        spoof = f"Secure connection to 127.0.0.1:{s.port} (TLS 1.2)."
        raw = [
            f"MOTD {spoof}".encode(),
            b"SERVERMSG \x1b]0;taken\x07 the title",
            b"SERVERMSG \x1b[2J\x1b[H cleared",
            b"SERVERMSG 100%\rConnection closed by the server",
            b"SERVERMSGBOX \x1b[31mred\x1b[0m",
            b"FAILED msg=\x08\x08\x08\x7f\tcmd=X",
            b"WHAT\x1b[1A up and a tab\tstays",
            b"MOTD " + b"m" * 5000,
        ]
        with lobby_server.Control(s.control_port, timeout=120) as ctl:
            for line in raw:
                self.assertEqual(ctl.command("sendraw 1 " + (line + b"\n").hex()), ["OK"])
            started = time.monotonic()
            for i in range(20):
                self.assertEqual(ctl.command(f"send 1 SERVERMSG {i} " + "s" * MEGABYTE_TEXT), ["OK"])
        self.answer(s)
        took = time.monotonic() - started
        lines = s.stdout().splitlines()
        mine = lines.index(f"The server 127.0.0.1:{s.port} does not offer TLS: "
                           "the connection is not encrypted.")
        # The client's own word before the server's message of the day: what
        # follows it is the server's, though it reads as the client's own.
        self.assertEqual(lines[mine + 1], "The server's message of the day follows.")
        self.assertEqual(lines[mine + 2], "Welcome to the Tobrakin local lobby server.")
        expected = [
            spoof,
            r"Server: \x1b]0;taken\x07 the title",
            r"Server: \x1b[2J\x1b[H cleared",
            r"Server: 100%\x0dConnection closed by the server",
            r"Server: \x1b[31mred\x1b[0m",
            "FAILED msg=\\x08\\x08\\x08\\x7f\tcmd=X",
            "unrecognised:#WHAT\\x1b[1A up and a tab\tstays#",
            shown("m" * 5000),
        ] + ["Server: " + shown(f"{i} " + "s" * MEGABYTE_TEXT) for i in range(20)]
        self.assertEqual(summary(lines[mine + 5:]), summary(expected))
        self.assertNotIn("\x1b", s.stdout())
        print(f"\n20 server messages of a megabyte: answered {took:.1f} s after the first was sent",
              file=sys.stderr)

    @staticmethod
    def password():
        from test_console_client import PASSWORD
        return PASSWORD

    @staticmethod
    def log_in(s):
        s.window("")
        s.click_in(s.child("", "Edit", 0))
        s.key("Return")
        s.window(LIST)
        wait_for(lambda: len(s.rows(LIST)) == 12, what="the twelve battles")


class ScriptTags(HostileTest):
    def test_tags_of_a_megabyte_each_keep_what_can_be_shown(self):
        s = self.logged_in("tara")
        self.join(s)
        # From here on the server speaks as today's does, whose tags add up.
        s.control("send 1 TASSERVER 0.38-33 * 8201 0")
        self.answer(s)
        before = self.resident_kb(s)
        tags = [f"game/modoptions/tag{i}=" + chr(ord("a") + i % 26) * MEGABYTE_TEXT
                for i in range(100)]
        with lobby_server.Control(s.control_port, timeout=120) as ctl:
            for tag in tags:
                self.assertEqual(ctl.command("send 1 SETSCRIPTTAGS " + tag), ["OK"])
        peak = self.wait_with_memory(s, self.answered(s), RESPONSIVE, "the answer behind them")
        s.click_in(s.tab(ROOM, 1))
        wait_for(lambda: s.child(ROOM, "Edit", 2)[4], what="the battle info page")
        page = "".join(shown(t.split("/")[-1]) + "\t\r\n" for t in tags[:-1])
        page += shown(tags[-1].split("/")[-1]) + "\r\n"
        wait_for(lambda: s.text(ROOM, "Edit", 2) == page, RESPONSIVE, "every tag, cut")
        self.assertLess(peak - before, SMALL_MEMORY_KB, f"resident {before} kB, then up to {peak} kB")
        print(f"\n100 tags of a megabyte: resident {before // 1024} MiB before, at most "
              f"{peak // 1024} MiB meanwhile", file=sys.stderr)


class Keyboard(HostileTest):
    """The server sends chat as fast as it can while the user types a line."""

    # How long the flood goes on after the user pressed Enter: many times what
    # the line needs, however slow the machine; before the person at the
    # keyboard came first, the line waited for the flood's end.
    FLOOD_AFTER_ENTER_S = 30.0

    @staticmethod
    def flood(s, line, until):
        """Sends the line, numbered, again and again until the time in until[0]."""
        sent = [0]

        def run():
            with lobby_server.Control(s.control_port, timeout=120) as ctl:
                while time.monotonic() < until[0]:
                    ctl.command(f"send 1 {line} {sent[0]}")
                    sent[0] += 1
        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        return thread, sent

    def test_a_typed_line_goes_out_while_the_server_floods(self):
        s = self.logged_in("yara")
        self.join(s)
        for what, line in [("battle chat", "SAIDBATTLE Kestrel a line of the flood"),
                           ("server messages", "SERVERMSG a message of the flood")]:
            with self.subTest(what):
                until = [time.monotonic() + RESPONSIVE]
                thread, sent = self.flood(s, line, until)
                self.addCleanup(until.__setitem__, 0, 0)
                wait_for(lambda: sent[0] > 2000, RESPONSIVE, "the flood under way")
                typed = f"typed under {what}"
                s.click_in(s.child(ROOM, "Edit", 1))
                s.type(typed)
                start = time.monotonic()
                until[0] = start + self.FLOOD_AFTER_ENTER_S
                s.key("Return")
                wait_for(lambda: "SAYBATTLE " + typed in s.received() or not thread.is_alive(),
                         self.FLOOD_AFTER_ENTER_S + RESPONSIVE, "the typed line or the flood's end")
                delay = time.monotonic() - start
                flooding = thread.is_alive()
                until[0] = 0
                thread.join()
                self.assertTrue(flooding, "the typed line went out only after the flood")
                print(f"\n{what}: the line typed went out {delay:.1f} s after Enter; "
                      f"{sent[0]} lines of the flood sent", file=sys.stderr)
                self.answer(s)


class AcceptedName(HostileTest):
    def test_my_name_is_the_one_the_server_accepted(self):
        from test_console_client import PASSWORD
        s = self.session(conf=f"username = bob\npassword = {PASSWORD}\n",
                         server_args=("--accounts", "Bob")).start()
        s.window("")
        s.click_in(s.child("", "Edit", 0))
        s.key("Return")
        s.wait_received(lambda l: l.startswith("LOGIN bob "), what="LOGIN as typed")
        s.window(LIST)
        wait_for(lambda: len(s.rows(LIST)) == 12, what="the twelve battles")
        self.join(s)
        self.assertEqual(self.answers(s)[-1], SYNCED, "my own status found under my name")
        self.assertIn("Bob", self.player_rows(s))
        s.control("start 1")
        wait_for(lambda: s.exists("spring_record.txt"), RESPONSIVE, "the engine started")
        self.assertIn("MyPlayerName=Bob;", s.file("script.txt"))


if __name__ == "__main__":
    import unittest
    unittest.main()
