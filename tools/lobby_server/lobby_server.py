#!/usr/bin/env python3
"""Local lobby server for Tobrakin: the README's run command connects to it and
the end-to-end tests drive it.

It speaks the server side of the lobby line protocol on 127.0.0.1 only, serves
a fixed, deterministic lobby built from the stand-in content library's
index.txt (so those battles show as synced), and takes orders from tests on a
second, line-based control port.

    lobby_server.py [--port 8200] [--control-port 0] [--log FILE]
                    [--scenario default|empty|burst] [--users N --battles M]
                    [--timeout SECONDS] [--ready-file FILE] [--content FILE]
                    [--cert FILE | --no-tls] [--accounts NAME,...]

TLS works as on the public lobby server: a client that sends "STLS" before
LOGIN gets "OK cmd=STLS", then the TLS server handshake on the same socket
(TLS 1.2 or 1.3), then the greeting again inside TLS; everything after that
goes through TLS (lines, floods, sendraw; close ends with TLS's close_notify,
reset is a TCP reset). Bytes that the client sends after "STLS" and before
its handshake drop the client. "STLS" once TLS is on, or after LOGIN, changes
nothing and is answered with an error line in the server's own form:
"FAILED msg=<why>\\tcmd=STLS".

The certificate is self-signed (RSA 2048, SHA-256) and comes from the PEM
file of --cert (certificate and key), by default
$XDG_CACHE_HOME/tobrakin/lobby-server.pem (else ~/.cache/tobrakin/...). A
file that does not exist is made with the openssl tool at start, readable by
the user only, and kept, so later starts present the same certificate; a
test plays a server whose certificate changed with another file. --no-tls
plays a server without STLS: it ignores the line, as any unknown command, and
needs no certificate.

--accounts names accounts that the server finds without regard to letter
case, as some servers do: a LOGIN under any spelling of one of them is
accepted under the account's own ("LOGIN bob" gives "ACCEPTED Bob"), and
the lobby knows the user by that name.

Control commands (one per line; each answered by "OK ..." or "ERR <why>"):
    send <client|all> <raw line>   send the line plus "\\n"
    sendraw <client> <hex bytes>   send exactly these bytes (blanks allowed)
    fill <client> <n>              send n bytes "x", no line end: a line longer
                                   than a control line can carry
    open <founder>\t<map hash>\t<map>\t<mod hash>\t<mod>\t<title>
                                   a new battle of a new bot founder, told to
                                   every client; any map and mod, such as ones
                                   the stand-in content lacks or names no
                                   archive has; "OK <battle id>"
    as <client> <raw line>         the line as though the client had sent it,
                                   answered to the client as ever: a test makes
                                   a client the founder of a battle, which it
                                   has no window to open yet
    start <battle id>              the founder enters the game
    stop <battle id>               the founder leaves the game
    close <client>                 graceful close (pending output first)
    reset <client>                 abortive close (the client sees a reset)
    stall <client>                 read nothing from the client and send it
                                   nothing (what it would be sent stays
                                   queued), so its sends block once the
                                   socket buffers are full
    unstall <client>               read and send again, in order
    tls <client>                   "OK 1 <version>" (e.g. "OK 1 TLSv1.2") when the
                                   client's session is TLS, "OK 0" otherwise
                                   (also during the handshake); a closed client
                                   answers as its session ended
    fingerprint                    "OK <SHA-256 of the certificate in DER form,
                                   64 lowercase hex digits>"; ERR with --no-tls
    clients                        "OK <connected clients>"
    received <client>              "OK <n>", the n lines, "END"
    battles                        "OK <n>", n battle/player lines, "END"
    lobby                          "OK <n>", n lines of the whole lobby, "END"
    burst <users> <battles>        replace the lobby with a synthetic one
    flood <n> [seed]               n random changes of the lobby, queued at once
                                   as the lines that tell each logged-in client
                                   (seed 0 by default; the same seed and lobby
                                   give the same lines); "OK <lines sent>",
                                   summed over the clients
    quit                           stop the server

The lobby answer has one line per battle, then its players and start areas,
then one per user:
    battle <id> <entries> <spectators> <max> <locked> <passworded> <founder>\\t<map>\\t<mod>\\t<title>
    player <id> <name> <battle status>
    rect <id> <ally team> <left> <top> <right> <bottom>
    user <name> <country> <cpu> <client status> <battle id, 0 for none>

Clients are numbered from 1 in order of connection. The log has one line per
protocol line: "<seconds> <client> <dir> <line>" with dir "<" (received), ">"
(sent) or "!" (bytes from sendraw, in hex; from fill, "78*<n>"); control characters other than TAB
are written as \\xNN so that every entry stays on one line. Dir "*" marks
the end of a client's TLS handshake, with the version and the cipher (e.g.
"12.345 1 * TLSv1.2 ECDHE-RSA-AES256-GCM-SHA384"); the greeting that follows
"OK cmd=STLS" is logged before it, when it is queued.

Also importable: `Control` (a control connection) and `start_server` /
`stop_server` (run it as a subprocess), for the end-to-end tests.
"""

import argparse
import bisect
import hashlib
import itertools
import os
import random
import re
import selectors
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time

HOST = "127.0.0.1"
SCRIPT = os.path.abspath(__file__)
DEFAULT_CONTENT = os.path.join(os.path.dirname(SCRIPT), "..", "content", "index.txt")

GREETING = "TASserver 0.38 * 8201 0"
SCRIPT_TAGS = "game/startpostype=2\tgame/modoptions/maxunits=500\tgame/mapoptions/tides=1"

# Content that the stand-in content library does not have, so the client
# shows these battles as unsynced.
MISSING_MAP = ("Lost Valley", 999)
MISSING_MOD = ("Old Wars 3.1", 555, 2)  # name, checksum, number of sides

# BattleStatus and ClientStatus bits.
READY = 1 << 1
PLAYER = 1 << 10
SYNCED = 1 << 22
IN_GAME = 1
AWAY = 1 << 1

COLOURS = [0x0000FF, 0xFF0000, 0x00C000, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x0080FF, 0x808080]
COUNTRIES = ["DE", "US", "FR", "GB", "SE", "PL", "RU", "BR", "FI", "NL", "CZ", "AU", "CA", "ES", "IT", "NO"]


# ---------------------------------------------------------------------------
# Content index


def load_content(path):
    """Maps as [(name, checksum)], mods as [(name, checksum, number of sides)],
    in file order."""
    maps, mods = [], []
    with open(path, encoding="latin-1") as f:
        for raw in f:
            line = raw.rstrip("\r\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            fields = line.split("\t")
            if fields[0] == "map" and len(fields) >= 3:
                maps.append((fields[1], int(fields[2]) & 0xFFFFFFFF))
            elif fields[0] == "mod" and len(fields) >= 3:
                sides = fields[4].split(",") if len(fields) >= 5 and fields[4] else []
                mods.append((fields[1], int(fields[2]) & 0xFFFFFFFF, max(1, len(sides))))
    if not maps or not mods:
        raise ValueError(f"{path}: needs at least one map and one mod")
    return maps, mods


# ---------------------------------------------------------------------------
# Lobby model


class User:
    def __init__(self, name, country, cpu, status=0, client=None):
        self.name = name
        self.country = country
        self.cpu = cpu
        self.status = status  # ClientStatus
        self.client = client  # None for the scenario's own users (bots)
        self.battle_id = None


class Battle:
    def __init__(self, battle_id, founder, map_, mod, title, **kw):
        self.id = battle_id
        self.founder = founder
        self.map, self.map_hash = map_
        self.mod, self.mod_hash, self.mod_sides = mod
        self.title = title
        self.type = kw.get("type", 0)
        self.nat = kw.get("nat", 0)
        self.ip = kw.get("ip", "10.0.0.1")
        self.port = kw.get("port", 8452)
        self.max_players = kw.get("max_players", 8)
        self.password = kw.get("password")
        self.rank = kw.get("rank", 0)
        self.locked = kw.get("locked", 0)
        self.rects = kw.get("rects", [])  # [(ally team, left, top, right, bottom)]
        self.players = []  # names, in order of joining; the founder first
        self.statuses = {}  # name -> (BattleStatus, colour), once known
        self.hosted = kw.get("hosted", False)  # opened by a connected client
        self.tags = {}  # a hosted battle's script tags, as its founder set them
        self.bots = {}  # name -> (owner, BattleStatus, colour, AI), in order of adding
        self.disabled_units = []

    def spectators(self):
        return sum(1 for st, _ in self.statuses.values() if not st & PLAYER)

    def opened_line(self):
        return (f"BATTLEOPENED {self.id} {self.type} {self.nat} {self.founder} {self.ip} {self.port} "
                f"{self.max_players} {1 if self.password else 0} {self.rank} {self.map_hash} "
                f"{self.map}\t{self.title}\t{self.mod}")

    def info_line(self):
        return f"UPDATEBATTLEINFO {self.id} {self.spectators()} {self.locked} {self.map_hash} {self.map}"


def bot_status(battle, index, spectator):
    """A plausible, deterministic status for the index-th player of a battle."""
    if spectator:
        return SYNCED
    n_ally = max(1, len(battle.rects))
    ready = READY if (index + battle.id) % 3 else 0
    side = (index + battle.id) % min(16, battle.mod_sides)
    return ready | (index & 15) << 2 | (index % n_ally & 15) << 6 | PLAYER | SYNCED | (side & 15) << 24


def rects_for(battle_id, n_ally):
    if n_ally >= 3:
        return [(0, 0, 0, 70, 70), (1, 130, 0, 200, 70), (2, 65, 130, 135, 200)]
    if battle_id % 2:
        return [(0, 0, 0, 50, 200), (1, 150, 0, 200, 200)]
    return [(0, 0, 0, 200, 50), (1, 0, 150, 200, 200)]


# The default lobby. Founders, then the other users; map and mod are positions
# in index.txt (taken modulo its length) or the missing content.
FOUNDERS = ["Kestrel", "Marauder", "Thornback", "Vexa", "Ordo", "Pilgrim",
            "Sable", "Quill", "Brimstone", "Halcyon", "Ferrous", "Wisp"]
OTHERS = ["[NX]Blitz", "Corvid", "Dunmore", "EchoSix", "Fenwick", "Gravel", "Hollis",
          "Ironwood", "Jinx", "Kobold", "Lumen", "Mortis", "Nettle", "Oxide", "Pyre",
          "Quartz", "Rook", "Sprocket", "Tundra", "Umber", "Vantage", "Warden", "Xylo",
          "Yarrow", "Zephyr", "[NX]Aster", "Basalt", "Cinder", "Drift", "Flint", "Gale",
          "Ember"]
IDLE = 2  # the last users of OTHERS are in no battle

# id, map, mod, title, players (founder included), spectators among them,
# ally teams, max players, extras
DEFAULT_BATTLES = [
    (1, 0, 0, "Newbies welcome 2v2", 4, 0, 2, 8, {}),
    (2, 1, 1, "FFA all day, no rush", 6, 1, 3, 10, {"nat": 1}),
    (3, 2, 0, "Team game 4v4 [pro only]", 8, 0, 2, 8, {"rank": 2, "in_game": True}),
    (4, 3, 2, "Eighteen sides test", 2, 0, 2, 4, {}),
    (5, "missing", 0, "Old map, bring your own", 3, 0, 2, 4, {}),
    (6, 0, "missing", "Classic rules revival", 1, 0, 2, 2, {"nat": 1}),
    (7, 1, 0, "Clan practice", 2, 0, 2, 4, {"password": "secret"}),
    (8, 2, 1, "Tournament final - locked", 5, 1, 2, 6, {"locked": 1, "rank": 1}),
    (9, 3, 1, "1v1 me", 1, 0, 2, 2, {}),
    (10, 0, 2, "Chill  comp stomp (all welcome)", 7, 2, 3, 12, {"nat": 1}),
    (11, 2, 0, "Speed metal", 1, 0, 2, 16, {}),
    (12, 1, 1, "Spectators welcome", 2, 1, 2, 6, {}),
]


class Lobby:
    """The scenario's users and battles; connected clients join it as users."""

    def __init__(self):
        self.users = {}  # name -> User, in order of announcement
        self.battles = {}  # id -> Battle, in order of opening

    def add_bot(self, name, country, cpu, status=0):
        self.users[name] = User(name, country, cpu, status)

    def open_battle(self, battle, members, spectators=0):
        """members: the founder and the others, spectators last."""
        self.battles[battle.id] = battle
        for i, name in enumerate(members):
            spectator = i >= len(members) - spectators
            battle.players.append(name)
            battle.statuses[name] = (bot_status(battle, i, spectator), COLOURS[i % len(COLOURS)])
            self.users[name].battle_id = battle.id


def default_lobby(maps, mods):
    lobby = Lobby()
    names = FOUNDERS + OTHERS
    for i, name in enumerate(names):
        rank = (i * 5) % 8
        status = rank << 2
        if name == names[-1]:
            status |= AWAY
        lobby.add_bot(name, COUNTRIES[i % len(COUNTRIES)], 1400 + (i * 373) % 2600, status)
    pool = iter(OTHERS[:len(OTHERS) - IDLE])
    for n, (bid, mp, md, title, count, specs, n_ally, max_players, extra) in enumerate(DEFAULT_BATTLES):
        map_ = MISSING_MAP if mp == "missing" else maps[mp % len(maps)]
        mod = MISSING_MOD if md == "missing" else mods[md % len(mods)]
        founder = FOUNDERS[n]
        battle = Battle(bid, founder, map_, mod, title, ip=f"10.0.{bid}.{10 + bid}", port=8452 + bid,
                        max_players=max_players, rects=rects_for(bid, n_ally), nat=extra.get("nat", 0),
                        rank=extra.get("rank", 0), locked=extra.get("locked", 0),
                        password=extra.get("password"))
        members = [founder] + [next(pool) for _ in range(count - 1)]
        lobby.open_battle(battle, members, specs)
        if extra.get("in_game"):
            lobby.users[founder].status |= IN_GAME
    return lobby


def burst_lobby(maps, mods, n_users, n_battles):
    """N users, the first M of them founding one battle each, the others
    spread over the battles in turn; every user has a rank."""
    lobby = Lobby()
    names = [f"User{i:05d}" for i in range(1, n_users + 1)]
    for i, name in enumerate(names):
        lobby.add_bot(name, COUNTRIES[i % len(COUNTRIES)], 1000 + i % 3000, (1 + i % 7) << 2)
    members = [[names[k]] for k in range(n_battles)]
    for i in range(n_battles, n_users if n_battles else 0):
        members[i % n_battles].append(names[i])
    for k in range(n_battles):
        bid = k + 1
        battle = Battle(bid, names[k], maps[k % len(maps)], mods[k % len(mods)], f"Burst battle {bid}",
                        ip=f"10.1.{bid // 256 % 256}.{bid % 256}", port=8452,
                        max_players=min(65535, max(16, len(members[k]))), rects=rects_for(bid, 2))
        lobby.open_battle(battle, members[k])
    return lobby


# ---------------------------------------------------------------------------
# Flood: a long run of random lobby changes


class Pool:
    """A set with a random choice in constant time; its order, and with it
    every choice, depends only on the order of the changes."""

    def __init__(self, items=()):
        self.items = []
        self.index = {}
        for item in items:
            self.add(item)

    def __len__(self):
        return len(self.items)

    def __contains__(self, item):
        return item in self.index

    def add(self, item):
        if item not in self.index:
            self.index[item] = len(self.items)
            self.items.append(item)

    def discard(self, item):
        i = self.index.pop(item, None)
        if i is None:
            return
        last = self.items.pop()
        if i < len(self.items):
            self.items[i] = last
            self.index[last] = i

    def choice(self, rng):
        return self.items[rng.randrange(len(self.items))]


# Kinds of change and how often each comes, relative to the others. Chat is
# rare beside the rest, as in a lobby, and costs a client the most.
FLOOD_KINDS = [
    ("client_status", 14), ("battle_status", 12), ("battle_info", 10), ("join", 9), ("leave", 7),
    ("add_user", 6), ("remove_user", 5), ("open_battle", 4), ("close_battle", 3), ("chat", 2),
    ("start_rect", 2), ("noise", 2),
]
FLOOD_MAX_USERS = 400
FLOOD_MIN_BOTS = 20
FLOOD_MAX_BATTLES = 60
FLOOD_MIN_BATTLES = 5
FLOOD_MAX_ENTRIES = 24
FLOOD_TITLES = ["Flood fight", "No rush  20 min", "Comp stomp (easy)", "1v1 ladder", "Big team game",
                "Chill and build", "Newbies welcome", "FFA [no allies]"]
FLOOD_WORDS = ["gg", "wp", "rush", "eco", "who hosts?", "ready", "brb", "lag", "nice  one", "map\tvote"]
FLOOD_NOISE = ["FLOODNOISE", "SAIDEX", "CHANNELTOPIC", "RING"]


class Flood:
    """Changes the lobby n times at random and gives the protocol lines that
    tell each logged-in client about them, as [(clients, line)].

    The clients themselves are left alone: their users are never removed,
    moved or given a status, their battles are never closed, and the founders
    of their battles never enter the game, so no game starts. Founders stay
    in their battles; a founder's battle closes before the founder goes."""

    def __init__(self, server, rng):
        self.server = server
        self.lobby = server.lobby
        self.rng = rng
        self.clients = server.logged_in()
        self.out = []
        users = self.lobby.users
        self.protected = {users[c.name].battle_id for c in self.clients
                          if c.name in users and users[c.name].battle_id is not None}
        self.protected_founders = {self.lobby.battles[b].founder for b in self.protected}
        self.bots = Pool(n for n, u in users.items() if u.client is None)
        self.idle = Pool(n for n in self.bots.items if users[n].battle_id is None)
        founders = {b.founder for b in self.lobby.battles.values()}
        self.members = Pool(n for n in self.bots.items
                            if users[n].battle_id is not None and n not in founders)
        self.battles = Pool(self.lobby.battles)
        self.closable = Pool(b for b in self.lobby.battles if b not in self.protected)
        self.kinds = [getattr(self, "flood_" + k) for k, _ in FLOOD_KINDS]
        self.bounds = list(itertools.accumulate(w for _, w in FLOOD_KINDS))

    def run(self, n):
        total = self.bounds[-1]
        for _ in range(n):
            while not self.kinds[bisect.bisect(self.bounds, self.rng.random() * total)]():
                pass
        return self.out

    # -- helpers

    def everyone(self, line):
        self.out.append((self.clients, line))

    def members_of(self, battle, line):
        self.out.append((self.server.battle_clients(battle), line))

    def serial(self):
        self.server.flood_serial += 1
        return self.server.flood_serial

    def status_for(self, battle):
        """A battle status: mostly players, some spectators, some unsynced."""
        rng = self.rng
        status = SYNCED if rng.random() < 0.85 else 2 << 22
        if rng.random() < 0.8:
            status |= PLAYER | rng.randrange(16) << 2 | rng.randrange(4) << 6
            status |= rng.randrange(min(16, battle.mod_sides)) << 24
            if rng.random() < 0.5:
                status |= READY
        return status, COLOURS[rng.randrange(len(COLOURS))]

    def set_status(self, battle, name, status):
        """Stores a status; members learn it, and everyone learns a changed
        spectator count."""
        spectators = battle.spectators()
        battle.statuses[name] = status
        if battle.id in self.protected:
            self.members_of(battle, f"CLIENTBATTLESTATUS {name} {status[0]} {status[1]}")
        if battle.spectators() != spectators:
            self.everyone(battle.info_line())

    def leave(self, user):
        battle = self.lobby.battles[user.battle_id]
        spectators = battle.spectators()
        battle.players.remove(user.name)
        battle.statuses.pop(user.name, None)
        user.battle_id = None
        self.members.discard(user.name)
        self.idle.add(user.name)
        self.everyone(f"LEFTBATTLE {battle.id} {user.name}")
        if battle.spectators() != spectators:
            self.everyone(battle.info_line())

    def close(self, battle):
        for name in battle.players:
            self.lobby.users[name].battle_id = None
            self.members.discard(name)
            self.idle.add(name)
        del self.lobby.battles[battle.id]
        self.battles.discard(battle.id)
        self.closable.discard(battle.id)
        self.everyone(f"BATTLECLOSED {battle.id}")

    def protected_battle(self):
        """One of the clients' battles that has a bot in it, or None."""
        choices = [b for b in sorted(self.protected)
                   if any(self.lobby.users[n].client is None for n in self.lobby.battles[b].players)]
        return self.lobby.battles[self.rng.choice(choices)] if choices else None

    # -- the kinds of change; each returns False when it cannot happen now

    def flood_add_user(self):
        if len(self.lobby.users) >= FLOOD_MAX_USERS:
            return False
        rng = self.rng
        name = rng.choice(["Flood", "[FL]Gust", "tide_"]) + str(self.serial())
        user = User(name, rng.choice(COUNTRIES), rng.randrange(800, 4000))
        self.lobby.users[name] = user
        self.bots.add(name)
        self.idle.add(name)
        self.everyone(f"ADDUSER {name} {user.country} {user.cpu}")
        return True

    def flood_remove_user(self):
        if len(self.bots) <= FLOOD_MIN_BOTS:
            return False
        name = self.bots.choice(self.rng)
        if name in self.protected_founders:
            return False
        user = self.lobby.users[name]
        if user.battle_id is not None:
            battle = self.lobby.battles[user.battle_id]
            if battle.founder == name:
                self.close(battle)
            else:
                self.leave(user)
        del self.lobby.users[name]
        self.bots.discard(name)
        self.idle.discard(name)
        self.everyone(f"REMOVEUSER {name}")
        return True

    def flood_open_battle(self):
        if len(self.lobby.battles) >= FLOOD_MAX_BATTLES or not self.idle:
            return False
        rng = self.rng
        founder = self.idle.choice(rng)
        bid = self.server.next_battle_id
        self.server.next_battle_id += 1
        map_ = rng.choice(self.server.maps + [MISSING_MAP])
        mod = rng.choice(self.server.mods + [MISSING_MOD])
        battle = Battle(bid, founder, map_, mod, f"{rng.choice(FLOOD_TITLES)} #{bid}",
                        type=rng.randrange(2), nat=rng.randrange(2),
                        ip=f"10.2.{bid // 256 % 256}.{bid % 256}",
                        port=8452 + rng.randrange(100), max_players=rng.randrange(2, 17),
                        password="pw" if rng.random() < 0.1 else None, rank=rng.randrange(4),
                        rects=rects_for(bid, 2))
        self.lobby.battles[bid] = battle
        battle.players.append(founder)
        battle.statuses[founder] = (PLAYER | SYNCED, COLOURS[0])
        self.lobby.users[founder].battle_id = bid
        self.idle.discard(founder)
        self.battles.add(bid)
        self.closable.add(bid)
        self.everyone(battle.opened_line())
        return True

    def flood_close_battle(self):
        if len(self.lobby.battles) <= FLOOD_MIN_BATTLES or not self.closable:
            return False
        self.close(self.lobby.battles[self.closable.choice(self.rng)])
        return True

    def flood_join(self):
        if not self.idle or not self.battles:
            return False
        rng = self.rng
        # A quarter of the joins go to a client's battle, which fills up to its limit.
        if self.protected and rng.random() < 0.25:
            battle = self.lobby.battles[rng.choice(sorted(self.protected))]
        else:
            battle = self.lobby.battles[self.battles.choice(rng)]
        if len(battle.players) >= FLOOD_MAX_ENTRIES:
            return False
        user = self.lobby.users[self.idle.choice(rng)]
        battle.players.append(user.name)
        user.battle_id = battle.id
        self.idle.discard(user.name)
        self.members.add(user.name)
        self.everyone(f"JOINEDBATTLE {battle.id} {user.name}")
        if rng.random() < 0.8:
            self.set_status(battle, user.name, self.status_for(battle))
        return True

    def flood_leave(self):
        if not self.members:
            return False
        self.leave(self.lobby.users[self.members.choice(self.rng)])
        return True

    def flood_client_status(self):
        if not self.bots:
            return False
        rng = self.rng
        user = self.lobby.users[self.bots.choice(rng)]
        status = rng.randrange(8) << 2 | (AWAY if rng.random() < 0.2 else 0)
        if rng.random() < 0.15 and user.name not in self.protected_founders:
            status |= IN_GAME
        user.status = status
        self.everyone(f"CLIENTSTATUS {user.name} {status}")
        return True

    def flood_battle_status(self):
        battle = self.protected_battle()
        if battle is None:
            return False
        bots = [n for n in battle.players if self.lobby.users[n].client is None]
        self.set_status(battle, self.rng.choice(bots), self.status_for(battle))
        return True

    def flood_battle_info(self):
        if not self.battles:
            return False
        rng = self.rng
        battle = self.lobby.battles[self.battles.choice(rng)]
        if rng.random() < 0.3:
            battle.locked ^= 1
        if battle.id not in self.protected:
            # Statuses that the clients do not see move the spectator count;
            # a new map needs no minimap on any client.
            if rng.random() < 0.5:
                name = rng.choice(battle.players)
                status, colour = battle.statuses.get(name, (SYNCED, 0))
                battle.statuses[name] = (status ^ PLAYER, colour)
            if rng.random() < 0.2:
                battle.map, battle.map_hash = rng.choice(self.server.maps + [MISSING_MAP])
        self.everyone(battle.info_line())
        return True

    def flood_chat(self):
        rng = self.rng
        words = " ".join(rng.choice(FLOOD_WORDS) for _ in range(rng.randrange(1, 6)))
        text = f"flood line {self.serial()} {words}"
        battle = self.protected_battle() if rng.random() < 0.65 else None
        if battle is not None:
            speaker = rng.choice([n for n in battle.players if self.lobby.users[n].client is None])
            said = rng.choice(["SAIDBATTLE", "SAIDBATTLE", "SAIDBATTLEEX"])
            self.members_of(battle, f"{said} {speaker} {text}")
            return True
        if not self.clients or not self.bots:
            return False
        self.out.append(([rng.choice(self.clients)], f"SAIDPRIVATE {self.bots.choice(rng)} {text}"))
        return True

    def flood_start_rect(self):
        rng = self.rng
        mine = sorted(self.protected)
        if not mine:
            return False
        battle = self.lobby.battles[rng.choice(mine)]
        ally = rng.randrange(16)
        battle.rects = [r for r in battle.rects if r[0] != ally]
        if rng.random() < 0.3:
            self.members_of(battle, f"REMOVESTARTRECT {ally}")
        else:
            left, top = rng.randrange(0, 150), rng.randrange(0, 150)
            rect = (ally, left, top, rng.randrange(left + 10, 201), rng.randrange(top + 10, 201))
            battle.rects.append(rect)
            battle.rects.sort()
            self.members_of(battle, "ADDSTARTRECT {} {} {} {} {}".format(*rect))
        return True

    def flood_noise(self):
        self.everyone(f"{self.rng.choice(FLOOD_NOISE)} {self.serial()} nothing this client knows")
        return True


# ---------------------------------------------------------------------------
# Certificate


def default_cert_path():
    cache = os.environ.get("XDG_CACHE_HOME", "")
    if not os.path.isabs(cache):  # relative or empty: not to be used
        cache = os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "tobrakin", "lobby-server.pem")


def ensure_cert(path):
    """Makes a self-signed certificate and its key in one PEM file at path,
    unless the file exists."""
    if os.path.exists(path):
        return
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, mode=0o700, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".lobby-cert-", dir=folder)  # 0700, so the key never shows
    try:
        key, crt, pem = (os.path.join(work, n) for n in ("key", "crt", "pem"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-nodes",
                        "-days", "3650", "-subj", "/CN=Tobrakin local lobby server",
                        "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                        "-keyout", key, "-out", crt],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
        fd = os.open(pem, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "wb") as out:
            for part in (crt, key):
                with open(part, "rb") as f:
                    out.write(f.read())
        try:
            # A link appears whole or not at all; a server started at the
            # same moment may have made the file first, and then its wins.
            os.link(pem, path)
        except FileExistsError:
            pass
    except subprocess.CalledProcessError as e:
        raise OSError(f"openssl could not make {path}: {e.stderr.decode(errors='replace').strip()}") from None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def cert_fingerprint(path):
    """SHA-256 of the file's first certificate, the one the server presents."""
    with open(path, encoding="ascii", errors="replace") as f:
        text = f.read()
    begin, end = "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----"
    start = text.find(begin)
    stop = text.find(end, start)
    if start < 0 or stop < 0:
        raise ValueError(f"{path}: no certificate in it")
    return hashlib.sha256(ssl.PEM_cert_to_DER_cert(text[start:stop + len(end)])).hexdigest()


def tls_context(path):
    ensure_cert(path)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # The client under Wine negotiates TLS 1.2 only.
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.maximum_version = ssl.TLSVersion.TLSv1_3
    ctx.options |= ssl.OP_NO_RENEGOTIATION
    ctx.load_cert_chain(path)
    return ctx


# ---------------------------------------------------------------------------
# Connections


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.inbuf = bytearray()
        self.outbuf = bytearray()
        self.closing = False  # close once outbuf is written


class Client(Conn):
    def __init__(self, sock, number):
        super().__init__(sock)
        self.number = number
        self.name = None  # set by an accepted LOGIN
        self.received = []
        self.open = True
        self.stalled = False  # control "stall": neither read from nor written to
        self.more_input = False  # bytes follow the line being handled
        # TLS runs on memory BIOs, so the socket code stays as it is: the
        # ciphertext joins outbuf, and partial writes are the plain socket's.
        self.tls = None  # ssl.SSLObject, from the answer to STLS on
        self.incoming = self.outgoing = None
        self.tls_version = None  # once the handshake has finished
        self.plain = bytearray()  # output of a TLS session, not encrypted yet
        self.notified = False  # close_notify queued: nothing more can go out


CONTROL_CHARACTER = re.compile("[\x00-\x08\x0a-\x1f]")


def log_text(text):
    return CONTROL_CHARACTER.sub(lambda m: f"\\x{ord(m[0]):02x}", text)


class Server:
    def __init__(self, port=8200, control_port=0, log=None, scenario="default", users=1000,
                 battles=200, timeout=0.0, ready_file=None, content=DEFAULT_CONTENT, cert=None,
                 tls=True, accounts=()):
        self.t0 = time.monotonic()
        self.accounts = {name.lower(): name for name in accounts}
        self.maps, self.mods = load_content(content)
        self.tls_context = self.fingerprint = None
        if tls:
            cert = cert or default_cert_path()
            self.tls_context = tls_context(cert)
            self.fingerprint = cert_fingerprint(cert)
        if scenario == "default":
            self.lobby = default_lobby(self.maps, self.mods)
        elif scenario == "empty":
            self.lobby = Lobby()
        elif scenario == "burst":
            self.lobby = self.make_burst(users, battles)
        else:
            raise ValueError(f"unknown scenario {scenario}")
        self.port, self.control_port = port, control_port
        self.timeout = timeout
        self.ready_file = ready_file
        self.log = open(log, "a", encoding="latin-1") if log else None
        self.clients = {}  # number -> Client, including closed ones (for "received")
        self.next_number = 1
        self.dirty = set()  # connections with output queued since the last flush
        self.stopping = False
        self.flood_serial = 0  # numbers flood users and texts, never reused
        self.next_battle_id = 1 + max(self.lobby.battles, default=0)
        self.sel = selectors.DefaultSelector()

    def make_burst(self, n_users, n_battles):
        if n_users < 0 or n_battles < 0 or n_users < n_battles:
            raise ValueError("need users >= battles >= 0")
        return burst_lobby(self.maps, self.mods, n_users, n_battles)

    # -- sockets -------------------------------------------------------------

    def listen(self):
        def make(port):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((HOST, port))
            s.listen(64)
            s.setblocking(False)
            return s

        self.listener = make(self.port)
        self.control_listener = make(self.control_port)
        self.port = self.listener.getsockname()[1]
        self.control_port = self.control_listener.getsockname()[1]
        self.sel.register(self.listener, selectors.EVENT_READ, "accept")
        self.sel.register(self.control_listener, selectors.EVENT_READ, "accept_control")
        ready = f"port={self.port} control={self.control_port}\n"
        if self.ready_file:
            tmp = f"{self.ready_file}.{os.getpid()}.tmp"
            with open(tmp, "w") as f:
                f.write(ready)
            os.replace(tmp, self.ready_file)
        try:
            sys.stdout.write(ready)
            sys.stdout.flush()
        except (OSError, ValueError):
            pass

    def run(self):
        """Serve until quit, a signal, the timeout or the parent's death."""
        # Before the ready file: a parent may exit as soon as it sees it.
        parent = os.getppid()
        self.listen()
        wake_r, wake_w = socket.socketpair()
        wake_r.setblocking(False)
        wake_w.setblocking(False)
        self.sel.register(wake_r, selectors.EVENT_READ, "wake")
        try:
            signal.set_wakeup_fd(wake_w.fileno())
            for sig in (signal.SIGTERM, signal.SIGINT):
                signal.signal(sig, self._on_signal)
        except ValueError:
            pass  # not the main thread: no signals
        deadline = self.t0 + self.timeout if self.timeout > 0 else None
        next_parent_check = time.monotonic() + 1.0
        try:
            while not self.stopping:
                now = time.monotonic()
                wait = next_parent_check - now
                if deadline is not None:
                    wait = min(wait, deadline - now)
                for key, mask in self.sel.select(max(0.0, wait)):
                    self._event(key, mask)
                    self._flush_all()
                    if self.stopping:
                        break
                now = time.monotonic()
                if deadline is not None and now >= deadline:
                    break
                if now >= next_parent_check:
                    next_parent_check = now + 1.0
                    if os.getppid() != parent:
                        break
        finally:
            self.shutdown()
            wake_r.close()
            wake_w.close()

    def _on_signal(self, signum, frame):
        self.stopping = True

    def shutdown(self):
        for c in self.clients.values():
            if c.open:
                self._close_notify(c)
                self._flush(c)
                try:
                    c.sock.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                self._drop(c.sock)
                c.open = False
        for key in list(self.sel.get_map().values()):
            if isinstance(key.data, Conn):
                self._drop(key.fileobj)
        for s in (self.listener, self.control_listener):
            try:
                s.close()
            except OSError:
                pass
        if self.log:
            self.log.close()

    def _drop(self, sock):
        try:
            self.sel.unregister(sock)
        except (KeyError, ValueError):
            pass
        sock.close()

    def _event(self, key, mask):
        data = key.data
        if data in ("accept", "accept_control"):
            try:
                sock, _ = key.fileobj.accept()
            except (BlockingIOError, InterruptedError):
                return
            if data == "accept":
                self._add_client(sock)
            else:
                sock.setblocking(False)
                self.sel.register(sock, selectors.EVENT_READ, Conn(sock))
        elif data == "wake":
            try:
                key.fileobj.recv(512)
            except OSError:
                pass
        elif not getattr(data, "stalled", False):  # stalled in this round of events
            if mask & selectors.EVENT_WRITE:
                self._flush(data)
            if mask & selectors.EVENT_READ:
                self._read(data)

    def _add_client(self, sock):
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        client = Client(sock, self.next_number)
        self.next_number += 1
        self.clients[client.number] = client
        self.sel.register(sock, selectors.EVENT_READ, client)
        self.send(client, GREETING)

    def _read(self, conn):
        try:
            data = conn.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if not data:
            self._lost(conn)
            return
        gone = False
        if isinstance(conn, Client) and conn.tls:
            data, gone = self._decrypt(conn, data)
        conn.inbuf += data
        start = 0
        while True:
            end = conn.inbuf.find(b"\n", start)
            if end < 0:
                break
            line = conn.inbuf[start:end]
            start = end + 1
            if line.endswith(b"\r"):
                line = line[:-1]
            text = line.decode("latin-1")
            if isinstance(conn, Client):
                conn.received.append(text)
                self._log(conn.number, "<", text)
                conn.more_input = start < len(conn.inbuf)
                self.on_client_line(conn, text)
                if not conn.open:
                    break
            else:
                self.on_control_line(conn, text)
            if self.stopping:
                break
        del conn.inbuf[:start]
        if gone:
            self._lost(conn)

    def _decrypt(self, client, data):
        """Feeds received bytes to the client's TLS; returns (plain bytes, whether
        the session ended: a close_notify or a TLS error)."""
        client.incoming.write(data)
        plain = bytearray()
        try:
            if client.tls_version is None:
                try:
                    client.tls.do_handshake()
                except ssl.SSLWantReadError:
                    return b"", False
                finally:
                    self._take_outgoing(client)
                client.tls_version = client.tls.version()
                self._log(client.number, "*", f"{client.tls_version} {client.tls.cipher()[0]}")
                self.dirty.add(client)  # the greeting waits in plain
            # Everything decrypted now: no event would come for what stays inside.
            while True:
                chunk = client.tls.read(65536)
                if not chunk:
                    return bytes(plain), True
                plain += chunk
        except ssl.SSLWantReadError:
            return bytes(plain), False
        except ssl.SSLError:  # the peer's close_notify too
            return bytes(plain), True
        finally:
            self._take_outgoing(client)  # alerts, tickets, key updates

    def _lost(self, conn):
        if isinstance(conn, Client):
            self.disconnect(conn, abortive=False)
        else:
            conn.outbuf.clear()
            self._drop(conn.sock)

    def _log(self, number, direction, text, flush=True):
        if self.log:
            self.log.write(f"{time.monotonic() - self.t0:.3f} {number} {direction} {log_text(text)}\n")
            if flush:
                self.log.flush()

    def _queue(self, conn, data):
        conn.outbuf += data
        self.dirty.add(conn)

    def send(self, client, line, flush_log=True):
        if client.open:
            self._log(client.number, ">", line, flush_log)
            self._write(client, line.encode("latin-1", "replace") + b"\n")

    def _write(self, client, data):
        if client.tls:
            # Encrypted at the flush, so that a flood makes full records.
            client.plain += data
            self.dirty.add(client)
        else:
            self._queue(client, data)

    def _take_outgoing(self, client):
        data = client.outgoing.read()
        if data:
            self._queue(client, data)

    def _encrypt(self, client):
        """Moves the plain output into outbuf, once the handshake is done."""
        if client.tls_version is None or not client.plain:
            return
        if not client.notified:
            client.tls.write(client.plain)
            self._take_outgoing(client)
        client.plain.clear()

    def _close_notify(self, client):
        """Queues what is pending and the TLS close_notify after it."""
        if client.tls_version is None or client.notified:
            return
        self._encrypt(client)
        client.notified = True
        try:
            client.tls.unwrap()
        except ssl.SSLError:
            pass  # it waits for the peer's close_notify; ours is queued
        self._take_outgoing(client)

    def _flush_all(self):
        # A flush that finds a connection lost queues lines for the others.
        while self.dirty:
            self._flush(self.dirty.pop())

    def _flush(self, conn):
        """Write what the socket takes now; the rest waits for writability."""
        if isinstance(conn, Client):
            if conn.stalled:
                return
            if conn.closing:
                self._close_notify(conn)
            else:
                self._encrypt(conn)
        while conn.outbuf:
            try:
                n = conn.sock.send(conn.outbuf)
            except (BlockingIOError, InterruptedError):
                break
            except OSError:
                conn.outbuf.clear()
                self._lost(conn)
                return
            del conn.outbuf[:n]
        if isinstance(conn, Client) and not conn.open:
            return
        if conn.closing and not conn.outbuf:
            if isinstance(conn, Client):
                self.disconnect(conn, abortive=False)
            else:
                self._drop(conn.sock)
            return
        try:
            events = selectors.EVENT_READ | (selectors.EVENT_WRITE if conn.outbuf else 0)
            if self.sel.get_key(conn.sock).events != events:
                self.sel.modify(conn.sock, events, conn)
        except (KeyError, ValueError):
            pass

    def disconnect(self, client, abortive):
        """Close the connection and tell the others that the user is gone."""
        if not client.open:
            return
        client.open = False
        try:
            self.sel.unregister(client.sock)
        except (KeyError, ValueError):
            pass
        try:
            if abortive:
                client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            else:
                client.sock.shutdown(socket.SHUT_WR)
                # Unread input would turn the close into a reset.
                while client.sock.recv(65536):
                    pass
        except OSError:
            pass
        client.sock.close()
        client.outbuf.clear()
        client.plain.clear()
        user = self.lobby.users.get(client.name) if client.name else None
        if user is not None and user.client is client:
            if user.battle_id is not None:
                self.leave_battle(user)
            del self.lobby.users[user.name]
            self.broadcast(f"REMOVEUSER {user.name}")

    # -- protocol ------------------------------------------------------------

    def logged_in(self):
        return [c for c in self.clients.values() if c.open and c.name]

    def broadcast(self, line, clients=None):
        for c in self.logged_in() if clients is None else clients:
            self.send(c, line)

    def battle_clients(self, battle):
        users = (self.lobby.users.get(n) for n in battle.players)
        return [u.client for u in users if u is not None and u.client is not None and u.client.open]

    def on_client_line(self, client, line):
        word, _, rest = line.partition(" ")
        if word == "PING":
            self.send(client, "PONG")
        elif word == "STLS" and self.tls_context is not None:
            self.on_stls(client)
            return
        elif word == "LOGIN":
            self.on_login(client, rest)
        elif client.name is None:
            return
        handler = {
            "JOINBATTLE": self.on_join_battle,
            "LEAVEBATTLE": self.on_leave_battle,
            "MYBATTLESTATUS": self.on_my_battle_status,
            "SAYBATTLE": self.on_say_battle,
            "SAYBATTLEEX": self.on_say_battle,
            "SAYPRIVATE": self.on_say_private,
            "OPENBATTLE": self.on_open_battle,
            "ADDSTARTRECT": self.on_host_line,
            "REMOVESTARTRECT": self.on_host_line,
            "UPDATEBATTLEINFO": self.on_host_line,
            "SETSCRIPTTAGS": self.on_host_line,
            "DISABLEUNITS": self.on_host_line,
            "ENABLEALLUNITS": self.on_host_line,
            "KICKFROMBATTLE": self.on_host_line,
            "FORCETEAMNO": self.on_host_line,
            "FORCEALLYNO": self.on_host_line,
            "FORCETEAMCOLOR": self.on_host_line,
            "FORCESPECTATORMODE": self.on_host_line,
            "ADDBOT": self.on_bot_line,
            "UPDATEBOT": self.on_bot_line,
            "REMOVEBOT": self.on_bot_line,
            "MYSTATUS": self.on_my_status,
        }.get(word)
        if handler:
            handler(client, self.lobby.users[client.name], word, rest)

    def on_stls(self, client):
        if client.tls or client.name is not None:
            why = "TLS is already on" if client.tls else "STLS must come before LOGIN"
            self.send(client, f"FAILED msg={why}\tcmd=STLS")
            return
        if client.more_input:
            # Plain bytes where the handshake should come: the client did
            # not wait for the answer.
            self.disconnect(client, abortive=False)
            return
        self.send(client, "OK cmd=STLS")
        client.incoming, client.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        client.tls = self.tls_context.wrap_bio(client.incoming, client.outgoing, server_side=True)
        self.send(client, GREETING)  # the first line inside TLS

    def on_login(self, client, rest):
        if client.name is not None:
            return
        fields = rest.split(" ")
        name = self.accounts.get(fields[0].lower(), fields[0])
        password = fields[1] if len(fields) > 1 else ""
        if not name or len(password) != 24:
            self.send(client, "DENIED Bad username or password")
            return
        if name in self.lobby.users:
            self.send(client, "DENIED Already logged in")
            return
        cpu = int(fields[2]) if len(fields) > 2 and fields[2].isdigit() else 0
        user = User(name, "XX", cpu, client=client)
        self.lobby.users[name] = user
        client.name = name
        lines = [f"ACCEPTED {name}",
                 "MOTD Welcome to the Tobrakin local lobby server.",
                 f"MOTD {len(self.lobby.users)} users and {len(self.lobby.battles)} battles are online.",
                 "MOTD This server runs on 127.0.0.1 for testing only."]
        lines += [f"ADDUSER {u.name} {u.country} {u.cpu}" for u in self.lobby.users.values()]
        battles = self.lobby.battles.values()
        lines += [b.opened_line() for b in battles]
        lines += [f"JOINEDBATTLE {b.id} {n}" for b in battles for n in b.players if n != b.founder]
        lines += [b.info_line() for b in battles]
        lines += [f"CLIENTSTATUS {u.name} {u.status}" for u in self.lobby.users.values() if u.status]
        lines.append("LOGININFOEND")
        for line in lines:
            self.send(client, line)
        self.broadcast(f"ADDUSER {name} {user.country} {user.cpu}",
                       [c for c in self.logged_in() if c is not client])

    def on_join_battle(self, client, user, word, rest):
        words = rest.split(" ")
        battle = self.lobby.battles.get(int(words[0])) if words[0].isdigit() else None
        if battle is None:
            self.send(client, f"JOINBATTLEFAILED {words[0]} no such battle")
            return
        if user.battle_id is not None:
            self.send(client, f"JOINBATTLEFAILED {words[0]} already in a battle")
            return
        if battle.hosted and battle.locked:  # the scenario's locked battles let tests in
            self.send(client, f"JOINBATTLEFAILED {words[0]} the battle is locked")
            return
        if battle.hosted and battle.password and (len(words) < 2 or words[1] != battle.password):
            self.send(client, f"JOINBATTLEFAILED {words[0]} wrong password")
            return
        earlier = list(battle.players)
        battle.players.append(user.name)
        user.battle_id = battle.id
        self.send(client, f"JOINBATTLE {battle.id} {battle.mod_hash}")
        self.broadcast(f"JOINEDBATTLE {battle.id} {user.name}")
        self.send_room(client, battle, earlier)

    def send_room(self, client, battle, earlier):
        """What a joiner (or a founder) is told of the battle it came into."""
        if battle.hosted:
            if battle.tags:
                self.send(client, "SETSCRIPTTAGS " + "\t".join(f"{k}={v}" for k, v in battle.tags.items()))
            if battle.disabled_units:
                self.send(client, "DISABLEUNITS " + " ".join(battle.disabled_units))
        else:
            self.send(client, f"SETSCRIPTTAGS {SCRIPT_TAGS}")
        for name in earlier:
            if name in battle.statuses:
                status, colour = battle.statuses[name]
                self.send(client, f"CLIENTBATTLESTATUS {name} {status} {colour}")
        for name, (owner, status, colour, ai) in battle.bots.items():
            self.send(client, f"ADDBOT {battle.id} {name} {owner} {status} {colour} {ai}")
        for rect in battle.rects:
            self.send(client, "ADDSTARTRECT {} {} {} {} {}".format(*rect))
        self.send(client, "REQUESTBATTLESTATUS")

    def leave_battle(self, user):
        battle = self.lobby.battles.get(user.battle_id)
        user.battle_id = None
        if battle is None:
            return
        if battle.hosted and battle.founder == user.name:
            self.close_battle(battle)
            return
        for name in [n for n, bot in battle.bots.items() if bot[0] == user.name]:
            del battle.bots[name]
            self.broadcast(f"REMOVEBOT {battle.id} {name}", self.battle_clients(battle))
        spectators = battle.spectators()
        battle.players.remove(user.name)
        battle.statuses.pop(user.name, None)
        self.broadcast(f"LEFTBATTLE {battle.id} {user.name}")
        if battle.spectators() != spectators:
            self.broadcast(battle.info_line())

    def close_battle(self, battle):
        for name in battle.players:
            if name in self.lobby.users:
                self.lobby.users[name].battle_id = None
        del self.lobby.battles[battle.id]
        self.broadcast(f"BATTLECLOSED {battle.id}")

    # -- hosting, in the older protocol's forms --------------------------------

    def on_open_battle(self, client, user, word, rest):
        """OPENBATTLE type nat password port max gameHash rank mapHash map\ttitle\tgame"""
        head, tab, texts = rest.partition("\t")
        words = head.split(" ", 8)  # the map's name may hold blanks
        fields = texts.split("\t")
        if len(words) != 9 or not all(is_int(w) for w in words[:2] + words[3:8]) or len(fields) != 2:
            self.send(client, "OPENBATTLEFAILED bad arguments")
            return
        type_, nat, password, port, max_players, mod_hash, rank, map_hash, map_ = words
        title, mod = fields
        if not map_ or not title.strip() or not mod or not 1 <= int(port) <= 65535:
            self.send(client, "OPENBATTLEFAILED bad arguments")
            return
        if user.battle_id is not None:
            self.leave_battle(user)
        bid = self.next_battle_id = max(self.next_battle_id, 1 + max(self.lobby.battles, default=0))
        self.next_battle_id += 1
        battle = Battle(bid, user.name, (map_, int(map_hash) & 0xFFFFFFFF),
                        (mod, int(mod_hash) & 0xFFFFFFFF, 2), title.strip(), type=int(type_),
                        nat=int(nat), ip=HOST, port=int(port), max_players=int(max_players),
                        password=None if password == "*" else password, rank=int(rank),
                        hosted=True)
        self.lobby.battles[bid] = battle
        battle.players.append(user.name)
        user.battle_id = bid
        self.broadcast(battle.opened_line())
        self.send(client, f"OPENBATTLE {bid}")
        self.send(client, f"JOINBATTLE {bid} {battle.mod_hash}")
        self.send_room(client, battle, [])

    def hosted_battle(self, user):
        """The battle that the user founded and is in, or None."""
        battle = self.lobby.battles.get(user.battle_id)
        return battle if battle is not None and battle.hosted and battle.founder == user.name else None

    def on_host_line(self, client, user, word, rest):
        battle = self.hosted_battle(user)
        if battle is None:
            return
        words = rest.split(" ")
        room = self.battle_clients(battle)
        if word == "ADDSTARTRECT" and len(words) == 5 and all(w.isdigit() for w in words):
            ally, *box = (int(w) for w in words)
            battle.rects = [r for r in battle.rects if r[0] != ally] + [(ally, *box)]
            self.broadcast(f"ADDSTARTRECT {rest}", room)
        elif word == "REMOVESTARTRECT" and rest.isdigit():
            battle.rects = [r for r in battle.rects if r[0] != int(rest)]
            self.broadcast(f"REMOVESTARTRECT {rest}", room)
        elif word == "UPDATEBATTLEINFO" and len(words) >= 4 and all(is_int(w) for w in words[:3]):
            battle.locked = int(words[1])
            battle.map_hash = int(words[2]) & 0xFFFFFFFF
            battle.map = rest.split(" ", 3)[3]
            self.broadcast(battle.info_line())
        elif word == "SETSCRIPTTAGS":
            for pair in rest.split("\t"):
                key, eq, value = pair.partition("=")
                if eq:
                    battle.tags[key.lower()] = value
            self.broadcast("SETSCRIPTTAGS " + "\t".join(f"{k}={v}" for k, v in battle.tags.items()), room)
        elif word == "DISABLEUNITS":
            battle.disabled_units += [u for u in words if u and u not in battle.disabled_units]
            self.broadcast(f"DISABLEUNITS {rest}", room)
        elif word == "ENABLEALLUNITS":
            battle.disabled_units = []
            self.broadcast("ENABLEALLUNITS", room)
        elif word == "KICKFROMBATTLE" and words[0] in battle.players and words[0] != user.name:
            kicked = self.lobby.users[words[0]]
            if kicked.client is not None:
                self.send(kicked.client, f"FORCEQUITBATTLE {user.name}")
            self.leave_battle(kicked)
        elif word in ("FORCETEAMNO", "FORCEALLYNO", "FORCETEAMCOLOR", "FORCESPECTATORMODE"):
            name = words[0]
            if name not in battle.statuses or (word != "FORCESPECTATORMODE" and
                                               (len(words) != 2 or not is_int(words[1]))):
                return
            status, colour = battle.statuses[name]
            if word == "FORCETEAMNO":
                status = status & ~(15 << 2) | (int(words[1]) & 15) << 2
            elif word == "FORCEALLYNO":
                status = status & ~(15 << 6) | (int(words[1]) & 15) << 6
            elif word == "FORCETEAMCOLOR":
                colour = int(words[1])
            else:
                status &= ~PLAYER
            spectators = battle.spectators()
            battle.statuses[name] = (status, colour)
            self.broadcast(f"CLIENTBATTLESTATUS {name} {status} {colour}", room)
            if battle.spectators() != spectators:
                self.broadcast(battle.info_line())

    def on_bot_line(self, client, user, word, rest):
        """ADDBOT, UPDATEBOT, REMOVEBOT of anyone in a battle: the bot's owner or the founder changes it."""
        battle = self.lobby.battles.get(user.battle_id)
        if battle is None:
            return
        words = rest.split(" ")
        room = self.battle_clients(battle)
        name = words[0]
        bot = battle.bots.get(name)
        may_change = bot is not None and (bot[0] == user.name or battle.founder == user.name)
        if word == "ADDBOT" and len(words) == 4 and is_int(words[1]) and is_int(words[2]):
            if bot is not None or not re.fullmatch(r"[A-Za-z0-9_\[\]]{1,20}", name):
                return
            battle.bots[name] = (user.name, int(words[1]), int(words[2]), words[3])
            self.broadcast(f"ADDBOT {battle.id} {name} {user.name} {words[1]} {words[2]} {words[3]}", room)
        elif word == "UPDATEBOT" and may_change and len(words) == 3 and is_int(words[1]) and is_int(words[2]):
            battle.bots[name] = (bot[0], int(words[1]), int(words[2]), bot[3])
            self.broadcast(f"UPDATEBOT {battle.id} {name} {words[1]} {words[2]}", room)
        elif word == "REMOVEBOT" and may_change:
            del battle.bots[name]
            self.broadcast(f"REMOVEBOT {battle.id} {name}", room)

    def on_my_status(self, client, user, word, rest):
        if is_int(rest):
            # A client sets its in-game and away bits; rank, moderator and bot are the server's.
            user.status = user.status & ~(IN_GAME | AWAY) | int(rest) & (IN_GAME | AWAY)
            self.broadcast(f"CLIENTSTATUS {user.name} {user.status}")

    def on_leave_battle(self, client, user, word, rest):
        if user.battle_id is not None:
            self.leave_battle(user)

    def on_my_battle_status(self, client, user, word, rest):
        battle = self.lobby.battles.get(user.battle_id)
        words = rest.split(" ")
        if battle is None or not is_int(words[0]):
            return
        status = int(words[0]) & 0xFFFFFFFF
        colour = int(words[1]) if len(words) > 1 and is_int(words[1]) else 0
        spectators = battle.spectators()
        battle.statuses[user.name] = (status, colour)
        # Echo in the signed form in which the client writes it.
        signed = status - (1 << 32) if status & 0x80000000 else status
        self.broadcast(f"CLIENTBATTLESTATUS {user.name} {signed} {colour}", self.battle_clients(battle))
        if battle.spectators() != spectators:
            self.broadcast(battle.info_line())

    def on_say_battle(self, client, user, word, rest):
        battle = self.lobby.battles.get(user.battle_id)
        if battle is None or not rest:
            return
        said = "SAIDBATTLEEX" if word == "SAYBATTLEEX" else "SAIDBATTLE"
        self.broadcast(f"{said} {user.name} {rest}", self.battle_clients(battle))

    def on_say_private(self, client, user, word, rest):
        target_name, _, text = rest.partition(" ")
        target = self.lobby.users.get(target_name)
        if target is None or not text:
            return
        self.send(client, f"SAYPRIVATE {target_name} {text}")
        if target.client is None:
            self.send(client, f"SAIDPRIVATE {target_name} You said: {text}")
        elif target.client is not client:
            self.send(target.client, f"SAIDPRIVATE {user.name} {text}")

    # -- control -------------------------------------------------------------

    def on_control_line(self, conn, line):
        word, _, rest = line.partition(" ")
        command = getattr(self, "ctl_" + word, None) if word.isalpha() else None
        try:
            reply = command(rest) if command else ["ERR unknown command"]
        except ControlError as e:
            reply = [f"ERR {e}"]
        # Flushed at once, so that "OK" follows the bytes that it reports.
        self._queue(conn, "".join(r + "\n" for r in reply).encode("latin-1", "replace"))
        self._flush_all()

    def _client_arg(self, text):
        if not text.isdigit() or int(text) not in self.clients:
            raise ControlError(f"no such client {text}")
        return self.clients[int(text)]

    def _open_client_arg(self, text):
        client = self._client_arg(text)
        if not client.open:
            raise ControlError(f"client {text} is closed")
        return client

    def _battle_arg(self, text):
        battle = self.lobby.battles.get(int(text)) if text.isdigit() else None
        if battle is None:
            raise ControlError(f"no such battle {text}")
        return battle

    def ctl_send(self, rest):
        target, blank, line = rest.partition(" ")
        if not blank:
            raise ControlError("usage: send <client|all> <line>")
        if target == "all":
            for c in self.clients.values():
                self.send(c, line)
        else:
            self.send(self._open_client_arg(target), line)
        return ["OK"]

    def ctl_as(self, rest):
        target, blank, line = rest.partition(" ")
        if not blank:
            raise ControlError("usage: as <client> <line>")
        client = self._open_client_arg(target)
        if client.name is None:
            raise ControlError(f"client {target} is not logged in")
        self.on_client_line(client, line)
        return ["OK"]

    def ctl_sendraw(self, rest):
        target, _, hexdata = rest.partition(" ")
        client = self._open_client_arg(target)
        try:
            data = bytes.fromhex(hexdata)
        except ValueError:
            raise ControlError("bad hex bytes") from None
        self._log(client.number, "!", data.hex())
        self._write(client, data)
        return ["OK"]

    def ctl_fill(self, rest):
        target, _, count = rest.partition(" ")
        client = self._open_client_arg(target)
        if not count.isdigit():
            raise ControlError("usage: fill <client> <bytes>")
        self._log(client.number, "!", f"78*{count}")
        self._write(client, b"x" * int(count))
        return ["OK"]

    def _set_in_game(self, rest, on):
        battle = self._battle_arg(rest)
        founder = self.lobby.users.get(battle.founder)
        if founder is None:
            raise ControlError(f"founder {battle.founder} is gone")
        founder.status = founder.status | IN_GAME if on else founder.status & ~IN_GAME
        self.broadcast(f"CLIENTSTATUS {founder.name} {founder.status}")
        return ["OK"]

    def ctl_open(self, rest):
        fields = rest.split("\t")
        if len(fields) != 6 or not fields[1].isdigit() or not fields[3].isdigit():
            raise ControlError("usage: open <founder>\\t<map hash>\\t<map>\\t<mod hash>\\t<mod>\\t<title>")
        founder, map_hash, map_, mod_hash, mod, title = fields
        if not re.fullmatch(r"[A-Za-z0-9_\[\]]{1,20}", founder) or founder in self.lobby.users:
            raise ControlError(f"founder {founder!r} is taken or not a name")
        bid = self.next_battle_id = max(self.next_battle_id, 1 + max(self.lobby.battles, default=0))
        self.next_battle_id += 1
        self.lobby.add_bot(founder, "SE", 2400)
        battle = Battle(bid, founder, (map_, int(map_hash) & 0xFFFFFFFF),
                        (mod, int(mod_hash) & 0xFFFFFFFF, 2), title, ip=f"10.0.9.{bid % 256}",
                        max_players=4, rects=rects_for(bid, 2))
        self.lobby.open_battle(battle, [founder])
        founder_user = self.lobby.users[founder]
        self.broadcast(f"ADDUSER {founder} {founder_user.country} {founder_user.cpu}")
        self.broadcast(battle.opened_line())
        self.broadcast(battle.info_line())
        return [f"OK {bid}"]

    def ctl_start(self, rest):
        return self._set_in_game(rest, True)

    def ctl_stop(self, rest):
        return self._set_in_game(rest, False)

    def ctl_close(self, rest):
        client = self._open_client_arg(rest)
        client.closing = True
        self._flush(client)
        return ["OK"]

    def ctl_reset(self, rest):
        self.disconnect(self._open_client_arg(rest), abortive=True)
        return ["OK"]

    def ctl_stall(self, rest):
        client = self._open_client_arg(rest)
        if not client.stalled:
            client.stalled = True
            self.sel.unregister(client.sock)
        return ["OK"]

    def ctl_unstall(self, rest):
        client = self._open_client_arg(rest)
        if client.stalled:
            client.stalled = False
            self.sel.register(client.sock, selectors.EVENT_READ, client)
            self._flush(client)
        return ["OK"]

    def ctl_tls(self, rest):
        version = self._client_arg(rest).tls_version
        return [f"OK 1 {version}" if version else "OK 0"]

    def ctl_fingerprint(self, rest):
        if self.fingerprint is None:
            raise ControlError("TLS is off")
        return [f"OK {self.fingerprint}"]

    def ctl_clients(self, rest):
        return [f"OK {sum(1 for c in self.clients.values() if c.open)}"]

    def ctl_received(self, rest):
        lines = self._client_arg(rest).received
        return [f"OK {len(lines)}"] + lines + ["END"]

    def ctl_battles(self, rest):
        body = []
        for b in self.lobby.battles.values():
            body.append(f"battle {b.id} {len(b.players)} {b.spectators()} {b.title}")
            body += [f"player {b.id} {n} {b.statuses.get(n, (0,))[0]}" for n in b.players]
        return [f"OK {len(body)}"] + body + ["END"]

    def ctl_burst(self, rest):
        words = rest.split(" ")
        if len(words) != 2 or not all(w.isdigit() for w in words):
            raise ControlError("usage: burst <users> <battles>")
        try:
            lobby = self.make_burst(int(words[0]), int(words[1]))
        except ValueError as e:
            raise ControlError(str(e)) from None
        # Connected users stay, out of any battle; the rest is replaced.
        for user in self.lobby.users.values():
            if user.client is not None:
                user.battle_id = None
                lobby.users[user.name] = user
        self.lobby = lobby
        return ["OK"]

    def ctl_lobby(self, rest):
        body = []
        for b in self.lobby.battles.values():
            body.append(f"battle {b.id} {len(b.players)} {b.spectators()} {b.max_players} {b.locked} "
                        f"{1 if b.password else 0} {b.founder}\t{b.map}\t{b.mod}\t{b.title}")
            body += [f"player {b.id} {n} {b.statuses.get(n, (0,))[0]}" for n in b.players]
            body += ["rect {} {} {} {} {} {}".format(b.id, *r) for r in b.rects]
        body += [f"user {u.name} {u.country} {u.cpu} {u.status} {u.battle_id or 0}"
                 for u in self.lobby.users.values()]
        return [f"OK {len(body)}"] + body + ["END"]

    def ctl_flood(self, rest):
        words = rest.split(" ")
        if not 1 <= len(words) <= 2 or not all(w.isdigit() for w in words):
            raise ControlError("usage: flood <n> [seed]")
        rng = random.Random(int(words[1]) if len(words) > 1 else 0)
        self.next_battle_id = max(self.next_battle_id, 1 + max(self.lobby.battles, default=0))
        sent = 0
        # Queued in one go: the socket takes them as fast as the client reads.
        for clients, line in Flood(self, rng).run(int(words[0])):
            for c in clients:
                self.send(c, line, flush_log=False)
                sent += 1
        if self.log:
            self.log.flush()
        return [f"OK {sent}"]

    def ctl_quit(self, rest):
        self.stopping = True
        return ["OK"]


class ControlError(Exception):
    pass


def is_int(text):
    return text.lstrip("-").isdigit() and text.count("-") <= 1 and not text.endswith("-")


# ---------------------------------------------------------------------------
# Helpers for tests


class Control:
    """A connection to the control port. command() returns the reply lines,
    the "OK"/"ERR" line first and, for received and battles, the body and
    the closing "END"."""

    MULTI_LINE = ("received", "battles", "lobby")

    def __init__(self, port, timeout=10.0):
        self.sock = socket.create_connection((HOST, port), timeout=timeout)
        self.buf = bytearray()

    def _line(self):
        while b"\n" not in self.buf:
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("control connection closed")
            self.buf += data
        line, _, rest = bytes(self.buf).partition(b"\n")
        self.buf = bytearray(rest)
        return line.decode("latin-1")

    def command(self, line):
        self.sock.sendall(line.encode("latin-1") + b"\n")
        reply = [self._line()]
        head = reply[0].split(" ")
        if line.split(" ")[0] in self.MULTI_LINE and head[0] == "OK":
            # Counted, so that a received line "END" cannot end the reply early.
            reply += [self._line() for _ in range(int(head[1]))]
            reply.append(self._line())
        return reply

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def start_server(args=(), ready_file=None, timeout=10.0, **popen_kwargs):
    """Run the server as a subprocess on free ports (unless args give
    --port) and wait for its ready file. Returns (process, port, control
    port). args are the command line's options (--cert FILE, --no-tls, ...);
    stdout goes to /dev/null unless popen_kwargs say otherwise."""
    args = list(args)
    tmpdir = None
    if ready_file is None:
        tmpdir = tempfile.mkdtemp(prefix="lobby_server_")
        ready_file = os.path.join(tmpdir, "ready")
    elif os.path.exists(ready_file):
        os.remove(ready_file)
    cmd = [sys.executable, SCRIPT] + ([] if "--port" in args else ["--port", "0"])
    cmd += args + ["--ready-file", ready_file]
    popen_kwargs.setdefault("stdout", subprocess.DEVNULL)
    proc = subprocess.Popen(cmd, **popen_kwargs)
    deadline = time.monotonic() + timeout
    try:
        while True:
            try:
                with open(ready_file) as f:
                    fields = dict(kv.split("=") for kv in f.read().split())
                return proc, int(fields["port"]), int(fields["control"])
            except FileNotFoundError:
                pass
            if proc.poll() is not None:
                raise RuntimeError(f"lobby server exited with status {proc.returncode}")
            if time.monotonic() > deadline:
                proc.kill()
                proc.wait()
                raise RuntimeError("lobby server did not become ready")
            time.sleep(0.01)
    finally:
        if tmpdir:
            try:
                os.remove(ready_file)
            except FileNotFoundError:
                pass
            os.rmdir(tmpdir)


def stop_server(proc, control_port, timeout=10.0):
    """Ask the server to quit; kill it when it does not. Returns its status."""
    if proc.poll() is None:
        try:
            with Control(control_port, timeout=timeout) as ctl:
                ctl.command("quit")
        except OSError:
            pass
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
    return proc.wait()


def main(argv=None):
    p = argparse.ArgumentParser(description="Local lobby server for Tobrakin (127.0.0.1 only).")
    p.add_argument("--port", type=int, default=8200)
    p.add_argument("--control-port", type=int, default=0)
    p.add_argument("--log")
    p.add_argument("--scenario", choices=["default", "empty", "burst"], default="default")
    p.add_argument("--users", type=int, default=1000, help="users of the burst scenario")
    p.add_argument("--battles", type=int, default=200, help="battles of the burst scenario")
    p.add_argument("--timeout", type=float, default=0.0, help="stop after this many seconds (0: never)")
    p.add_argument("--ready-file")
    p.add_argument("--content", default=DEFAULT_CONTENT, help="content index (default ../content/index.txt)")
    tls = p.add_mutually_exclusive_group()
    tls.add_argument("--cert", help="PEM file with certificate and key, made when missing "
                                    "(default $XDG_CACHE_HOME/tobrakin/lobby-server.pem)")
    tls.add_argument("--no-tls", action="store_true", help="no STLS: ignore it like any unknown command")
    p.add_argument("--accounts", default="",
                   help="comma-separated accounts found without regard to letter case")
    o = p.parse_args(argv)
    try:
        server = Server(o.port, o.control_port, o.log, o.scenario, o.users, o.battles, o.timeout,
                        o.ready_file, o.content, o.cert, not o.no_tls,
                        [a for a in o.accounts.split(",") if a])
        server.run()
    except (OSError, ValueError) as e:
        print(f"lobby_server: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
