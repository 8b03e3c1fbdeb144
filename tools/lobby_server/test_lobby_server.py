"""Tests of the local lobby server, run as a subprocess and driven through
plain sockets and its control port, the way the end-to-end tests use it."""

import collections
import hashlib
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lobby_server as ls  # noqa: E402

PASSWORD = "X03MO1qnZdYdgyfeuILPmQ=="  # 24 characters, as the client encodes
INDEX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "content", "index.txt")
SECTIONS = ["ADDUSER", "BATTLEOPENED", "JOINEDBATTLE", "UPDATEBATTLEINFO", "CLIENTSTATUS", "LOGININFOEND"]
# What the client's reader accepts for BATTLEOPENED: ten blank-separated
# values, then map, title and mod separated by tabs.
BATTLE_OPENED = re.compile(r"BATTLEOPENED (\d+) (\d+) (\d+) (\S+) (\S+) (\d+) (\d+) (\d+) (\d+) (\d+) "
                           r"([^\t ][^\t]*)\t([^\t]+)\t([^\t]+)$")
LOG_LINE = re.compile(r"(\d+\.\d{3}) (\d+) ([<>!*]) (.*)$")
GREETING = "TASserver 0.38 * 8201 0"


def setUpModule():
    # Servers started without --cert keep their certificate here, not in the
    # user's own cache.
    global CACHE, SAVED_CACHE
    CACHE = tempfile.mkdtemp(prefix="lobby_test_cache_")
    SAVED_CACHE = os.environ.get("XDG_CACHE_HOME")
    os.environ["XDG_CACHE_HOME"] = CACHE


def tearDownModule():
    if SAVED_CACHE is None:
        os.environ.pop("XDG_CACHE_HOME", None)
    else:
        os.environ["XDG_CACHE_HOME"] = SAVED_CACHE
    shutil.rmtree(CACHE, True)


def tls_context(maximum=None):
    """A client's context; the certificate is self-signed, so nothing is verified."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    if maximum:
        ctx.maximum_version = maximum
    return ctx


def pem_fingerprint(path):
    """SHA-256 of the first certificate in a PEM file."""
    with open(path) as f:
        pem = re.search(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", f.read(), re.S)[0]
    return hashlib.sha256(ssl.PEM_cert_to_DER_cert(pem)).hexdigest()


def read_log(path):
    with open(path, encoding="latin-1") as f:  # read while the server runs
        entries = [LOG_LINE.match(line.rstrip("\n")) for line in f]
    assert all(entries), "every log line has the format"
    return [(e[2], e[3], e[4]) for e in entries]


def read_index(path=INDEX):
    maps, mods = {}, {}
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "map":
                maps[fields[1]] = int(fields[2])
            elif fields[0] == "mod":
                mods[fields[1]] = (int(fields[2]), len(fields[4].split(",")))
    return maps, mods


class LineClient:
    """A lobby client reduced to a socket and a line reader."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.buf = b""
        self.pending = collections.deque()  # whole lines received, not read yet
        self.greeting = self.line()

    def send(self, line):
        self.sock.sendall(line.encode("latin-1") + b"\n")

    def line(self):
        while not self.pending:
            data = self.sock.recv(1 << 20)
            if not data:
                raise EOFError("server closed the connection")
            *lines, self.buf = (self.buf + data).split(b"\n")
            self.pending.extend(lines)
        return self.pending.popleft().decode("latin-1")

    def until(self, word):
        """Lines up to and including the first one whose command word is word."""
        lines = []
        while not lines or lines[-1].split(" ")[0] != word:
            lines.append(self.line())
        return lines

    def fence(self):
        """Everything the server sent before answering a PING."""
        self.send("PING")
        return self.until("PONG")[:-1]

    def login(self, name):
        self.send(f"LOGIN {name} {PASSWORD} 0 * Tobrakin")
        return self.until("LOGININFOEND")

    def starttls(self, context):
        """STLS, the handshake and the greeting inside TLS."""
        self.send("STLS")
        answer = self.line()
        if answer != "OK cmd=STLS" or self.pending or self.buf:
            raise AssertionError(f"STLS answered {answer!r}, then {list(self.pending)!r} {self.buf!r}")
        # A close without close_notify shows as an error.
        self.sock = context.wrap_socket(self.sock, suppress_ragged_eofs=False)
        self.greeting = self.line()

    def close(self):
        self.sock.close()


def words(lines, word):
    return [line for line in lines if line.split(" ")[0] == word]


PLAYER_BIT = 1 << 10


class ClientModel:
    """The lobby as a client keeps it, built from nothing but the lines it
    receives: users, battles with their player lists and announced spectator
    counts, and the statuses and start areas of its own battle. A line that
    does not fit the picture so far (an unknown user, a second join, my own
    battle closed, ...) fails the test at once."""

    def __init__(self, test, me):
        self.test, self.me = test, me
        self.users = {}  # name -> [country, cpu, status, battle id or None]
        self.battles = {}  # id -> dict
        self.closed = set()  # ids that users may still carry, never to come back
        self.my_battle = None
        self.statuses = {}  # my battle's players -> status, once announced
        self.rects = {}
        self.flooding = False  # from here on the server leaves my own user alone
        self.launches = 0
        self.words = collections.Counter()
        self.unknown = []

    def check(self, condition, line):
        if not condition:
            self.test.fail(f"{self.me}: line does not fit the lobby so far: {line!r}")

    def spectators(self):
        return sum(1 for st in self.statuses.values() if not st & PLAYER_BIT)

    def in_battle(self, name):
        bid = self.users[name][3]
        return bid if bid in self.battles else None

    def apply(self, line):
        word, _, rest = line.partition(" ")
        self.words[word] += 1
        check = lambda c: self.check(c, line)  # noqa: E731
        mine = self.flooding
        if mine and self.my_battle is not None and word != "UPDATEBATTLEINFO":
            # A status change in my battle that moves its spectator count is
            # followed by the new count at once.
            self.test.assertEqual(self.battles[self.my_battle]["spectators"], self.spectators(),
                                  f"{self.me}: spectator count not announced before {line!r}")
        if word == "ADDUSER":
            name, country, cpu = rest.split(" ")
            check(name not in self.users and len(name) <= 20)
            self.users[name] = [country, int(cpu), 0, None]
        elif word == "REMOVEUSER":
            check(rest in self.users and rest != self.me and self.in_battle(rest) is None)
            del self.users[rest]
        elif word == "BATTLEOPENED":
            m = BATTLE_OPENED.match(line)
            check(m)
            bid, founder = int(m[1]), m[4]
            check(bid not in self.battles and bid not in self.closed and founder in self.users
                  and self.in_battle(founder) is None)
            self.battles[bid] = dict(founder=founder, max=int(m[7]), passworded=int(m[8]), map=m[11],
                                     title=m[12], mod=m[13], hash=int(m[10]), locked=0, spectators=0,
                                     players=[founder])
            self.users[founder][3] = bid
        elif word == "BATTLECLOSED":
            bid = int(rest)
            check(bid in self.battles and bid != self.my_battle)
            del self.battles[bid]  # the users keep the id, as the client's do
            self.closed.add(bid)
        elif word == "JOINEDBATTLE":
            bid, name = rest.split(" ")
            bid = int(bid)
            check(bid in self.battles and name in self.users and self.in_battle(name) is None)
            check(not (mine and name == self.me))
            self.battles[bid]["players"].append(name)
            self.users[name][3] = bid
            if name == self.me:
                self.my_battle, self.statuses, self.rects = bid, {}, {}
        elif word == "LEFTBATTLE":
            bid, name = rest.split(" ")
            bid = int(bid)
            check(bid in self.battles and name in self.battles[bid]["players"])
            check(name != self.battles[bid]["founder"] and not (mine and name == self.me))
            self.battles[bid]["players"].remove(name)
            self.users[name][3] = None
            if bid == self.my_battle:
                self.statuses.pop(name, None)
        elif word == "CLIENTSTATUS":
            name, status = rest.split(" ")
            check(name in self.users and not (mine and name == self.me) and 0 <= int(status) < 256)
            old, new = self.users[name][2], int(status)
            bid = self.in_battle(name)
            if bid == self.my_battle and bid is not None and self.battles[bid]["founder"] == name \
                    and new & 1 and not old & 1:
                self.launches += 1
            self.users[name][2] = new
        elif word == "CLIENTBATTLESTATUS":
            name, status, colour = rest.split(" ")
            check(self.my_battle is not None and name in self.battles[self.my_battle]["players"])
            check(not (mine and name == self.me))
            self.statuses[name] = int(status) & 0xFFFFFFFF
        elif word == "UPDATEBATTLEINFO":
            bid, spectators, locked, map_hash, map_ = rest.split(" ", 4)
            bid = int(bid)
            check(bid in self.battles)
            battle = self.battles[bid]
            if bid == self.my_battle:
                check(int(map_hash) == battle["hash"])
            battle.update(spectators=int(spectators), locked=int(locked), hash=int(map_hash), map=map_)
        elif word in ("SAIDBATTLE", "SAIDBATTLEEX"):
            name = rest.split(" ")[0]
            check(self.my_battle is not None and name in self.battles[self.my_battle]["players"])
        elif word == "SAIDPRIVATE":
            check(rest.split(" ")[0] in self.users)
        elif word == "ADDSTARTRECT":
            ally, *box = map(int, rest.split(" "))
            check(self.my_battle is not None and 0 <= ally < 16 and len(box) == 4)
            self.rects[ally] = tuple(box)
        elif word == "REMOVESTARTRECT":
            check(self.my_battle is not None and 0 <= int(rest) < 16)
            self.rects.pop(int(rest), None)
        elif word in ("TASserver", "ACCEPTED", "MOTD", "LOGININFOEND", "PONG", "JOINBATTLE",
                      "SETSCRIPTTAGS", "REQUESTBATTLESTATUS"):
            pass
        else:
            self.unknown.append(line)

    def assert_matches(self, ctl):
        """The model equals the server's own picture of the lobby."""
        t = self.test
        picture = t.battles_of(ctl)
        t.assertEqual(sorted(picture), sorted(self.battles), f"{self.me}: battle ids")
        for bid, (count, specs, title, players) in picture.items():
            b = self.battles[bid]
            t.assertEqual((count, specs, title, [n for n, _ in players]),
                          (len(b["players"]), b["spectators"], b["title"], b["players"]), f"{self.me}: {bid}")
            if bid == self.my_battle:
                t.assertEqual(dict(players), {n: self.statuses.get(n, 0) for n, _ in players})
                # The count announced is the one that the announced statuses give.
                t.assertEqual(specs, self.spectators())
        lobby = ctl.command("lobby")
        t.assertEqual(lobby[-1], "END")
        users, rects = {}, {}
        for line in lobby[1:-1]:
            kind, rest = line.split(" ", 1)
            if kind == "battle":
                head, map_, mod, title = rest.split("\t")
                bid, _, _, max_players, locked, passworded, founder = head.split(" ")
                b = self.battles[int(bid)]
                t.assertEqual((founder, map_, mod, int(max_players), int(locked), int(passworded)),
                              (b["founder"], b["map"], b["mod"], b["max"], b["locked"], b["passworded"]))
            elif kind == "rect":
                bid, ally, *box = map(int, rest.split(" "))
                if bid == self.my_battle:
                    rects[ally] = tuple(box)
            elif kind == "user":
                name, country, cpu, status, bid = rest.split(" ")
                users[name] = [country, int(cpu), int(status), int(bid) or None]
        t.assertEqual(users, {n: u[:3] + [self.in_battle(n)] for n, u in self.users.items()},
                      f"{self.me}: users")
        if self.my_battle is not None:
            t.assertEqual(rects, self.rects, f"{self.me}: start areas")


class ServerTest(unittest.TestCase):
    args = []

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="lobby_test_")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.log = os.path.join(self.tmp, "server.log")
        self.proc, self.port, self.cport = ls.start_server(["--log", self.log] + self.args)
        self.addCleanup(ls.stop_server, self.proc, self.cport)
        self.ctl = ls.Control(self.cport)
        self.addCleanup(self.ctl.close)

    def client(self, name=None, tls=None):
        """A connected client, after STLS when tls is a context, logged in when named."""
        c = LineClient(self.port)
        self.addCleanup(c.close)
        if tls:
            c.starttls(tls)
        if name:
            c.lobby = c.login(name)
        return c

    def battles(self):
        return self.battles_of(self.ctl)

    def battles_of(self, ctl):
        """The server's picture: {id: (count, spectators, title, [(name, status)])}."""
        reply = ctl.command("battles")
        self.assertEqual(reply[-1], "END")
        result = {}
        for line in reply[1:-1]:
            kind, bid, rest = line.split(" ", 2)
            if kind == "battle":
                count, specs, title = rest.split(" ", 2)
                result[int(bid)] = (int(count), int(specs), title, [])
            else:
                name, status = rest.split(" ")
                result[int(bid)][3].append((name, int(status)))
        return result


class LoginTest(ServerTest):
    def test_login_exchange_announces_a_consistent_lobby(self):
        c = self.client()
        self.assertEqual(c.greeting, "TASserver 0.38 * 8201 0")
        lines = c.login("alice")
        self.assertEqual(lines[0], "ACCEPTED alice")
        motd = 1
        while lines[motd].startswith("MOTD "):
            motd += 1
        self.assertIn(motd - 1, (2, 3))
        body = lines[motd:]
        order = [SECTIONS.index(line.split(" ")[0]) for line in body]
        self.assertEqual(order, sorted(order), "sections out of order")
        self.assertEqual(body[-1], "LOGININFOEND")

        users = {}
        for line in words(body, "ADDUSER"):
            _, name, country, cpu = line.split(" ")
            self.assertNotIn(name, users)
            self.assertLessEqual(len(name), 20)
            self.assertEqual(len(country), 2)
            users[name] = int(cpu)
        self.assertIn("alice", users)
        self.assertTrue(30 <= len(users) <= 50, len(users))

        maps, mods = read_index()
        battles = {}
        for line in words(body, "BATTLEOPENED"):
            m = BATTLE_OPENED.match(line)
            self.assertIsNotNone(m, line)
            bid, founder, ip, passworded = int(m[1]), m[4], m[5], int(m[8])
            map_hash, map_, title, mod = int(m[10]), m[11], m[12], m[13]
            self.assertNotIn(bid, battles)
            self.assertIn(founder, users)
            self.assertLessEqual(len(ip), 15)
            if map_ in maps:
                self.assertEqual(map_hash, maps[map_], map_)
            else:
                self.assertEqual((map_, map_hash), ("Lost Valley", 999))
            self.assertTrue(mod in mods or mod == "Old Wars 3.1", mod)
            battles[bid] = dict(founder=founder, map=map_, hash=map_hash, title=title, mod=mod,
                                passworded=passworded, players=[founder])
        self.assertTrue(10 <= len(battles) <= 14)
        self.assertTrue(all(0 < bid < 1000 for bid in battles))
        self.assertEqual(sum(b["map"] == "Lost Valley" for b in battles.values()), 1)
        self.assertEqual(sum(b["mod"] == "Old Wars 3.1" for b in battles.values()), 1)
        self.assertEqual(sum(b["passworded"] for b in battles.values()), 1)
        self.assertTrue(any(" " in b["title"] for b in battles.values()))
        self.assertTrue(any(" " in b["map"] for b in battles.values()))
        self.assertGreaterEqual(len({b["map"] for b in battles.values()}), len(maps))
        self.assertGreaterEqual(len({b["mod"] for b in battles.values()}), len(mods))

        seen = set()
        for line in words(body, "JOINEDBATTLE"):
            _, bid, name = line.split(" ", 2)
            self.assertIn(name, users)
            self.assertNotIn(name, seen, "a user in two battles")
            self.assertNotEqual(name, battles[int(bid)]["founder"])
            seen.add(name)
            battles[int(bid)]["players"].append(name)
        self.assertNotIn("alice", seen)
        counts = {len(b["players"]) for b in battles.values()}
        self.assertTrue(set(range(1, 9)) <= counts, counts)

        infos = words(body, "UPDATEBATTLEINFO")
        self.assertEqual(len(infos), len(battles))
        spectators = locked = 0
        for line in infos:
            _, bid, specs, lock, map_hash, map_ = line.split(" ", 5)
            b = battles[int(bid)]
            self.assertEqual((int(map_hash), map_), (b["hash"], b["map"]))
            self.assertLess(int(specs), len(b["players"]))
            b["spectators"] = int(specs)
            spectators += int(specs)
            locked += int(lock)
        self.assertGreater(spectators, 0)
        self.assertEqual(locked, 1)

        in_game = []
        ranks = set()
        for line in words(body, "CLIENTSTATUS"):
            _, name, status = line.split(" ")
            self.assertIn(name, users)
            self.assertNotEqual(int(status), 0)
            ranks.add(int(status) >> 2 & 7)
            if int(status) & 1:
                in_game.append(name)
        self.assertEqual(len(in_game), 1)
        self.assertIn(in_game[0], [b["founder"] for b in battles.values()])
        self.assertGreater(len(ranks), 3)

        # The control port's picture is the one announced.
        picture = self.battles()
        self.assertEqual(sorted(picture), sorted(battles))
        for bid, (count, specs, title, players) in picture.items():
            b = battles[bid]
            self.assertEqual((count, specs, title), (len(b["players"]), b["spectators"], b["title"]))
            self.assertEqual([n for n, _ in players], b["players"])

    def test_bad_logins_are_denied_and_the_connection_stays(self):
        c = self.client()
        c.send("JOINBATTLE 1")  # ignored before login
        for line, reply in [
            ("LOGIN bob short 0 * Tobrakin", "DENIED Bad username or password"),
            (f"LOGIN bob {PASSWORD}x 0 * Tobrakin", "DENIED Bad username or password"),
            ("LOGIN", "DENIED Bad username or password"),
            (f"LOGIN Kestrel {PASSWORD} 0 * Tobrakin", "DENIED Already logged in"),
        ]:
            c.send(line)
            self.assertEqual(c.fence(), [reply], line)
        lobby = c.login("bob")
        self.assertEqual(lobby[0], "ACCEPTED bob")
        c.send(f"LOGIN again {PASSWORD} 0 * Tobrakin")  # a second login is ignored
        self.assertEqual(c.fence(), [])
        other = self.client()
        other.send(f"LOGIN bob {PASSWORD} 0 * Tobrakin")
        self.assertEqual(other.fence(), ["DENIED Already logged in"])

    def test_carriage_return_before_line_feed_is_accepted(self):
        c = self.client()
        c.sock.sendall(f"LOGIN carol {PASSWORD} 0 * Tobrakin\r\nPING\r\n".encode())
        self.assertEqual(c.line(), "ACCEPTED carol")
        c.until("PONG")
        self.assertEqual(self.ctl.command("received 1"),
                         ["OK 2", f"LOGIN carol {PASSWORD} 0 * Tobrakin", "PING", "END"])


class EmptyScenarioTest(ServerTest):
    args = ["--scenario", "empty"]

    def test_lobby_holds_only_the_connected_users(self):
        self.client("alice")
        lines = self.client("bob").lobby
        self.assertEqual(words(lines, "ADDUSER"), ["ADDUSER alice XX 0", "ADDUSER bob XX 0"])
        self.assertEqual([l.split(" ")[0] for l in lines if not l.startswith("MOTD")],
                         ["ACCEPTED", "ADDUSER", "ADDUSER", "LOGININFOEND"])
        self.assertEqual(self.ctl.command("battles"), ["OK 0", "END"])


class ContentFixtureTest(ServerTest):
    """Hashes come from the content index, not from the server's own text."""

    def setUp(self):
        fixture = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False)
        fixture.write("# test index\nmap\tTiny Isle\t3000000000\ttiny.mm\n"
                      "mod\tMini 0.1\t7\tmini.sdz\tA,B,C\n")
        fixture.close()
        self.addCleanup(os.remove, fixture.name)
        self.args = ["--content", fixture.name]
        super().setUp()

    def test_battles_use_the_indexed_map_and_mod(self):
        c = self.client("alice")
        maps = {BATTLE_OPENED.match(l)[11] + "=" + BATTLE_OPENED.match(l)[10]
                for l in words(c.lobby, "BATTLEOPENED")}
        self.assertEqual(maps, {"Tiny Isle=3000000000", "Lost Valley=999"})
        hashes = set()
        for bid in self.battles():
            c.send(f"JOINBATTLE {bid}")
            hashes.add(c.line().split(" ", 2)[2])
            c.send("LEAVEBATTLE")
            c.until("LEFTBATTLE")
        self.assertEqual(hashes, {"7", "555"})


class BattleTest(ServerTest):
    def test_join_sends_the_room_in_order(self):
        c = self.client("alice")
        mods = read_index()[1]
        opened = {int(m[1]): m for m in map(BATTLE_OPENED.match, words(c.lobby, "BATTLEOPENED"))}
        before = self.battles()
        for bid in [b for b in before if before[b][1] > 0 and opened[b][13] in mods][:2]:
            earlier = before[bid][3]
            mod_hash, n_sides = mods[opened[bid][13]]
            c.send(f"JOINBATTLE {bid}")
            lines = c.fence()
            self.assertEqual(lines[:3], [f"JOINBATTLE {bid} {mod_hash}", f"JOINEDBATTLE {bid} alice",
                                         "SETSCRIPTTAGS game/startpostype=2\tgame/modoptions/maxunits=500"
                                         "\tgame/mapoptions/tides=1"])
            statuses = lines[3:3 + len(earlier)]
            self.assertEqual([s.split(" ")[1] for s in statuses], [n for n, _ in earlier])
            spectators = 0
            for line, (_, known) in zip(statuses, earlier):
                _, _, status, colour = line.split(" ")
                status = int(status)
                self.assertEqual(status, known)
                self.assertEqual(status >> 22 & 3, 1, "synced")
                self.assertLessEqual(status >> 6 & 15, 3)
                self.assertLess(status >> 24 & 15, n_sides)
                spectators += not status & 1 << 10
                int(colour)
            self.assertEqual(spectators, before[bid][1])
            rects = lines[3 + len(earlier):-1]
            self.assertIn(len(rects), (2, 3))
            for line in rects:
                word, ally, *box = line.split(" ")
                left, top, right, bottom = map(int, box)
                self.assertEqual(word, "ADDSTARTRECT")
                self.assertTrue(0 <= left < right <= 200 and 0 <= top < bottom <= 200, line)
            self.assertEqual(lines[-1], "REQUESTBATTLESTATUS")
            c.send("LEAVEBATTLE")
            self.assertEqual(c.fence(), [f"LEFTBATTLE {bid} alice"])

    def test_join_answers_each_battles_mod_hash(self):
        c = self.client("alice")
        mods = read_index()[1]
        for m in map(BATTLE_OPENED.match, words(c.lobby, "BATTLEOPENED")):
            expected = 555 if m[13] == "Old Wars 3.1" else mods[m[13]][0]
            c.send(f"JOINBATTLE {m[1]}")
            self.assertEqual(c.line(), f"JOINBATTLE {m[1]} {expected}")
            c.send("LEAVEBATTLE")
            c.until("LEFTBATTLE")

    def test_failed_joins_change_nothing(self):
        c = self.client("alice")
        for line, reply in [("JOINBATTLE 999", "JOINBATTLEFAILED 999 no such battle"),
                            ("JOINBATTLE abc", "JOINBATTLEFAILED abc no such battle")]:
            c.send(line)
            self.assertEqual(c.fence(), [reply])
        c.send("JOINBATTLE 7 secret")
        c.until("REQUESTBATTLESTATUS")
        c.send("JOINBATTLE 1")
        self.assertEqual(c.fence(), ["JOINBATTLEFAILED 1 already in a battle"])
        joined = [(bid, n) for bid, b in self.battles().items() for n, _ in b[3] if n == "alice"]
        self.assertEqual(joined, [(7, "alice")])

    def test_battle_status_is_stored_and_echoed(self):
        c = self.client("alice")
        c.send("JOINBATTLE 1")
        c.until("REQUESTBATTLESTATUS")
        count, specs = self.battles()[1][:2]
        for sent, echoed, stored in [("4195328 255", "4195328 255", 4195328),
                                     ("-2143288318 0", "-2143288318 0", 2151678978),
                                     ("8389632", "8389632 0", 8389632)]:
            c.send(f"MYBATTLESTATUS {sent}")
            self.assertEqual(c.fence(), [f"CLIENTBATTLESTATUS alice {echoed}"])
            self.assertIn(("alice", stored), self.battles()[1][3])
        # Becoming a spectator changes the battle's spectator count for all.
        c.send("MYBATTLESTATUS 4194304 0")
        self.assertEqual(c.fence(), ["CLIENTBATTLESTATUS alice 4194304 0",
                                     f"UPDATEBATTLEINFO 1 {specs + 1} 0 305419896 Glacier Pass"])
        self.assertEqual(self.battles()[1][:2], (count, specs + 1))
        c.send("MYBATTLESTATUS junk 0")
        self.assertEqual(c.fence(), [])
        c.send("LEAVEBATTLE")
        self.assertEqual(c.fence(), ["LEFTBATTLE 1 alice", f"UPDATEBATTLEINFO 1 {specs} 0 305419896 Glacier Pass"])
        self.assertEqual(self.battles()[1][:2], (count - 1, specs))
        c.send("MYBATTLESTATUS 1024 0")
        c.send("LEAVEBATTLE")
        self.assertEqual(c.fence(), [])

    def test_chat_and_private_messages(self):
        c = self.client("alice")
        c.send("SAYBATTLE nobody hears this")
        self.assertEqual(c.fence(), [])
        c.send("JOINBATTLE 2")
        c.until("REQUESTBATTLESTATUS")
        for line, reply in [
            ("SAYBATTLE hello  world\twith tab", ["SAIDBATTLE alice hello  world\twith tab"]),
            ("SAYBATTLEEX waves", ["SAIDBATTLEEX alice waves"]),
            ("SAYPRIVATE Kestrel are you  there?",
             ["SAYPRIVATE Kestrel are you  there?", "SAIDPRIVATE Kestrel You said: are you  there?"]),
            ("SAYPRIVATE nobody hello", []),
            ("SAYPRIVATE alice note to self", ["SAYPRIVATE alice note to self"]),
            ("FROBNICATE 1 2", []),
        ]:
            c.send(line)
            self.assertEqual(c.fence(), reply, line)


class TwoClientsTest(ServerTest):
    def test_clients_see_each_other(self):
        alice = self.client("alice")
        bob = self.client()
        bob.lobby = bob.login("bob")
        self.assertIn("ADDUSER alice XX 0", bob.lobby)
        self.assertEqual(alice.fence(), ["ADDUSER bob XX 0"])

        alice.send("JOINBATTLE 4")
        alice.until("REQUESTBATTLESTATUS")
        alice.send("MYBATTLESTATUS 4195332 7")
        alice.fence()
        self.assertEqual(bob.fence(), ["JOINEDBATTLE 4 alice"])
        bob.send("JOINBATTLE 4")
        room = bob.until("REQUESTBATTLESTATUS")
        self.assertIn("CLIENTBATTLESTATUS alice 4195332 7", room)
        self.assertEqual(alice.fence(), ["JOINEDBATTLE 4 bob"])

        for line, to_bob, to_alice in [
            ("MYBATTLESTATUS 4195336 3", ["CLIENTBATTLESTATUS bob 4195336 3"], ["CLIENTBATTLESTATUS bob 4195336 3"]),
            ("SAYBATTLE hi alice", ["SAIDBATTLE bob hi alice"], ["SAIDBATTLE bob hi alice"]),
            ("SAYPRIVATE alice psst", ["SAYPRIVATE alice psst"], ["SAIDPRIVATE bob psst"]),
        ]:
            bob.send(line)
            self.assertEqual(bob.fence(), to_bob, line)
            self.assertEqual(alice.fence(), to_alice, line)

        bob.close()
        self.assertEqual(alice.until("REMOVEUSER"), ["LEFTBATTLE 4 bob", "REMOVEUSER bob"])
        self.assertNotIn("bob", [n for n, _ in self.battles()[4][3]])
        carol = self.client("carol")
        self.assertNotIn("bob", " ".join(words(carol.lobby, "ADDUSER")))
        self.assertIn("JOINEDBATTLE 4 alice", carol.lobby)


class HostTest(ServerTest):
    """A client that opens a battle and shapes it, and one that joins it."""

    def host(self, name="alice", password="*"):
        founder = self.client(name)
        founder.send(f"OPENBATTLE 0 0 {password} 8452 4 -1294967296 0 100 Glacier Pass\tEvening  game\tIron Tide 1.2")
        opened = founder.until("REQUESTBATTLESTATUS")
        bid = int(words(opened, "OPENBATTLE")[0].split(" ")[1])
        return founder, bid, opened

    def test_open_then_shape_then_close(self):
        watcher = self.client("watcher")
        alice, bid, opened = self.host()
        self.assertEqual(words(opened, "BATTLEOPENED"),
                         [f"BATTLEOPENED {bid} 0 0 alice 127.0.0.1 8452 4 0 0 100 "
                          "Glacier Pass\tEvening  game\tIron Tide 1.2"])
        self.assertEqual(opened[1:], [f"OPENBATTLE {bid}", f"JOINBATTLE {bid} 3000000000", "REQUESTBATTLESTATUS"])
        self.assertIn(f"BATTLEOPENED {bid} 0 0 alice", watcher.fence()[1])

        alice.send("MYBATTLESTATUS 4195332 255")
        for line in ["ADDSTARTRECT 0 0 0 50 200", "ADDSTARTRECT 1 150 0 200 200", "REMOVESTARTRECT 0",
                     "SETSCRIPTTAGS game/startpostype=1\tGame/ModOptions/Speed=2", "ADDBOT Bot1 1032 65280 NullAI|0.1",
                     "DISABLEUNITS tank plane"]:
            alice.send(line)
        alice.fence()
        bob = self.client("bob")
        bob.send(f"JOINBATTLE {bid}")
        room = bob.until("REQUESTBATTLESTATUS")
        self.assertEqual(room, [f"JOINBATTLE {bid} 3000000000",
                                f"JOINEDBATTLE {bid} bob",
                                "SETSCRIPTTAGS game/startpostype=1\tgame/modoptions/speed=2",
                                "DISABLEUNITS tank plane",
                                "CLIENTBATTLESTATUS alice 4195332 255",
                                f"ADDBOT {bid} Bot1 alice 1032 65280 NullAI|0.1",
                                "ADDSTARTRECT 1 150 0 200 200",
                                "REQUESTBATTLESTATUS"])
        bob.send("MYBATTLESTATUS 4195332 0")
        bob.fence()
        alice.fence()

        # The founder moves bob, and both see it; nobody else may. Each line
        # is fenced on its sender's connection first: the server answers the
        # sender's PING only after its line, while another client's PING may
        # be read before it.
        moved = f"CLIENTBATTLESTATUS bob {4195332 | 1 << 6} 0"
        alice.send("FORCEALLYNO bob 1")
        self.assertEqual(alice.fence(), [moved])
        self.assertEqual(bob.fence(), [moved])
        bob.send("FORCEALLYNO alice 3")
        bob.send("KICKFROMBATTLE alice")
        self.assertEqual(bob.fence(), [])
        self.assertEqual(alice.fence(), [])

        alice.send("UPDATEBATTLEINFO 0 1 7 Red Mesa")
        alice.fence()
        self.assertEqual(watcher.fence()[-1], f"UPDATEBATTLEINFO {bid} 0 1 7 Red Mesa")
        carol = self.client("carol")
        carol.send(f"JOINBATTLE {bid}")
        self.assertEqual(carol.fence(), [f"JOINBATTLEFAILED {bid} the battle is locked"])

        alice.send("MYSTATUS 1")
        alice.fence()
        self.assertIn("CLIENTSTATUS alice 1", bob.fence())

        alice.send("KICKFROMBATTLE bob")
        alice.fence()
        self.assertEqual(bob.fence(), [f"FORCEQUITBATTLE alice", f"LEFTBATTLE {bid} bob"])
        alice.send("LEAVEBATTLE")
        alice.fence()
        self.assertEqual(watcher.fence()[-1], f"BATTLECLOSED {bid}")
        self.assertNotIn(bid, self.battles())

    def test_a_line_as_though_a_client_had_sent_it(self):
        alice = self.client("alice")
        self.client()  # connected, not logged in: client 2
        self.assertEqual(self.ctl.command("as 1 OPENBATTLE 0 0 * 8452 4 -1294967296 0 100 "
                                          "Glacier Pass\tEvening  game\tIron Tide 1.2"), ["OK"])
        opened = alice.until("REQUESTBATTLESTATUS")
        bid = int(words(opened, "OPENBATTLE")[0].split(" ")[1])
        self.assertIn(f"JOINBATTLE {bid} 3000000000", opened)
        self.assertIn(bid, self.battles())
        # Only what the client itself sent counts as received from it.
        self.assertNotIn("OPENBATTLE", " ".join(self.ctl.command("received 1")))
        self.assertEqual(self.ctl.command("as 2 LEAVEBATTLE"), ["ERR client 2 is not logged in"])
        self.assertEqual(self.ctl.command("as 9 LEAVEBATTLE"), ["ERR no such client 9"])

    def test_bad_openings_are_refused_and_a_password_is_asked(self):
        alice = self.client("alice")
        for line in ["OPENBATTLE 0 0 * 8452 4 1 0 100 Glacier Pass\tno game",
                     "OPENBATTLE 0 0 * 0 4 1 0 100 Glacier Pass\tT\tG",
                     "OPENBATTLE 0 0 * 8452 x 1 0 100 Glacier Pass\tT\tG"]:
            alice.send(line)
            self.assertEqual(alice.fence(), ["OPENBATTLEFAILED bad arguments"], line)
        _, bid, _ = self.host("dana", "sesame")
        bob = self.client("bob")
        bob.send(f"JOINBATTLE {bid}")
        self.assertEqual(bob.fence(), [f"JOINBATTLEFAILED {bid} wrong password"])
        bob.send(f"JOINBATTLE {bid} sesame")
        self.assertEqual(bob.until("REQUESTBATTLESTATUS")[0], f"JOINBATTLE {bid} 3000000000")


class ControlTest(ServerTest):
    def test_send_and_sendraw_deliver_exact_bytes(self):
        a = self.client("alice")
        b = self.client()
        self.assertEqual(self.ctl.command("send 1 HELLO  there\tx"), ["OK"])
        self.assertEqual(a.line(), "HELLO  there\tx")
        self.assertEqual(self.ctl.command("send 1 "), ["OK"])
        self.assertEqual(a.line(), "")
        self.assertEqual(self.ctl.command("send all BROADCAST"), ["OK"])
        self.assertEqual((a.line(), b.line()), ("BROADCAST", "BROADCAST"))
        raw = b"PONG\r\nAB\x00CD\rEF\nPART"
        self.assertEqual(self.ctl.command("sendraw 2 " + raw.hex(" ")), ["OK"])
        got = b""
        while len(got) < len(raw):
            got += b.sock.recv(4096)
        self.assertEqual(got, raw)

    def test_bad_commands_are_refused(self):
        self.client("alice")
        for command in ["send 7 x", "send 1", "sendraw 1 zz", "sendraw 9 00", "frobnicate", "",
                        "start 999", "stop x", "close x", "reset 5", "received 42", "burst 3 5",
                        "burst x 1", "burst 10", "flood", "flood x", "flood 5 y", "flood 1 2 3",
                        "flood -3", "tls", "tls x", "tls 9", "stall", "stall 9", "unstall x",
                        "fill", "fill 9 10", "fill 1 x", "fill 1 -5"]:
            reply = self.ctl.command(command)
            self.assertEqual(len(reply), 1, command)
            self.assertTrue(reply[0].startswith("ERR "), (command, reply))
        self.assertEqual(self.ctl.command("clients"), ["OK 1"])

    def test_fill_sends_that_many_bytes_without_a_line_end(self):
        a = self.client("alice")
        a.fence()
        n = 3 << 20
        self.assertEqual(self.ctl.command(f"fill 1 {n}"), ["OK"])
        self.ctl.command("send 1 END OF IT")
        self.assertEqual(a.line(), "x" * n + "END OF IT")

    def test_received_lists_complete_lines_exactly(self):
        c = self.client()
        c.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        c.sock.sendall(b"first line\r\nEND\nlone\rcr\nnul\x00byte\n\n")
        c.fence()
        self.assertEqual(self.ctl.command("received 1"),
                         ["OK 6", "first line", "END", "lone\rcr", "nul\x00byte", "", "PING", "END"])
        c.sock.sendall(b"part")
        c.sock.sendall(b"ial")
        c.send(" done")
        c.fence()
        self.assertEqual(self.ctl.command("received 1")[-4:], ["PING", "partial done", "PING", "END"])
        # Two control connections at once, each with its own answers.
        with ls.Control(self.cport) as second:
            self.assertEqual(second.command("clients"), ["OK 1"])
            self.assertEqual(self.ctl.command("clients"), ["OK 1"])

    def test_start_and_stop_change_the_founders_status_for_all(self):
        a = self.client("alice")
        b = self.client("bob")
        a.fence()
        status = {l.split(" ")[1]: int(l.split(" ")[2]) for l in words(a.lobby, "CLIENTSTATUS")}
        founder = BATTLE_OPENED.match(words(a.lobby, "BATTLEOPENED")[1])[4]
        old = status.get(founder, 0)
        self.assertFalse(old & 1)
        for command, new in [("start 2", old | 1), ("start 2", old | 1), ("stop 2", old), ("stop 2", old)]:
            self.assertEqual(self.ctl.command(command), ["OK"])
            self.assertEqual(a.fence(), [f"CLIENTSTATUS {founder} {new}"], command)
            self.assertEqual(b.fence(), [f"CLIENTSTATUS {founder} {new}"], command)
        # A later login sees the founder's current status.
        self.ctl.command("start 2")
        self.assertIn(f"CLIENTSTATUS {founder} {old | 1}", self.client("carol").lobby)

    def test_open_announces_a_battle_of_any_content_that_can_be_joined(self):
        a = self.client("alice")
        a.fence()
        hostile = 'x" --filesystem-writepath "C:\\'
        self.assertEqual(self.ctl.command(f"open Nomad\t999\t{hostile}\t555\tOld Wars 3.1\tBYO"),
                         ["OK 13"])
        self.assertEqual(a.fence(), ["ADDUSER Nomad SE 2400",
                                     f"BATTLEOPENED 13 0 0 Nomad 10.0.9.13 8452 4 0 0 999 {hostile}\tBYO\tOld Wars 3.1",
                                     f"UPDATEBATTLEINFO 13 0 0 999 {hostile}"])
        a.send("JOINBATTLE 13")
        room = a.until("REQUESTBATTLESTATUS")
        self.assertEqual(room[0], "JOINBATTLE 13 555")
        self.assertIn("JOINEDBATTLE 13 alice", room)
        # Each opens a new battle; the later login sees them like the others.
        self.assertEqual(self.ctl.command("open Drifter\t1\tm\t2\tg\tt"), ["OK 14"])
        self.assertIn("BATTLEOPENED 14 0 0 Drifter 10.0.9.14 8452 4 0 0 1 m\tt\tg", self.client("bob").lobby)
        for bad in ["open Nomad\t1\tm\t2\tg\tt", "open a b\t1\tm\t2\tg\tt", "open X\tone\tm\t2\tg\tt",
                    "open X\t1\tm\t2\tg"]:
            self.assertTrue(self.ctl.command(bad)[0].startswith("ERR"), bad)

    def test_close_and_reset(self):
        a = self.client("alice")
        b = self.client("bob")
        a.send("JOINBATTLE 1")
        a.until("REQUESTBATTLESTATUS")
        self.assertEqual(self.ctl.command("clients"), ["OK 2"])
        self.ctl.command("send 1 LAST WORDS")
        self.assertEqual(self.ctl.command("close 1"), ["OK"])
        self.assertEqual(a.line(), "LAST WORDS")
        self.assertEqual(a.sock.recv(100), b"", "graceful end of stream")
        self.assertEqual(b.fence()[-2:], ["LEFTBATTLE 1 alice", "REMOVEUSER alice"])
        self.assertEqual(self.ctl.command("clients"), ["OK 1"])
        self.assertTrue(self.ctl.command("close 1")[0].startswith("ERR"))
        self.assertEqual(self.ctl.command("received 1")[-2:], ["JOINBATTLE 1", "END"], "history is kept")

        self.assertEqual(self.ctl.command("reset 2"), ["OK"])
        with self.assertRaises(ConnectionResetError):
            b.sock.recv(100)
        self.assertEqual(self.ctl.command("clients"), ["OK 0"])
        self.assertNotIn("bob", self.client("carol").lobby[-1])
        self.assertEqual(words(self.client("dave").lobby, "ADDUSER")[-2:], ["ADDUSER carol XX 0", "ADDUSER dave XX 0"])

    def test_burst_replaces_the_lobby_of_the_next_login(self):
        self.assertEqual(self.ctl.command("burst 500 60"), ["OK"])
        lines = self.client("alice").lobby
        body = [l for l in lines if l.split(" ")[0] in SECTIONS]
        order = [SECTIONS.index(l.split(" ")[0]) for l in body]
        self.assertEqual(order, sorted(order))
        counts = {w: len(words(body, w)) for w in SECTIONS}
        self.assertEqual(counts, {"ADDUSER": 501, "BATTLEOPENED": 60, "JOINEDBATTLE": 440,
                                  "UPDATEBATTLEINFO": 60, "CLIENTSTATUS": 500, "LOGININFOEND": 1})
        users = {l.split(" ")[1] for l in words(body, "ADDUSER")}
        battles = {}
        for m in map(BATTLE_OPENED.match, words(body, "BATTLEOPENED")):
            self.assertIn(m[4], users)
            battles[m[1]] = [m[4]]
        for line in words(body, "JOINEDBATTLE"):
            _, bid, name = line.split(" ")
            self.assertIn(name, users)
            battles[bid].append(name)
        self.assertEqual(sum(map(len, battles.values())), 500)
        picture = self.battles()
        self.assertEqual(len(picture), 60)
        self.assertEqual([n for n, _ in picture[60][3]], battles["60"])
        c = self.client("bob")
        c.send("JOINBATTLE 60")
        room = c.until("REQUESTBATTLESTATUS")
        self.assertEqual(len(words(room, "CLIENTBATTLESTATUS")), len(battles["60"]))
        # Users without battles; the connected users stay.
        self.assertEqual(self.ctl.command("burst 5 0"), ["OK"])
        lines = self.client("carol").lobby
        self.assertEqual(len(words(lines, "ADDUSER")), 8)
        self.assertEqual(words(lines, "BATTLEOPENED") + words(lines, "JOINEDBATTLE"), [])


class FloodTest(ServerTest):
    def modelled(self, name, battle=None):
        """A client whose model follows everything it has been sent."""
        c = self.client()
        c.model = ClientModel(self, name)
        for line in c.login(name):
            c.model.apply(line)
        if battle is not None:
            c.send(f"JOINBATTLE {battle}")
            for line in c.until("REQUESTBATTLESTATUS"):
                c.model.apply(line)
        c.model.flooding = True
        return c

    def follow(self, c):
        """Applies what the server sent up to now; returns the number of lines."""
        lines = c.fence()
        for line in lines:
            c.model.apply(line)
        return len(lines)

    def test_every_client_ends_with_the_servers_picture(self):
        alice = self.modelled("alice", 1)
        bob = self.modelled("bob", 2)
        carol = self.modelled("carol")
        self.follow(alice)
        self.follow(bob)
        for n, seed in [(20000, 5), (5000, 6)]:
            reply = self.ctl.command(f"flood {n} {seed}")
            self.assertRegex(reply[0], r"^OK \d+$")
            sent = sum(self.follow(c) for c in (alice, bob, carol))
            self.assertEqual(int(reply[0].split()[1]), sent, "the count answered is the count sent")
            self.assertGreater(sent, 2 * n)
            for c in (alice, bob, carol):
                c.model.assert_matches(self.ctl)
                self.assertEqual(c.model.launches, 0, "no game starts")

        # Every kind of change reached the clients in battles; the others got
        # no battle's own lines.
        kinds = ["ADDUSER", "REMOVEUSER", "BATTLEOPENED", "BATTLECLOSED", "JOINEDBATTLE", "LEFTBATTLE",
                 "CLIENTSTATUS", "CLIENTBATTLESTATUS", "UPDATEBATTLEINFO", "SAIDBATTLE", "SAIDBATTLEEX",
                 "SAIDPRIVATE", "ADDSTARTRECT", "REMOVESTARTRECT"]
        for c in (alice, bob):
            self.assertEqual([k for k in kinds if c.model.words[k] < 20], [], c.model.me)
            self.assertGreater(len(c.model.unknown), 50)
        own = ["CLIENTBATTLESTATUS", "SAIDBATTLE", "SAIDBATTLEEX", "ADDSTARTRECT", "REMOVESTARTRECT"]
        self.assertEqual([carol.model.words[k] for k in own], [0] * len(own))
        self.assertGreater(carol.model.words["SAIDPRIVATE"], 20)
        self.assertEqual(carol.model.unknown, alice.model.unknown, "noise goes to everyone")
        # Founders entered the game, none of them the founder of a client's battle.
        self.assertGreater(sum(u[2] & 1 for u in alice.model.users.values()), 0)
        for c in (alice, bob):
            founder = c.model.battles[c.model.my_battle]["founder"]
            self.assertEqual(c.model.users[founder][2] & 1, 0)

        # A later login is told the lobby as it is now.
        self.modelled("dave").model.assert_matches(self.ctl)
        # The clients still act as before.
        alice.send("MYBATTLESTATUS 4195330 0")
        self.assertEqual(alice.fence(), ["ADDUSER dave XX 0", "CLIENTBATTLESTATUS alice 4195330 0"])

    def test_a_flood_without_clients_changes_the_lobby_of_later_logins(self):
        before = self.battles()
        self.assertEqual(self.ctl.command("flood 3000 2"), ["OK 0"])
        self.assertNotEqual(self.battles(), before)
        self.modelled("alice").model.assert_matches(self.ctl)

    def test_the_same_seed_gives_the_same_lines(self):
        def run(cport, port, commands):
            c = LineClient(port)
            self.addCleanup(c.close)
            c.login("alice")
            c.send("JOINBATTLE 1")
            c.until("REQUESTBATTLESTATUS")
            with ls.Control(cport) as ctl:
                for command in commands:
                    ctl.command(command)
            return c.fence()

        proc, port, cport = ls.start_server()
        self.addCleanup(ls.stop_server, proc, cport)
        first = run(self.cport, self.port, ["flood 3000 9", "flood 1000 9"])
        self.assertEqual(run(cport, port, ["flood 3000 9", "flood 1000 9"]), first)
        proc, port, cport = ls.start_server()
        self.addCleanup(ls.stop_server, proc, cport)
        self.assertNotEqual(run(cport, port, ["flood 3000 10", "flood 1000 9"]), first)


class BurstScenarioTest(ServerTest):
    args = ["--scenario", "burst", "--users", "30", "--battles", "4"]

    def test_command_line_burst(self):
        lines = self.client("alice").lobby
        self.assertEqual([len(words(lines, w)) for w in SECTIONS], [31, 4, 26, 4, 30, 1])


class LogTest(ServerTest):
    def test_log_has_every_line_in_order(self):
        a = self.client("alice")
        a.fence()
        b = self.client()
        b.sock.sendall(b"odd\x00line\rhere\n")
        b.fence()
        self.ctl.command("sendraw 2 0a00")
        with open(self.log, encoding="latin-1") as f:
            times = [float(line.split(" ")[0]) for line in f]
        self.assertEqual(times, sorted(times))
        log = read_log(self.log)
        self.assertEqual(log[:3], [("1", ">", "TASserver 0.38 * 8201 0"),
                                   ("1", "<", f"LOGIN alice {PASSWORD} 0 * Tobrakin"),
                                   ("1", ">", "ACCEPTED alice")])
        self.assertIn(("1", ">", "LOGININFOEND"), log)
        self.assertEqual(log[-7:], [("1", "<", "PING"), ("1", ">", "PONG"),
                                    ("2", ">", "TASserver 0.38 * 8201 0"),
                                    ("2", "<", "odd\\x00line\\x0dhere"),
                                    ("2", "<", "PING"), ("2", ">", "PONG"), ("2", "!", "0a00")])


class TlsTest(ServerTest):
    VERSIONS = [(ssl.TLSVersion.TLSv1_2, "TLSv1.2"), (ssl.TLSVersion.TLSv1_3, "TLSv1.3")]

    def test_stls_then_the_greeting_again_then_login_inside_tls(self):
        for number, (maximum, version) in enumerate(self.VERSIONS, 1):
            with self.subTest(version):
                c = LineClient(self.port)
                self.addCleanup(c.close)
                self.assertEqual(self.ctl.command(f"tls {number}"), ["OK 0"])
                c.starttls(tls_context(maximum))
                self.assertEqual((c.greeting, c.sock.version()), (GREETING, version))
                self.assertEqual(self.ctl.command(f"tls {number}"), [f"OK 1 {version}"])
                lobby = c.login(f"user{number}")
                self.assertEqual((lobby[0], lobby[-1]), (f"ACCEPTED user{number}", "LOGININFOEND"))
                self.assertEqual(self.ctl.command(f"received {number}")[1:-1],
                                 ["STLS", f"LOGIN user{number} {PASSWORD} 0 * Tobrakin"])
                mine = [(d, text) for n, d, text in read_log(self.log) if n == str(number)]
                self.assertEqual(mine[:7], [(">", GREETING), ("<", "STLS"), (">", "OK cmd=STLS"),
                                            (">", GREETING), ("*", f"{version} {c.sock.cipher()[0]}"),
                                            ("<", f"LOGIN user{number} {PASSWORD} 0 * Tobrakin"),
                                            (">", f"ACCEPTED user{number}")])
                self.assertEqual([d for d, _ in mine].count("*"), 1)

    def test_stls_once_tls_is_on_or_after_login_changes_nothing(self):
        on, early = "FAILED msg=TLS is already on\tcmd=STLS", "FAILED msg=STLS must come before LOGIN\tcmd=STLS"
        for number, (tls, name, reply, version) in enumerate([
            (tls_context(), None, on, "TLSv1.3"),
            (tls_context(), "alice", on, "TLSv1.3"),
            (None, "bob", early, None),
        ], 1):
            with self.subTest(name=name, tls=bool(tls)):
                c = self.client(name, tls)
                for _ in range(2):  # and the session goes on as before
                    c.send("STLS")
                    self.assertEqual(c.fence(), [reply])
                self.assertEqual(self.ctl.command(f"tls {number}"), [f"OK 1 {version}" if version else "OK 0"])

    def test_a_flood_over_tls_arrives_whole_and_in_order(self):
        c = self.client("alice", tls_context(ssl.TLSVersion.TLSv1_2))
        c.send("JOINBATTLE 1")
        c.until("REQUESTBATTLESTATUS")
        reply = self.ctl.command("flood 20000 3")
        lines = c.fence()
        self.assertEqual(reply, [f"OK {len(lines)}"])
        self.assertGreater(len(lines), 20000)
        sent = [text for n, d, text in read_log(self.log) if n == "1" and d == ">"]
        self.assertEqual(sent[-len(lines) - 2:], ["REQUESTBATTLESTATUS"] + [ls.log_text(l) for l in lines] + ["PONG"])
        self.assertIn("SAIDBATTLE", {l.split(" ")[0] for l in lines}, "the battle's own lines too")

    def test_send_sendraw_close_and_reset_go_through_tls(self):
        a = self.client("alice", tls_context())
        b = self.client("bob", tls_context(ssl.TLSVersion.TLSv1_2))
        a.fence()
        self.assertEqual(self.ctl.command("send 1 HELLO  there\tx"), ["OK"])
        self.assertEqual(a.line(), "HELLO  there\tx")
        raw = b"PONG\r\nAB\x00CD\rEF\nPART"
        self.assertEqual(self.ctl.command("sendraw 1 " + raw.hex()), ["OK"])
        got = b""
        while len(got) < len(raw):
            got += a.sock.recv(4096)
        self.assertEqual(got, raw)
        self.ctl.command("send 1 LAST WORDS")
        self.assertEqual(self.ctl.command("close 1"), ["OK"])
        # The end of the stream, not SSLEOFError: the close came with a close_notify.
        rest = b""
        while data := a.sock.recv(100):
            rest += data
        self.assertEqual(rest, b"LAST WORDS\n")
        self.assertEqual(b.fence(), ["REMOVEUSER alice"])
        self.assertEqual(self.ctl.command("tls 1"), ["OK 1 TLSv1.3"], "as the session ended")
        self.assertEqual(self.ctl.command("reset 2"), ["OK"])
        # Python's ssl reports a reset as SSLEOFError; the socket beneath tells which it was.
        with socket.socket(fileno=os.dup(b.sock.fileno())) as raw, self.assertRaises(ConnectionResetError):
            raw.recv(100)

    def test_fingerprint_is_the_certificate_the_client_sees(self):
        c = self.client(None, tls_context())
        reply = self.ctl.command("fingerprint")
        self.assertRegex(reply[0], r"^OK [0-9a-f]{64}$")
        seen = hashlib.sha256(c.sock.getpeercert(binary_form=True)).hexdigest()
        self.assertEqual(reply, [f"OK {seen}"])
        self.assertEqual(seen, pem_fingerprint(os.path.join(CACHE, "tobrakin", "lobby-server.pem")))

    def test_bytes_between_stls_and_the_handshake_drop_the_client(self):
        def same_packet(c):
            c.sock.sendall(b"STLS\nPING\n")

        def instead_of_the_handshake(c):
            c.send("STLS")
            self.assertEqual(c.line(), "OK cmd=STLS")
            c.send("PING")

        for number, case in enumerate([same_packet, instead_of_the_handshake], 1):
            with self.subTest(case.__name__):
                c = self.client()
                case(c)
                got = b"".join(c.pending) + c.buf
                try:
                    while data := c.sock.recv(4096):
                        got += data
                except ConnectionResetError:
                    pass
                # At most the answer, never a PONG; then the end.
                self.assertIn(got, (b"", b"OK cmd=STLS\n"))
                self.assertEqual(self.ctl.command(f"received {number}"), ["OK 1", "STLS", "END"])
                self.assertEqual(self.ctl.command("clients"), ["OK 0"])

    def test_stall_blocks_the_clients_sends_and_unstall_lets_all_through_in_order(self):
        # More than any socket buffers hold; only what was sent before the
        # block, and the rest of its line, is sent at all.
        payload = "".join(f"LINE {i:06d} {'x' * 90}\n" for i in range(400000)).encode()
        for number, (label, tls) in enumerate([("plain", None), ("TLS 1.2", tls_context(ssl.TLSVersion.TLSv1_2)),
                                                ("TLS 1.3", tls_context())], 1):
            with self.subTest(label):
                c = self.client(f"user{number}", tls)
                c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
                c.fence()
                before = self.ctl.command(f"received {number}")[1:-1]
                self.assertEqual(self.ctl.command(f"stall {number}"), ["OK"])
                self.assertEqual(self.ctl.command(f"send {number} HELD"), ["OK"])
                c.sock.setblocking(False)
                offset = 0
                try:
                    while offset < len(payload):
                        offset += c.sock.send(payload[offset:offset + 16384])
                    self.fail(f"{len(payload)} bytes sent and no send blocked")
                except (BlockingIOError, ssl.SSLWantWriteError):
                    pass
                self.assertEqual(self.ctl.command(f"received {number}")[1:-1], before, "nothing read")
                c.sock.settimeout(0.2)
                with self.assertRaises(TimeoutError, msg="nothing sent while stalled"):
                    c.sock.recv(100)
                self.assertEqual(self.ctl.command(f"unstall {number}"), ["OK"])
                c.sock.settimeout(30)
                # The send that blocked goes first, as TLS wants it repeated.
                c.sock.sendall(payload[offset:offset + 16384])
                end = payload.index(b"\n", offset + 16383) + 1
                c.sock.sendall(payload[offset + 16384:end])
                c.send("PING")
                self.assertEqual(c.until("PONG"), ["HELD", "PONG"])
                self.assertEqual(self.ctl.command(f"received {number}")[1:-1],
                                 before + payload[:end].decode().splitlines() + ["PING"])


class NoTlsTest(ServerTest):
    args = ["--no-tls"]

    def test_stls_is_ignored_like_an_unknown_command(self):
        c = self.client()
        for line in ["STLS", "FROBNICATE"]:
            c.send(line)
            self.assertEqual(c.fence(), [], line)
        self.assertEqual(c.login("alice")[0], "ACCEPTED alice")
        c.send("STLS")
        self.assertEqual(c.fence(), [])
        self.assertEqual(self.ctl.command("tls 1"), ["OK 0"])
        self.assertTrue(self.ctl.command("fingerprint")[0].startswith("ERR "))


class AccountsTest(ServerTest):
    args = ["--no-tls", "--accounts", "Bob,ALICE"]

    def test_a_login_in_another_spelling_is_accepted_under_the_accounts_own(self):
        c = self.client()
        lobby = c.login("bob")
        self.assertEqual(lobby[0], "ACCEPTED Bob")
        self.assertIn("ADDUSER Bob XX 0", lobby)
        other = self.client()
        other.send(f"LOGIN BOB {PASSWORD} 0 * Tobrakin")
        self.assertEqual(other.fence(), ["DENIED Already logged in"])
        self.assertEqual(self.client().login("carol")[0], "ACCEPTED carol")


def presented_certificate(port):
    """SHA-256 of the certificate that the server at port shows after STLS."""
    c = LineClient(port)
    try:
        c.starttls(tls_context())
        return hashlib.sha256(c.sock.getpeercert(binary_form=True)).hexdigest()
    finally:
        c.close()


class CertificateTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="lobby_test_")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def start(self, args, env):
        proc, port, cport = ls.start_server(args, env=env)
        self.addCleanup(ls.stop_server, proc, cport)
        with ls.Control(cport) as ctl:
            fingerprint = ctl.command("fingerprint")[0].split(" ")[1]
        self.assertEqual(presented_certificate(port), fingerprint)
        return fingerprint

    def test_a_certificate_is_made_once_per_file_and_kept(self):
        home = os.path.join(self.tmp, "home")
        env = dict(os.environ, HOME=home)
        env.pop("XDG_CACHE_HOME", None)
        own = os.path.join(self.tmp, "new", "folder", "server.pem")
        fingerprints = {}
        for name, args, extra, path in [
            ("--cert", ["--cert", own], {}, own),
            ("cache", [], {"XDG_CACHE_HOME": os.path.join(self.tmp, "xdg")},
             os.path.join(self.tmp, "xdg", "tobrakin", "lobby-server.pem")),
            ("home", [], {"XDG_CACHE_HOME": "relative/cache"},
             os.path.join(home, ".cache", "tobrakin", "lobby-server.pem")),
        ]:
            with self.subTest(name):
                first = self.start(args, dict(env, **extra))
                self.assertEqual(os.stat(path).st_mode & 0o777, 0o600, "readable by the user only")
                self.assertEqual(os.listdir(os.path.dirname(path)), [os.path.basename(path)])
                self.assertEqual(pem_fingerprint(path), first)
                with open(path, "rb") as f:
                    made = f.read()
                self.assertEqual(self.start(args, dict(env, **extra)), first, "a second start")
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), made, "the file is kept")
                fingerprints[name] = first
        self.assertEqual(len(set(fingerprints.values())), 3, "each file its own certificate")

    def test_servers_started_together_share_the_file_one_of_them_made(self):
        path = os.path.join(self.tmp, "shared.pem")
        fingerprints = [None] * 3

        def start(i):
            fingerprints[i] = self.start(["--cert", path], os.environ)

        threads = [threading.Thread(target=start, args=(i,)) for i in range(len(fingerprints))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(fingerprints, [pem_fingerprint(path)] * len(fingerprints))

    def test_no_tls_needs_no_certificate(self):
        env = dict(os.environ, XDG_CACHE_HOME=self.tmp)
        proc, port, cport = ls.start_server(["--no-tls"], env=env)
        self.addCleanup(ls.stop_server, proc, cport)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_a_file_without_a_certificate_fails_cleanly(self):
        bad = os.path.join(self.tmp, "bad.pem")
        with open(bad, "w") as f:
            f.write("not a certificate\n")
        run = subprocess.run([sys.executable, ls.SCRIPT, "--port", "0", "--cert", bad], capture_output=True,
                             text=True, timeout=20)
        self.assertEqual(run.returncode, 1)
        self.assertIn("lobby_server:", run.stderr)



def listening_on_loopback(port):
    """Whether /proc/net/tcp has a listener on 127.0.0.1:port (and none on another address)."""
    found = []
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            address, p = local.split(":")
            if int(p, 16) == port and state == "0A":
                found.append(address)
    return found == ["0100007F"]


class LifecycleTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="lobby_test_")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def start(self, *args, **kw):
        proc, port, cport = ls.start_server(list(args), **kw)
        self.addCleanup(ls.stop_server, proc, cport)
        return proc, port, cport

    def test_ready_file_stdout_and_loopback_only(self):
        ready = os.path.join(self.tmp, "ready")
        proc, port, cport = self.start(ready_file=ready, stdout=subprocess.PIPE)
        with open(ready) as f:
            text = f.read()
        self.assertEqual(text, f"port={port} control={cport}\n")
        self.assertEqual(proc.stdout.readline().decode(), text)
        proc.stdout.close()
        self.assertNotEqual(port, cport)
        self.assertTrue(listening_on_loopback(port))
        self.assertTrue(listening_on_loopback(cport))
        self.assertEqual([n for n in os.listdir(self.tmp)], ["ready"], "no temporary file left")

    def test_quit_ends_the_server_and_its_connections(self):
        proc, port, cport = self.start()
        c = LineClient(port)
        with ls.Control(cport) as ctl:
            self.assertEqual(ctl.command("quit"), ["OK"])
        self.assertEqual(proc.wait(10), 0)
        self.assertEqual(c.sock.recv(100), b"")
        c.close()

    def test_timeout_and_signals_end_the_server(self):
        timed = self.start("--timeout", "0.2")[0]
        term = self.start()[0]
        intr = self.start()[0]
        term.send_signal(signal.SIGTERM)
        intr.send_signal(signal.SIGINT)
        for proc in (timed, term, intr):
            self.assertEqual(proc.wait(10), 0)

    def test_server_ends_when_its_parent_dies(self):
        ready = os.path.join(self.tmp, "ready")
        # The parent starts the server, waits until it is ready and exits.
        launcher = ("import sys; sys.path.insert(0, sys.argv[1]); import lobby_server as ls; "
                    "p, port, cport = ls.start_server(ready_file=sys.argv[2]); print(p.pid, cport)")
        out = subprocess.run([sys.executable, "-c", launcher, os.path.dirname(ls.SCRIPT), ready],
                             capture_output=True, text=True, timeout=20, check=True)
        pid, cport = map(int, out.stdout.split())
        deadline = time.monotonic() + 15
        while True:
            try:
                socket.create_connection(("127.0.0.1", cport), timeout=1).close()
            except ConnectionRefusedError:
                break
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)  # leave no orphan behind
                self.fail("server outlived its parent")
            time.sleep(0.05)

    def test_port_in_use_fails_cleanly(self):
        proc, port, cport = self.start()
        second = subprocess.run([sys.executable, ls.SCRIPT, "--port", str(port)], capture_output=True,
                                text=True, timeout=20)
        self.assertEqual(second.returncode, 1)
        self.assertIn("lobby_server:", second.stderr)


if __name__ == "__main__":
    unittest.main()
