"""The real program under a flood of server lines while the user keeps
changing the status controls and typing chat, and with its three threads
sending at once: no deadlock, no line lost, glued or cut, and windows that
end with the server's own picture of the lobby."""

import os
import re
import sys
import time
import unittest

from harness import ROOT, SessionTest, lobby_server, wait_for
from test_console_client import CONF, PASSWORD

FLOOD_EVENTS = 200000
REQUESTS = 5000
ECHOES = 8
# Bounds against a deadlock, far above what a slow machine needs.
CATCH_UP_TIMEOUT = 600.0
ACTION_TIMEOUT = 180.0

ANSWER = "MYBATTLESTATUS 4195328 0"  # player, not ready, team 0, ally 0, side 0, synced
# The bits that a battle status of mine may carry: ready, team, ally, player, sync, side.
STATUS_BITS = 1 << 1 | 15 << 2 | 15 << 6 | 1 << 10 | 3 << 22 | 15 << 24
WELL_FORMED = re.compile(rf"STLS|LOGIN bob {re.escape(PASSWORD)} 0 \* Tobrakin|PING|JOINBATTLE \d+|"
                         r"MYBATTLESTATUS (-?\d+) 0|SAYBATTLE flood chat \d+|LEAVEBATTLE")
NOISE = tuple(word + " " for word in lobby_server.FLOOD_NOISE)


def side_names():
    """Side names of each mod of the test content, in side order."""
    sides = {}
    with open(os.path.join(ROOT, "tools", "content", "index.txt")) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "mod":
                sides[fields[1]] = fields[4].split(",")
    return sides


def server_lobby(s):
    """The server's picture: {id: battle fields}, {name: user fields}."""
    battles, users = {}, {}
    for line in s.control("lobby")[1:-1]:
        kind, rest = line.split(" ", 1)
        if kind == "battle":
            head, map_, mod, title = rest.split("\t")
            bid, entries, spectators, max_players, _, _, founder = head.split(" ")
            battles[int(bid)] = dict(entries=int(entries), spectators=int(spectators), max=max_players,
                                     founder=founder, map=map_, mod=mod, title=title, players=[])
        elif kind == "player":
            bid, name, status = rest.split(" ")
            battles[int(bid)]["players"].append((name, int(status)))
        elif kind == "user":
            name, country, cpu, status, _ = rest.split(" ")
            users[name] = dict(country=country, cpu=cpu, status=int(status))
    return battles, users


def expected_battle_rows(battles):
    """The battle list as the client computes it: Players is entries minus spectators."""
    return sorted([b["title"], b["mod"], b["map"], b["founder"], str(b["entries"] - b["spectators"]),
                   b["max"], str(b["spectators"])] for b in battles.values())


def expected_player_rows(battle, users):
    sides = side_names().get(battle["mod"], [])
    rows = []
    for name, status in battle["players"]:
        side = status >> 24 & 15
        user = users[name]
        rows.append([name, str(user["status"] >> 2 & 7), sides[side] if side < len(sides) else "",
                     user["country"], user["cpu"]])
    return sorted(rows)


class Flood(SessionTest):
    """Over TLS, as the local server offers it."""

    server_args = ()
    over_tls = True

    def joined(self):
        """Logged in as bob and in battle 1, the room open, its controls located."""
        s = self.session(conf=CONF, server_args=self.server_args).start()
        s.window("")
        s.click_in(s.child("", "Edit", 0))
        s.key("Return")
        s.window("Battle List")
        rows = wait_for(lambda: (lambda r: r if len(r) == 12 else None)(s.rows("Battle List")),
                        what="twelve battle rows")
        rect = next(r for r, texts in rows if texts[0] == "Newbies welcome 2v2")
        s.click_in(rect, double=True)
        s.wait_received("JOINBATTLE 1")
        s.window("Battle Room")
        s.wait_received(ANSWER)
        self.assertEqual(s.control("tls 1")[0].startswith("OK 1 "), self.over_tls)
        self.controls = {name: s.child("Battle Room", cls, i) for name, cls, i in [
            ("chat", "Edit", 1), ("ready", "Button", 0), ("spectate", "Button", 1),
            ("faction", "ComboBox", 0), ("ally", "ComboBox", 1), ("team", "ComboBox", 2)]}
        self.chats = []
        return s

    def chat(self, s):
        """Types the next chat line and waits until the server has it."""
        text = f"flood chat {len(self.chats) + 1}"
        self.chats.append(text)
        s.click_in(self.controls["chat"])
        s.type(text)
        s.key("Return")
        s.wait_received("SAYBATTLE " + text, timeout=ACTION_TIMEOUT)
        self.assertIsNone(s.proc.poll(), "the client is running")

    def choose(self, s, combo, first, step="Down", steps=0):
        """Opens a combo box with a click and picks an item with the keyboard:
        the first or last one, then a number of steps from there."""
        s.click_in(self.controls[combo])
        s.key(first, *[step] * steps, "Return")

    def assert_whole_lines(self, s):
        """Every line that the server received is one well-formed line; my
        statuses carry only their own bits and the synced state."""
        lines = s.received()
        for line in lines:
            m = WELL_FORMED.fullmatch(line)
            self.assertTrue(m, f"not a whole protocol line: {line!r}")
            if m[1] is not None:
                status = int(m[1]) & 0xFFFFFFFF
                self.assertEqual(status & ~STATUS_BITS, 0, line)
                self.assertEqual((status >> 22 & 3, status >> 24 & 15 < 2), (1, True), line)
        said = [l[len("SAYBATTLE "):] for l in lines if l.startswith("SAYBATTLE ")]
        self.assertEqual(said, self.chats, "every chat line once, whole and in order")
        return lines

    def test_flood_while_the_user_changes_status_and_chats(self):
        s = self.joined()
        before = len(s.received())
        # The first change is the team, to ID 2 or above, and no later one
        # goes back to ID 1: so no status that the controls make equals the
        # answer to REQUESTBATTLESTATUS, which tells when the flood is read.
        actions = [
            lambda k: self.choose(s, "team", "End", "Up", k % 15),
            lambda k: self.chat(s),
            lambda k: s.click_in(self.controls["ready"]),
            lambda k: self.choose(s, "ally", *(("Home", "Down") if k % 2 else ("End", "Up")), k % 5),
            lambda k: self.chat(s),
            lambda k: s.click_in(self.controls["spectate"]),
            lambda k: self.choose(s, "faction", "End" if k % 2 else "Home"),
            lambda k: self.chat(s),
        ]
        logged = len(s.log_lines())
        start = time.monotonic()
        with lobby_server.Control(s.control_port, timeout=120) as ctl:
            reply = ctl.command(f"flood {FLOOD_EVENTS} 1")
            queued = time.monotonic()
            self.assertRegex(reply[0], r"^OK \d+$")
            ctl.command("send 1 REQUESTBATTLESTATUS")
        lines_sent = int(reply[0].split()[1])

        def answers():
            return s.received()[before:].count(ANSWER)

        rounds = 0
        while not answers():
            self.assertLess(time.monotonic() - start, CATCH_UP_TIMEOUT, "the client did not catch up")
            for action in actions:
                action(rounds)
            rounds += 1
        self.assertIsNone(s.proc.poll(), "the client is running")

        # The user stops; once the answer to one more request is in, the
        # client has read every echo of the changes made, and what is left
        # is the server's answer to that last status.
        s.control("send 1 REQUESTBATTLESTATUS")
        wait_for(lambda: answers() == 2, timeout=ACTION_TIMEOUT, what="the last answer")
        battles, users = server_lobby(s)
        expected = expected_battle_rows(battles)
        mine = expected_player_rows(battles[1], users)

        def battle_rows():
            return sorted(texts for _, texts in s.rows("Battle List"))

        def player_rows():  # name, rank, side, country, cpu: what the lobby server floods
            return sorted(texts[:5] for _, texts in s.rows("Battle Room"))

        try:
            wait_for(lambda: battle_rows() == expected and player_rows() == mine, timeout=60,
                     what="the server's battles and players")
        except AssertionError:
            self.assertEqual(battle_rows(), expected)
            self.assertEqual(player_rows(), mine)
        counts = [int(texts[4]) for _, texts in s.rows("Battle List")]
        self.assertEqual(counts, sorted(counts, reverse=True), "most active battles first")

        lines = self.assert_whole_lines(s)
        first_answer = lines.index(ANSWER, before)
        changes = sum(1 for l in lines[before:first_answer] if l.startswith("MYBATTLESTATUS "))
        # The server logs each flood line as it queues it and sends them once all are queued.
        log = s.log_lines()[logged:]
        last_queued = [t for t, c, d, l in log if d == ">"][lines_sent - 1]
        answered = next(t for t, c, d, l in log if d == "<" and l == ANSWER)

        # Every line that the client does not know went to its console, once and in order.
        noise = [l for _, c, d, l in s.log_lines() if c == 1 and d == ">" and l.startswith(NOISE)]
        s.close_box("Battle Room")
        s.wait_received("LEAVEBATTLE")
        s.window("Battle Room", visible=False)
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)
        console = [l for l in s.stdout().splitlines() if l.startswith("unrecognised:#")]
        self.assertEqual(console, [f"unrecognised:#{l}#" for l in noise])
        self.assertEqual(s.stderr(), "")

        print(f"\nflood ({'TLS' if self.over_tls else 'clear'}): {lines_sent} lines made and queued in {queued - start:.1f} s; the client read "
              f"them and answered the REQUESTBATTLESTATUS behind them {answered - last_queued:.1f} s "
              f"later, while the user made {rounds} rounds of changes: {len(self.chats)} chat lines "
              f"and {changes} status changes sent; {len(battles)} battles and "
              f"{len(battles[1]['players'])} players in mine at the end", file=sys.stderr)

    def test_keep_alive_status_answers_and_chat_at_once_send_whole_lines(self):
        s = self.joined()
        before = len(s.received())
        logged = len(s.log_lines())
        with lobby_server.Control(s.control_port, timeout=120) as ctl:
            ctl.command(f"flood {FLOOD_EVENTS // 20} 2")
            # Each request comes among echoes of my status as the server holds
            # it, which change nothing but keep the reader busy between the
            # answers, so that they go out over seconds, not in a moment.
            burst = ("CLIENTBATTLESTATUS bob 4195328 0\n" * ECHOES + "REQUESTBATTLESTATUS\n") * REQUESTS
            self.assertEqual(ctl.command("sendraw 1 " + burst.encode().hex()), ["OK"])
            ctl.command(f"flood {FLOOD_EVENTS // 20} 3")
            ctl.command("send 1 REQUESTBATTLESTATUS")
        start = time.monotonic()

        # Chat all along, until the last answer is in and the keep-alive
        # has sent twice more.
        def done():
            lines = s.received()[before:]
            return lines.count(ANSWER) > REQUESTS and lines.count("PING") >= 2

        while not done():
            self.assertLess(time.monotonic() - start, CATCH_UP_TIMEOUT, "the client did not catch up")
            self.chat(s)
        lines = self.assert_whole_lines(s)
        self.assertEqual(lines.count(ANSWER), REQUESTS + 2, "one answer to each request")
        self.assertEqual([l for l in lines if l.startswith("MYBATTLESTATUS ")], [ANSWER] * (REQUESTS + 2))
        self.assertIsNone(s.proc.poll(), "the client is running")

        # What went out while the answers did: the keep-alive sends every
        # 10 s, so a run of answers longer than that has a PING inside it.
        received = [(t, l) for t, c, d, l in s.log_lines()[logged:] if d == "<"]
        answers = [t for t, l in received if l == ANSWER]
        first, last = answers[0], answers[REQUESTS - 1]
        inside = [l for t, l in received if first < t < last and l != ANSWER]
        if last - first > 11:
            self.assertIn("PING", inside)
        print(f"\n{'TLS' if self.over_tls else 'clear'}: {REQUESTS} answers went out over {last - first:.1f} s, with "
              f"{inside.count('PING')} keep-alive lines and "
              f"{sum(l.startswith('SAYBATTLE ') for l in inside)} chat lines among them; "
              f"{len(self.chats)} chat lines in all", file=sys.stderr)


class FloodInClear(Flood):
    """The same, toward a server without TLS."""

    server_args = ("--no-tls",)
    over_tls = False


if __name__ == "__main__":
    unittest.main()
