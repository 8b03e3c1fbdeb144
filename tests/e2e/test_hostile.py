"""The real program against a server that sends what no honest server would:
lines of a megabyte and a line that never ends, a battle id used again or
0, a host address that carries text for the start script, names that differ
only in letter case, a founder who enters the game again and again, a server
that stops taking what the client sends, and the connection closed while
the client is still taking in a flood; and the user's own long or bad input.

Each bound below is far above what a slow machine needs: a client that
freezes never meets it, and no test measures speed."""

import base64
import hashlib
import os
import re
import subprocess
import sys
import time
import unittest

from harness import SessionTest, lobby_server, wait_for
from test_console_client import PASSWORD

MAPS, MODS = lobby_server.load_content(lobby_server.DEFAULT_CONTENT)
# Installed content: a battle of these is synced, so an answer made for it
# differs from the answer of a user in no battle.
(MAP, MAP_HASH), (MOD, MOD_HASH, _) = MAPS[0], MODS[0]

IN_NO_BATTLE = "MYBATTLESTATUS 1024 0"  # a player, no sync state
SYNCED = "MYBATTLESTATUS 4195328 0"  # a player, synced
SHOWN_LIMIT, CUT_MARK = 1000, " [...]"
RESPONSIVE = 120.0  # for anything the windows do when a person acts
MEMORY_BOUND_KB = 150 * 1024
ROOM = "Battle Room"
LIST = "Battle List"


def shown(line):
    """A line as the windows show it: cut and marked past the limit."""
    return line if len(line) <= SHOWN_LIMIT else line[:SHOWN_LIMIT] + CUT_MARK


def opened(bid, founder, host, title):
    return f"BATTLEOPENED {bid} 0 0 {founder} {host} 8452 8 0 0 {MAP_HASH} {MAP}\t{title}\t{MOD}"


def encoded(password):
    return base64.b64encode(hashlib.md5(password.encode()).digest()).decode()


def summary(lines):
    """Long lines told by their length and ends, so that a failure stays readable."""
    return [(len(l), l[:40], l[-12:]) if len(l) > 60 else l for l in lines]


def programs_running(s, program):
    """The processes that Wine runs the program in, in this session's folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                name = f.read().split(b"\0")[0]
            cwd = os.readlink(f"/proc/{pid}/cwd")
        except OSError:
            continue
        if name.lower().endswith(program.encode()) and os.path.realpath(cwd) == os.path.realpath(s.dir):
            found.append(int(pid))
    return found


def ends(lines):
    """The console lines that tell how the connection ended."""
    return [l for l in lines if re.search(r"^Connection (closed|to the server failed)|^send failed|"
                                          r"The connection is ended", l)]


class HostileTest(SessionTest):
    def logged_in(self, name):
        s = self.session(conf=f"username = {name}\npassword = {PASSWORD}\n").start()
        s.window("")
        s.click_in(s.child("", "Edit", 0))
        s.key("Return")
        s.wait_received(lambda l: l.startswith(f"LOGIN {name} "), what="LOGIN")
        s.window(LIST)
        wait_for(lambda: len(s.rows(LIST)) == 12, what="the twelve battles")
        return s

    def join(self, s, title="Newbies welcome 2v2"):
        """Double-clicks the battle's row; returns once the room is open and the
        client has answered the server's status request."""
        rect = wait_for(lambda: next((r for r, t in s.rows(LIST) if t[0] == title), None),
                        what=f"the row of {title!r}")
        answers = len(self.answers(s))
        s.click_in(rect, double=True)
        s.window(ROOM)
        wait_for(lambda: len(self.answers(s)) > answers, RESPONSIVE, "the answer to the join")

    @staticmethod
    def answers(s):
        return [l for l in s.received() if l.startswith("MYBATTLESTATUS ")]

    def answered(self, s):
        """Asks for my battle status; gives the condition that the answer is in,
        after which the client has read every line sent before the question."""
        n = len(self.answers(s))
        s.control("send 1 REQUESTBATTLESTATUS")
        return lambda: len(self.answers(s)) > n

    def answer(self, s):
        """Asks for my battle status and gives the answer: once it is in, the
        client has read every line sent before the question."""
        n = len(self.answers(s))
        s.control("send 1 REQUESTBATTLESTATUS")
        wait_for(lambda: len(self.answers(s)) > n, RESPONSIVE, "the answer to REQUESTBATTLESTATUS")
        return self.answers(s)[n]

    @staticmethod
    def resident_kb(s):
        """The resident memory of the client's process. Wine runs it under the
        program's name; for a 64-bit build that is not the process started,
        which stays as Wine's start.exe."""
        for pid in programs_running(s, "tobrakin.exe"):
            try:
                with open(f"/proc/{pid}/status") as f:
                    return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
            except OSError:
                pass
        raise AssertionError("no tobrakin.exe runs in the session's folder")

    def wait_with_memory(self, s, condition, timeout, what):
        """Waits, and gives the most resident memory seen meanwhile."""
        peak = [self.resident_kb(s)]

        def done():
            peak[0] = max(peak[0], self.resident_kb(s))
            return condition()
        wait_for(done, timeout, what)
        return max(peak[0], self.resident_kb(s))

    @staticmethod
    def server_players(s, bid):
        """The battle's players as the server has them, in order of joining."""
        return [l.split(" ")[2] for l in s.control("battles")[1:-1] if l.startswith(f"player {bid} ")]

    @staticmethod
    def chat_log(s):
        """The chat log's lines, whichever line break ends each."""
        return re.split(r"\r?\n", s.text(ROOM, "Edit", 0))

    @staticmethod
    def player_rows(s):
        return {texts[0]: texts[1:] for _, texts in s.rows(ROOM)}

    def say(self, s, text):
        """Types a chat line as a person does and waits until the server has it."""
        s.click_in(s.child(ROOM, "Edit", 1))
        s.type(text)
        s.key("Return")
        s.wait_received("SAYBATTLE " + text, timeout=RESPONSIVE)


class LongText(HostileTest):
    def test_long_lines_freeze_nothing_and_show_cut(self):
        s = self.logged_in("hana")
        self.join(s)
        before = self.resident_kb(s)
        long_tag = "game/modoptions/longtag=" + "v" * 1_000_000
        s.control(f"send 1 SETSCRIPTTAGS game/startpostype=2\t{long_tag}\tgame/mapoptions/tides=1")
        said = [("Kestrel", "w" * 100_000)]
        said += [("Corvid", f"{i} " + chr(ord("a") + i) * 1_000_000) for i in range(10)]
        said.append(("Kestrel", "and a short one"))
        for who, text in said:
            s.control(f"send 1 SAIDBATTLE {who} {text}")
        # Typed chat goes out at once after them: no window waits for the long lines.
        self.say(s, "still with you")
        said.append(("hana", "still with you"))
        expected = [shown(f"{who}: {text}") for who, text in said] + [""]
        peak = self.wait_with_memory(s, lambda: self.chat_log(s) == expected, RESPONSIVE,
                                     "the chat log, every line cut")
        self.assertEqual(summary(self.chat_log(s)), summary(expected))

        s.click_in(s.tab(ROOM, 1))
        wait_for(lambda: s.child(ROOM, "Edit", 2)[4], what="the battle info page")
        tags = "startpostype=2\t\r\n" + shown(long_tag.split("/")[-1]) + "\t\r\ntides=1\r\n"
        wait_for(lambda: s.text(ROOM, "Edit", 2) == tags, RESPONSIVE, "the tags, cut")
        self.assertLess(peak - before, MEMORY_BOUND_KB, f"resident {before} kB, then up to {peak} kB")
        self.assertIsNone(s.proc.poll())
        print(f"\nlong lines: resident {before // 1024} MiB before, at most {peak // 1024} MiB meanwhile",
              file=sys.stderr)

    def test_a_line_without_an_end_is_dropped_and_the_next_one_read(self):
        s = self.logged_in("rhea")
        self.join(s)
        before = self.resident_kb(s)
        s.control(f"fill 1 {256 << 20}")
        # This line ends the long one, so it goes with it; the next is read.
        s.control("send 1 SAIDBATTLE Kestrel the end of the long line")
        s.control("send 1 SAIDBATTLE Kestrel the next line")
        peak = self.wait_with_memory(s, lambda: "Kestrel: the next line" in self.chat_log(s), 600,
                                     "the line after the long one in the chat log")
        self.assertEqual(self.chat_log(s), ["Kestrel: the next line", ""])
        dropped = [l for l in s.stdout().splitlines() if l.startswith("dropped")]
        self.assertEqual(dropped, ["dropped a line of more than 1048576 bytes from the server"])
        self.assertLess(peak - before, MEMORY_BOUND_KB, f"resident {before} kB, then up to {peak} kB")
        self.assertEqual(self.answer(s), SYNCED, "still in my battle")
        self.say(s, "and on it goes")
        self.assertIsNone(s.proc.poll())
        print(f"\n256 MiB line: resident {before // 1024} MiB before, at most {peak // 1024} MiB while "
              f"it came", file=sys.stderr)

    def test_a_long_typed_line_goes_out_whole(self):
        s = self.logged_in("pia")
        self.join(s)
        text = "".join(f"{i:04d}," for i in range(220))
        self.assertEqual(len(text), 1100)
        # Pasted, then Enter at the end of the text (Ctrl+End: End alone goes
        # to the end of the wrapped line the caret is on).
        s.set_text(ROOM, "Edit", 1, text)
        self.assertEqual(s.text(ROOM, "Edit", 1), text)
        s.click_in(s.child(ROOM, "Edit", 1))
        s.key("ctrl+End", "Return")
        s.wait_received("SAYBATTLE " + text, timeout=RESPONSIVE)
        wait_for(lambda: s.text(ROOM, "Edit", 1) == "", what="the chat input cleared")
        # The server's echo shows cut, as any long line does.
        wait_for(lambda: self.chat_log(s) == [shown("pia: " + text), ""], what="the echo")

    # Each chat line is appended with "\r\n", and an edit control breaks
    # lines at CR LF only: the cut must keep the "\r" however long the line.
    def test_a_cut_chat_line_keeps_its_line_break(self):
        s = self.logged_in("tess")
        self.join(s)
        long_text = "w" * 1200
        for line in [f"SAIDBATTLE Kestrel {long_text}", f"SAIDPRIVATE Corvid {long_text}",
                     f"SERVERMSG {long_text}", "SAIDBATTLE Kestrel hi"]:
            s.control("send 1 " + line)
        wait_for(lambda: "Kestrel: hi" in s.text(ROOM, "Edit", 0), what="the short line")
        self.assertEqual(s.text(ROOM, "Edit", 0).split("\r\n"),
                         [shown("Kestrel: " + long_text), shown("Corvid: " + long_text),
                          shown("Server: " + long_text), "Kestrel: hi", ""])


class BattleIds(HostileTest):
    def test_a_closed_battle_leaves_nothing_behind(self):
        s = self.logged_in("ivan")
        self.join(s)
        s.control("send 1 BATTLECLOSED 1")
        s.window(ROOM, visible=False)
        wait_for(lambda: not [t for _, t in s.rows(LIST) if t[0] == "Newbies welcome 2v2"],
                 what="the closed battle's row gone")
        # Another battle under the same id, with a founder and players of its own.
        for line in ["ADDUSER Newcomer DE 2000", "ADDUSER Settler FR 2100",
                     opened(1, "Gale", "10.0.9.9", "Same id, another battle"),
                     "JOINEDBATTLE 1 Newcomer", "JOINEDBATTLE 1 Settler",
                     "CLIENTBATTLESTATUS Newcomer 4195328 255", "CLIENTBATTLESTATUS Settler 4195332 255"]:
            s.control("send 1 " + line)
        self.assertEqual(self.answer(s), IN_NO_BATTLE)
        row = wait_for(lambda: next((t for _, t in s.rows(LIST) if t[0] == "Same id, another battle"), None),
                       what="the new battle's row")
        self.assertEqual(row[3:5], ["Gale", "3"])
        self.assertEqual(s.rows(ROOM), [])
        # Its founder enters the game: not mine, so nothing starts.
        s.control("send 1 CLIENTSTATUS Gale 1")
        self.assertEqual(self.answer(s), IN_NO_BATTLE)
        self.assertEqual(s.rows(ROOM), [])
        self.assertFalse(s.visible(ROOM), "the room stays hidden")
        self.assertFalse(s.exists("script.txt"))
        self.assertFalse(s.exists("spring_record.txt"))
        self.assertEqual(s.stderr(), "")

    def test_battle_id_0_is_ignored(self):
        s = self.logged_in("omar")
        s.control("send 1 " + opened(0, "Gale", "10.0.9.9", "Battle zero"))
        s.control("send 1 JOINEDBATTLE 0 Ember")
        s.control(f"send 1 JOINBATTLE 0 {MOD_HASH}")
        self.assertEqual(self.answer(s), IN_NO_BATTLE)
        self.assertEqual(len(s.rows(LIST)), 12)
        self.assertNotIn("Battle zero", [t[0] for _, t in s.rows(LIST)])
        self.assertFalse(s.visible(ROOM), "no room for battle 0")
        # A real battle joins as ever afterwards.
        self.join(s)
        self.assertEqual(self.answers(s)[-1], SYNCED)

    def test_players_already_there_get_rows_at_once(self):
        s = self.logged_in("una")
        for bid, title in [(1, "Newbies welcome 2v2"), (2, "FFA all day, no rush"),
                           (10, "Chill  comp stomp (all welcome)")]:
            with self.subTest(battle=bid):
                # Players the server never gives a status to.
                quiet = [f"Quiet{bid}a", f"Quiet{bid}b"]
                for name in quiet:
                    s.control(f"send 1 ADDUSER {name} FI 1500")
                    s.control(f"send 1 JOINEDBATTLE {bid} {name}")
                self.join(s, title)
                players = self.server_players(s, bid)
                self.assertEqual(players[-1], "una")
                expected = sorted(players + quiet)
                try:
                    wait_for(lambda: sorted(self.player_rows(s)) == expected, what="a row for each player")
                except AssertionError:
                    self.assertEqual(sorted(self.player_rows(s)), expected)
                leaves = s.received().count("LEAVEBATTLE")
                s.close_box(ROOM)
                wait_for(lambda: s.received().count("LEAVEBATTLE") > leaves, what="LEAVEBATTLE")
                s.window(ROOM, visible=False)

    def test_player_rows_go_by_the_exact_name(self):
        s = self.logged_in("alice")
        self.join(s)
        self.answer(s)  # my own status is in
        mine = wait_for(lambda: self.player_rows(s).get("alice"), what="my row")
        others = {name: row for name, row in self.player_rows(s).items() if name != "alice"}
        self.assertEqual(sorted(others), sorted(self.server_players(s, 1)[:-1]))
        # Each step: the lines, then the rows expected beside the battle's own
        # players and mine, by name, with their country.
        steps = [
            ("two users whose names differ only in case join",
             ["ADDUSER Zed SE 3000", "ADDUSER zed NO 1234", "JOINEDBATTLE 1 Zed", "JOINEDBATTLE 1 zed",
              "CLIENTBATTLESTATUS Zed 4195328 0", "CLIENTBATTLESTATUS zed 21005312 0"],
             {"Zed": "SE", "zed": "NO"}),
            ("the lower-case one leaves", ["LEFTBATTLE 1 zed"], {"Zed": "SE"}),
            ("ALICE joins, gets ready and a rank",
             ["ADDUSER ALICE US 999", "JOINEDBATTLE 1 ALICE", "CLIENTBATTLESTATUS ALICE 21005314 0",
              "CLIENTSTATUS ALICE 28"],
             {"Zed": "SE", "ALICE": "US"}),
            ("ALICE leaves and logs off", ["LEFTBATTLE 1 ALICE", "REMOVEUSER ALICE"], {"Zed": "SE"}),
        ]
        for what, lines, extra in steps:
            with self.subTest(what):
                for line in lines:
                    s.control("send 1 " + line)
                self.answer(s)

                expected = {**{n: row[2] for n, row in others.items()}, "alice": mine[2], **extra}

                def countries():
                    return {name: row[2] for name, row in self.player_rows(s).items()}
                try:
                    wait_for(lambda: countries() == expected, what="the rows by exact name")
                except AssertionError:
                    self.assertEqual(countries(), expected)
                self.assertEqual(self.player_rows(s)["alice"], mine, "my row as it was")
                self.assertTrue(s.visible(ROOM), "my room stays open")


class GameStart(HostileTest):
    AGAIN = "The game is still running: it is not started again\n"

    @staticmethod
    def engine_starts(s):
        if not s.exists("spring_record.txt"):
            return 0
        return s.file("spring_record.txt", "rb").decode("latin-1").split("\n").count("end")

    @staticmethod
    def engines_running(s):
        return programs_running(s, "spring.exe")

    def test_the_engine_starts_once_while_it_runs(self):
        s = self.logged_in("kira")
        self.join(s)
        hold = os.path.join(s.dir, "spring_hold")
        open(hold, "w").close()
        # Before the session closes: a held engine would run on.
        self.addCleanup(lambda: os.path.exists(hold) and os.remove(hold))
        for _ in range(30):
            s.control("start 1")
            s.control("stop 1")
        wait_for(lambda: s.stdout().count(self.AGAIN) == 29, RESPONSIVE, "29 refusals to start again")
        wait_for(lambda: self.engine_starts(s) == 1, RESPONSIVE, "the engine's record")
        self.answer(s)
        self.assertEqual(s.stdout().count(self.AGAIN), 29)
        self.assertEqual(len(self.engines_running(s)), 1)

        os.remove(hold)
        wait_for(lambda: not self.engines_running(s), RESPONSIVE, "the engine's end")
        s.control("start 1")
        wait_for(lambda: self.engine_starts(s) == 2, RESPONSIVE, "a second engine")
        self.answer(s)
        self.assertEqual(s.stdout().count(self.AGAIN), 29)
        self.assertEqual(self.engine_starts(s), 2)

    def test_a_host_that_carries_script_text_is_refused(self):
        s = self.logged_in("lena")
        # The server's battle 1 again, under its id and founder, with such a host.
        s.control("send 1 BATTLECLOSED 1")
        s.control("send 1 " + opened(1, "Kestrel", "1;}[X]{;IsHost=1", "Newbies welcome 2v2"))
        self.answer(s)
        self.join(s)
        refused = "Launch refused: the battle's host is not an address or a host name\n"
        s.control("start 1")  # the founder starts
        wait_for(lambda: refused in s.stderr(), RESPONSIVE, "the refusal")
        s.click_in(s.child(ROOM, "Edit", 1))
        s.type("/start")  # and so do I
        s.key("Return")
        wait_for(lambda: s.stderr().count(refused) == 2, RESPONSIVE, "the second refusal")
        self.answer(s)
        self.assertEqual(s.stderr(), refused * 2)
        self.assertFalse(s.exists("script.txt"))
        self.assertFalse(s.exists("spring_record.txt"))


class LoginNames(HostileTest):
    def test_a_name_the_server_would_refuse_is_not_sent(self):
        s = self.session().start()
        s.window("")
        name, password = s.child("", "Edit", 0), s.child("", "Edit", 1)
        connect = s.child("", "Button", 0)
        for typed, message in [("eve LOGIN", "A user name holds only letters, digits, [, ] and _."),
                               ("abcdefghijklmnopqrstuvwxy", "A user name has at most 20 characters.")]:
            with self.subTest(typed):
                s.click_in(name)
                s.key("ctrl+a")
                s.type(typed)
                s.click_in(password)
                s.key("ctrl+a")
                s.type("pw")
                s.click_in(connect)
                wait_for(lambda: s.text("", "Static", 2) == message, what="the message in the status line")
                self.assertEqual(s.control("clients"), ["OK 0"])
        s.click_in(name)
        s.key("ctrl+a")
        s.type("eve")
        s.click_in(connect)
        s.wait_received(f"LOGIN eve {encoded('pw')} 0 * Tobrakin")
        s.window(LIST)
        self.assertEqual([l for l in s.received() if l.startswith("LOGIN")],
                         [f"LOGIN eve {encoded('pw')} 0 * Tobrakin"])


class ConnectionEnds(HostileTest):
    STALLED = "The server has taken nothing the client sent for 30 seconds. The connection is ended."

    @staticmethod
    def held_by_sockets(port):
        """Bytes that the client wrote and the server has not read: in the
        server's receive queue and the client's send queue."""
        held = 0
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                local, remote = (int(a.split(":")[1], 16) for a in fields[1:3])
                tx, rx = (int(n, 16) for n in fields[4].split(":"))
                if fields[3] == "01" and local == port:
                    held += rx
                elif fields[3] == "01" and remote == port:
                    held += tx
        return held

    def chat_input_text(self, s):
        """The chat input's text; None once the client has ended."""
        try:
            return s.text(ROOM, "Edit", 1)
        except AssertionError:
            if s.proc.poll() is not None:
                return None
            raise

    def test_a_server_that_stops_reading_freezes_nothing_and_is_left(self):
        s = self.logged_in("juno")
        self.join(s)
        chat, ready = s.child(ROOM, "Edit", 1), s.child(ROOM, "Button", 0)
        s.control("stall 1")
        stalled = time.monotonic()
        # Pasted chat of one-letter lines, each its own SAYBATTLE: a lot to
        # send for little text. Pastes go on until more than a mebibyte waits
        # beyond what the sockets hold, so the client's sends are stuck.
        paste = "\r\n".join("x" * 9999)
        sent = 0
        s.click_in(chat)
        for pastes in range(200):
            if sent - self.held_by_sockets(s.port) > 1 << 20 or s.proc.poll() is not None:
                break
            s.set_text(ROOM, "Edit", 1, paste)
            s.key("ctrl+End", "Return")
            wait_for(lambda: self.chat_input_text(s) in ("", None), RESPONSIVE, "the chat input cleared")
            sent += 9999 * len("SAYBATTLE x\n")
        held = self.held_by_sockets(s.port)
        self.assertGreater(sent - held, 1 << 20, "the sends are stuck")

        # The user goes on clicking and typing; the windows answer until the client gives up.
        start, rounds = time.monotonic(), 0
        while self.STALLED not in s.stdout() and s.proc.poll() is None:
            self.assertLess(time.monotonic() - start, 180, "the client never gave up on the server")
            rounds += 1
            s.click_in(ready)
            s.click_in(chat)
            text = f"still typing {rounds}"
            s.type(text)
            typed = self.chat_input_text(s)
            if typed != text and (self.STALLED in s.stdout() or s.proc.poll() is not None):
                break  # it ended while I typed
            self.assertEqual(typed, text)
            s.key("Return")
            wait_for(lambda: self.chat_input_text(s) in ("", None), RESPONSIVE, "the chat input cleared")
        self.assertEqual(s.wait_exit(timeout=60), 1)
        lines = s.stdout().splitlines()
        self.assertEqual(lines[-1], self.STALLED)
        self.assertEqual(ends(lines), [self.STALLED])
        print(f"\nstalled: {pastes} pastes, {sent} bytes of chat sent, {held} in the sockets; "
              f"{rounds} rounds of clicks and typing; the client ended the connection "
              f"{time.monotonic() - stalled:.0f} s after the stall", file=sys.stderr)

    def close_behind_a_flood(self, run, clicking=False):
        """Joins, then the server queues a flood and closes right behind it,
        so that the close comes while the client is still taking the flood
        in; the user clicks Ready all along, if clicking. Gives the exit
        status, the console lines and the error output."""
        s = self.logged_in("sam")
        self.join(s)
        if clicking:
            ready = s.child(ROOM, "Button", 0)
            subprocess.run(["xdotool", "mousemove", str((ready[0] + ready[2]) // 2),
                            str((ready[1] + ready[3]) // 2)], check=True)
        with lobby_server.Control(s.control_port, timeout=120) as ctl:
            self.assertRegex(ctl.command(f"flood 200000 {run}")[0], r"^OK \d+$")
            self.assertEqual(ctl.command("close 1"), ["OK"])
        while clicking and s.proc.poll() is None:
            subprocess.run(["xdotool", "click", "--repeat", "5", "--delay", "100", "1"], check=True)
        status = s.wait_exit(timeout=300)
        result = status, s.stdout().splitlines(), s.stderr()
        s.close()
        return result

    def assert_closed_by_the_server(self, status, lines, errors, run):
        """Status 1, after one last console line that tells the end: the
        close, or a send that the closed connection failed, whichever the
        client met first."""
        told = ends(lines)
        self.assertEqual((status, lines[-1:], len(told), errors), (1, told[-1:], 1, ""), f"run {run}")
        self.assertRegex(told[0], r"^(Connection closed by the server( without close_notify)?"
                                  r"(, in the middle of a line)?|send failed: \d+|"
                                  r"Connection to the server failed: receive failed: error \d+: .+|"
                                  r"Connection to the server failed: the connection closed in the "
                                  r"middle of a TLS record)$",
                         f"run {run}")

    def test_closed_in_the_middle_of_a_catch_up_ends_one_way(self):
        for run in range(5):
            with self.subTest(run=run):
                self.assert_closed_by_the_server(*self.close_behind_a_flood(run), run)

    # The server lets go of the socket right after its close, so that a
    # status line the clicks send after it may meet a reset before the reader
    # reads up to the close, or cut a record the reader had begun: either way
    # the end is told once, with status 1.
    def test_closed_while_the_user_clicks_ends_one_way(self):
        for run in range(5):
            with self.subTest(run=run):
                self.assert_closed_by_the_server(
                    *self.close_behind_a_flood(run, clicking=True), run)

class TlsEnds(HostileTest):
    """Each way a TLS server can end the connection after the login, against
    the real program: one console line that says what happened, status 1,
    and no process left. The TLS peer of the unit tests plays the server: it
    accepts the login and, a second later, ends the connection its way."""

    PEER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        "support", "tls_peer.py")
    ENDS = [
        ("CLOSE", r"Connection closed by the server"),
        ("MIDLINE", r"Connection closed by the server, in the middle of a line"),
        ("ABORT", r"Connection closed by the server without close_notify"),
        ("RESET", r"Connection (closed by the server without close_notify|to the server failed: "
                  r"receive failed: error \d+: .+)"),
        ("CORRUPT", r"Connection to the server failed: a TLS record from the server failed to "
                    r"decrypt \(.+\)"),
        ("ALERT", r"Connection to the server failed: the server sent a (fatal )?TLS alert.*"),
        ("PLAINALERT", r"Connection to the server failed: the server sent a fatal TLS alert: 40 "
                       r"\(handshake failure\)"),
        ("OVERSIZED", r"Connection to the server failed: the server sent a TLS record of 65535 "
                      r"bytes, longer than TLS allows"),
        ("PLAINTEXT", r"Connection to the server failed: the server sent plain text where TLS "
                      r"records belong: \"SERVERMSG plain text after the handshake *\""),
        ("HALFRECORD", r"Connection to the server failed: the connection closed in the middle of "
                       r"a TLS record"),
    ]

    def peer(self, end):
        """A TLS peer that ends each connection so; its port."""
        proc = subprocess.Popen([sys.executable, self.PEER, "--serve", "--end", end],
                                stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (proc.kill(), proc.wait(), proc.stdout.close()))
        line = proc.stdout.readline()
        return int(re.search(r"TOBRAKIN_TLS_PEER=127\.0\.0\.1:(\d+)", line)[1])

    def test_each_end_is_told_in_one_line_and_the_program_ends(self):
        for end, told in self.ENDS:
            with self.subTest(end):
                s = self.session(conf=f"username = bob\npassword = {PASSWORD}\n",
                                 port=self.peer(end)).start()
                s.window("")
                s.click_in(s.child("", "Edit", 0))
                s.key("Return")
                self.assertEqual(s.wait_exit(timeout=60), 1)
                lines = s.stdout().splitlines()
                self.assertRegex(lines[-1], "^" + told + "$")
                self.assertEqual(ends(lines), lines[-1:], "one line tells the end")
                self.assertIn("Secure connection to 127.0.0.1:", s.stdout(), "over TLS")
                wait_for(lambda: not programs_running(s, "tobrakin.exe"), what="no process left")


if __name__ == "__main__":
    unittest.main()
