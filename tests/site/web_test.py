"""lighttpd runs tarnic as a CGI program: the pages reach curl byte for byte,
the users file gets the entry, and the site serves none of its settings."""

import re
import unittest

import site_kit


class WebServerRunsTarnic(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = site_kit.Site().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()

    def test_registration_then_same_address_again(self):
        site = self.site
        before = site.read("news/jamnntpd.users")

        status, head, body = site.register("Bob", "Secret", "bob@example.org", "Bob Smith")
        self.assertEqual(status, 200)
        self.assertRegex(head, r"(?im)^Content-type: text/html\r?$")
        # Exactly the success page: the notice that postit.cmd takes meanwhile
        # adds nothing to it.
        self.assertEqual(body, site_kit.success_page(site))

        users = site.read("news/jamnntpd.users").decode("latin-1")
        self.assertTrue(users.startswith(before.decode("latin-1")))
        entry = users[len(before):]
        self.assertRegex(entry, r"\A# <bob@example\.org> / date added: %s \n"
                                r"bob Secret AB AB \"Bob Smith\"\n\Z" % site_kit.DATE_STAMP)

        # The address again, in other letter case: no second entry.
        status, _, body = site.register("Robert", "Other1", "BOB@Example.ORG", "Robert")
        self.assertEqual(status, 200)
        self.assertEqual(body, site_kit.registered_page(site))
        self.assertEqual(site.read("news/jamnntpd.users").decode("latin-1"), users)

    def test_get_is_answered_with_the_method_error(self):
        status, head, body = self.site.http("/cgi-bin/tarnic")
        self.assertEqual(status, 200)
        self.assertEqual(body, b"Error, incorrect REQUEST_METHOD!!\n")

    def test_refused_value_leaves_the_users_file_alone(self):
        site = self.site
        before = site.read("news/jamnntpd.users")
        status, _, body = site.register("two words", "pw1", "carol@example.org", "Carol")
        self.assertEqual(status, 200)
        self.assertIn(b"Please choose a user name without blanks, quotes, slashes, angle brackets or control characters.<BR>\n",
                      body)
        self.assertEqual(site.read("news/jamnntpd.users"), before)

    def test_page_is_served_and_settings_are_not(self):
        site = self.site
        status, head, page = site.http("/")
        self.assertEqual(status, 200)
        self.assertRegex(head, r"(?im)^Content-Type: text/html")
        self.assertIn(b'<form method="post" action="/cgi-bin/tarnic"', page)
        # The seven fields in the order tarnic takes them, then the trap.
        names = re.findall(rb'<input[^>]* name="(\w)"', page)
        self.assertEqual(names, [b"f", b"n", b"p", b"a", b"b", b"e", b"r", b"w"])
        for secret in ("tarnic.cfg", "postit.cfg", "postit.cmd", "poster", "COMSPEC"):
            status, _, body = site.http("/cgi-bin/" + secret)
            self.assertEqual(status, 403, secret)
            self.assertNotIn(b"password", body)


if __name__ == "__main__":
    unittest.main()
