"""The founder's controls in the real program, against the bundled server of
the older protocol: the program (bob) founds a battle (the server's control
port hands it the OPENBATTLE line, as the host dialog will send it), carol,
a plain line client, joins; bob drags a start box on the map page, locks the
battle, changes the map, sets an option, disables a unit, adds a bot and
kicks carol, each
through his room's windows, and carol is told each as he set it; then his
Start button starts his engine on the battle as he shaped it.

With TOBRAKIN_SCREENSHOTS=1 it keeps the host's room in docs/host-room.png."""

import unittest

from harness import SessionTest, wait_for
from test_console_client import CONF
from test_lobby_server import LineClient

LIST, ROOM = "Battle List", "Battle Room"
# The room's controls by class, in the order the room makes them; the Host
# page's come after the map page's picture.
MINIMAP = ("Static", 0)
LOCK, ADD_BOT, START = ("Button", 2), ("Button", 3), ("Button", 4)
MAP_COMBO = ("ComboBox", 3)
PLAYERS, OPTIONS, UNITS = 0, 1, 2  # list views
MAP_TAB, HOST_TAB = 2, 3
# As tools/content/index.txt has them; the client sends the signed numbers,
# the bundled server tells the unsigned ones.
GLACIER, RED_MESA, IRON_TIDE = 305419896, 2596069104, -1412567295


class Carol:
    """The joiner: a line client that keeps every line the server sent it."""

    def __init__(self, port):
        self.client = LineClient(port)
        self.lines = self.client.login("carol")

    def seen(self):
        self.lines += self.client.fence()
        return self.lines

    def wait(self, line, what=None):
        return wait_for(lambda: line in self.seen(), what=what or repr(line))

    def close(self):
        self.client.close()


class HostRoom(SessionTest):
    def test_the_joiner_sees_each_thing_the_founder_sets(self):
        s = self.session(conf=CONF)
        s.start()
        s.window("")
        s.click_in(s.child("", "Edit", 0))
        s.key("Return")
        s.wait_received(lambda l: l.startswith("LOGIN bob "), what="LOGIN")
        s.window(LIST)
        carol = Carol(s.port)
        self.addCleanup(carol.close)

        s.control(f"as 1 OPENBATTLE 0 0 * 8452 4 {IRON_TIDE} 0 {GLACIER} "
                  "Glacier Pass\tHosted here\tIron Tide 1.2")
        opened = wait_for(
            lambda: next((l for l in carol.seen() if l.startswith("BATTLEOPENED ")
                          and " bob " in l), None), what="the battle opened")
        bid = int(opened.split()[1])
        s.window(ROOM)
        carol.client.send(f"JOINBATTLE {bid}")
        wait_for(lambda: any(t[0] == "carol" for _, t in s.rows(ROOM, PLAYERS)),
                 what="carol in the player list")
        host_tab = wait_for(lambda: s.tab(ROOM, HOST_TAB), what="the Host tab")

        # A start box, dragged on the map from (25, 25) to (100, 125) of 200.
        s.click_in(s.tab(ROOM, MAP_TAB))
        minimap = wait_for(lambda: (lambda r: r if r[4] else None)(s.child(ROOM, *MINIMAP)),
                           what="the map page")
        # The picture starts at the client area, inside the control's one-pixel border.
        x, y = minimap[0] + 1, minimap[1] + 1
        s.drag((x + 32, y + 32), (x + 128, y + 160))
        s.wait_received("ADDSTARTRECT 0 25 25 100 125")
        carol.wait("ADDSTARTRECT 0 25 25 100 125")

        # The lock, the map and an option, on the Host page.
        s.click_in(host_tab)
        s.click_in(wait_for(lambda: (lambda r: r if r[4] else None)(s.child(ROOM, *LOCK)),
                            what="the Host page"))
        carol.wait(f"UPDATEBATTLEINFO {bid} 0 1 {GLACIER} Glacier Pass", "the lock")
        s.click_in(s.child(ROOM, *MAP_COMBO))
        s.key("Down", "Return")
        carol.wait(f"UPDATEBATTLEINFO {bid} 0 1 {RED_MESA} Red Mesa", "the map")
        rows = wait_for(lambda: s.rows(ROOM, OPTIONS), what="the options")
        fog = next(r for r, t in rows if t[1] == "Game: Fog of war")
        s.click_in(fog, double=True)
        carol.wait("SETSCRIPTTAGS game/modoptions/fogofwar=0", "the option")
        tank = next(r for r, t in wait_for(lambda: s.rows(ROOM, UNITS), what="the units")
                    if t[0] == "Heavy tank (tank)")
        s.click_in(tank)
        s.key("space")
        carol.wait("DISABLEUNITS tank", "the unit disabled")
        s.screenshot("host-room.png", around=[ROOM])

        # A bot, as the Add bot dialog offers it first.
        s.click_in(s.child(ROOM, *ADD_BOT))
        s.window("Add bot")
        s.key("Return")
        wait_for(lambda: any(l.startswith(f"ADDBOT {bid} Bot1 bob ") and l.endswith(" NullAI|0.1")
                             for l in carol.seen()), what="the bot")

        # Carol kicked, from her row's menu.
        s.click_in(s.tab(ROOM, 0))
        row = wait_for(lambda: next((r for r, t in s.rows(ROOM, PLAYERS) if t[0] == "carol"), None),
                       what="carol's row")
        s.click_in(row, button=3)
        s.key("k")
        s.wait_received("KICKFROMBATTLE carol")
        carol.wait("FORCEQUITBATTLE bob", "the kick")
        wait_for(lambda: not any(t[0] == "carol" for _, t in s.rows(ROOM, PLAYERS)),
                 what="carol gone from the player list")

        # Start, on the Host page: the engine on bob's script, with the bot
        # and the box, and the founder's in-game bit, which the older server needs.
        s.click_in(s.tab(ROOM, HOST_TAB))
        s.click_in(wait_for(lambda: (lambda r: r if r[4] else None)(s.child(ROOM, *START)),
                            what="the Start button"))
        record = wait_for(lambda: s.exists("spring_record.txt") and
                          "\nend\n" in s.file("spring_record.txt") and s.file("spring_record.txt"),
                          what="the engine's start")
        self.assertIn("cmdline=spring.exe script.txt\n", record)
        script = s.file("script.txt")
        for line in ["\tIsHost=1;", "\tMyPlayerName=bob;", "\tMapName=Red Mesa;",
                     "\t[AI0]", "\t\tName=Bot1;", "\t\tStartRectLeft=0.125;",
                     "\t\tStartRectBottom=0.625;"]:
            self.assertIn(line, script)
        s.wait_received("MYSTATUS 1")
        carol.wait("CLIENTSTATUS bob 1", "bob in game")


if __name__ == "__main__":
    unittest.main()
