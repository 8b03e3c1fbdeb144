"""The real tobrakin.exe against the local lobby server: logging in with the
remembered settings, keep-alive, the console log, and the lost connection."""

import unittest

from harness import SessionTest, wait_for

PASSWORD = "X03MO1qnZdYdgyfeuILPmQ=="  # "password", encoded
CONF = f"username = bob\npassword = {PASSWORD}\n"


class ConsoleClient(SessionTest):
    def login(self, s):
        """Accepts the remembered login: Enter in the user-name field."""
        dialog = s.window("")
        s.click_in(s.child("", "Edit", 0))
        s.key("Return")
        s.wait_received(lambda l: l.startswith("LOGIN "), what="LOGIN")
        return dialog

    def test_logs_in_with_the_stored_values_and_pings_at_once(self):
        s = self.session(conf=CONF).start()
        self.login(s)
        lines = wait_for(lambda: (lambda r: r if len(r) >= 3 else None)(s.received()), what="PING")
        # STLS went out in clear, right after the greeting; the rest inside TLS.
        self.assertEqual(lines[:3], ["STLS", f"LOGIN bob {PASSWORD} 0 * Tobrakin", "PING"])
        s.wait_stdout("This server runs on 127.0.0.1 for testing only.\n")
        # The message of the day, one line each, exactly as sent.
        motd = [l for l in s.stdout().splitlines() if l.startswith(("Welcome", "45 users", "This server"))]
        self.assertEqual(len(motd), 3)

    def test_prints_an_unrecognised_line_exactly(self):
        s = self.session(conf=CONF).start()
        self.login(s)
        s.wait_stdout("testing only.\n")
        s.control("send 1 NOSUCHWORD some  text\t here")
        s.control("send 1 LONEWORD")
        s.wait_stdout("unrecognised:#LONEWORD #\n")
        self.assertIn("unrecognised:#NOSUCHWORD some  text\t here#\n", s.stdout())

    def test_ends_with_status_1_when_the_server_closes_the_connection(self):
        s = self.session(conf=CONF).start()
        self.login(s)
        s.window("Battle List")
        s.control("close 1")
        self.assertEqual(s.wait_exit(), 1)
        self.assertTrue(s.stdout().endswith("Connection closed by the server\n"), s.stdout())

    def test_ends_with_status_1_when_the_connection_is_reset(self):
        s = self.session(conf=CONF).start()
        self.login(s)
        s.window("Battle List")
        s.control("reset 1")
        self.assertEqual(s.wait_exit(), 1)
        # Wine may report a reset as the end of the stream; either way one line says so.
        self.assertRegex(s.stdout().splitlines()[-1],
                         r"^Connection (closed by the server( without close_notify)?|"
                         r"to the server failed: receive failed: error \d+: .+)$")

    def test_later_pings_come_ten_seconds_apart(self):
        s = self.session(conf=CONF).start()
        self.login(s)
        times = wait_for(
            lambda: (lambda t: t if len(t) >= 3 else None)(
                [t for t, _, d, line in s.log_lines() if d == "<" and line == "PING"]),
            timeout=40, what="three PINGs")
        for earlier, later in zip(times, times[1:]):
            self.assertAlmostEqual(later - earlier, 10.0, delta=1.0)


if __name__ == "__main__":
    unittest.main()
