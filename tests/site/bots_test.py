"""A program that fills in the form, through lighttpd, from one address: with
every field filled it opens no account; with the trap left empty, no more
than the limit for one address."""

import re
import unittest

import site_kit

TRAP = "The form could not be accepted.<BR>"
LIMIT = "Too many accounts were opened from your address today. Please try again tomorrow.<BR>"
RUNS = 30


class ABotOpensNoAccounts(unittest.TestCase):
    def accounts(self, site):
        return re.findall(rb"^bot\d+ ", site.read("news/jamnntpd.users"), re.M)

    def test_every_field_filled(self):
        with site_kit.Site("filled") as site:
            before = site.read("news/jamnntpd.users")
            for number in range(RUNS):
                _, _, body = site.register("bot%d" % number, "Bot-pw", "bot%d@example.org" % number,
                                           "Bot %d" % number, trap="http://spam.example/", source="127.2.0.1")
                self.assertEqual(body, site_kit.refused_page(site, TRAP))
            self.assertEqual(site.read("news/jamnntpd.users"), before)

    @unittest.skipIf(site_kit.ACCOUNTS_PER_ADDRESS == 0, "built with accounts_per_address 0")
    def test_the_trap_left_empty(self):
        with site_kit.Site("empty") as site:
            pages = []
            for number in range(RUNS):
                _, _, body = site.register("bot%d" % number, "Bot-pw", "bot%d@example.org" % number,
                                           "Bot %d" % number, trap="", source="127.2.0.1")
                pages.append(body)
            opened = site_kit.ACCOUNTS_PER_ADDRESS
            self.assertEqual(len(self.accounts(site)), opened)
            self.assertEqual(pages[opened:], [site_kit.refused_page(site, LIMIT)] * (RUNS - opened))
            # A visitor from another address still gets in.
            _, _, body = site.register("visitor", "Vis-pw", "visitor@example.org", "A Visitor", trap="")
            self.assertEqual(body, site_kit.success_page(site))


if __name__ == "__main__":
    unittest.main()
