"""jamnntpd reads the accounts that registrations through lighttpd wrote: the
login and the password as typed are accepted, a wrong password is not, and the
groups are those the form's access values name, visible only after login."""

import unittest

import site_kit

MEMBER_GROUPS = ["local.chat", "local.general"]  # access groups B and A
ALL_GROUPS = ["local.chat", "local.general", "sysop.registrations"]


class NewsServerTakesTheAccounts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = site_kit.Site().__enter__()
        for user, password, email, access in [
                ("Alice", "Se7ret", "alice@example.org", ("A", "B")),
                ("Gina", "gina-pw", "gina@example.org", ("A", "-")),
                ("Hal", "hal-pw", "hal@example.org", ("-", "-"))]:
            status, _, body = cls.site.register(user, password, email, user, access=access)
            assert status == 200 and b"SUBSCRIBED" in body, body

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()

    def test_nothing_is_listed_before_login(self):
        with self.site.nntp() as news:
            self.assertTrue(news.greeting.startswith("200"), news.greeting)
            self.assertEqual(news.groups(), [])

    def test_login_with_the_password_as_typed(self):
        # The login is stored in lower case and compared without case.
        for login in ("alice", "Alice", "ALICE"):
            with self.site.nntp() as news:
                self.assertEqual(news.login(login, "Se7ret"), "281", login)
                self.assertEqual(news.groups(), MEMBER_GROUPS)

    def test_wrong_password_is_rejected(self):
        for password in ("se7ret", "SE7RET", "Se7ret1", "wrong"):
            with self.site.nntp() as news:
                self.assertEqual(news.login("alice", password), "481", password)
                self.assertEqual(news.groups(), [])

    def test_groups_follow_the_access_values(self):
        for login, password, groups in [
                ("gina", "gina-pw", ["local.general"]),
                ("hal", "hal-pw", []),
                ("sysop", self.site.sysop_password(), ALL_GROUPS)]:
            with self.site.nntp() as news:
                self.assertEqual(news.login(login, password), "281", login)
                self.assertEqual(news.groups(), groups, login)


if __name__ == "__main__":
    unittest.main()
