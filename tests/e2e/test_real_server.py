"""The client against today's real lobby server, driven through its windows:
a new account made with the client's own dialogs, the server's terms, a
battle hosted by a bot over TLS, chat both ways, a status, the game's start,
and the server's refusals (a wrong password, a battle's password)."""

import datetime
import os
import time
import unittest

from harness import SessionTest, wait_for
from real_server import Bot, RealServer, TERMS_WAIT, encoded, make_account
from test_end_to_end import status_fields

CRLF = "\r\n"
TERMS = ["Be kind to the other players.",
         "Do not cheat, and do not help others cheat."]
MOTD = ["Welcome to the test lobby, {USERNAME}."]
# The content's names and checksums (tools/content/index.txt). The checksums
# are above 2^31, so the server carries them as negative numbers.
MOD, MOD_HASH = "Iron Tide 1.2", 2882400001
MAP, MAP_HASH = "Red Mesa", 2596069104
HOST_PORT = 8452
# The server's warning to a client whose session is not TLS.
NO_TLS_WARNING = "Your client did not use TLS. Your connection is not secure."

LOGIN = ""  # the login dialog's title
REGISTER = "Create an account"
AGREEMENT = "Terms of the server"
BATTLE_PASSWORD = "Battle password"
JOIN_FAILED = "Joining the battle failed"
SERVER_BOX = "Message from the server"


class RealServerCase(SessionTest):
    """Each test has a server of its own in a fresh folder: accounts never carry over."""

    clock = None  # the server's clock: its own (the machine's), or one that stands still

    def setUp(self):
        self.server = RealServer(terms=TERMS, motd=MOTD, clock=self.clock)
        self.addCleanup(self.server.close)

    def host(self, title, password="*", compat=""):
        """The bot with its own account, hosting a battle of the known content."""
        bot = Bot(self.server.port)
        self.addCleanup(bot.close)
        bot.register("hostbot", "host pass")
        bot.login("hostbot", "host pass", compat)
        self.assertTrue(bot.tls_version.startswith("TLS"))
        bot.open_battle(title, MOD, MOD_HASH, MAP, MAP_HASH, password=password, port=HOST_PORT)
        bot.set_script_tags(**{"game/startpostype": 2, "game/modoptions/maxunits": 500})
        bot.add_start_rect(0, 0, 0, 50, 200)
        bot.add_start_rect(1, 150, 0, 200, 200)
        return bot

    def client(self, **kw):
        return self.session(port=self.server.port, **kw).start()

    @staticmethod
    def gone(s, title):
        wait_for(lambda: (lambda r: r is None or not r[4])(s.probe("rect", title)),
                 what=f"window {title!r} gone")

    def type_into(self, s, title, class_name, index, text):
        s.click_in(s.child(title, class_name, index))
        s.key("ctrl+a", "BackSpace")
        s.type(text)

    def type_line(self, s, title, index, text):
        """Types into the window's Edit control INDEX until it holds the text.
        xdotool types a character that the keyboard lacks through a key it
        maps for the moment, and on a loaded machine the window may read that
        key after it was mapped back: the character is lost before the client
        sees it. So the text is typed again, up to three times."""
        for _ in range(3):
            s.click_in(s.child(title, "Edit", index))
            s.type(text)
            try:
                wait_for(lambda: RealServerCase.wide_text(s, title, "Edit", index) == text,
                         timeout=5, what=f"{text!r} in the {title} entry")
                return
            except AssertionError:
                s.set_text(title, "Edit", index, "")

    def log_in(self, s, name, password):
        s.window(LOGIN)
        self.type_into(s, LOGIN, "Edit", 0, name)
        self.type_into(s, LOGIN, "Edit", 1, password)
        s.click_in(s.child(LOGIN, "Button", 0))  # Connect

    def battle_row(self, s, title):
        return wait_for(lambda: next((r for r in s.rows("Battle List") if r[1][0] == title), None),
                        what=f"the battle {title!r} in the battle list")

    @staticmethod
    def wide_text(s, title, class_name, index):
        return s.wide_text(title, class_name, index)

    @staticmethod
    def wide_rows(s, title, index=0):
        return s.rows(title, index, wide=True)

    def assert_all_lines_known(self, s):
        unknown = [l for l in s.stdout().splitlines() if l.startswith("unrecognised:")]
        self.assertEqual(unknown, [], "lines of the real server the client did not know")


class WithTheRealServer(RealServerCase):
    def test_a_new_account_from_register_to_game_launch(self):
        # A host that checks its joiners' script passwords.
        bot = self.host("Real server walk", compat="sp")
        s = self.client()

        # 1. A new account through the client's own dialog.
        s.window(LOGIN)
        s.click_in(s.child(LOGIN, "Button", 2))  # Register
        s.window(REGISTER)
        self.type_into(s, REGISTER, "Edit", 0, "walker")
        self.type_into(s, REGISTER, "Edit", 1, "open sesame")
        self.type_into(s, REGISTER, "Edit", 2, "open sesame")
        s.screenshot("real-register.png", around=(LOGIN, REGISTER))
        s.click_in(s.child(REGISTER, "Button", 0))  # Register
        self.gone(s, REGISTER)
        registered = time.monotonic()
        self.assertIn("walker is made: log in now", s.text(LOGIN, "Static", 2))
        # The server keeps the password in the encoded form a login sends.
        self.assertEqual(self.server.query("SELECT password FROM users WHERE username = ?", "walker"),
                         [(encoded("open sesame"),)])

        # 2. The login brings the server's terms; Accept once the server lets them be accepted.
        self.assertEqual(s.text(LOGIN, "Edit", 0), "walker")
        s.click_in(s.child(LOGIN, "Button", 0))  # Connect
        s.window(AGREEMENT)
        self.assertEqual(s.text(AGREEMENT, "Edit", 0), CRLF.join(TERMS) + CRLF)
        s.screenshot("real-terms.png", around=(LOGIN, AGREEMENT))
        time.sleep(max(0.0, registered + TERMS_WAIT - time.monotonic()))
        s.click_in(s.child(AGREEMENT, "Button", 0))  # Accept
        self.gone(s, AGREEMENT)
        s.window("Battle List")
        self.gone(s, LOGIN)
        s.wait_stdout("Welcome to the test lobby, walker.\n")
        self.assertEqual(self.server.query("SELECT agent FROM logins JOIN users ON users.id = user_id "
                                           "WHERE username = ?", "walker"), [("Tobrakin",)])
        # The session is TLS: the server warns every client without it in its
        # message of the day, which goes to the console; and the client pinned
        # the server's certificate on this first connection.
        self.assertNotIn(NO_TLS_WARNING, s.stdout())
        self.assertIn(f"Secure connection to 127.0.0.1:{self.server.port} (TLS 1.2).\n", s.stdout())
        self.assertIn(f"First connection to 127.0.0.1:{self.server.port}: its certificate", s.stdout())

        # 3. The bot's battle, with the columns the server announced; a double-click joins.
        rect, texts = self.battle_row(s, "Real server walk")
        self.assertEqual(texts[1:], [MOD, MAP, "hostbot", "1", "8", "0"])
        # The LOGIN carried the flags this server asks for: its message of the
        # day, sent before the battles, warns of nothing, and its log has no
        # complaint about them (as it has about the bot's, which sends none).
        self.assertIn("Server version:", s.stdout())
        self.assertNotIn("compatibility errors", s.stdout())
        self.assertNotIn("Please update your client", s.stdout())
        complaints = [l for l in self.server.log().splitlines() if "incorrect compat flags" in l]
        self.assertTrue(complaints and all("<walker>" not in l for l in complaints), complaints)
        s.click_in(rect, double=True)
        mark = bot.mark()
        # The server hands the host the script password my join carried.
        joined = bot.wait_line(lambda l: l.startswith(f"JOINEDBATTLE {bot.battle_id} walker "),
                               what="the join with its script password")
        script_password = joined.split()[3]
        self.assertRegex(script_password, r"^[0-9a-f]{32}$")
        s.window("Battle Room")
        first = status_fields(bot.wait_line(lambda l: l.startswith("CLIENTBATTLESTATUS walker "),
                                            what="the client's first battle status").split()[2])
        self.assertEqual((first["player"], first["sync"], first["ready"]), (1, 1, 0))
        names = wait_for(lambda: (lambda n: n if len(n) == 2 else None)(
            sorted(t[0] for _, t in s.rows("Battle Room"))), what="two players")
        self.assertEqual(names, ["hostbot", "walker"])
        # The host adds a bot (ally team 1, team 2, a colour): it shows among
        # the players, with its owner and AI, and fills no place of the battle.
        bot.add_bot("Crusher", (1 << 22) | (2 << 2) | (1 << 6) | 1024, 0x3020ff, "PebbleAI|0.3")
        crusher = wait_for(lambda: next((t for _, t in s.rows("Battle Room") if t[0] == "Crusher"),
                                        None), what="the bot in the player list")
        self.assertEqual(crusher[5:], ["ID 3", "#FF2030", "hostbot: PebbleAI|0.3"])
        wait_for(lambda: self.battle_row(s, "Real server walk")[1][4:] == ["2", "8", "0"],
                 what="two players and no spectator in the battle list")
        s.click_in(s.tab("Battle Room", 1))  # "Battle Info"
        wait_for(lambda: s.text("Battle Room", "Edit", 2) == "startpostype=2\t\r\nmaxunits=500\r\n",
                 what="the battle's script tags")
        s.click_in(s.tab("Battle Room", 2))  # "Map"
        minimap = s.child("Battle Room", "Static")
        border = (minimap[2] - minimap[0] - 256) // 2
        x, y = minimap[0] + border, minimap[1] + border
        # The content's black test block (columns 236-239 of rows 0-3) lies in the bot's
        # start area for ally team 1 (150..200 of the width): another team's, tinted red by 50.
        wait_for(lambda: s.pixel(x + 237, y + 1) == (50, 0, 0), what="the other team's start area")
        s.click_in(s.tab("Battle Room", 0))

        # 4. Chat both ways, in the battle and in private.
        s.click_in(s.child("Battle Room", "Edit", 1))
        s.type("gl hf")
        s.key("Return")
        s.type("/sayprivate hostbot ready when you are")
        s.key("Return")
        bot.wait_line("SAIDBATTLE walker gl hf", since=mark)
        bot.wait_line("SAIDPRIVATE walker ready when you are", since=mark)
        bot.say_battle("welcome aboard")
        bot.say_private("walker", "psst, a secret")
        wait_for(lambda: all(line in s.text("Battle Room", "Edit", 0).splitlines() for line in
                             ["walker: gl hf", "to hostbot: ready when you are",
                              "hostbot: welcome aboard", "hostbot: psst, a secret"]),
                 what="the chat log with both sides' lines")
        # The battle's chat comes in its channel now, my own line back to me once.
        self.assertEqual(s.text("Battle Room", "Edit", 0).splitlines().count("walker: gl hf"), 1)
        self.assertEqual(s.text("Battle Room", "Edit", 1), "")

        # 5. Ready, and the third ally team: the bot sees the client's new status.
        mark = bot.mark()
        s.click_in(s.child("Battle Room", "Button", 0))  # Ready
        st = status_fields(bot.wait_line(lambda l: l.startswith("CLIENTBATTLESTATUS walker ") and
                                         status_fields(l.split()[2])["ready"], since=mark,
                                         what="the client ready").split()[2])
        self.assertEqual((st["player"], st["sync"], st["ally"]), (1, 1, 0))
        s.click_in(s.child("Battle Room", "ComboBox", 1))  # Ally: open, two down, Enter
        s.key("Down", "Down", "Return")
        st = status_fields(bot.wait_line(lambda l: l.startswith("CLIENTBATTLESTATUS walker ") and
                                         status_fields(l.split()[2])["ally"] == 2, since=mark,
                                         what="the client in ally team 2").split()[2])
        self.assertEqual((st["player"], st["sync"], st["ready"]), (1, 1, 1))

        # 6. The host goes in game: the script with my script password, the
        # engine started from the folder; while it plays (the stand-in waits
        # for "spring_hold") the server tells everybody that I am in game, and
        # once it has ended that I am not.
        with open(f"{s.dir}/spring_hold", "w"):
            pass
        mark = bot.mark()
        bot.my_status(1)
        record = wait_for(lambda: s.exists("spring_record.txt") and "\nend\n" in s.file("spring_record.txt")
                          and s.file("spring_record.txt"), what="the engine's start")
        script = ("[GAME]" + CRLF + "{" + CRLF + "\tHostIP=127.0.0.1;" + CRLF +
                  f"\tHostPort={HOST_PORT};" + CRLF + "\tIsHost=0;" + CRLF +
                  "\tMyPlayerName=walker;" + CRLF + f"\tMyPasswd={script_password};" + CRLF +
                  "}" + CRLF)
        self.assertEqual(s.file("script.txt", "rb"), script.encode())
        self.assertIn("script=\n" + script.replace(CRLF, "\n"), record)  # read as text
        self.assertIn("cmdline=spring.exe script.txt\n", record)
        bot.wait_line(lambda l: l.startswith("CLIENTSTATUS walker ") and int(l.split()[2]) & 1,
                      since=mark, what="walker in game")
        mark = bot.mark()
        os.remove(f"{s.dir}/spring_hold")
        bot.wait_line(lambda l: l.startswith("CLIENTSTATUS walker ") and not int(l.split()[2]) & 1,
                      since=mark, what="walker out of the game once the engine ended")
        self.assertIsNone(s.proc.poll(), "the client keeps running")

        # 7. The host removes me: the room closes, and a box says by whom.
        mark = bot.mark()
        bot.kick("walker")
        bot.wait_line(f"LEFTBATTLE {bot.battle_id} walker", since=mark)
        s.window("Battle Room", visible=False)
        told = 'You were removed from the battle "Real server walk" by hostbot.'
        s.window(SERVER_BOX)
        self.assertEqual(s.text(SERVER_BOX, "Static", 1), told)
        s.screenshot("real-kicked.png", around=("Battle List", SERVER_BOX))
        s.click_in(s.child(SERVER_BOX, "Button", 0))  # OK
        self.gone(s, SERVER_BOX)
        s.wait_stdout("Removed from the battle by hostbot\n")

        # 8. Close the list: the server sees it, the client ends well.
        mark = bot.mark()
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)
        bot.wait_line("REMOVEUSER walker", since=mark)
        self.assertEqual(s.stderr(), "")
        self.assert_all_lines_known(s)

    def test_a_refused_login_shows_the_servers_reason_and_a_second_one_logs_in(self):
        make_account(self.server.port, "carol", "right one")
        s = self.client()
        self.log_in(s, "carol", "wrong one")
        # The line says how the connection is secured, then the server's reason.
        wait_for(lambda: s.text(LOGIN, "Static", 2) ==
                 "Secure connection (TLS 1.2)\r\nLogin refused: Invalid username or password",
                 what="the server's reason in the status line")
        # The fields stay as typed, for the next try.
        self.assertEqual((s.text(LOGIN, "Edit", 0), s.text(LOGIN, "Edit", 1)), ("carol", "wrong one"))
        s.screenshot("real-login-refused.png", around=(LOGIN,))

        self.type_into(s, LOGIN, "Edit", 1, "right one")
        s.click_in(s.child(LOGIN, "Button", 0))  # Connect
        s.window("Battle List")
        self.gone(s, LOGIN)
        # Both tries on the one connection: one session at the server, refused and then logged in.
        log = self.server.log().splitlines()
        refused = [l for l in log if "Failed to log in user <carol>" in l]
        self.assertEqual(len(refused), 1, log)
        session = refused[0].split("]", 1)[0].split("[")[-1]
        self.assertTrue([l for l in log if f"[{session}] <carol> logged in" in l], log)
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)
        self.assert_all_lines_known(s)

    def test_a_battle_with_a_password_asks_for_it(self):
        bot = self.host("Locked room", password="sesame")
        make_account(self.server.port, "dave", "dave pass")
        s = self.client()
        self.log_in(s, "dave", "dave pass")
        s.window("Battle List")

        # A wrong password: the server's reason in a message box owned by the list.
        rect, texts = self.battle_row(s, "Locked room")
        self.assertEqual(texts[1:4], [MOD, MAP, "hostbot"])
        s.click_in(rect, double=True)
        s.window(BATTLE_PASSWORD)
        self.type_into(s, BATTLE_PASSWORD, "Edit", 0, "guess")
        s.screenshot("real-battle-password.png", around=(BATTLE_PASSWORD,))
        s.click_in(s.child(BATTLE_PASSWORD, "Button", 0))  # Join
        s.window(JOIN_FAILED)
        self.assertEqual(s.text(JOIN_FAILED, "Static", 1), "Incorrect password")
        s.screenshot("real-join-failed.png", around=("Battle List",))
        s.click_in(s.child(JOIN_FAILED, "Button", 0))  # OK
        self.gone(s, JOIN_FAILED)
        self.assertNotIn(f"JOINEDBATTLE {bot.battle_id} dave", bot.lines)

        # The right one joins.
        s.click_in(self.battle_row(s, "Locked room")[0], double=True)
        s.window(BATTLE_PASSWORD)
        self.type_into(s, BATTLE_PASSWORD, "Edit", 0, "sesame")
        s.click_in(s.child(BATTLE_PASSWORD, "Button", 0))  # Join
        bot.wait_line(f"JOINEDBATTLE {bot.battle_id} dave")
        s.window("Battle Room")
        s.close_box("Battle Room")
        bot.wait_line(f"LEFTBATTLE {bot.battle_id} dave")
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)
        self.assert_all_lines_known(s)

    def test_words_in_any_language_and_a_later_script_tag(self):
        # Today's server speaks UTF-8: a title with accents in the list, and
        # the battle's chat in Cyrillic both ways.
        title = "Café crème à Noël"
        bot = self.host(title)
        make_account(self.server.port, "erin", "erin pass")
        s = self.client()
        self.log_in(s, "erin", "erin pass")
        row = wait_for(lambda: next((r for r in self.wide_rows(s, "Battle List")
                                     if r[1][0] == title), None),
                       what=f"the battle {title!r} in the battle list")
        self.assertEqual(row[1][1:4], [MOD, MAP, "hostbot"])
        s.click_in(row[0], double=True)
        bot.wait_line(f"JOINEDBATTLE {bot.battle_id} erin")
        s.window("Battle Room")

        def log():
            return self.wide_text(s, "Battle Room", "Edit", 0).splitlines()
        mark = bot.mark()
        bot.say_battle("Привет, ёжик!")
        wait_for(lambda: "hostbot: Привет, ёжик!" in log(), what=f"the host's line in {log()}")
        self.type_line(s, "Battle Room", 1, "Здравствуй, café")
        s.key("Return")
        bot.wait_line("SAIDBATTLE erin Здравствуй, café", since=mark)
        wait_for(lambda: "erin: Здравствуй, café" in log(), what=f"my line in {log()}")
        self.assertEqual(log().count("erin: Здравствуй, café"), 1)
        self.assertEqual(self.wide_text(s, "Battle Room", "Edit", 1), "")

        # This server sends a joiner all of the battle's tags in one line and
        # then, on each change, only the tags that changed.
        s.click_in(s.tab("Battle Room", 1))  # "Battle Info"
        wait_for(lambda: s.text("Battle Room", "Edit", 2) == "startpostype=2\t\r\nmaxunits=500\r\n",
                 what="the tags at the join")
        bot.set_script_tags(**{"game/modoptions/tides": 1})
        bot.wait_line("SETSCRIPTTAGS game/modoptions/tides=1")
        wait_for(lambda: "tides=1" in s.text("Battle Room", "Edit", 2), what="the new tag")
        self.assertEqual(sorted(s.text("Battle Room", "Edit", 2).split()),
                         ["maxunits=500", "startpostype=2", "tides=1"])
        s.screenshot("real-words.png", around=("Battle List", "Battle Room"))


class TermsAcceptedTooSoon(RealServerCase):
    """The server refuses a confirmation of its terms that comes within 2 s of
    the registration. Its clock stands still here until the test moves it, so
    the first Accept comes too soon however long the machine takes."""

    clock = datetime.datetime(2026, 1, 1, 12, 0, 0)

    def test_the_servers_reason_shows_in_the_terms_and_a_second_accept_logs_in(self):
        s = self.client()
        s.window(LOGIN)
        s.click_in(s.child(LOGIN, "Button", 2))  # Register
        s.window(REGISTER)
        self.type_into(s, REGISTER, "Edit", 0, "hasty")
        self.type_into(s, REGISTER, "Edit", 1, "quick pass")
        self.type_into(s, REGISTER, "Edit", 2, "quick pass")
        s.click_in(s.child(REGISTER, "Button", 0))  # Register
        self.gone(s, REGISTER)
        s.click_in(s.child(LOGIN, "Button", 0))  # Connect
        s.window(AGREEMENT)
        s.click_in(s.child(AGREEMENT, "Button", 0))  # Accept
        wait_for(lambda: s.text(AGREEMENT, "Static", 1) ==
                 "Refused: Please take at least a few seconds to read our terms of service!",
                 what="the server's reason in the terms' dialog")
        s.screenshot("real-terms-refused.png", around=(LOGIN, AGREEMENT))
        # The refusal belongs to the terms: the login dialog does not take it for a refused login.
        self.assertFalse(s.text(LOGIN, "Static", 2).startswith("Login refused"))

        self.server.set_clock(self.clock + datetime.timedelta(seconds=10))
        s.click_in(s.child(AGREEMENT, "Button", 0))  # Accept, again
        self.gone(s, AGREEMENT)
        s.window("Battle List")
        self.gone(s, LOGIN)
        s.wait_stdout("Welcome to the test lobby, hasty.\n")
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)
        self.assert_all_lines_known(s)


if __name__ == "__main__":
    unittest.main()
