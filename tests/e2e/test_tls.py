"""The connection over TLS, as today's lobby servers offer it: the client asks
for it with STLS, keeps the server certificate's fingerprint on first use and
refuses a server whose certificate changed; a server without STLS is served
in clear, or refused when TLS is required. A refusal is told in the login
dialog and on the console; the program goes on, and Esc still ends the login."""

import os
import tempfile
import unittest

from harness import SessionTest, wait_for
from test_console_client import CONF, PASSWORD

LOGIN = f"LOGIN bob {PASSWORD} 0 * Tobrakin"


class Tls(SessionTest):
    def connect(self, s):
        """Enter in the login dialog, which holds the remembered login."""
        s.window("")
        s.click_in(s.child("", "Edit", 0))
        s.key("Return")

    def login(self, s, client=1):
        self.connect(s)
        return wait_for(lambda: LOGIN in s.received(client), what="LOGIN")

    def refused(self, s, message):
        """The message on the console and in the dialog, which stays; Esc ends the login."""
        s.wait_stdout(message + "\n")
        wait_for(lambda: s.text("", "Static", 2) == message + "\r\nConnect tries again.",
                 what="the message in the login dialog")
        self.assertIsNone(s.proc.poll(), "the program goes on")
        s.click_in(s.child("", "Edit", 0))
        s.key("Escape")
        s.window("Battle List")
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)

    def pins(self, s):
        return s.file("tobrakin.pins").replace("\r\n", "\n")

    def fingerprint(self, s):
        return s.control("fingerprint")[0].split()[1]

    def test_the_login_goes_over_tls_and_the_pin_is_kept_then_reused(self):
        s = self.session(conf=CONF).start()
        self.login(s)
        self.assertEqual(s.control("tls 1")[0], "OK 1 TLSv1.2")
        server, fp = f"127.0.0.1:{s.port}", self.fingerprint(s)
        self.assertIn(f"First connection to {server}: its certificate (SHA-256 {fp}) is kept in "
                      "tobrakin.pins.\n", s.stdout())
        self.assertIn(f"Secure connection to {server} (TLS 1.2).\n", s.stdout())
        self.assertEqual(self.pins(s), f"{server} {fp}\n")
        # What went out before TLS: STLS alone.
        self.assertEqual(s.received()[0], "STLS")
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)

        # The next start finds the pin and says nothing of it.
        s.start()
        self.login(s, client=2)
        self.assertEqual(s.control("tls 2")[0], "OK 1 TLSv1.2")
        self.assertNotIn("First connection", s.stdout())
        self.assertIn(f"Secure connection to {server} (TLS 1.2).\n", s.stdout())
        self.assertEqual(self.pins(s), f"{server} {fp}\n")
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)

    def test_a_changed_certificate_is_refused_before_the_login_is_sent(self):
        certificates = tempfile.mkdtemp(prefix="tobrakin-certs-")
        s = self.session(conf=CONF, server_args=["--cert", os.path.join(certificates, "a.pem")])
        s.start()
        self.login(s)
        pinned = self.fingerprint(s)
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)

        s.restart_server(["--cert", os.path.join(certificates, "b.pem")])
        changed = self.fingerprint(s)
        self.assertNotEqual(changed, pinned)
        s.start()
        self.connect(s)
        server = f"127.0.0.1:{s.port}"
        self.refused(s, f"The certificate of {server} has changed: it is SHA-256 {changed}, but "
                        f"tobrakin.pins holds SHA-256 {pinned} for it. The connection is ended "
                        f"before anything is sent. If the change is expected, delete the line of "
                        f"{server} in tobrakin.pins.")
        self.assertEqual(s.received(1), ["STLS"], "nothing but STLS reached the new server")
        self.assertEqual(self.pins(s), f"{server} {pinned}\n")

    def test_a_pinned_server_that_no_longer_offers_tls_is_refused(self):
        s = self.session(conf=CONF).start()
        self.login(s)
        pinned = self.fingerprint(s)
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)

        # The same server, now ignoring STLS as a server without TLS does.
        s.restart_server(["--no-tls"])
        s.start()
        self.connect(s)
        server = f"127.0.0.1:{s.port}"
        self.refused(s, f"The server {server} did not answer STLS within 10 s, but tobrakin.pins "
                        "holds its certificate: it has spoken TLS before, so it is not served "
                        "without TLS, and nothing more is sent to it. If the server really "
                        f"dropped TLS, delete this line of tobrakin.pins: {server} {pinned}")
        self.assertEqual(s.received(1), ["STLS"], "nothing after STLS")
        self.assertEqual(self.pins(s), f"{server} {pinned}\n")

    def test_a_server_without_tls(self):
        cases = [
            ("is served in clear", {}, False),
            ("is refused when TLS is required", {"TOBRAKIN_REQUIRE_TLS": "1"}, True),
        ]
        for what, env, refused in cases:
            with self.subTest(what):
                s = self.session(conf=CONF, server_args=["--no-tls"]).start(env)
                server = f"127.0.0.1:{s.port}"
                if refused:
                    self.connect(s)
                    self.refused(s, f"The server {server} does not offer TLS, and "
                                    "TOBRAKIN_REQUIRE_TLS asks for it: not connecting.")
                    self.assertEqual(s.received(), ["STLS"])
                else:
                    self.login(s)
                    self.assertEqual(s.control("tls 1")[0], "OK 0")
                    self.assertIn(f"The server {server} does not offer TLS: the connection is "
                                  "not encrypted.\n", s.stdout())
                    self.assertFalse(s.exists("tobrakin.pins"))
                    s.close_box("Battle List")
                    self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
