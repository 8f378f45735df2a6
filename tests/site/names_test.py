"""Full names through lighttpd and jamnntpd: a name outside ASCII, registered
through the form, is the From of the account's posts as jamnntpd shows them;
and nobody can take the sysop's or a member's name, nor one that jamnntpd
shows alike."""

import email.header
import unittest

import site_kit

NAME = "Zo\u00eb \u00c5ngstr\u00f6m"
TAKEN = b"That full name is already taken. Please give your own.<BR>"


def shown_from(header_line):
    """A From header's name as a newsreader shows it, the MIME words decoded."""
    return str(email.header.make_header(email.header.decode_header(header_line[len("From: "):])))


class NamesAsTheNewsServerShowsThem(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = site_kit.Site().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()

    @unittest.skipUnless(site_kit.NEWS_CHARSET == "LATIN-1",
                         "Debian's jamnntpd.xlat posts the users file's names as iso-8859-1")
    def test_a_name_outside_ascii_posts_under_itself(self):
        site = self.site
        status, _, body = site.register("zoe", "Zoe-pw1", "zoe@example.org", NAME)
        self.assertEqual(body, site_kit.success_page(site))
        self.assertIn(b'\nzoe Zoe-pw1 AB AB "%s"\n' % NAME.encode("latin-1"), site.read("news/jamnntpd.users"))
        with site.nntp() as news:
            self.assertEqual(news.login("zoe", "Zoe-pw1"), "281")
            self.assertEqual(news.command("POST")[:3], "340")
            article = ("From: zoe <zoe@example.org>\r\nNewsgroups: local.general\r\nSubject: Hello\r\n"
                       "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nHello, all.\r\n.")
            self.assertEqual(news.command(article)[:3], "240")
        with site.nntp() as news:
            news.login("zoe", "Zoe-pw1")
            self.assertEqual(news.command("GROUP local.general").split()[:2], ["211", "1"])
            self.assertEqual(news.command("HEAD 1")[:3], "221")
            head = news.block()
        # "Name -> All": jamnntpd shows the recipient beside the sender.
        froms = [shown_from(line) for line in head if line.startswith("From: ")]
        self.assertEqual(len(froms), 1, head)
        self.assertTrue(froms[0].startswith(NAME + " -> All <"), froms[0])
        self.assertIn("X-JAM-From: " + NAME, head)

    @unittest.skipUnless(site_kit.NEWS_CHARSET == "LATIN-1",
                         "Debian's jamnntpd.xlat posts the users file's names as iso-8859-1")
    def test_a_name_is_taken_as_the_news_server_shows_it(self):
        # Accounts whose LATIN-1 names the news server posts in letters of
        # ASCII: what it shows of each, and each such name in other letters,
        # is taken. A site of its own, whose group holds only these posts.
        with site_kit.Site("shown") as site:
            self.check_taken_as_shown(site)

    def check_taken_as_shown(self, site):
        names = {"syd": ("S\u00fddney", ["Sydney", "SYDN\u00cbY"]),
                 "par": ("\u00a7arah \u00d5", ["Sarah O", "sar\u00e5h \u00f6"]),
                 "ovi": ("\u00d8vi", ["Ovi", "\u00f6VI"])}
        with open(site.dir + "/news/jamnntpd.users", "ab") as users:
            for login, (name, _) in names.items():
                users.write(b'%s Pw-%s AB AB "%s"\n' % (login.encode(), login.encode(), name.encode("latin-1")))
        for number, (login, (name, others)) in enumerate(names.items()):
            with site.nntp() as news:
                self.assertEqual(news.login(login, "Pw-" + login), "281")
                self.assertEqual(news.command("POST")[:3], "340")
                self.assertEqual(news.command("From: x <x@example.org>\r\nNewsgroups: local.general\r\n"
                                              "Subject: Hi\r\n\r\nHi.\r\n.")[:3], "240")
            with site.nntp() as news:
                news.login(login, "Pw-" + login)
                last = news.command("GROUP local.general").split()[3]
                self.assertEqual(news.command("HEAD " + last)[:3], "221")
                shown = [line[len("X-JAM-From: "):] for line in news.block() if line.startswith("X-JAM-From: ")]
            self.assertEqual(shown, [others[0]], name)
            for tried, other in enumerate(others):
                with self.subTest(name=name, other=other):
                    before = site.read("news/jamnntpd.users")
                    login = "imq%d%d" % (number, tried)
                    _, _, body = site.register(login, "Imq-pw4", login + "@example.org", other)
                    self.assertEqual(body, site_kit.refused_page(site, TAKEN.decode()))
                    self.assertEqual(site.read("news/jamnntpd.users"), before)

    def test_nobody_takes_the_sysops_or_a_members_name(self):
        site = self.site
        status, _, body = site.register("ann", "Ann-pw2", "ann@example.org", "Ann Lee")
        self.assertIn(b"SUBSCRIBED", body)
        for number, name in enumerate(["Sysop", "  sysop ", "ANN   LEE"]):
            with self.subTest(name=name):
                before = site.read("news/jamnntpd.users")
                status, _, body = site.register("imp%d" % number, "Imp-pw3", "imp%d@example.org" % number, name)
                self.assertEqual(body, site_kit.refused_page(site, TAKEN.decode()))
                self.assertEqual(site.read("news/jamnntpd.users"), before)


if __name__ == "__main__":
    unittest.main()
