"""After each registration postit.cmd has posted the message file to the sysop's
group: the sysop reads it back over NNTP, one article per new account. A notice
it cannot post waits in its queue for the next run, and the log says why."""

import fcntl
import os
import re
import subprocess
import time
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


def queued(site):
    """The notices waiting in the queue, oldest first, by their new user."""
    queue = os.path.join(site.dir, "notify", "tarnic-queue")
    names = sorted(name for name in os.listdir(queue) if not name.startswith("."))
    return [re.search(r"a new user (\S*) with an", site.read("notify/tarnic-queue/" + name).decode()).group(1)
            for name in names]


def posted(site):
    """The new users of the articles in the sysop's group, in their order."""
    with site.nntp() as news:
        assert news.login("sysop", site.sysop_password()).startswith("281")
        answer = news.command("GROUP " + GROUP)
        count = int(answer.split()[1])
        users = []
        for number in range(1, count + 1):
            assert news.command("BODY %d" % number).startswith("222")
            users.append(re.search(r"a new user (\S*) with an", news.block()[0]).group(1))
        return users


def cgi_log(site):
    return site.read("logs/cgi-error.log").decode("latin-1")


class NoNoticeIsLost(unittest.TestCase):
    def test_notices_wait_while_the_news_server_is_down(self):
        with site_kit.Site("news_down") as site:
            site.stop_news_server()
            for user in ("Gus", "Hal"):
                status, _, body = site.register(user, user + "-pw4", user + "@example.org", user)
                # The visitor's page is the success page and nothing else.
                self.assertEqual(body, site_kit.success_page(site))
            self.assertIn(b"\ngus Gus-pw4 AB AB \"Gus\"\n", site.read("news/jamnntpd.users"))
            self.assertEqual(queued(site), ["gus", "hal"])
            # Each run said why, naming the users, in the web server's log of CGI errors.
            lines = [line for line in cgi_log(site).splitlines() if line.startswith("postit: ")]
            self.assertEqual(len(lines), 2, lines)
            self.assertRegex(lines[0], r"^postit: cannot post now: cannot reach the news server 127\.0\.0\.1:%d: "
                                       r".*; kept in .*/notify/tarnic-queue/ for the next run: "
                                       r"the notice of new user gus$" % site.news_port)
            self.assertTrue(lines[1].endswith(": the notices of new users gus, hal"), lines[1])
            self.assertNotIn(site.sysop_password(), cgi_log(site))

            site.start_news_server()
            site.register("Ivy", "Ivy-pw5", "ivy@example.org", "Ivy")
            self.assertEqual(posted(site), ["gus", "hal", "ivy"])
            self.assertEqual(queued(site), [])
            self.assertIn("postit: posted 2 notices that had waited in the queue", cgi_log(site))

    def test_a_run_with_no_new_notice_posts_the_queue_only(self):
        with site_kit.Site("cron") as site:
            # Nothing new and nothing waiting: nothing to say.
            self.assertEqual(site.run_postit(), (0, b"", ""))
            site.stop_news_server()
            site.register("Jo", "Jo-pw6", "jo@example.org", "Jo")
            status, output, said = site.run_postit()
            self.assertEqual((status, output), (1, b""))
            self.assertIn("the notice of new user jo", said)
            site.start_news_server()
            self.assertEqual(site.run_postit(), (0, b"", "postit: posted 1 notice that had waited in the queue\n"))
            # tarnic.txt still holds jo's notice, which was taken already.
            self.assertIn(b"a new user jo with an", site.read("notify/tarnic.txt"))
            self.assertEqual(site.run_postit(), (0, b"", ""))
            self.assertEqual(posted(site), ["jo"])
            self.assertEqual(queued(site), [])

    def test_one_run_at_a_time(self):
        with site_kit.Site("lock") as site:
            site.stop_news_server()
            for user in ("Kai", "Lea", "Mo"):
                site.register(user, user + "-pw7", user + "@example.org", user)
            site.start_news_server()
            # While another run holds the queue's lock, a run waits and posts nothing.
            with open(os.path.join(site.dir, "notify", "tarnic-queue", ".lock"), "a") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX)
                waiting = subprocess.Popen(["/bin/sh", "postit.cmd"], cwd=os.path.join(site.dir, "cgi-bin"),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(1)
                self.assertIsNone(waiting.poll())
                self.assertEqual(posted(site), [])
            self.assertEqual(waiting.wait(30), 0)
            self.assertEqual(posted(site), ["kai", "lea", "mo"])

            # Runs started together post each notice once.
            site.stop_news_server()
            for user in ("Ned", "Ola", "Pia"):
                site.register(user, user + "-pw8", user + "@example.org", user)
            site.start_news_server()
            runs = [subprocess.Popen(["/bin/sh", "postit.cmd"], cwd=os.path.join(site.dir, "cgi-bin"),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(6)]
            self.assertEqual([run.wait(60) for run in runs], [0] * 6)
            self.assertEqual(posted(site), ["kai", "lea", "mo", "ned", "ola", "pia"])
            self.assertEqual(queued(site), [])

    def test_each_fault_is_named_and_the_notice_kept(self):
        # A fault of the sysop's setup, the reason the log gives for it, and its mend.
        def settings(site, old, new):
            path = os.path.join(site.dir, "cgi-bin", "postit.cfg")
            with open(path) as file:
                text = file.read()
            with open(path, "w") as file:
                file.write(re.sub(old, new, text, flags=re.M))

        faults = [
            ("wrong password", lambda site: settings(site, r"^password=(.*)$", r"password=\1-wrong"),
             r"the news server refused the login sysop: 481 \w",
             lambda site: settings(site, r"^password=(.*)-wrong$", r"password=\1")),
            ("group missing", lambda site: settings(site, r"^group=.*$", "group=sysop.nothing"),
             r"the news server refused the article for sysop\.nothing: \d{3} ",
             lambda site: settings(site, r"^group=.*$", "group=" + GROUP)),
            ("no postit.cfg", lambda site: os.rename(os.path.join(site.dir, "cgi-bin", "postit.cfg"),
                                                     os.path.join(site.dir, "postit.cfg")),
             r"cannot read /\S*/cgi-bin/postit\.cfg: No such file or directory",
             lambda site: os.rename(os.path.join(site.dir, "postit.cfg"),
                                    os.path.join(site.dir, "cgi-bin", "postit.cfg"))),
        ]
        with site_kit.Site("faults") as site:
            password = site.sysop_password()
            users = []
            for number, (fault, make, reason, mend) in enumerate(faults):
                with self.subTest(fault=fault):
                    user = "user%d" % number
                    make(site)
                    site.register(user, "Pw-%d" % number, user + "@example.org", user)
                    self.assertEqual(queued(site), [user])
                    line = cgi_log(site).splitlines()[-1]
                    self.assertRegex(line, r"^postit: cannot post now: %s.*: the notice of new user %s$"
                                     % (reason, user))
                    self.assertNotIn(password, cgi_log(site))
                    mend(site)
                    self.assertEqual(site.run_postit()[0], 0)
                    users.append(user)
                    self.assertEqual(posted(site), users)


if __name__ == "__main__":
    unittest.main()
