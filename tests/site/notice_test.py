"""After each registration postit.cmd has posted the message file to the sysop's
group: the sysop reads it back over NNTP, one article per new account."""

import unittest

import site_kit

GROUP = "sysop.registrations"


class SysopReadsTheNotices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = site_kit.Site().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()

    def article(self, news, number):
        answer = news.command("ARTICLE %d" % number)
        self.assertTrue(answer.startswith("220"), answer)
        lines = news.block()
        blank = lines.index("")
        return lines[:blank], lines[blank + 1:]

    def test_each_new_account_is_posted(self):
        site = self.site
        registrations = [("Dave", "Dave-pw1", "Dave@Example.org"), ("erin", "Erin.pw2", "erin@example.org")]
        for user, password, email in registrations:
            status, _, body = site.register(user, password, email, user + " Doe")
            self.assertEqual(body, site_kit.success_page(site))
        # The same address again is no new account and posts nothing.
        site.register("dave2", "pw", "dave@example.org", "Dave")

        with site.nntp() as news:
            self.assertEqual(news.login("sysop", site.sysop_password())[:3], "281")
            answer = news.command("GROUP " + GROUP)
            self.assertEqual(answer.split()[:4], ["211", "2", "1", "2"], answer)
            for number, (user, _, email) in enumerate(registrations, 1):
                head, body = self.article(news, number)
                self.assertIn("Newsgroups: " + GROUP, head)
                self.assertIn("Subject: New user: " + user.lower(), head)
                # The message file's lines; the news server drops the last, empty one.
                self.assertEqual(body, site_kit.notice_lines(user.lower(), email.lower())[:-1])

        # The message file holds the latest notice only.
        self.assertEqual(site.read("notify/tarnic.txt").decode(),
                         "\n".join(site_kit.notice_lines("erin", "erin@example.org")) + "\n")

    def test_members_do_not_see_the_notices(self):
        site = self.site
        site.register("Fay", "Fay-pw3", "fay@example.org", "Fay")
        with site.nntp() as news:
            self.assertEqual(news.login("fay", "Fay-pw3")[:3], "281")
            self.assertNotIn(GROUP, news.groups())
            self.assertTrue(news.command("GROUP " + GROUP).startswith("411"))


class NoticeFailsQuietly(unittest.TestCase):
    def test_news_server_down_changes_nothing_for_the_visitor(self):
        with site_kit.Site("news_down") as site:
            site.stop_news_server()
            status, _, body = site.register("Gus", "Gus-pw4", "gus@example.org", "Gus")
            self.assertEqual(body, site_kit.success_page(site))
            self.assertIn(b"\ngus Gus-pw4 AB AB \"Gus\"\n", site.read("news/jamnntpd.users"))
            # postit.cmd said why, in the web server's log of CGI errors.
            self.assertIn(b"postit: cannot reach the news server", site.read("logs/cgi-error.log"))


if __name__ == "__main__":
    unittest.main()
