"""The login dialog as a user meets it: typing, Enter, Esc and "Remember"."""

import base64
import hashlib
import unittest

from harness import SessionTest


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
