"""A lobby that comes and goes: the real program under Wine, against a scripted
server of its own, sees ROUNDS times a lobby of 5,000 users and 500 battles
arrive under new names and ids (my own user joining one of the battles, with
start areas and chat enough to fill the chat log to its bound within the first
rounds), then every battle close and every user leave. The
resident memory and the threads of the program's process are read after
each round's arrival and after its departure. A benchmark, not a test: it
prints what it measured.

    python3 bench/soak.py [BUILD_DIR [ROUNDS [USERS BATTLES]]]
        (default build/win32, 50 rounds of 5,000 users and 500 battles)"""

import os
import socket
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ["TOBRAKIN_BUILD"] = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/win32")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import Session, lobby_server, wait_for  # noqa: E402

ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 50
USERS = int(sys.argv[3]) if len(sys.argv) > 3 else 5000
BATTLES = int(sys.argv[4]) if len(sys.argv) > 4 else 500
ME = "soaker"
PASSWORD = "X03MO1qnZdYdgyfeuILPmQ=="
MAPS, MODS = lobby_server.load_content(lobby_server.DEFAULT_CONTENT)


class ScriptedServer:
    """Greets, accepts any login, answers PING, and counts the client's
    MYBATTLESTATUS answers: one comes for each REQUESTBATTLESTATUS, once the
    client has read every line before it."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.conn = None
        self.answers = 0
        self.logged_in = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        self.conn, _ = self.listener.accept()
        self.send(["TASserver 0.38 * 8201 0"])
        buffer = b""
        while True:
            data = self.conn.recv(65536)
            if not data:
                return
            buffer += data
            *lines, buffer = buffer.split(b"\n")
            for line in lines:
                word = line.split(b" ")[0]
                if word == b"LOGIN":
                    self.send([f"ACCEPTED {ME}", "MOTD A lobby that comes and goes.",
                               f"ADDUSER {ME} FI 2000", "LOGININFOEND"])
                    self.logged_in.set()
                elif word == b"PING":
                    self.send(["PONG"])
                elif word == b"MYBATTLESTATUS":
                    self.answers += 1

    def send(self, lines):
        self.conn.sendall(("\n".join(lines) + "\n").encode("latin-1"))

    def sync(self):
        """Returns once the client has read everything sent before."""
        before = self.answers
        self.send(["REQUESTBATTLESTATUS"])
        wait_for(lambda: self.answers > before, 300, "the client's answer")


def arrival(r):
    """The lobby of round r: its own names and battle ids."""
    names = [f"R{r:02d}U{i:05d}" for i in range(USERS)]
    first = r * 10000
    lines = [f"ADDUSER {name} DE {1000 + i % 3000}" for i, name in enumerate(names)]
    for k in range(BATTLES):
        (map_name, map_hash), (mod_name, _, _) = MAPS[k % len(MAPS)], MODS[k % len(MODS)]
        lines.append(f"BATTLEOPENED {first + k} 0 0 {names[k]} 10.1.{k // 256}.{k % 256} 8452 16 "
                     f"0 0 {map_hash} {map_name}\tRound {r} battle {k}\t{mod_name}")
    for i in range(BATTLES, USERS):
        lines.append(f"JOINEDBATTLE {first + i % BATTLES} {names[i]}")
    lines += [f"CLIENTSTATUS {names[i]} {(1 + i % 7) << 2}" for i in range(0, USERS, 3)]
    # My own join of the first battle: the room, its players, chat and start areas.
    mod_hash = MODS[0][1]
    lines += [f"JOINBATTLE {first} {mod_hash}", f"JOINEDBATTLE {first} {ME}",
              f"SETSCRIPTTAGS game/startpostype=2\tgame/round={r}",
              "ADDSTARTRECT 0 0 0 60 200", "ADDSTARTRECT 1 140 0 200 200"]
    # Enough chat that the log reaches its bound within the first rounds.
    lines += [f"SAIDBATTLE {names[i]} hello from round {r}, line {i}" for i in range(0, USERS, 5)]
    lines += [f"CLIENTBATTLESTATUS {names[i]} {4195328 | (i % 2) << 6} 0"
              for i in range(BATTLES, USERS, BATTLES)]
    return names, lines


def departure(r, names):
    first = r * 10000
    return ([f"BATTLECLOSED {first + k}" for k in range(BATTLES)] +
            [f"REMOVEUSER {name}" for name in names])


def process(s):
    """The pid of the program's process: Wine runs it under the program's name."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                name = f.read().split(b"\0")[0]
            if name.lower().endswith(b"tobrakin.exe") and \
                    os.path.realpath(os.readlink(f"/proc/{pid}/cwd")) == os.path.realpath(s.dir):
                return int(pid)
        except OSError:
            continue
    raise RuntimeError("no tobrakin.exe runs in the session's folder")


def status(pid):
    """(resident MiB, threads) of the process."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            values[key] = value.split()
    return int(values["VmRSS"][0]) / 1024, int(values["Threads"][0])


def main():
    server = ScriptedServer()
    s = Session(conf=f"username = {ME}\npassword = {PASSWORD}\n", port=server.port).start()
    try:
        s.window("")
        s.click_in(s.child("", "Edit", 0))
        s.key("Return")
        server.logged_in.wait(60)
        s.window("Battle List")
        server.sync()
        pid = process(s)
        time.sleep(1)
        print(f"{ROUNDS} rounds of {USERS} users and {BATTLES} battles; resident MiB and threads")
        print(f"after the login: {status(pid)[0]:.1f} MiB, {status(pid)[1]} threads")
        rows = []
        started = time.monotonic()
        for r in range(1, ROUNDS + 1):
            names, lines = arrival(r)
            server.send(lines)
            server.sync()
            wait_for(lambda: len(s.rows("Battle List")) == BATTLES, 300, "every battle's row")
            full = status(pid)
            server.send(departure(r, names))
            server.sync()
            wait_for(lambda: not s.rows("Battle List"), 300, "the list emptied")
            wait_for(lambda: not s.probe("rect", "Battle Room")[4], 300, "the room closed")
            empty = status(pid)
            rows.append((r, full, empty))
            if r in (1, 2, 5, 10, 20, 30, 40, 50) or r == ROUNDS:
                print(f"round {r:3d}: with the lobby {full[0]:6.1f} MiB, {full[1]} threads; "
                      f"after it left {empty[0]:6.1f} MiB, {empty[1]} threads")
        spent = time.monotonic() - started
        first, last = rows[0], rows[-1]
        print(f"{ROUNDS} rounds in {spent:.0f} s; after the lobby left: round 1 {first[2][0]:.1f} MiB, "
              f"round {ROUNDS} {last[2][0]:.1f} MiB ({last[2][0] - first[2][0]:+.1f}); threads "
              f"{first[2][1]} and {last[2][1]}")
    finally:
        s.close()


if __name__ == "__main__":
    main()
