"""The real lobby server (the one the engine's public lobby runs, in
../shared/peers) as a test peer, and a host bot that speaks its protocol over
real sockets: it registers its own account, logs in over TLS, hosts a battle
and reads everything the server sends it."""

import atexit
import base64
import ctypes
import hashlib
import os
import queue
import select
import shutil
import signal
import socket
import sqlite3
import ssl
import subprocess
import tempfile
import threading
import time

from harness import ROOT, wait_for

START_SCRIPT = os.environ.get(
    "TOBRAKIN_REAL_SERVER",
    os.path.join(os.path.dirname(ROOT), "shared", "peers", "start-lobby-server"))

# Today's server refuses a confirmation of its terms within 2 s of the
# registration; a little more leaves room for its clock's rounding.
TERMS_WAIT = 3.0

FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"

# A battle status: a player (bit 10), synced (bits 22-23: 1).
HOST_STATUS = (1 << 10) | (1 << 22)


def encoded(password):
    return base64.b64encode(hashlib.md5(password.encode()).digest()).decode()


def signed32(value):
    """A checksum as the server takes it: a signed 32-bit number."""
    return value - (1 << 32) if value >= 1 << 31 else value


def _free_port_pair():
    """A TCP port whose successor is free for UDP too: the server's helper takes it."""
    while True:
        with socket.socket() as tcp:
            tcp.bind(("127.0.0.1", 0))
            port = tcp.getsockname()[1]
        if port >= 65535:
            continue
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                udp.bind(("127.0.0.1", port + 1))
            return port
        except OSError:
            continue


_running = set()
_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def _die_with_the_test():
    # Runs in the child before the exec: a test killed outright (a timeout,
    # SIGKILL) runs no clean-up, and the server must not outlive it.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


@atexit.register
def _kill_leftovers():
    for server in list(_running):
        server.stop()


class RealServer:
    """One run of the real server on a free port, in a fresh folder of its own."""

    def __init__(self, terms=None, motd=None, clock=None):
        """terms, motd: the lines of the server's terms and message of the day.
        clock: a datetime at which the server's clock stands still until
        set_clock moves it (Debian's libfaketime), so that a test can make
        "a few seconds later" happen at the server at the moment it chooses."""
        self.dir = tempfile.mkdtemp(prefix="tobrakin-real-server-")
        self.clock_file = os.path.join(self.dir, "clock.txt")
        env = dict(os.environ)
        if clock is not None:
            if not os.path.exists(FAKETIME_LIBRARY):
                raise AssertionError(f"no {FAKETIME_LIBRARY}: tools/setup installs Debian's faketime")
            self.set_clock(clock)
            env.update(LD_PRELOAD=FAKETIME_LIBRARY, FAKETIME_TIMESTAMP_FILE=self.clock_file,
                       FAKETIME_NO_CACHE="1", FAKETIME_DONT_FAKE_MONOTONIC="1")
        # The start script copies the server into this folder beside them.
        os.makedirs(os.path.join(self.dir, "server"))
        for name, lines in (("server_agreement.txt", terms), ("server_motd.txt", motd)):
            if lines is not None:
                with open(os.path.join(self.dir, "server", name), "w") as f:
                    f.write("".join(line + "\n" for line in lines))
        self.proc = None
        self.port = None
        self.env = env
        for _ in range(5):
            if self._start(_free_port_pair()):
                return
            self.stop()  # most likely the port was taken meanwhile: another one
        raise AssertionError(f"the real lobby server did not start:\n{self.console()}")

    def _start(self, port):
        """Starts the server on the port in this folder; whether it runs."""
        starts = self.console().count("Started lobby server!") if self.proc else 0
        out = open(os.path.join(self.dir, "console.txt"), "ab")
        # A session of its own, so that stopping it reaches every process it starts.
        self.proc = subprocess.Popen([START_SCRIPT, str(port), os.path.join(self.dir, "server")],
                                     stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     start_new_session=True, preexec_fn=_die_with_the_test,
                                     env=self.env)
        out.close()
        _running.add(self)
        try:
            wait_for(lambda: self.console().count("Started lobby server!") > starts
                     or self.proc.poll() is not None,
                     timeout=60, what="the real lobby server's start")
        except AssertionError:
            self.stop()
            raise
        if self.proc.poll() is not None:
            return False
        self.port = port
        return True

    def start_again(self):
        """Started again after a stop, on its port with the same folder, database
        and certificate, as an operator restarts it."""
        for _ in range(20):  # the port may linger a moment after the stop
            if self._start(self.port):
                return
            time.sleep(0.5)
        raise AssertionError(f"the real lobby server did not start again:\n{self.console()}")

    def set_clock(self, when):
        with open(self.clock_file + ".new", "w") as f:
            f.write(when.strftime("%Y-%m-%d %H:%M:%S\n"))
        os.replace(self.clock_file + ".new", self.clock_file)

    def console(self):
        with open(os.path.join(self.dir, "console.txt"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def log(self):
        """The server's own log: logins, refusals and their reasons, connections."""
        path = os.path.join(self.dir, "server", "server.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def query(self, sql, *args):
        """Rows of the server's database (its accounts and logins)."""
        with sqlite3.connect(os.path.join(self.dir, "server", "lobby.db")) as db:
            return db.execute(sql, args).fetchall()

    def make_admin(self, name):
        """Gives the account the server's highest access, as its operators have;
        the server reads it at the account's next login."""
        self.query("UPDATE users SET access = 'admin' WHERE username = ?", name)

    def stop(self):
        _running.discard(self)
        if self.proc and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
            except ProcessLookupError:
                pass

    def close(self):
        self.stop()
        if os.environ.get("TOBRAKIN_KEEP_E2E") != "1":
            shutil.rmtree(self.dir, ignore_errors=True)


class Bot:
    """A second user, driven line by line. After the greeting it asks for TLS
    ("STLS", "OK cmd=STLS", then the greeting again inside TLS), since the
    server lets only TLS clients host. One thread owns the socket: it reads
    everything into `lines`, sends what waits, and pings every few seconds so
    that the server's idle timeout never drops it."""

    PING_EVERY = 5.0

    def __init__(self, port):
        self.lines = []  # every line the server sent, in order
        self.changed = threading.Condition()
        self.outbox = queue.Queue()
        self.stopping = False
        self.registered_at = None
        raw = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.greeting = self._plain_line(raw)
        raw.sendall(b"STLS\n")
        answer = self._plain_line(raw)
        if answer != "OK cmd=STLS":
            raise AssertionError(f"STLS answered with {answer!r}")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        # The server's certificate is self-signed and made for this run.
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        self.sock = context.wrap_socket(raw)
        self.tls_version = self.sock.version()
        self.sock.setblocking(False)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        self.wait_line(lambda l: l.startswith("TASSERVER "), what="the greeting inside TLS")

    @staticmethod
    def _plain_line(raw):
        # A byte at a time: what follows "OK cmd=STLS" is the TLS handshake.
        line = b""
        while not line.endswith(b"\n"):
            byte = raw.recv(1)
            if not byte:
                raise AssertionError(f"the server closed the connection after {line!r}")
            line += byte
        return line.decode().rstrip("\r\n")

    def _run(self):
        pending = b""
        next_ping = time.monotonic() + self.PING_EVERY
        try:
            while not self.stopping:
                readable = self.sock.pending() > 0 or select.select([self.sock], [], [], 0.05)[0]
                if readable:
                    try:
                        data = self.sock.recv(65536)
                    except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                        data = None
                    if data == b"":
                        break
                    if data:
                        pending += data
                        *whole, pending = pending.split(b"\n")
                        if whole:
                            with self.changed:
                                self.lines += [l.decode("utf-8", "replace").rstrip("\r") for l in whole]
                                self.changed.notify_all()
                if time.monotonic() >= next_ping:
                    self.outbox.put("PING")
                    next_ping = time.monotonic() + self.PING_EVERY
                while not self.outbox.empty():
                    self._send_now((self.outbox.get() + "\n").encode())
        except OSError:
            pass
        with self.changed:
            self.stopping = True
            self.changed.notify_all()

    def _send_now(self, data):
        while data:
            try:
                sent = self.sock.send(data)
                data = data[sent:]
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                select.select([], [self.sock], [], 0.05)

    def close(self):
        self.stopping = True
        self.thread.join(5)
        try:
            self.sock.close()
        except OSError:
            pass

    # -- lines
    def send(self, line):
        self.outbox.put(line)

    def mark(self):
        """Where the lines stand now, for waiting on what comes after."""
        with self.changed:
            return len(self.lines)

    def wait_line(self, predicate, timeout=20.0, what="a line from the server", since=0):
        """The first line from `since` on that matches; a string matches itself."""
        if isinstance(predicate, str):
            text = predicate
            predicate = lambda line: line == text  # noqa: E731
            what = repr(text)
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for line in self.lines[since:]:
                    if predicate(line):
                        return line
                if self.stopping:
                    raise AssertionError(f"the bot's connection ended waiting for {what}; "
                                         f"it got {self.lines[since:]}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {what}; the bot got {self.lines[since:]}")
                self.changed.wait(left)

    # -- an account and a battle, as a host's lobby makes them
    def register(self, name, password):
        mark = self.mark()
        self.send(f"REGISTER {name} {encoded(password)}")
        answer = self.wait_line(lambda l: l.startswith("REGISTRATION"), since=mark,
                                what="the answer to REGISTER")
        if answer != "REGISTRATIONACCEPTED":
            raise AssertionError(f"REGISTER {name}: {answer}")
        self.registered_at = time.monotonic()

    def login(self, name, password, compat=""):
        """Logs in; a new account's terms are confirmed once the server lets them be.
        compat: the flags the LOGIN asks for ("sp": joiners' script passwords), none by default."""
        self.name = name
        mark = self.mark()
        flags = f"\t0\t{compat}" if compat else ""
        self.send(f"LOGIN {name} {encoded(password)} 0 * HostBot 1.0{flags}")
        first = self.wait_line(lambda l: l.split(" ")[0] in ("ACCEPTED", "DENIED", "AGREEMENTEND"),
                               since=mark, what="the answer to LOGIN")
        if first == "AGREEMENTEND":
            if self.registered_at is not None:
                time.sleep(max(0.0, self.registered_at + TERMS_WAIT - time.monotonic()))
            self.send("CONFIRMAGREEMENT")
            first = self.wait_line(lambda l: l.split(" ")[0] in ("ACCEPTED", "DENIED"), since=mark,
                                   what="the answer to CONFIRMAGREEMENT")
        if first != f"ACCEPTED {name}":
            raise AssertionError(f"LOGIN {name}: {first}")
        self.wait_line("LOGININFOEND", since=mark)

    def open_battle(self, title, mod, mod_hash, map_name, map_hash, password="*", port=8452,
                    max_players=8):
        """Hosts a battle; returns the BATTLEOPENED line as the server announced it."""
        mark = self.mark()
        self.send(f"OPENBATTLE 0 0 {password} {port} {max_players} {signed32(mod_hash)} 0 "
                  f"{signed32(map_hash)} spring\t105.0\t{map_name}\t{title}\t{mod}")
        answer = self.wait_line(lambda l: l.split(" ")[0] in ("OPENBATTLE", "OPENBATTLEFAILED", "SERVERMSG"),
                                since=mark, what="the answer to OPENBATTLE")
        if not answer.startswith("OPENBATTLE "):
            raise AssertionError(f"OPENBATTLE: {answer}")
        self.battle_id = int(answer.split()[1])
        opened = self.wait_line(lambda l: l.startswith(f"BATTLEOPENED {self.battle_id} "), since=mark)
        # The founder plays, synced, as a host's lobby answers the server's request.
        self.wait_line("REQUESTBATTLESTATUS", since=mark)
        self.send(f"MYBATTLESTATUS {HOST_STATUS} 0")
        self.wait_line(f"CLIENTBATTLESTATUS {self.name} {HOST_STATUS} 0", since=mark)
        return opened

    def say_battle(self, text):
        self.send(f"SAYBATTLE {text}")

    def say_private(self, user, text):
        self.send(f"SAYPRIVATE {user} {text}")

    # -- channels, as today's server keeps them
    def join(self, channel, key=None):
        """Joins and waits for the server's JOIN; returns where the lines stood before it."""
        mark = self.mark()
        self.send(f"JOIN {channel}" + (f" {key}" if key else ""))
        self.wait_line(f"JOIN {channel}", since=mark)
        return mark

    def say(self, channel, text):
        self.send(f"SAY {channel} {text}")

    def say_ex(self, channel, text):
        self.send(f"SAYEX {channel} {text}")

    def chanserv(self, channel, command, args=""):
        """A ChanServ command for the channel, told to ChanServ privately (it
        hears nothing in a channel it does not sit in); waits for its answer."""
        mark = self.mark()
        self.say_private("ChanServ", f":{command} {channel} {args}".rstrip())
        return self.wait_line(lambda l: l.startswith(f"SAIDPRIVATE ChanServ #{channel}:"), since=mark,
                              what=f"ChanServ's answer to :{command}")

    def my_status(self, status):
        self.send(f"MYSTATUS {status}")

    def set_script_tags(self, **tags):
        self.send("SETSCRIPTTAGS " + "\t".join(f"{k}={v}" for k, v in tags.items()))

    def add_start_rect(self, ally, left, top, right, bottom):
        self.send(f"ADDSTARTRECT {ally} {left} {top} {right} {bottom}")

    def add_bot(self, name, status, colour, ai):
        self.send(f"ADDBOT {name} {status} {colour} {ai}")

    def kick(self, user):
        self.send(f"KICKFROMBATTLE {user}")



def make_account(port, name, password):
    """An account that has confirmed the terms, made through the protocol.
    An operator is made by RealServer.make_admin while the account is logged out."""
    bot = Bot(port)
    try:
        bot.register(name, password)
        bot.login(name, password)
    finally:
        bot.close()
