"""Hosting through the windows: one client opens a battle from its Host
dialog, another joins it, the host types /start and both engines start (the
host's on the whole game's script, with the joiner and the script password
the server gave the host), and the host's closing of the room closes the
battle for everybody. Over TLS too, the founder shapes the battle through
the Host page and the map page, a joiner is told each thing, is kicked, and
the Start button starts the host's engine. Against today's real server over TLS, and against the
bundled server of the older protocol."""

import os
import re
import unittest

from harness import SessionTest, wait_for
from real_server import Bot, make_account, signed32
from test_hostile import RESPONSIVE, HostileTest
from test_real_server import RealServerCase

HOST = "Host a battle"
ROOM = "Battle Room"
LIST = "Battle List"
TITLE = "Evening with hosts"
# The first game and map of the content, as the dialog offers them by name.
MOD, MOD_HASH = "Iron Tide 1.2", 2882400001
MAP, MAP_HASH = "Ash Basin", 4023233417
# The map after it in the Host page's list.
NEXT_MAP, NEXT_MAP_HASH = "Glacier Pass", 305419896
# The room's controls by class, in the order the room makes them (the Host
# page's after the map page's picture), and its tabs.
MINIMAP = ("Static", 0)
LOCK, ADD_BOT, START = ("Button", 2), ("Button", 3), ("Button", 4)
MAP_COMBO, STARTS_COMBO = ("ComboBox", 3), ("ComboBox", 4)
MAP_TAB, HOST_TAB = 2, 3


class Hosting:
    """The walk, for a server of either kind; the subclass logs the clients in."""

    def engine_record(self, s):
        return wait_for(lambda: s.exists("spring_record.txt") and "\nend\n" in s.file("spring_record.txt")
                        and s.file("spring_record.txt"), what="the engine's start")

    def open_from_dialog(self, host):
        host.front(LIST)
        host.click_in(host.child(LIST, "Button", 1))  # Host
        host.window(HOST)
        host.screenshot("host-dialog.png", around=(HOST,))
        host.front(HOST)
        host.click_in(host.child(HOST, "Edit", 0))
        host.key("ctrl+a", "BackSpace")
        host.type(TITLE)
        wait_for(lambda: host.text(HOST, "Edit", 0) == TITLE, what="the title typed")
        host.click_in(host.child(HOST, "Button", 0))  # Open
        # The room of my battle opens, and the dialog closes with it.
        host.window(ROOM)
        wait_for(lambda: (lambda r: r is None or not r[4])(host.probe("rect", HOST)),
                 what="the host dialog closed")

    def walk(self, host, joiner, host_name, joiner_name, todays):
        self.open_from_dialog(host)
        rect, texts = self.battle_row(joiner, TITLE)
        self.assertEqual(texts[1:4], [MOD, MAP, host_name])
        joiner.front(LIST)
        rect, texts = self.battle_row(joiner, TITLE)
        joiner.click_in(rect, double=True)
        joiner.window(ROOM)
        # The host sees the joiner among its players.
        wait_for(lambda: joiner_name in [t[0] for _, t in host.rows(ROOM)],
                 what="the joiner in the host's player list")

        # The host's engine is held running until the test lets it end.
        with open(os.path.join(host.dir, "spring_hold"), "w"):
            pass
        host.front(ROOM)
        host.click_in(host.child(ROOM, "Edit", 1))
        host.type("/start")
        host.key("Return")
        record = self.engine_record(host)
        script = host.file("script.txt")
        self.assertIn("cmdline=spring.exe script.txt\n", record)
        for line in ["\tIsHost=1;", f"\tMyPlayerName={host_name};", f"\tGameType={MOD};",
                     f"\tMapName={MAP};", f"\tModHash={MOD_HASH};", f"\tMapHash={MAP_HASH};",
                     "\tHostPort=8452;"]:
            self.assertIn(line, script)
        players = re.findall(r"\[PLAYER(\d+)\]\s*\{\s*Name=(\w+);(?:\s*Password=(\w+);)?", script)
        self.assertEqual(sorted(p[1] for p in players), sorted([host_name, joiner_name]))
        # The joiner's engine starts on the founder's start, and knows the host
        # by the password that the server handed the host.
        joined = self.engine_record(joiner)
        self.assertIn("\tIsHost=0;", joined)
        passwd = re.search(r"\tMyPasswd=(\w+);", joined)
        joiner_password = next(p[2] for p in players if p[1] == joiner_name)
        if todays:
            self.assertIsNotNone(passwd, joined)
            self.assertEqual(joiner_password, passwd.group(1))
        else:
            self.assertEqual(joiner_password, "")
        os.remove(os.path.join(host.dir, "spring_hold"))

        # The host closes the room: the battle is gone for both.
        host.front(ROOM)
        host.close_box(ROOM)
        host.window(ROOM, visible=False)
        joiner.window(ROOM, visible=False)
        for s in (host, joiner):
            wait_for(lambda: TITLE not in [t[0] for _, t in s.rows(LIST)], what="the battle gone")
        self.assertIsNone(host.proc.poll(), "the host keeps running")
        self.assertIsNone(joiner.proc.poll(), "the joiner keeps running")


class WithTheRealServer(Hosting, RealServerCase):
    def logged_in(self, name):
        make_account(self.server.port, name, f"{name} pass")
        s = self.client(own_windows=True)
        s.window("")
        s.front("")
        self.log_in(s, name, f"{name} pass")
        s.window(LIST)
        return s

    def test_host_over_tls_a_joiner_starts_with_the_host(self):
        host = self.logged_in("hoster")
        joiner = self.logged_in("joiner")
        self.assertIn("(TLS 1.2)", host.stdout())
        self.walk(host, joiner, "hoster", "joiner", todays=True)


    def test_the_founder_shapes_the_battle_and_starts_it_from_the_host_page(self):
        """The founder opens from the Host dialog and sets each thing through
        the room's windows; a line client that joined is told each as it was
        set, then is kicked from the player list's menu; the Start button
        starts the host's engine on a script with the bot and the start box."""
        host = self.logged_in("hoster")
        joiner = Bot(self.server.port)
        self.addCleanup(joiner.close)
        joiner.register("joiner", "joiner pass")
        joiner.login("joiner", "joiner pass")
        self.open_from_dialog(host)
        opened = joiner.wait_line(lambda l: l.startswith("BATTLEOPENED ") and " hoster " in l,
                                  what="the battle opened")
        bid = int(opened.split()[1])
        joiner.send(f"JOINBATTLE {bid}")
        joiner.wait_line(lambda l: l.startswith(f"JOINBATTLE {bid} "), what="the join")
        wait_for(lambda: "joiner" in [t[0] for _, t in host.rows(ROOM)],
                 what="the joiner in the host's player list")

        def shown(control):
            return wait_for(lambda: (lambda r: r if r[4] else None)(host.child(ROOM, *control)),
                            what=f"{control} shown")

        # The lock and the next map, on the Host page.
        host.front(ROOM)
        host.click_in(wait_for(lambda: host.tab(ROOM, HOST_TAB), what="the Host tab"))
        host.click_in(shown(LOCK))
        joiner.wait_line(f"UPDATEBATTLEINFO {bid} 0 1 {signed32(MAP_HASH)} {MAP}")
        host.click_in(shown(MAP_COMBO))
        host.key("Down", "Return")
        joiner.wait_line(f"UPDATEBATTLEINFO {bid} 0 1 {NEXT_MAP_HASH} {NEXT_MAP}")
        # Starts: none chosen yet, so three down is the third item, chosen before the game.
        host.click_in(shown(STARTS_COMBO))
        host.key("Down", "Down", "Down", "Return")
        joiner.wait_line("SETSCRIPTTAGS game/startpostype=3")

        # A start box, dragged on the map from (25, 25) to (100, 125) of 200.
        host.click_in(host.tab(ROOM, MAP_TAB))
        minimap = shown(MINIMAP)
        # The picture starts at the client area, inside the control's one-pixel border.
        x, y = minimap[0] + 1, minimap[1] + 1
        host.drag((x + 32, y + 32), (x + 128, y + 160))
        joiner.wait_line("ADDSTARTRECT 0 25 25 100 125")

        # A bot, as the Add bot dialog offers it first.
        host.click_in(host.tab(ROOM, HOST_TAB))
        host.click_in(shown(ADD_BOT))
        host.window("Add bot")
        host.front("Add bot")
        host.key("Return")
        joiner.wait_line(lambda l: l.startswith(f"ADDBOT {bid} Bot1 hoster ")
                         and l.endswith(" NullAI|0.1"), what="the bot")

        # The joiner kicked, from his row's menu.
        host.click_in(host.tab(ROOM, 0))
        row = wait_for(lambda: next((r for r, t in host.rows(ROOM) if t[0] == "joiner"), None),
                       what="the joiner's row")
        host.click_in(row, button=3)
        host.key("k")
        joiner.wait_line(lambda l: l.split()[0] == "FORCEQUITBATTLE", what="the kick")
        wait_for(lambda: "joiner" not in [t[0] for _, t in host.rows(ROOM)],
                 what="the joiner gone from the player list")

        # Start, on the Host page.
        host.click_in(host.tab(ROOM, HOST_TAB))
        host.click_in(shown(START))
        record = self.engine_record(host)
        self.assertIn("cmdline=spring.exe script.txt\n", record)
        script = host.file("script.txt")
        for line in ["\tIsHost=1;", "\tMyPlayerName=hoster;", f"\tMapName={NEXT_MAP};",
                     "\tStartPosType=3;", "\tStartRectLeft=0.125;", "\tStartRectTop=0.125;",
                     "\tStartRectRight=0.500;", "\tStartRectBottom=0.625;"]:
            self.assertIn(line, script)
        ai = re.search(r"\[AI0\]\s*\{([^}]*)\}", script)
        self.assertIsNotNone(ai, script)
        self.assertIn("Name=Bot1;", ai.group(1))
        players = re.findall(r"\[PLAYER\d+\]\s*\{\s*Name=(\w+);", script)
        self.assertEqual(players, ["hoster"])
        joiner.wait_line(lambda l: l.startswith("CLIENTSTATUS hoster ") and int(l.split()[2]) & 1,
                         what="the host in game")


class WithTheOlderServer(Hosting, SessionTest):
    battle_row = RealServerCase.battle_row

    def logged_in(self, name, port=None):
        s = self.session(port=port, own_windows=True).start()
        s.window("")
        s.front("")
        s.click_in(s.child("", "Edit", 0))
        s.type(name)
        s.key("Tab")
        s.type(f"{name} pass")
        s.key("Return")
        s.window(LIST)
        return s

    def test_host_on_the_older_protocols_server(self):
        host = self.logged_in("hoster")
        joiner = self.logged_in("joiner", port=host.port)
        self.walk(host, joiner, "hoster", "joiner", todays=False)
        host.wait_received(lambda l: l.startswith("OPENBATTLE 0 0 * 8452 8 ") and
                           l.endswith(f"{MAP}\t{TITLE}\t{MOD}"), what="the older form of OPENBATTLE")
        # The founder's in-game bit, which launches the joiners here too, and its end.
        host.wait_received("MYSTATUS 1")
        host.wait_received("MYSTATUS 0")


class HostileHosting(HostileTest):
    """The bundled server opens my battle; then lines no honest server sends."""

    @staticmethod
    def my_battle_id(s):
        return next(int(l.split()[1]) for l in s.control("battles")
                    if l.startswith("battle ") and l.endswith(" " + TITLE))

    def room_log(self, s):
        return s.text(ROOM, "Edit", 0).splitlines()

    def test_answers_not_mine_and_names_that_break_the_script_change_nothing(self):
        s = self.logged_in("hoster")
        Hosting.open_from_dialog(self, s)
        bid = self.my_battle_id(s)
        self.answer(s)
        # An answer to an open I did not ask for, or of a battle not mine:
        # nothing opens, nothing is asked, my room stays.
        for line in ["OPENBATTLE 1", f"OPENBATTLE {bid}", "OPENBATTLE 99999", "OPENBATTLEFAILED x"]:
            s.control(f"send 1 {line}")
        sent_before = len(s.received())
        self.answer(s)
        self.assertEqual([l for l in s.received()[sent_before:]
                          if not l.startswith(("MYBATTLESTATUS", "PING"))], [])
        self.assertTrue(s.visible(ROOM))
        self.assertFalse(s.probe("rect", HOST))

        # A player whose name would end the field and open a section of its
        # own: the start is refused in the room, no script, no engine, no
        # in-game bit.
        s.control("send 1 ADDUSER ev;il}[GAME]{ XX 1")
        s.control(f"send 1 JOINEDBATTLE {bid} ev;il}}[GAME]{{")
        self.answer(s)
        s.front(ROOM)
        s.click_in(s.child(ROOM, "Edit", 1))
        s.type("/start")
        s.key("Return")
        told = "The game cannot start: a player's name cannot be carried."
        wait_for(lambda: told in self.room_log(s), RESPONSIVE, "the refusal in the room")
        self.answer(s)
        self.assertFalse(s.exists("script.txt"))
        self.assertFalse(s.exists("spring_record.txt"))
        self.assertNotIn("MYSTATUS 1", s.received())

        # Without the player, a tag that would carry a field of its own: the same.
        s.control(f"send 1 LEFTBATTLE {bid} ev;il}}[GAME]{{")
        s.control("send 1 SETSCRIPTTAGS game/modoptions/speed=1;IsHost=0")
        self.answer(s)
        s.click_in(s.child(ROOM, "Edit", 1))
        s.type("/start")
        s.key("Return")
        told = "The game cannot start: the option speed cannot be carried."
        wait_for(lambda: told in self.room_log(s), RESPONSIVE, "the tag's refusal in the room")
        self.assertFalse(s.exists("script.txt"))
        self.assertFalse(s.exists("spring_record.txt"))


if __name__ == "__main__":
    unittest.main()
