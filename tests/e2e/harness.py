"""Drives the real tobrakin.exe under Wine as a person would, against the
local lobby server: a fresh run folder per session, keystrokes and clicks
through xdotool, and what reached the server, the console and the files.

The build folder of the executable under test comes from TOBRAKIN_BUILD
(default build/win32). A display and a Wine prefix are made when the
environment has none."""

import atexit
import faulthandler
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "lobby_server"))
import lobby_server  # noqa: E402

BUILD = os.path.abspath(os.environ.get("TOBRAKIN_BUILD", os.path.join(ROOT, "build", "win32")))
RUN_DIR = os.path.join(BUILD, "run")
WINPROBE = os.path.join(BUILD, "tools", "winprobe", "winprobe.exe")
DOCS = os.path.join(ROOT, "docs")


def _start_display():
    if os.environ.get("DISPLAY"):
        return
    for n in range(90, 140):
        if not os.path.exists(f"/tmp/.X{n}-lock"):
            break
    proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    atexit.register(proc.kill)
    os.environ["DISPLAY"] = f":{n}"
    deadline = time.monotonic() + 10
    while not os.path.exists(f"/tmp/.X11-unix/X{n}") and time.monotonic() < deadline:
        time.sleep(0.05)


def _prepare_wine():
    os.environ.setdefault("WINEDEBUG", "-all")
    os.environ.setdefault("WINEPREFIX", f"/tmp/tobrakin-wine-{os.getuid()}")
    subprocess.run([os.path.join(ROOT, "tools", "wine-prepare")], check=True)
    # Another screen resolution makes every font and control larger, as on a
    # machine with other fonts: a test that clicks at fixed offsets misses there.
    dpi = os.environ.get("TOBRAKIN_LOG_PIXELS")
    if dpi:
        subprocess.run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                        "/t", "REG_DWORD", "/d", dpi, "/f"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], check=True)


_start_display()
_prepare_wine()
# A stuck test shows where it waits: kill -USR1 <pid>.
faulthandler.register(__import__("signal").SIGUSR1)


class NotYet(AssertionError):
    """A window or control that a read did not find. Outside a wait it fails the
    test as any assertion; inside one it is "not yet", since a probe that Wine
    ended before it printed finds nothing as well."""


# The time a chat line came, before each line of a log (on by default).
CHAT_STAMP = re.compile(r"^\[\d\d:\d\d\] ")


def chat_lines(text, stamped=True):
    """A chat log's lines; stamped: each without its time, which it must show."""
    lines = [l for l in (text or "").replace("\r\n", "\n").replace("\r", "\n").split("\n") if l]
    if not stamped:
        return lines
    return [CHAT_STAMP.sub("", l) if CHAT_STAMP.match(l) else "(no time) " + l for l in lines]


def wait_for(condition, timeout=20.0, what="condition"):
    """Polls condition until it gives a true value, which it returns; a read in
    it that raises NotYet counts as a false one."""
    deadline = time.monotonic() + timeout
    while True:
        missed = None
        try:
            value = condition()
        except NotYet as e:
            value, missed = None, e
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}"
                                 + (f" (the last read: {missed})" if missed else ""))
        time.sleep(0.05)


class Session:
    """One run of the client: its own run folder, lobby server and process."""

    def __init__(self, conf=None, server_args=(), run_dir=RUN_DIR, port=None, own_windows=False):
        """port: a lobby server of the test's own on 127.0.0.1; without it the
        local lobby server is started for the session. own_windows: the probe
        finds only this session's windows, for a test with two clients."""
        self.dir = tempfile.mkdtemp(prefix="tobrakin-e2e-")
        self.probe_env = None
        if own_windows:
            self.probe_env = dict(os.environ, WINPROBE_FOLDER="Z:" + self.dir.replace("/", "\\") + "\\")
        shutil.copytree(run_dir, self.dir, dirs_exist_ok=True)
        if conf is not None:
            with open(os.path.join(self.dir, "tobrakin.conf"), "w", newline="") as f:
                f.write(conf)
        self.log_path = os.path.join(self.dir, "server.log")
        self.server = None
        if port is not None:
            self.port = port
        else:
            self.server, self.port, self.control_port = lobby_server.start_server(
                ["--log", self.log_path, *server_args])
        self.stdout_path = os.path.join(self.dir, "console.out")
        self.stderr_path = os.path.join(self.dir, "console.err")
        self.proc = None

    def restart_server(self, server_args=()):
        """A new server on the same port, as when the server was restarted."""
        lobby_server.stop_server(self.server, self.control_port)
        self.server, self.port, self.control_port = lobby_server.start_server(
            ["--log", self.log_path, "--port", str(self.port), *server_args])

    # -- the client process
    def start(self, env=None):
        e = dict(os.environ, TOBRAKIN_SERVER=f"127.0.0.1:{self.port}")
        e.update(env or {})
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(["wine", "tobrakin.exe"], cwd=self.dir, env=e,
                                         stdout=out, stderr=err)
        return self

    def wait_exit(self, timeout=30.0):
        return self.proc.wait(timeout)

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.server:
            lobby_server.stop_server(self.server, self.control_port)
        if os.environ.get("TOBRAKIN_KEEP_E2E") != "1":
            shutil.rmtree(self.dir, ignore_errors=True)

    # -- what the client printed and wrote
    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("latin-1").replace("\r\n", "\n")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("latin-1").replace("\r\n", "\n")

    def file(self, name, mode="r"):
        with open(os.path.join(self.dir, name), mode) as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(os.path.join(self.dir, name))

    def wait_stdout(self, text, timeout=20.0):
        return wait_for(lambda: text in self.stdout(), timeout, f"console output {text!r}")

    # -- the server's side
    def control(self, command):
        with lobby_server.Control(self.control_port) as ctl:
            reply = ctl.command(command)
        if not reply or not reply[0].startswith("OK"):
            raise AssertionError(f"control {command!r}: {reply}")
        return reply

    def received(self, client=1):
        """Every line the server received from the client, in order."""
        try:
            reply = self.control(f"received {client}")
        except AssertionError:
            return []
        return reply[1:-1]

    def wait_received(self, predicate, timeout=20.0, what="a line at the server"):
        if isinstance(predicate, str):
            text = predicate
            predicate = lambda line: line == text  # noqa: E731
            what = repr(text)
        return wait_for(lambda: [l for l in self.received() if predicate(l)], timeout, what)

    def log_lines(self):
        """The server log as (seconds, client, direction, line)."""
        out = []
        with open(self.log_path, encoding="latin-1") as f:
            for raw in f:
                m = re.match(r"(\d+\.\d+) (\d+) (\S) (.*)", raw.rstrip("\n"))
                if m:
                    out.append((float(m[1]), int(m[2]), m[3], m[4]))
        return out

    # -- windows, as a person sees them
    # A window that does not answer the probe's messages for this long fails
    # the test instead of holding it forever.
    PROBE_TIMEOUT = 120.0

    def winprobe(self, *args, stdin=None):
        """Runs the probe; its output goes through a file, not a pipe, since a
        Wine server that the probe happens to start would hold a pipe open."""
        with tempfile.TemporaryFile() as out:
            try:
                status = subprocess.run(["wine", WINPROBE, *args], stdin=stdin, stdout=out,
                                        stderr=subprocess.DEVNULL, env=self.probe_env,
                                        timeout=Session.PROBE_TIMEOUT).returncode
            except subprocess.TimeoutExpired:
                raise AssertionError(f"the windows did not answer the probe {args[:2]} "
                                     f"within {Session.PROBE_TIMEOUT:.0f} s") from None
            out.seek(0)
            return status, out.read()

    def _read(self, *args):
        """Runs the probe, once more if it found nothing: a probe that Wine
        ended before it printed finds nothing either, and a read outside a
        wait would fail on it. Gives (status, output)."""
        status, out = self.winprobe(*args)
        if status != 0:
            time.sleep(0.1)
            status, out = self.winprobe(*args)
        return status, out

    def probe(self, *args):
        status, out = self.winprobe(*args)
        # A probe that Wine ended before it printed says nothing, as one that
        # found nothing: a wait tries again.
        if status != 0 or not out.strip():
            return None
        left, top, right, bottom, visible = map(int, out.split())
        return (left, top, right, bottom, bool(visible))

    def visible(self, title):
        """Whether the window shows; NotYet when the probe finds no such window."""
        r = self.probe("rect", title) or self.probe("rect", title)
        if not r:
            raise NotYet(f"no window {title!r}")
        return r[4]

    def window(self, title, timeout=20.0, visible=True):
        return wait_for(lambda: (lambda r: r if r and r[4] == visible else None)(self.probe("rect", title)),
                        timeout, f"window {title!r} visible={visible}")

    def child(self, title, class_name, index=0):
        r = self.probe("child", title, class_name, str(index)) or self.probe(
            "child", title, class_name, str(index))
        if not r:
            raise NotYet(f"no {class_name} #{index} in {title!r}")
        return r

    def text(self, title, class_name, index=0):
        status, out = self._read("text", title, class_name, str(index))
        if status != 0:
            raise NotYet(f"no {class_name} #{index} in {title!r}")
        return out.decode("latin-1")

    def wide_text(self, title, class_name, index=0):
        """A control's text read wide, as the window shows it."""
        status, out = self._read("wtext", title, class_name, str(index))
        if status != 0:
            raise NotYet(f"no {class_name} #{index} in {title!r}")
        return out.decode("utf-8")

    def children(self, title, class_name):
        """How many controls of the class the window holds, in one probe's count:
        a control gone shows as a smaller count, where a read of it would find
        nothing as a probe that Wine ended does."""
        status, out = self._read("children", title, class_name)
        if status != 0 or not out.strip():
            raise NotYet(f"no window {title!r}")
        return int(out)

    def set_text(self, title, class_name, index, text):
        """Puts the text into a control at once, as a paste does: a long text
        typed key by key would take minutes."""
        with tempfile.TemporaryFile() as f:
            f.write(text.encode("latin-1"))
            f.seek(0)
            status, _ = self.winprobe("settext", title, class_name, str(index), stdin=f)
            if status != 0:
                time.sleep(0.1)
                f.seek(0)
                status, _ = self.winprobe("settext", title, class_name, str(index), stdin=f)
        if status != 0:
            raise NotYet(f"no {class_name} #{index} in {title!r}")

    def rows(self, title, index=0, wide=False):
        """The rows of a list view: (rect of the row's label, [column texts]) each;
        wide: the texts read wide, as the window shows them."""
        status, raw = self._read("wrows" if wide else "rows", title, str(index))
        if status != 0:
            raise NotYet(f"no list view #{index} in {title!r}")
        out = []
        for line in raw.decode("utf-8" if wide else "latin-1").splitlines():
            fields = line.split("\t")
            out.append((tuple(map(int, fields[0].split())), fields[1:]))
        return out

    @staticmethod
    def click(x, y, double=False, button=1):
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
        time.sleep(0.1)
        args = ["click", "--repeat", "2", "--delay", "80"] if double else ["click"]
        subprocess.run(["xdotool", *args, str(button)], check=True)
        time.sleep(0.2)

    def click_in(self, rect, dx=None, dy=None, double=False, button=1):
        left, top, right, bottom = rect[:4]
        self.click(left + (dx if dx is not None else (right - left) // 2),
                   top + (dy if dy is not None else (bottom - top) // 2), double, button)

    @staticmethod
    def drag(start, end):
        """The left button held from one point of the screen to another, by way of the middle."""
        middle = ((start[0] + end[0]) // 2, (start[1] + end[1]) // 2)
        subprocess.run(["xdotool", "mousemove", str(start[0]), str(start[1])], check=True)
        time.sleep(0.1)
        subprocess.run(["xdotool", "mousedown", "1"], check=True)
        for x, y in (middle, end):
            time.sleep(0.1)
            subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
        time.sleep(0.1)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
        time.sleep(0.2)

    def tab(self, title, index):
        """The rectangle of a tab of the window's tab control, as the control lays it out."""
        r = self.probe("tab", title, str(index)) or self.probe("tab", title, str(index))
        if not r:
            raise NotYet(f"no tab #{index} in {title!r}")
        return r

    def front(self, title):
        """Brings the window to the front, so that the clicks meant for it reach it."""
        wait_for(lambda: self.winprobe("front", title)[0] == 0, what=f"window {title!r} in front")
        time.sleep(0.2)

    def close_box(self, title):
        """Clicks the close box of a window's caption, where the window's own hit test puts it."""
        self.window(title)
        r = self.probe("closebox", title) or self.probe("closebox", title)
        if not r:
            raise NotYet(f"no close box on {title!r}")
        self.click_in(r)

    @staticmethod
    def type(text):
        subprocess.run(["xdotool", "type", "--delay", "25", text], check=True)
        time.sleep(0.1)

    @staticmethod
    def key(*keys):
        subprocess.run(["xdotool", "key", "--delay", "40", *keys], check=True)
        time.sleep(0.1)

    @staticmethod
    def pixel(x, y):
        """The colour on the screen at (x, y), as (red, green, blue)."""
        out = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "+repage",
                              "-depth", "8", "txt:-"], capture_output=True, text=True, check=True).stdout
        m = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1])
        return tuple(int(v) for v in m.groups())

    def screenshot(self, name, around=()):
        """Keeps a screenshot in docs/ when TOBRAKIN_SCREENSHOTS=1: the desktop,
        or the part of it that holds the windows titled in `around`."""
        if os.environ.get("TOBRAKIN_SCREENSHOTS") != "1":
            return
        os.makedirs(DOCS, exist_ok=True)
        time.sleep(0.5)
        crop = "1024x768+0+0"
        rects = [r for r in (self.probe("rect", title) for title in around) if r]
        if rects:
            left, top = max(0, min(r[0] for r in rects) - 8), max(0, min(r[1] for r in rects) - 8)
            right, bottom = min(1024, max(r[2] for r in rects) + 8), min(768, max(r[3] for r in rects) + 8)
            crop = f"{right - left}x{bottom - top}+{left}+{top}"
        path = os.path.join(DOCS, name)
        subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", path], check=True)


class SessionTest(unittest.TestCase):
    """A test case whose sessions are closed however the test ends."""

    def session(self, **kw):
        s = Session(**kw)
        self.addCleanup(s.close)
        return s
