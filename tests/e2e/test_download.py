"""A battle whose map and game the content library lacks, as a person meets
it in the real program: the room names what is missing, Download fetches it
with the downloader beside the program (the stand-in, which installs into
this session's own copy of the stand-in library's content), the progress bar
moves, the server gets my status with sync 1, and the minimap and the sides
show. A failed and a cancelled download are told and leave nothing in the
content; a map name that no archive has is refused and nothing is started,
and so is one that the battle's record may have cut. A batch file named as
the downloader is never run (cmd would read a name's "&" as its own), and the
downloader ends with the client, whichever way the client ends.

With TOBRAKIN_SCREENSHOTS=1 it keeps the room before, during and after a
download in docs/."""

import os
import time
import unittest

from harness import SessionTest, wait_for
from test_console_client import CONF
from test_end_to_end import status_fields
from test_hostile import programs_running

LIST, ROOM = "Battle List", "Battle Room"
MISSING = "Missing: map Lost Valley, game Old Wars 3.1"
# The room's controls by class, in the order the room makes them: the Host
# page's controls (a Static and its children) come with the tabs' pages, before the strip.
CHAT_LOG = ("Edit", 0)
MINIMAP, MISSING_LINE, PERCENT = ("Static", 0), ("Static", 5), ("Static", 6)
DOWNLOAD, CANCEL = ("Button", 5), ("Button", 6)


class Download(SessionTest):
    def logged_in(self, env=lambda s: {}):
        """env: the client's added environment, of the session's folder."""
        s = self.session(conf=CONF)
        s.start(env=env(s))
        s.window("")
        s.click_in(s.child("", "Edit", 0))
        s.key("Return")
        s.wait_received(lambda l: l.startswith("LOGIN "), what="LOGIN")
        s.window(LIST)
        wait_for(lambda: len(s.rows(LIST)) == 12, what="the twelve battles")
        return s

    def open_and_join(self, s, founder, map_name, map_hash, game, game_hash, title):
        """A battle of the server's control port, joined by a double-click on its row."""
        bid = s.control(f"open {founder}\t{map_hash}\t{map_name}\t{game_hash}\t{game}\t{title}")[0].split()[1]
        rect = wait_for(lambda: next((r for r, t in s.rows(LIST) if t[0] == title), None),
                        what=f"the row of {title!r}")
        answers = len(self.statuses(s))
        s.click_in(rect, double=True)
        s.wait_received(f"JOINBATTLE {bid}")
        s.window(ROOM)
        wait_for(lambda: len(self.statuses(s)) > answers, what="the answer to the join")
        return bid

    @staticmethod
    def statuses(s):
        return [status_fields(l.split()[1]) for l in s.received() if l.startswith("MYBATTLESTATUS ")]

    @staticmethod
    def mode(s, word):
        with open(os.path.join(s.dir, "downloader_mode.txt"), "w") as f:
            f.write(word)

    @staticmethod
    def shown(s, control):
        return s.child(ROOM, *control)[4]

    @staticmethod
    def enabled(s, control):
        status, out = s.winprobe("enabled", ROOM, *control[0:1], str(control[1]))
        return status == 0 and out.strip() == b"1"

    @staticmethod
    def progress(s):
        status, out = s.winprobe("progress", ROOM, "0")
        return int(out) if status == 0 and out.strip() else None

    @staticmethod
    def chat(s):
        return s.text(ROOM, *CHAT_LOG)

    def content_unchanged(self, s):
        with open(os.path.join(s.dir, "content", "index.txt")) as f:
            index = f.read()
        self.assertNotIn("Lost Valley", index)
        self.assertNotIn("Old Wars", index)
        self.assertFalse(os.path.exists(os.path.join(s.dir, "content", "maps", "lost_valley.mm")))

    def fetched(self, s):
        """The name each start of the downloader was asked for, in order."""
        path = os.path.join(s.dir, "downloader_record.txt")
        if not os.path.exists(path):
            return []
        with open(path, encoding="latin-1") as f:
            return [l.rstrip("\r\n")[len("argv[4]="):] for l in f if l.startswith("argv[4]=")]

    def test_download_brings_the_battle_in_sync(self):
        s = self.logged_in()
        self.open_and_join(s, "Nomad", "Lost Valley", 999, "Old Wars 3.1", 555, "Bring your own map")
        self.assertEqual(self.statuses(s)[-1]["sync"], 2)
        wait_for(lambda: s.text(ROOM, *MISSING_LINE) == MISSING, what="the missing line")
        self.assertTrue(self.shown(s, DOWNLOAD))
        self.assertTrue(self.enabled(s, DOWNLOAD))
        self.assertFalse(self.shown(s, CANCEL))
        s.screenshot("download-1-missing.png", around=[ROOM])

        self.mode(s, "slow")
        s.click_in(s.child(ROOM, *DOWNLOAD))
        wait_for(lambda: self.shown(s, CANCEL), what="the progress and Cancel")
        self.assertFalse(self.enabled(s, DOWNLOAD))
        # The bar moves, and its percentage says the same.
        seen, shot = [], False
        deadline = time.monotonic() + 60
        while self.shown(s, CANCEL) and time.monotonic() < deadline:
            at = self.progress(s)
            if at is not None and (not seen or at != seen[-1]):
                seen.append(at)
            if not shot and at is not None and 30 <= at <= 70:
                s.screenshot("download-2-progress.png", around=[ROOM])
                shot = True
        self.assertEqual(seen, sorted(seen), "forward only")
        self.assertGreaterEqual(len(seen), 3, seen)
        self.assertTrue(any(0 < p < 100 for p in seen), seen)

        # Synced: the server has it, and the room shows what came.
        wait_for(lambda: self.statuses(s)[-1]["sync"] == 1, what="MYBATTLESTATUS with sync 1")
        last = self.statuses(s)[-1]
        self.assertEqual((last["player"], last["sync"]), (1, 1))
        wait_for(lambda: not self.shown(s, MISSING_LINE), what="the missing line gone")
        self.assertFalse(self.shown(s, DOWNLOAD))
        self.assertIn("Downloaded: Lost Valley, Old Wars 3.1\r\n", self.chat(s))
        self.assertEqual(s.text(ROOM, "ComboBox", 0), "North", "my side, of the game's sides")
        self.assertEqual(self.fetched(s), ["Lost Valley", "Old Wars 3.1"])
        s.click_in(s.tab(ROOM, 2))  # "Map"
        minimap = wait_for(lambda: (lambda r: r if r[4] and r[2] - r[0] < 300 else None)(
            s.child(ROOM, *MINIMAP)), what="the minimap, at its picture's size")
        border = (minimap[2] - minimap[0] - 256) // 2
        self.assertIn(border, (0, 1, 2))
        s.screenshot("download-3-synced.png", around=[ROOM])
        self.assertEqual(s.proc.poll(), None)

    def test_a_failed_and_a_cancelled_download_leave_nothing_behind(self):
        s = self.logged_in()
        self.open_and_join(s, "Nomad", "Lost Valley", 999, "Old Wars 3.1", 555, "Bring your own map")
        wait_for(lambda: s.text(ROOM, *MISSING_LINE) == MISSING, what="the missing line")
        answers = len(self.statuses(s))

        self.mode(s, "fail")
        s.click_in(s.child(ROOM, *DOWNLOAD))
        wait_for(lambda: "Download failed: still missing: Lost Valley, Old Wars 3.1\r\n" in self.chat(s),
                 what="the failure in the chat log")
        self.assertIn("Downloader: CURL error(1:56): Failure when receiving data from the peer\r\n",
                      self.chat(s))
        self.assertIn("Download failed: still missing: Lost Valley, Old Wars 3.1\n", s.stdout())
        self.content_unchanged(s)
        wait_for(lambda: not self.shown(s, CANCEL), what="the progress gone")
        self.assertEqual(s.text(ROOM, *MISSING_LINE), MISSING)
        self.assertTrue(self.enabled(s, DOWNLOAD), "Download tries again")

        self.mode(s, "hang")
        s.click_in(s.child(ROOM, *DOWNLOAD))
        wait_for(lambda: (self.progress(s) or 0) >= 25, what="the map halfway")
        s.click_in(s.child(ROOM, *CANCEL))
        wait_for(lambda: "Download cancelled\r\n" in self.chat(s), what="the cancel in the chat log")
        self.assertEqual(programs_running(s, "pr-downloader.exe"), [], "the downloader was ended")
        self.assertEqual(self.fetched(s), ["Lost Valley", "Old Wars 3.1", "Lost Valley"],
                         "the game waiting behind the cancelled map was dropped")
        self.content_unchanged(s)
        wait_for(lambda: not self.shown(s, CANCEL), what="the progress gone")
        self.assertEqual(s.text(ROOM, *MISSING_LINE), MISSING)
        self.assertTrue(self.enabled(s, DOWNLOAD))
        self.assertEqual(len(self.statuses(s)), answers, "still unsynced: nothing new to tell")
        s.screenshot("download-4-cancelled.png", around=[ROOM])

    def test_map_names_no_archive_has_are_refused(self):
        s = self.logged_in()
        cases = [
            ("Edge", "-Lost Valley", 'The name from the server starts with "-"'),
            ("Quoter", 'Lost Valley" --filesystem-writepath "C:\\', "The name from the server holds a quote"),
            ("Optioner", "--filesystem-writepath C:\\windows", 'The name from the server starts with "-"'),
        ]
        for founder, map_name, refusal in cases:
            with self.subTest(map_name):
                self.open_and_join(s, founder, map_name, 999, "Iron Tide 1.2", 2882400001, f"{founder}'s map")
                wait_for(lambda: s.text(ROOM, *MISSING_LINE) == f"Missing: map {map_name}", what="the missing line")
                before = self.chat(s)
                s.click_in(s.child(ROOM, *DOWNLOAD))
                said = wait_for(lambda: self.chat(s)[len(before):], what="the refusal in the chat log")
                self.assertTrue(said.startswith(refusal), said)
                self.assertEqual(said.count("\r\n"), 1, said)
                self.assertFalse(self.shown(s, CANCEL), "nothing runs")
                s.close_box(ROOM)
                s.window(ROOM, visible=False)
        self.assertEqual(self.fetched(s), [], "the downloader was never started")
        self.assertFalse(os.path.exists(os.path.join(s.dir, "downloader_record.txt")))

    def test_a_name_that_may_have_been_cut_is_refused(self):
        s = self.logged_in()
        bid = self.open_and_join(s, "Longname", "Short", 999, "Iron Tide 1.2", 2882400001, "Long map")
        # The battle's record keeps the first 128 bytes of the new map's name.
        s.control(f"send 1 UPDATEBATTLEINFO {bid} 0 0 999 {'m' * 33000}")
        wait_for(lambda: s.text(ROOM, *MISSING_LINE).startswith("Missing: map mmmm"), what="the missing line")
        before = self.chat(s)
        s.click_in(s.child(ROOM, *DOWNLOAD))
        said = wait_for(lambda: self.chat(s)[len(before):], what="the refusal in the chat log")
        self.assertTrue(said.startswith("The name from the server is as long as the client keeps of a name, "
                                        "so it may have been cut short"), said)
        self.assertEqual(said.count("\r\n"), 1, said)
        self.assertFalse(self.shown(s, CANCEL), "nothing runs")
        self.assertEqual(self.fetched(s), [], "no cut name was fetched")

    def test_a_batch_file_is_no_downloader(self):
        def wrapper(s):
            path = os.path.join(s.dir, "wrapper.bat")
            with open(path, "w", newline="") as f:
                f.write("@echo off\r\necho %* > ran.txt\r\n")
            return {"TOBRAKIN_DOWNLOADER": "Z:" + path.replace("/", "\\")}
        s = self.logged_in(env=wrapper)
        windows_path = "Z:" + os.path.join(s.dir, "wrapper.bat").replace("/", "\\")
        self.open_and_join(s, "Batcher", "x&echo,INJECTED>pwned.txt", 999, "z|echo,PIPED>piped.txt", 555,
                           "Batch names")
        wait_for(lambda: s.text(ROOM, *MISSING_LINE).startswith("Missing: map x&echo"), what="the missing line")
        before = self.chat(s)
        s.click_in(s.child(ROOM, *DOWNLOAD))
        refusal = (f"The downloader {windows_path} is not a program (.exe): Windows would run it through cmd, "
                   "which reads the arguments as commands: nothing is downloaded\r\n")
        said = wait_for(lambda: (lambda t: t if t.count("\r\n") >= 2 else None)(self.chat(s)[len(before):]),
                        what="a refusal for the map and one for the game")
        self.assertEqual(said, refusal * 2)
        self.assertFalse(self.shown(s, CANCEL), "nothing runs")
        for left in ("ran.txt", "pwned.txt", "piped.txt"):
            self.assertFalse(s.exists(left), f"{left}: the batch file ran")

    def test_the_downloader_ends_with_the_client(self):
        # Killed, the client runs no code of its own: the job ends with its last handle.
        for how, status in (("the battle list closed", 0), ("the connection lost", 1), ("the client killed", -9)):
            with self.subTest(how):
                s = self.logged_in()
                self.open_and_join(s, "Nomad", "Lost Valley", 999, "Old Wars 3.1", 555, "Bring your own map")
                wait_for(lambda: s.text(ROOM, *MISSING_LINE) == MISSING, what="the missing line")
                self.mode(s, "hang")
                s.click_in(s.child(ROOM, *DOWNLOAD))
                wait_for(lambda: (self.progress(s) or 0) >= 25, what="the map halfway")
                self.assertNotEqual(programs_running(s, "pr-downloader.exe"), [], "the downloader runs")
                if status == 0:
                    # The room covers the list's caption; the download goes on without it.
                    s.close_box(ROOM)
                    s.window(ROOM, visible=False)
                    self.assertNotEqual(programs_running(s, "pr-downloader.exe"), [], "the downloader runs")
                    s.close_box(LIST)
                elif status == 1:
                    s.control("close 1")
                else:
                    s.proc.kill()
                self.assertEqual(s.wait_exit(), status)
                wait_for(lambda: programs_running(s, "pr-downloader.exe") == [], timeout=20,
                         what="the downloader gone with the client")
                self.content_unchanged(s)


if __name__ == "__main__":
    unittest.main()
