"""After each registration the poster, a service of its own user, posts the
notice that postit.cmd took into its queue to the sysop's group: the sysop
reads it back over NNTP, one article per new account. The visitor never waits
for the news server; a notice that cannot be posted now waits in the queue,
and the poster's log says why. The table below shows each way a notice used
to be lost, doubled, mixed, spoofed or blocked, each now sound."""

import json
import os
import re
import select
import signal
import socket
import stat
import struct
import subprocess
import sys
import threading
import time
import unittest

# As root, the test runs in a mount namespace of its own, so that a small file
# system mounted for the full-disk case is seen by its servers and by nothing
# else, and is gone when the test ends.
if os.geteuid() == 0 and os.environ.get("TARNIC_OWN_MOUNTS") != "1":
    os.environ["TARNIC_OWN_MOUNTS"] = "1"
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv)

import site_kit

GROUP = "sysop.registrations"
AS_ROOT = site_kit.AS_ROOT
# A user of the site's other programs, and tarnic's group, when the tests run
# as root: the web server's user and the group that tarnic and postit.cmd run with.
OTHER_USER, TARNIC_GROUP = 65534, 65533


def queued(site):
    """The notices waiting in the queue, oldest first, by their new user."""
    names = sorted((os.lstat(os.path.join(site.queue, name)).st_mtime, name) for name in site.queued())
    users = [site_kit.new_user(site.read("notify/tarnic-queue/" + name).decode("latin-1")) for _, name in names]
    return [user or "(no whole notice)" for user in users]


def articles(site):
    """(Subject, body lines) of each article in the sysop's group, in order."""
    found = []
    with site.nntp() as news:
        assert news.login("sysop", site.sysop_password()) == "281"
        answer = news.command("GROUP " + GROUP)
        assert answer.startswith("211"), answer
        for number in range(int(answer.split()[2]), int(answer.split()[3]) + 1):
            if not news.command("ARTICLE %d" % number).startswith("220"):
                continue
            lines = news.block()
            blank = lines.index("")
            subject = [line[len("Subject: "):] for line in lines[:blank] if line.startswith("Subject: ")]
            # The server sends long lines as format=flowed: a line that ends in
            # a blank goes on in the next one, as a newsreader shows it.
            body = [""]
            for line in lines[blank + 1:]:
                body[-1] += line
                if not line.endswith(" ") or line == "-- ":
                    body.append("")
            found.append((subject[0] if subject else None, body[:-1]))
    return found


def posted(site):
    """The new users of the articles in the sysop's group, in their order."""
    return [site_kit.new_user(body[0]) for _, body in articles(site)]


def wait_posted(site, users):
    site.wait_until(lambda: sorted(posted(site)) == sorted(users), "the notices of %s in the group" % users)


def register(site, user, email=None):
    full_name = re.sub(r"[^A-Za-z0-9]", "", user) + " Doe"
    status, _, body = site.register(user, user + "-pw1", email or user.lower() + "@example.org", full_name)
    assert body == site_kit.success_page(site), body
    return body


def whole_notice(user):
    """The body the sysop reads for a new user (the news server drops the last, empty line)."""
    return site_kit.notice_lines(user.lower(), user.lower() + "@example.org")[:-1]


def set_port(site, port):
    path = os.path.join(site.dir, "cgi-bin", "postit.cfg")
    with open(path) as file:
        text = file.read()
    with open(path, "w") as file:
        file.write(re.sub(r"(?m)^port=.*$", "port=%d" % port, text))


class SysopReadsTheNotices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = site_kit.Site().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()

    def test_each_new_account_is_posted(self):
        site = self.site
        registrations = [("Dave", "Dave-pw1", "Dave@Example.org"), ("erin", "Erin.pw2", "erin@example.org")]
        for user, password, email in registrations:
            status, _, body = site.register(user, password, email, user + " Doe")
            self.assertEqual(body, site_kit.success_page(site))
        # The same address again is no new account and posts nothing.
        site.register("dave2", "pw", "dave@example.org", "Dave")
        wait_posted(site, ["dave", "erin"])

        found = articles(site)
        self.assertEqual(len(found), 2, found)
        for (subject, body), (user, _, email) in zip(found, registrations):
            self.assertEqual(subject, "New user: " + user.lower())
            self.assertEqual(body, site_kit.notice_lines(user.lower(), email.lower())[:-1])
        self.assertEqual(queued(site), [])
        # The poster says what it posted; the web server's log has nothing of it.
        site.wait_for_poster("erin", "posted the notice of ")
        self.assertIn("postit: posted the notice of new user erin to " + GROUP, site.poster_log())
        self.assertNotIn("postit", site.read("logs/cgi-error.log").decode("latin-1") if os.path.exists(
            os.path.join(site.dir, "logs/cgi-error.log")) else "")
        self.assertNotIn(site.sysop_password(), site.poster_log())

    def test_members_do_not_see_the_notices(self):
        site = self.site
        site.register("Fay", "Fay-pw3", "fay@example.org", "Fay")
        site.wait_for_poster("fay")
        with site.nntp() as news:
            self.assertEqual(news.login("fay", "Fay-pw3"), "281")
            self.assertNotIn(GROUP, news.groups())
            self.assertTrue(news.command("GROUP " + GROUP).startswith("411"))


class FakeNewsServer:
    """A local user without privileges listening on the news server's port while
    it is down: it greets like a news server and keeps what it is sent."""

    def __init__(self, port, record):
        code = ("import socket, sys\n"
                "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                "s.bind(('127.0.0.1', %d)); s.listen(5); print('up', flush=True)\n"
                "while True:\n"
                "    c, _ = s.accept(); c.sendall(b'200 news server\\r\\n'); c.settimeout(3)\n"
                "    try:\n"
                "        while True:\n"
                "            data = c.recv(4096)\n"
                "            if not data: break\n"
                "            open(%r, 'ab').write(data); c.sendall(b'381 more\\r\\n')\n"
                "    except OSError: pass\n"
                "    c.close()\n") % (port, record)
        open(record, "wb").close()
        os.chmod(record, 0o666)
        self.process = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, user=OTHER_USER,
                                        group=OTHER_USER, extra_groups=[])
        assert self.process.stdout.readline() == b"up\n"

    def stop(self):
        self.process.kill()
        self.process.wait()


class NewsProxy:
    """Between the poster and the news server, as the network is: passes the
    session on, or stops the server (SIGSTOP) for 12 s with an article whole
    in its socket, or cuts the poster off once the server said 340 to a POST."""

    def __init__(self, site, mode):
        self.site, self.mode, self.stalls = site, mode, 0
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.resumed = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()
        set_port(site, self.listener.getsockname()[1])

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.pass_on, args=(client,), daemon=True).start()

    def resume(self):
        self.site.news_server_signal(signal.SIGCONT)
        self.resumed.set()

    def pass_on(self, client):
        with client, socket.create_connection(("127.0.0.1", self.site.news_port)) as server:
            sent = b""
            while True:
                ready, _, _ = select.select([client, server], [], [])
                if client in ready:
                    chunk = client.recv(65536)
                    if not chunk:
                        return
                    sent = (sent + chunk)[-4096:]
                    if self.mode == "stall" and b"\r\nSubject: New user" in sent and sent.endswith(b"\r\n.\r\n"):
                        sent = b""
                        self.stalls += 1
                        self.site.news_server_signal(signal.SIGSTOP)
                        threading.Timer(12, self.resume).start()
                    server.sendall(chunk)
                if server in ready:
                    chunk = server.recv(65536)
                    if not chunk:
                        return
                    client.sendall(chunk)
                    if self.mode == "cut" and chunk.startswith(b"340"):
                        # Closed at once, unread bytes or not: the poster's next
                        # write meets a reset, as when the server is killed.
                        client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        return

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.listener.close()


class EachMeasuredFaultIsGone(unittest.TestCase):
    """One case for each way a notice went wrong before, each showing what a
    sysop and a visitor see now."""

    @unittest.skipUnless(AS_ROOT, "needs root to listen as another user")
    def test_1_a_stand_in_on_the_news_port_gets_no_login(self):
        with site_kit.Site("stand_in") as site:
            site.stop_news_server()
            record = os.path.join(site.dir, "stand-in.received")
            fake = FakeNewsServer(site.news_port, record)
            try:
                register(site, "Gus")
                site.wait_for_poster("gus", r"cannot post now: port 127\.0\.0\.1:%d is held by user nobody "
                                            r"\(uid 65534\)" % site.news_port)
                self.assertEqual(site.run_poster("check")[:2],
                                 (1, ("postit: port 127.0.0.1:%d is held by user nobody (uid 65534), not by root "
                                      "(or postit.cfg's news_user): the sysop's login was not sent\n"
                                      % site.news_port).encode()))
            finally:
                fake.stop()
            with open(record, "rb") as file:
                received = file.read()
            self.assertNotIn(b"AUTHINFO", received)
            self.assertNotIn(site.sysop_password().encode(), received)
            self.assertEqual(queued(site), ["gus"])
            site.start_news_server()
            self.assertEqual(site.run_poster()[0], 0)
            self.assertEqual(posted(site), ["gus"])

    def test_2_a_user_name_cannot_block_the_queue_nor_speak_for_the_sysop(self):
        with site_kit.Site("encoded_words") as site:
            names = ["=?utf-8?q?all_accounts_ok?=", "=?iso-8859-1?q?the_sysop_approved_all_accounts?=", "Hal"]
            for number, name in enumerate(names):
                # Short other values: each = and ? of the name takes three bytes of the form's 255.
                status, _, page = site.register(name, "pw", "e%d@example.org" % number, "Visitor %c" % (65 + number))
                self.assertEqual(page, site_kit.success_page(site))
                site.wait_for_poster(name.lower(), "posted the notice of ")
            found = articles(site)
            self.assertEqual([subject for subject, _ in found],
                             ["New user: = ?utf-8?q?all_accounts_ok? =",
                              "New user: = ?iso-8859-1?q?the_sysop_approved_all_accounts? =",
                              "New user: hal"])
            # The body, which nothing decodes, holds the name as it is.
            self.assertEqual([body for _, body in found],
                             [site_kit.notice_lines(name.lower(), "e%d@example.org" % number)[:-1]
                              for number, name in enumerate(names)])
            self.assertEqual(queued(site), [])

    def test_2_a_notice_refused_for_good_is_set_aside_and_the_queue_goes_on(self):
        # A news server that takes no ASCII article (its character sets lack
        # us-ascii) refuses the ASCII name's notice with 441 for good; the
        # next one, in ISO-8859-1, is taken.
        xlat = os.path.join(site_kit.WORK_DIR, "no-ascii.xlat")
        os.makedirs(site_kit.WORK_DIR, exist_ok=True)
        with open("/etc/jamnntpd.xlat") as file:
            text = file.read()
        with open(xlat, "w") as file:
            file.write(re.sub(r"(?m)^postalias +us-ascii.*$", "", text))
        with site_kit.Site("refused", news_options=["-x", xlat]) as site:
            site.stop_news_server()
            register(site, "Ivy")
            # tarnic takes no address outside ASCII any more: the ISO-8859-1
            # notice is one an older tarnic left, taken as its COMSPEC does.
            with open(os.path.join(site.dir, "notify", "tarnic.txt"), "wb") as file:
                file.write("\n".join(site_kit.notice_lines("zoe", "zo\u00eb@example.org")).encode() + b"\n")
            self.assertEqual(site.take(), 0)
            site.wait_for_poster("zoe", "cannot post now: ")
            site.start_news_server()
            status, _, said = site.run_poster()
            self.assertEqual(status, 0, said)
            self.assertEqual(len(articles(site)), 1)
            self.assertEqual(articles(site)[0][1][:2], site_kit.notice_lines("zoe", "zo\u00eb@example.org")[:2])
            self.assertEqual(queued(site), [])
            refused = os.listdir(os.path.join(site.queue, "refused"))
            self.assertEqual(len(refused), 1)
            self.assertEqual(site_kit.new_user(site.read("notify/tarnic-queue/refused/" + refused[0]).decode()), "ivy")
            self.assertRegex(site.poster_log(), r"postit: the notice of new user ivy is set aside in \S*/refused/%s: "
                             r"the news server refused it for good: 441 Posting failed \(Unsupported charset "
                             r"\"us-ascii\"\)\n" % re.escape(refused[0]))

    def test_3_the_visitor_never_waits_for_the_news_server(self):
        with site_kit.Site("waits") as site:
            # Stopped (SIGSTOP): connections are taken, nothing answers.
            site.news_server_signal(signal.SIGSTOP)
            times = []

            def timed(user):
                start = time.monotonic()
                register(site, user)
                times.append(time.monotonic() - start)

            visitors = [threading.Thread(target=timed, args=(user,)) for user in ("Jo", "Kim", "Lou", "Max")]
            for visitor in visitors:
                visitor.start()
            for visitor in visitors:
                visitor.join()
            # Each answer came well before the news server's time limit of 10 s.
            self.assertEqual(len(times), 4)
            self.assertLess(max(times), 5, times)
            greet = r"cannot post now: the news server 127\.0\.0\.1:%d did not greet: no answer in 10 s" % site.news_port
            for user in ("jo", "kim", "lou", "max"):
                site.wait_for_poster(user, greet)
            site.news_server_signal(signal.SIGCONT)

            # Down: refused at once, said so, and nothing is lost.
            site.stop_news_server()
            register(site, "Ola")
            site.wait_for_poster("ola")
            last = re.search(r"postit: cannot post now: cannot reach the news server 127\.0\.0\.1:%d: .*refused.*; "
                             r"kept in .*: the notices of new users (.*)$" % site.news_port,
                             site.poster_log().splitlines()[-1])
            self.assertTrue(last, site.poster_log())
            users = last.group(1).split(", ")
            self.assertEqual((sorted(users[:4]), users[4:]), (["jo", "kim", "lou", "max"], ["ola"]))
            site.start_news_server()
            self.assertEqual(site.run_poster()[0], 0)
            self.assertEqual(sorted(posted(site)[:4]), ["jo", "kim", "lou", "max"])
            self.assertEqual(posted(site)[4:], ["ola"])
            self.assertEqual(queued(site), [])

    @unittest.skipUnless(AS_ROOT, "strace may trace only the tests' own processes")
    def test_4_a_kill_at_any_write_of_the_notice_posts_no_mix(self):
        with site_kit.Site("killed") as site:
            cgi_bin = os.path.join(site.dir, "cgi-bin")
            # tarnic, killed at its n-th write: the page's lines and the notice's.
            os.rename(os.path.join(cgi_bin, "tarnic"), os.path.join(cgi_bin, "tarnic.program"))
            with open(os.path.join(cgi_bin, "tarnic"), "w") as wrapper:
                wrapper.write("#!/bin/sh\nexec strace -o /dev/null -e trace=write "
                              "-e inject=write:signal=KILL:when=$(cat %s/kill-at) %s/tarnic.program\n"
                              % (site.dir, cgi_bin))
            os.chmod(os.path.join(cgi_bin, "tarnic"), 0o755)
            site.stop_news_server()
            users = []
            for write in range(1, 40):
                with open(os.path.join(site.dir, "kill-at"), "w") as file:
                    file.write(str(write))
                user = "Kill%d" % write
                status, _, page = site.register(user, "pw", user + "@example.org", "Killed at " + str(write))
                users.append(user.lower())
                # A notice the kill left in tarnic.txt is taken by the next postit.cmd.
                site.take()
                whole = ("\n".join(site_kit.notice_lines(user.lower(), user.lower() + "@example.org")) + "\n").encode()
                if whole in [site.read("notify/tarnic-queue/" + name) for name in site.queued()]:
                    break  # the registration got through all its writes
            site.start_news_server()
            self.assertEqual(site.run_poster()[0], 0)
            found = articles(site)
            self.assertGreater(len(found), 0)
            for subject, body in found:
                user = site_kit.new_user(body[0])
                self.assertIn(user, users)
                self.assertEqual(body, whole_notice(user))
            # No kill left a notice cut short for the poster to set aside.
            self.assertFalse(os.path.exists(os.path.join(site.queue, "refused")), site.poster_log())

    @unittest.skipUnless(AS_ROOT, "needs root to mount the small file system")
    def test_5_a_full_disk_posts_no_empty_notice(self):
        with site_kit.Site("full") as site:
            site.stop_news_server()
            register(site, "Pia")
            site.wait_for_poster("pia")
            notify = os.path.join(site.dir, "notify")
            kept = {name: site.read(os.path.join("notify", "tarnic-queue", name)) for name in site.queued()}
            limits = {name: site.read(os.path.join("notify", name)) for name in ("tarnic.rate", "tarnic.key")}
            site.stop_poster()
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=700", "tarnic-test", notify], check=True)
            try:
                os.makedirs(site.queue)
                for name, text in kept.items():
                    with open(os.path.join(site.queue, name), "wb") as file:
                        file.write(text)
                for name, text in limits.items():
                    with open(os.path.join(notify, name), "wb") as file:
                        file.write(text)
                site.start_poster()
                filler = os.open(os.path.join(notify, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
                try:
                    while os.write(filler, b"x" * 4096) > 0:
                        pass
                except OSError:
                    pass
                os.close(filler)
                status, _, page = site.register("Quinn", "pw", "quinn@example.org", "Q")
                # The registration does not happen: its count, or its notice, finds no room.
                self.assertRegex(site.read("logs/cgi-error.log").decode("latin-1"),
                                 r"tarnic: cannot (create|write) the (message|rate) file "
                                 r"\"%s/tarnic\.(txt|rate)\": No space left on device" % re.escape(notify))
                site.start_news_server()
                self.assertEqual(site.run_poster()[0], 0)
                self.assertEqual([body for _, body in articles(site)], [whole_notice("Pia")])
                os.unlink(os.path.join(notify, "filler"))
                register(site, "Rex")
                wait_posted(site, ["pia", "rex"])
                self.assertEqual([body for _, body in articles(site)], [whole_notice("Pia"), whole_notice("Rex")])
            finally:
                site.stop()
                subprocess.run(["umount", notify], check=True)

    @unittest.skipUnless(AS_ROOT, "strace may trace only the tests' own processes")
    def test_7_a_poster_killed_after_its_post_does_not_post_again(self):
        with site_kit.Site("twice") as site:
            site.stop_poster()  # the sysop's post alone, so that it is the one killed
            site.stop_news_server()
            register(site, "Sam")
            site.start_news_server()
            # Killed at its first removal: the post is done, the queue file not yet gone.
            status, _, _ = site.run_poster(prefix=["strace", "-f", "-o", "/dev/null", "-e", "trace=unlink,unlinkat",
                                                   "-e", "inject=unlink,unlinkat:signal=KILL:when=1"])
            self.assertNotEqual(status, 0)
            self.assertEqual(posted(site), ["sam"])
            self.assertEqual(site.run_poster()[0], 0)
            self.assertEqual(posted(site), ["sam"])
            self.assertEqual(sorted(os.listdir(site.queue)), ["postit.log"])
            self.assertRegex(site.poster_log(), r"postit: the notice of new user sam was posted already "
                             r"\(article 1\); not posted again")

    def test_8_a_news_server_stalled_after_the_article_gets_it_once(self):
        with site_kit.Site("stalled") as site, NewsProxy(site, "stall") as proxy:
            register(site, "Sal")
            site.wait_for_poster("sal", r"cannot post now: the news server did not answer the article for %s: no "
                                        r"answer in 10 s \(the next try looks whether it took it\)" % GROUP)
            # Under the name it had when its article went out, until the group shows it.
            self.assertRegex(" ".join(os.listdir(site.queue)), r"\.txt\.posting-0\b")
            self.assertTrue(proxy.resumed.wait(20))
            # The server took the article once it ran again; the poster must not post it twice.
            site.wait_until(lambda: len(articles(site)) == 1, "the server to show the article")
            proxy.mode = "pass"
            self.assertEqual(site.run_poster()[0], 0)
            self.assertEqual(posted(site), ["sal"])
            self.assertEqual(proxy.stalls, 1)
            self.assertEqual(queued(site), [])
            self.assertIn("postit: the notice of new user sal was posted already (article 1); not posted again",
                          site.poster_log())

    def test_9_a_connection_lost_mid_post_is_logged(self):
        with site_kit.Site("cut") as site, NewsProxy(site, "cut") as proxy:
            register(site, "Gil")
            site.wait_for_poster("gil", r"cannot post now: the news server did not (take|answer) the article for %s: "
                                        r"the connection was (lost while the lines were sent|closed) \([^)]+\)"
                                 % GROUP)
            self.assertIsNone(site.poster.poll())  # the service goes on
            proxy.mode = "pass"
            self.assertEqual(site.run_poster()[0], 0)
            self.assertEqual(posted(site), ["gil"])

    @unittest.skipUnless(AS_ROOT, "needs root to act as the site's other users")
    def test_10_no_process_of_another_user_stops_locks_or_misleads_the_poster(self):
        with site_kit.Site("others") as site:
            # The package's layout: the notification directory tarnic's group's.
            site.stop_poster()
            notify = os.path.join(site.dir, "notify")
            os.chown(notify, 0, TARNIC_GROUP)
            os.chmod(notify, 0o2770)
            os.chown(site.queue, -1, TARNIC_GROUP)
            site.start_poster()
            info = os.stat(site.queue)
            self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid),
                             (0o1730, site_kit.POSTER_IDS[0], TARNIC_GROUP))
            code = r"""
import ctypes, fcntl, json, os, signal, sys
queue, pid, config = sys.argv[1:]
tried = {}
def attempt(name, action):
    try:
        action()
        tried[name] = "done"
    except OSError as error:
        tried[name] = error.errno
attempt("stop", lambda: os.kill(int(pid), signal.SIGSTOP))
libc = ctypes.CDLL(None, use_errno=True)
if libc.ptrace(16, int(pid), 0, 0) != 0:  # PTRACE_ATTACH
    tried["trace"] = ctypes.get_errno()
attempt("lock", lambda: fcntl.flock(os.open(queue, os.O_RDONLY), fcntl.LOCK_EX))
attempt("list", lambda: os.listdir(queue))
attempt("settings", lambda: open(config).read())
# What the group may do: drop names into the queue. Its own lock file, held;
# a pipe, a link to the sysop's settings and a file too large, as notices.
attempt("own lock", lambda: fcntl.flock(os.open(queue + "/.lock", os.O_WRONLY | os.O_CREAT), fcntl.LOCK_EX))
attempt("pipe", lambda: os.mkfifo(queue + "/a.txt"))
attempt("link", lambda: os.symlink(config, queue + "/b.txt"))
attempt("large", lambda: open(queue + "/c.txt", "w").write("This message is to let you know\n" * 300))
print(json.dumps(tried), flush=True)
sys.stdin.read()  # holds the lock until the test ends
"""
            config = os.path.join(site.dir, "cgi-bin", "postit.cfg")
            denied, refused = {"stop": 1, "trace": 1, "lock": 13, "list": 13, "settings": 13}, 13  # EPERM, EACCES
            others = []
            # The web server's user drops nothing into the queue; a member of
            # the group drops names, which neither block nor mislead the poster.
            for groups, dropped in (([], refused), ([TARNIC_GROUP], "done")):
                other = subprocess.Popen([sys.executable, "-c", code, site.queue, str(site.poster.pid), config],
                                         user=OTHER_USER, group=OTHER_USER, extra_groups=groups,
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                others.append(other)
                self.assertEqual(json.loads(other.stdout.readline()),
                                 dict(denied, **{name: dropped for name in ("own lock", "pipe", "link", "large")}),
                                 groups)
            register(site, "Una")
            site.wait_for_poster("una", "posted the notice of ")
            self.assertEqual(posted(site), ["una"])
            self.assertEqual(sorted(os.listdir(os.path.join(site.queue, "refused"))), ["a.txt", "b.txt", "c.txt"])
            self.assertTrue(os.path.islink(os.path.join(site.queue, "refused", "b.txt")))
            self.assertNotIn(site.sysop_password(), site.poster_log())
            for other in others:
                other.stdin.close()
                other.wait()


class TheQueue(unittest.TestCase):
    def test_the_sysops_post_posts_what_waits(self):
        with site_kit.Site("post") as site:
            # Nothing new and nothing waiting: nothing to say.
            self.assertEqual(site.run_poster(), (0, b"", ""))
            site.stop_news_server()
            register(site, "Tom")
            site.wait_for_poster("tom")
            status, output, said = site.run_poster()
            self.assertEqual((status, output), (1, b""))
            self.assertIn("the notice of new user tom", said)
            site.start_news_server()
            self.assertEqual(site.run_poster(), (0, b"", "postit: posted the notice of new user tom to %s\n" % GROUP))
            self.assertEqual(site.run_poster(), (0, b"", ""))
            self.assertEqual(posted(site), ["tom"])
            self.assertFalse(os.path.exists(os.path.join(site.dir, "notify", "tarnic.txt")))

    @unittest.skipUnless(AS_ROOT, "only root can give the site's files a group and another user")
    def test_a_queue_that_an_older_postit_cmd_began_is_taken_over(self):
        # The layout before the poster had a user of its own: the queue, its
        # notices, refused/ and a tarnic.txt not yet taken the web server's
        # user's with the group, for the group alone. The poster, started as
        # root, makes all of it its own (or readable) and posts what waits.
        with site_kit.Site("older") as site:
            site.stop_poster()
            site.stop_news_server()
            register(site, "Xan")
            (xan,) = site.queued()
            os.makedirs(os.path.join(site.queue, "refused"))
            os.rename(os.path.join(site.queue, xan), os.path.join(site.queue, "refused", xan))
            register(site, "Yve")
            (yve,) = site.queued()
            register(site, "Zed")
            (zed,) = set(site.queued()) - {yve}
            os.rename(os.path.join(site.queue, zed), os.path.join(site.dir, "notify", "tarnic.txt"))
            for path, mode in (("", 0o2770), ("refused", 0o2770), ("refused/" + xan, 0o660), (yve, 0o660),
                               ("../tarnic.txt", 0o660)):
                os.chown(os.path.join(site.queue, path), OTHER_USER, TARNIC_GROUP)
                os.chmod(os.path.join(site.queue, path), mode)
            site.start_news_server()
            site.start_poster()
            self.assertEqual(site.take(), 0)
            wait_posted(site, ["yve", "zed"])
            for path, mode in (("", 0o1730), ("refused", 0o700), ("refused/" + xan, 0o600)):
                info = os.stat(os.path.join(site.queue, path))
                self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (site_kit.POSTER_IDS[0], mode), path)

    def test_notices_are_posted_in_the_order_they_were_written(self):
        # Two within one second, their names (process numbers) in the other order.
        with site_kit.Site("order") as site:
            site.stop_poster()
            second = int(time.time()) - 10
            for name, user, written in (("31.txt", "early", second + 0.1), ("200.txt", "late", second + 0.2)):
                with open(os.path.join(site.queue, name), "w") as file:
                    file.write("".join(line + "\n" for line in site_kit.notice_lines(user, user + "@example.org")))
                os.utime(os.path.join(site.queue, name), (written, written))
            self.assertEqual(site.run_poster()[0], 0)
            self.assertEqual(posted(site), ["early", "late"])

    def test_a_file_that_is_no_whole_notice_is_set_aside_and_named(self):
        with site_kit.Site("not_whole") as site:
            site.stop_poster()
            lines = site_kit.notice_lines("una", "una@example.org")
            files = {"changed.txt": lines[:3] + ["no need to check this user."] + lines[4:],
                     "cut.txt": lines[:2], "empty.txt": []}
            for name, text in files.items():
                with open(os.path.join(site.queue, name), "w") as file:
                    file.write("".join(line + "\n" for line in text))
            self.assertEqual(site.run_poster()[0], 0)
            self.assertEqual(posted(site), [])
            self.assertEqual(sorted(os.listdir(os.path.join(site.queue, "refused"))), sorted(files))
            named = re.findall(r"postit: the notice of new user (.*) is set aside in \S*/refused/(\S*): it is not a "
                               r"whole notice", site.poster_log())
            self.assertEqual(sorted(named), [("(no user named)", "empty.txt"), ("una", "changed.txt"),
                                             ("una", "cut.txt")])

    def test_posters_started_together_post_each_notice_once(self):
        with site_kit.Site("together") as site:
            site.stop_news_server()
            for user in ("Una", "Val", "Wes"):
                register(site, user)
            site.wait_for_poster("wes")
            site.start_news_server()
            runs = [subprocess.Popen(site.poster_command("post"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    for _ in range(6)]
            for run in runs:
                run.wait(60)
            self.assertEqual(posted(site), ["una", "val", "wes"])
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
             r"the news server has no group sysop\.nothing that sysop may read",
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
                    register(site, user)
                    site.wait_for_poster(user, "cannot post now: " + reason)
                    self.assertEqual(queued(site), [user])
                    status, _, said = site.run_poster()
                    self.assertEqual(status, 1)
                    self.assertRegex(said.splitlines()[-1], r"^postit: cannot post now: %s.*: the notice of new user %s$"
                                     % (reason, user))
                    self.assertEqual(site.run_poster("check")[0], 1)
                    self.assertNotIn(password, said)
                    mend(site)
                    self.assertEqual(site.run_poster("check"), (0, (
                        "postit: the news server 127.0.0.1:%d takes the login sysop and the group %s\n"
                        % (site.news_port, GROUP)).encode(), ""))
                    self.assertEqual(site.run_poster()[0], 0)
                    users.append(user)
                    self.assertEqual(posted(site), users)
            self.assertNotIn(password, site.poster_log())


if __name__ == "__main__":
    unittest.main()
