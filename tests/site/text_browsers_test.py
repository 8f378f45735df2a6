"""lynx and w3m, each in a tmux pane of its own, register through the form
served by lighttpd: no warning of the form's script shows where no script
runs, the field that people never see asks to be left empty, an empty
address gets the e-mail line, and the blank-list page shows its heading
once."""

import os
import shutil
import unittest

import site_kit
from terminal import Pane

HEADING = "News server registration"
WARNING = "too long for the server"


# How each browser fills in the four fields and sends the form: lynx types
# into the field its cursor is on and moves on with the down arrow; w3m
# edits a field in a prompt of its own after Enter, and moves on with Tab.
def lynx_keys(values):
    keys = []
    for value in values:
        keys += (["=" + value] if value else []) + ["Down"]
    return keys + ["Down", "Enter"]


def w3m_keys(values):
    keys = []
    for value in values:
        keys += ["Tab", "Enter", "=" + value, "Enter"]
    return keys + ["Tab", "Tab", "Enter"]


BROWSERS = [
    ("lynx", ["lynx", "-nocolor"], lynx_keys),
    ("w3m", ["w3m"], w3m_keys),
]


@unittest.skipUnless(all(shutil.which(tool) for tool in ("tmux", "lynx", "w3m")),
                     "tmux, lynx and w3m come from scripts/needs/text-browsers.list")
class TextBrowsersRegister(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = site_kit.Site().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()

    def test_the_form_registers_without_a_false_warning(self):
        site = self.site
        for number, (name, command, keys) in enumerate(BROWSERS):
            with self.subTest(browser=name):
                pane = Pane(site, command + [site.url("/")])
                try:
                    form = pane.wait_for("Leave this field empty")
                    self.assertNotIn(WARNING, form)
                    user = "text%d" % number
                    pane.keys(*keys([user, "Pw-%d.x" % number, user + "@example.org", "Text Reader %d" % number]))
                    page = pane.wait_for("You have SUBSCRIBED to this jamnntpd server.")
                    self.assertEqual(page.count(HEADING), 1, page)
                finally:
                    pane.close()
                self.assertIn(b'\n%s Pw-%d.x AB AB "Text Reader %d"\n' % (user.encode(), number, number),
                              site.read("news/jamnntpd.users"))

    def test_an_empty_address_gets_the_e_mail_line(self):
        # lynx sends the form whatever its required fields hold.
        site = self.site
        pane = Pane(site, ["lynx", "-nocolor", site.url("/")])
        try:
            pane.wait_for("Leave this field empty")
            pane.keys(*lynx_keys(["nomail", "Pw-7.x", "", "No Mail"]))
            page = pane.wait_for("Please give a valid e-mail address.")
            self.assertNotIn("You already have an account", page)
        finally:
            pane.close()
        self.assertNotIn(b"\nnomail ", site.read("news/jamnntpd.users"))

    def test_the_blank_list_page_shows_its_heading_once(self):
        site = self.site
        _, _, page = site.register("nobody", "Pw-9", "nobody@example.org", "No Body", users_file="missing.users")
        path = os.path.join(site.dir, "htdocs", "blank-list.html")
        with open(path, "wb") as file:
            file.write(page)
        for name, command, _ in BROWSERS:
            with self.subTest(browser=name):
                pane = Pane(site, command + [site.url("/blank-list.html")])
                try:
                    shown = pane.wait_for("The access list is blank.")
                    self.assertEqual(shown.count(HEADING), 1, shown)
                finally:
                    pane.close()


if __name__ == "__main__":
    unittest.main()
