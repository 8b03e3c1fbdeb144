"""The whole client as a user meets it, from the login dialog to the game
launch, driven through its windows with keystrokes and clicks."""

import re
import unittest

from harness import SessionTest, wait_for
from test_login_dialog import encoded

CRLF = "\r\n"


def status_fields(value):
    v = int(value) & 0xFFFFFFFF
    return {"ready": (v >> 1) & 1, "team": (v >> 2) & 15, "ally": (v >> 6) & 15,
            "player": (v >> 10) & 1, "sync": (v >> 22) & 3, "side": (v >> 24) & 15}


class EndToEnd(SessionTest):
    def my_statuses(self, s):
        return [status_fields(l.split()[1]) for l in s.received() if l.startswith("MYBATTLESTATUS ")]

    def wait_status(self, s, count, what):
        return wait_for(lambda: (lambda st: st if len(st) >= count else None)(self.my_statuses(s)),
                        what=what)[-1]

    def test_from_login_to_game_launch(self):
        s = self.session().start()

        # 1. A name and a password into the login dialog, "Remember" ticked, Enter.
        s.window("")
        s.click_in(s.child("", "Edit", 0))
        s.type("walker")
        s.key("Tab")
        s.type("open sesame")
        s.key("Tab", "space")  # the check box is the next tab stop
        s.screenshot("e2e-1-login.png")
        s.click_in(s.child("", "Edit", 1))
        s.key("Return")
        s.wait_received(f"LOGIN walker {encoded('open sesame')} 0 * Tobrakin")
        s.wait_stdout("saving settings\n")
        self.assertEqual(s.file("tobrakin.conf"),
                         f"username = walker\npassword = {encoded('open sesame')}\n")

        # 2. The battles in the battle list, most active first; double-click one.
        s.window("Battle List")
        rows = wait_for(lambda: (lambda r: r if len(r) == 12 else None)(s.rows("Battle List")),
                        what="twelve battle rows")
        players = [int(texts[4]) for _, texts in rows]
        self.assertEqual(players, sorted(players, reverse=True))
        s.screenshot("e2e-2-battle-list.png")
        rect, texts = next(r for r in rows if r[1][0] == "Newbies welcome 2v2")
        self.assertEqual(texts[1:4], ["Iron Tide 1.2", "Glacier Pass", "Kestrel"])
        s.click_in(rect, double=True)
        s.wait_received("JOINBATTLE 1")

        # 3. The room: the players, the script tags and the minimap.
        s.window("Battle Room")
        first = self.wait_status(s, 1, "the answer to REQUESTBATTLESTATUS")
        self.assertEqual((first["player"], first["sync"]), (1, 1))
        names = wait_for(lambda: (lambda n: n if "walker" in n and len(n) == 5 else None)(
            [t[0] for _, t in s.rows("Battle Room")]), what="five players")
        self.assertEqual(sorted(names), sorted(["Kestrel", "[NX]Blitz", "Corvid", "Dunmore", "walker"]))
        s.screenshot("e2e-3-battle-room.png")
        s.click_in(s.tab("Battle Room", 1))  # "Battle Info"
        self.assertEqual(s.text("Battle Room", "Edit", 2),
                         "startpostype=2\t\r\nmaxunits=500\t\r\ntides=1\r\n")
        s.screenshot("e2e-4-battle-info.png")
        s.click_in(s.tab("Battle Room", 2))  # "Map"
        minimap = s.child("Battle Room", "Static")
        self.assertTrue(minimap[4])
        # The content's test block of black pixels (columns 236-239 of row 0-3) lies in
        # ally team 1's start area (150..200 of the width): black tinted red by 50.
        border = (minimap[2] - minimap[0] - 256) // 2
        x, y = minimap[0] + border, minimap[1] + border
        wait_for(lambda: s.pixel(x + 237, y + 1) == (50, 0, 0), what="the tinted minimap")
        self.assertEqual(s.pixel(x + 241, y + 1), (255, 0, 0))  # red 248 + 50, capped
        s.screenshot("e2e-5-map.png")

        # 4. A chat line, a private message; Ready, Ally and Faction.
        chat = s.child("Battle Room", "Edit", 1)
        s.click_in(chat)
        s.type("gl hf")
        s.key("Return")
        s.type("/sayprivate Kestrel ready when you are")
        s.key("Return")
        s.wait_received("SAYBATTLE gl hf")
        s.wait_received("SAYPRIVATE Kestrel ready when you are")
        wait_for(lambda: "Kestrel: You said: ready when you are" in s.text("Battle Room", "Edit", 0),
                 what="the private answer in the chat log")
        self.assertEqual(s.text("Battle Room", "Edit", 1), "")

        s.click_in(s.child("Battle Room", "Button", 0))  # Ready
        st = self.wait_status(s, 2, "Ready")
        self.assertEqual((st["ready"], st["player"], st["sync"]), (1, 1, 1))
        s.click_in(s.child("Battle Room", "ComboBox", 1))  # Ally: open, two down, Enter
        s.key("Down", "Down", "Return")
        wait_for(lambda: self.my_statuses(s)[-1]["ally"] == 2, what="ally team 2")
        s.click_in(s.child("Battle Room", "ComboBox", 0))  # Faction: the second side
        s.key("Down", "Return")
        wait_for(lambda: self.my_statuses(s)[-1]["side"] == 1, what="side 1")
        last = self.my_statuses(s)[-1]
        self.assertEqual((last["ready"], last["ally"], last["side"], last["sync"]), (1, 2, 1, 1))
        s.screenshot("e2e-6-chat-and-status.png")

        # 5. The founder starts the game: the script, and the engine started from the folder.
        opened = next(line for _, _, d, line in s.log_lines()
                      if d == ">" and line.startswith("BATTLEOPENED 1 "))
        host_ip, host_port = opened.split()[5:7]
        s.control("start 1")
        record = wait_for(lambda: s.exists("spring_record.txt") and "\nend\n" in s.file("spring_record.txt")
                          and s.file("spring_record.txt"), what="the engine's start")
        script = ("[GAME]" + CRLF + "{" + CRLF + f"\tHostIP={host_ip};" + CRLF +
                  f"\tHostPort={host_port};" + CRLF + "\tIsHost=0;" + CRLF +
                  "\tMyPlayerName=walker;" + CRLF + "}" + CRLF)
        self.assertEqual(s.file("script.txt", "rb"), script.encode())
        self.assertIn("cmdline=spring.exe script.txt\n", record)
        self.assertRegex(record, r"exe=.*\\spring\.exe\n")
        self.assertIn("argv[1]=script.txt\n", record)
        self.assertEqual(s.proc.poll(), None, "the client keeps running")

        # 6. Closing the room asks to leave; the room hides on the server's answer.
        s.close_box("Battle Room")
        s.wait_received("LEAVEBATTLE")
        s.window("Battle Room", visible=False)
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(s.stderr(), "")


class EarlyServer:
    """A server of today that, the moment it accepts the login, puts me into
    a battle and has its founder start the game (or finds it started): all
    of it before the login dialog has closed and the windows exist."""

    BATTLE = ("BATTLEOPENED 5 0 0 Founder 127.0.0.1 8452 8 0 0 100 spring\t105.0\t"
              "Glacier Pass\tEarly game\tIron Tide\t__battle__5")

    def __init__(self, running_before_the_join):
        from test_hostile_chat import ScriptedServer
        outer = self

        class Server(ScriptedServer):
            def _answer(self, line):
                if line.startswith("LOGIN "):
                    self.send(*outer.burst(line.split(" ")[1]))
                else:
                    super()._answer(line)
        self.running_before = running_before_the_join
        self.server = Server()

    def burst(self, name):
        start = ["CLIENTSTATUS Founder 1"]
        return ([f"ACCEPTED {name}", "ADDUSER Founder SE 1 Host", f"ADDUSER {name} DE 2 Tobrakin",
                 self.BATTLE, "LOGININFOEND"] + (start if self.running_before else []) +
                ["JOINBATTLE 5 200 __battle__5", f"JOINEDBATTLE 5 {name}", "REQUESTBATTLESTATUS"] +
                ([] if self.running_before else start))


class LinesBeforeTheWindows(SessionTest):
    """Whatever a line says reaches the windows however early it comes."""

    def run_early(self, running_before_the_join):
        from test_console_client import PASSWORD
        early = EarlyServer(running_before_the_join)
        self.addCleanup(early.server.close)
        s = self.session(conf=f"username = walker\npassword = {PASSWORD}\n",
                         port=early.server.port).start()
        s.window("")
        s.click_in(s.child("", "Edit", 0))
        s.key("Return")
        s.window("Battle Room")
        record = wait_for(lambda: s.exists("spring_record.txt") and "\nend\n" in s.file("spring_record.txt")
                          and s.file("spring_record.txt"), what="the engine's start")
        self.assertIn("cmdline=spring.exe script.txt\n", record)
        self.assertIn("\tMyPlayerName=walker;", record)
        # The server hears that I play, and that I stopped when the engine ended.
        early.server.wait_received("MYSTATUS 1")
        early.server.wait_received("MYSTATUS 0")
        received = early.server.received
        self.assertLess(received.index("MYSTATUS 1"), received.index("MYSTATUS 0"))
        return s, early

    def test_a_join_and_a_start_right_after_the_login_open_the_room_and_the_engine(self):
        s, early = self.run_early(False)
        statuses = [l for l in early.server.received if l.startswith("MYBATTLESTATUS ")]
        self.assertTrue(statuses and int(statuses[0].split()[1]) & 1024, f"a player: {statuses}")
        s.close_box("Battle Room")
        early.server.wait_received("LEAVEBATTLE")

    def test_joining_a_game_in_progress_watches_it(self):
        s, early = self.run_early(True)
        wait_for(lambda: "The game is running: you watch it as a spectator." in
                 s.text("Battle Room", "Edit", 0), what="the room saying the game runs")
        statuses = [l for l in early.server.received if l.startswith("MYBATTLESTATUS ")]
        self.assertTrue(statuses, "my status answered")
        self.assertEqual(int(statuses[0].split()[1]) & 1024, 0, f"a spectator: {statuses}")


if __name__ == "__main__":
    unittest.main()
