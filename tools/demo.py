"""The client's main job, shown without a display: under Xvfb it logs in to
the local lobby server, lists the battles, joins one, chats, and leaves,
saving a screenshot of each screen. Usage: demo.py BUILD_DIR"""

import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ["TOBRAKIN_BUILD"] = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/win32")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import Session  # noqa: E402

OUT = os.path.join(ROOT, "build", "demo")


def shot(name):
    os.makedirs(OUT, exist_ok=True)
    path = os.path.join(OUT, name)
    subprocess.run(["import", "-window", "root", "-crop", "1024x768+0+0", "+repage", path], check=True)
    print(f"  screenshot: {os.path.relpath(path, ROOT)}")


def main():
    s = Session().start()
    try:
        print("login dialog: typing demo / demo, Enter")
        s.window("")
        s.click_in(s.child("", "Edit", 0))
        s.type("demo")
        s.key("Tab")
        s.type("demo")
        shot("1-login.png")
        s.key("Return")
        s.wait_stdout("testing only.\n")
        print("connection: " + next((l for l in s.stdout().splitlines()
                                      if l.startswith(("Secure connection", "The server"))), "?"))
        s.window("Battle List")
        shot("2-battle-list.png")
        print("battle list: joining the first battle")
        rows = s.rows("Battle List")
        s.click_in(rows[0][0], double=True)
        s.window("Battle Room")
        s.wait_received(lambda l: l.startswith("MYBATTLESTATUS"), what="MYBATTLESTATUS")
        s.click_in(s.child("Battle Room", "Edit", 1))
        s.type("hello from the demo")
        s.key("Return")
        s.wait_received("SAYBATTLE hello from the demo")
        shot("3-battle-room.png")
        print("battle room: leaving, then closing the battle list")
        s.close_box("Battle Room")
        s.window("Battle Room", visible=False)
        s.close_box("Battle List")
        status = s.wait_exit()
        print("\nconsole log of the client:")
        print("  " + s.stdout().replace("\n", "\n  ").rstrip())
        print("\nlines the server received:")
        for line in s.received():
            print("  " + line)
        print(f"\nexit status {status}")
        return status
    finally:
        s.close()


if __name__ == "__main__":
    sys.exit(main())
