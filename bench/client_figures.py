"""Figures of the real program under Wine: CPU use when idle, resident size
after a big login and over join/leave cycles, and over many minimap renders.
A benchmark, not a test: it prints what it measured.

    python3 bench/client_figures.py [BUILD_DIR]     (default build/win32)"""

import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ["TOBRAKIN_BUILD"] = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/win32")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import Session, wait_for  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of the process, all its threads."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def client_pid(s):
    # The wine launcher hands over to the program in the same process.
    with open(f"/proc/{s.proc.pid}/cmdline", "rb") as f:
        assert b"tobrakin.exe" in f.read()
    return s.proc.pid


def log_in(s, name="bench"):
    """Logs in through the dialog; the time at which Enter was pressed."""
    s.window("")
    s.click_in(s.child("", "Edit", 0))
    s.type(name)
    entered = time.monotonic()
    s.key("Return")
    s.window("Battle List")
    return entered


def idle():
    s = Session().start()
    try:
        log_in(s)
        wait_for(lambda: len(s.rows("Battle List")) == 12, what="the battle list")
        pid = client_pid(s)
        time.sleep(2)
        start, t0 = cpu_seconds(pid), time.monotonic()
        time.sleep(30)
        used, spent = cpu_seconds(pid) - start, time.monotonic() - t0
        print(f"idle after login: {100 * used / spent:.2f} % of a core over {spent:.0f} s")
        before = cpu_seconds(pid)
        t0 = time.monotonic()
        s.control("close 1")
        status = s.wait_exit()
        print(f"after the server closed the connection: exit status {status} after "
              f"{time.monotonic() - t0:.2f} s, {cpu_seconds_or(pid, before) - before:.2f} s of CPU meanwhile")
    finally:
        s.close()


def cpu_seconds_or(pid, fallback):
    try:
        return cpu_seconds(pid)
    except OSError:
        return fallback


def memory():
    s = Session(server_args=["--scenario", "burst", "--users", "3000", "--battles", "300"]).start()
    try:
        t0 = log_in(s, "Burst0003")
        pid = client_pid(s)
        wait_for(lambda: len(s.rows("Battle List")) == 300, timeout=120, what="300 battle rows")
        print(f"the real program, Enter to 300 rows listed (polled): {time.monotonic() - t0:.1f} s")
        time.sleep(1)
        print(f"resident after the 3,000-user login: {resident_mib(pid):.1f} MiB")
        me = "Burst0003"
        samples = {}
        for cycle in range(1, 101):
            battle = cycle % 300 + 1
            s.control(f"send 1 JOINBATTLE {battle} 77")
            s.control(f"send 1 JOINEDBATTLE {battle} {me}")
            s.control(f"send 1 LEFTBATTLE {battle} {me}")
            if cycle in (1, 10, 50, 100):
                s.control("send 1 REQUESTBATTLESTATUS")
                wait_for(lambda: len([l for l in s.received() if l.startswith("MYBATTLESTATUS")]) >= len(samples) + 1,
                         what="the client to catch up")
                samples[cycle] = resident_mib(pid)
        print("resident over join/leave cycles of my user: " +
              ", ".join(f"{c}: {m:.1f} MiB" for c, m in samples.items()))

        # Many renders of the minimap: start areas added and removed in my battle.
        s.control(f"send 1 JOINBATTLE 4 77")
        s.control(f"send 1 JOINEDBATTLE 4 {me}")
        before = resident_mib(pid)
        lines = "".join(f"ADDSTARTRECT {i % 4} {i % 50} 0 {100 + i % 100} 200\n" for i in range(1000))
        data = lines.encode()
        for i in range(0, len(data), 30000):
            s.control("sendraw 1 " + data[i:i + 30000].hex())
        s.control("send 1 REQUESTBATTLESTATUS")
        wait_for(lambda: len([l for l in s.received() if l.startswith("MYBATTLESTATUS")]) >= 5,
                 what="the renders to finish")
        time.sleep(1)
        print(f"resident over 1,000 minimap renders: {before:.1f} MiB before, {resident_mib(pid):.1f} MiB after")
    finally:
        s.close()


if __name__ == "__main__":
    idle()
    memory()
