"""The login dialog as a user meets it: typing, Enter, Esc and "Remember"."""

import base64
import hashlib
import unittest

from harness import SessionTest, wait_for


def encoded(password):
    return base64.b64encode(hashlib.md5(password.encode()).digest()).decode()


REMEMBERED = encoded("hunter2")


class LoginDialog(SessionTest):
    def fields(self, s):
        s.window("")
        return s.child("", "Edit", 0), s.child("", "Edit", 1), s.child("", "Button", 1)

    def test_a_remembered_password_is_sent_unchanged_and_not_saved_again(self):
        s = self.session(conf=f"username = carol\npassword = {REMEMBERED}\n").start()
        name, password, remember = self.fields(s)
        s.click_in(password)
        s.key("Return")  # Enter in the password field acts as Connect
        s.wait_received(f"LOGIN carol {REMEMBERED} 0 * Tobrakin")
        s.window("Battle List")
        self.assertNotIn("saving settings", s.stdout())
        self.assertEqual(s.file("tobrakin.conf"), f"username = carol\npassword = {REMEMBERED}\n")

    def test_a_typed_password_is_sent_encoded_and_remembered(self):
        s = self.session().start()
        name, password, remember = self.fields(s)
        s.click_in(name)
        s.type("dave")
        s.click_in(password)
        s.type("s3cret pass")
        s.click_in(remember)
        s.screenshot("login-dialog.png")
        s.click_in(password)
        s.key("Return")
        s.wait_received(f"LOGIN dave {encoded('s3cret pass')} 0 * Tobrakin")
        s.wait_stdout("saving settings\n")
        s.window("Battle List")
        self.assertEqual(s.file("tobrakin.conf", "rb"),
                         f"username = dave\r\npassword = {encoded('s3cret pass')}\r\n".encode())

    def test_without_remember_no_file_is_written(self):
        s = self.session().start()
        name, password, remember = self.fields(s)
        s.click_in(name)
        s.type("erin")
        s.key("Tab")
        s.type("pw")
        s.key("Return")  # Enter in the user-name field, after Tab, from the password field
        s.wait_received(f"LOGIN erin {encoded('pw')} 0 * Tobrakin")
        s.window("Battle List")
        self.assertFalse(s.exists("tobrakin.conf"))

    def test_the_server_typed_is_the_one_connected_to_and_kept_with_the_login(self):
        s = self.session().start({"TOBRAKIN_SERVER": ""})
        name, password, remember = self.fields(s)
        server = s.child("", "Edit", 2)
        self.assertEqual(s.text("", "Edit", 2), "localhost:8200")
        s.click_in(name)
        s.type("gwen")
        s.click_in(password)
        s.type("hunter2")
        s.click_in(remember)
        s.click_in(server)
        s.key("ctrl+a")
        s.type(f"127.0.0.1:{s.port}")
        s.key("Return")  # Enter in the server field acts as Connect
        s.wait_received(f"LOGIN gwen {REMEMBERED} 0 * Tobrakin")
        s.window("Battle List")
        self.assertEqual(s.file("tobrakin.conf"), f"username = gwen\npassword = {REMEMBERED}\n")
        self.assertIn(f"address=127.0.0.1:{s.port}", s.file("tobrakin.ini").splitlines())
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)

        # The next start offers that server, with the password remembered for it.
        s.start({"TOBRAKIN_SERVER": ""})
        self.fields(s)
        self.assertEqual(s.text("", "Edit", 2), f"127.0.0.1:{s.port}")
        s.click_in(s.child("", "Edit", 0))
        s.key("Return")
        wait_for(lambda: f"LOGIN gwen {REMEMBERED} 0 * Tobrakin" in s.received(2),
                 what="the second LOGIN, with the remembered password")
        s.window("Battle List")

    def test_escape_connects_to_nothing_and_saves_nothing(self):
        s = self.session(conf=f"username = carol\npassword = {REMEMBERED}\n").start()
        name, password, remember = self.fields(s)
        s.click_in(remember)
        s.click_in(name)
        s.key("Escape")
        # The windows come all the same; closing the battle list ends the program.
        s.window("Battle List")
        s.close_box("Battle List")
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(s.control("clients"), ["OK 0"])
        self.assertEqual(s.received(), [])
        self.assertEqual(s.file("tobrakin.conf"), f"username = carol\npassword = {REMEMBERED}\n")
        self.assertEqual(s.stdout(), "")


if __name__ == "__main__":
    unittest.main()
