"""scripts/install and scripts/check-site on a fresh Debian 12 root, for each of
lighttpd, Apache 2 and nginx with fcgiwrap in turn: the install (and a second
run that changes nothing), a registration with curl and one in headless
Chromium through that web server, the accounts logging in to the news server
with their groups only, the sysop's notices read back over NNTP, check-site
satisfied; then one broken setup per row of the permissions table, each named
by check-site; then --uninstall, which leaves the root as it was but for the
accounts and notices.

Test setup only, as a sysop's machine would be before the install: the web
servers and jamnntpd listen on 127.0.0.1 and free ports (the root shares this
machine's network), jamnntpd through the loopback library that its defaults
file preloads, and the news server has two member groups of its own."""

import os
import re
import shutil
import socket
import subprocess
import sys
import time
import unittest
from urllib.parse import quote_plus

sys.path.insert(0, os.path.join(os.environ["TARNIC_SOURCE_DIR"], "tests", "site"))
from browser import Browser  # noqa: E402
from fresh_root import SOURCE_INSIDE, FreshRoot  # noqa: E402

SOURCE_DIR = os.environ["TARNIC_SOURCE_DIR"]
BASE_ROOT = os.environ["TARNIC_INSTALL_ROOT"]
WORK_DIR = os.environ["TARNIC_INSTALL_WORK"]
SCREENSHOTS = os.environ["TARNIC_SCREENSHOTS"]
LOOPBACK_LIBRARY = os.environ["TARNIC_LOOPBACK_LIBRARY"]
NO_LOOPBACK_LIBRARY = os.environ["TARNIC_NO_LOOPBACK_LIBRARY"]

INSTALL = SOURCE_INSIDE + "/scripts/install"
CHECK_SITE = SOURCE_INSIDE + "/scripts/check-site"
CGI_BIN = "/usr/lib/cgi-bin"
USERS_FILE = "/var/lib/jamnntpd/jamnntpd.users"
NOTIFY_DIR = "/var/lib/tarnic"
NOTICE_BASE = "/var/lib/jamnntpd/jam/sysop.registrations"
SYSOP_PASSWORD = "Sys0p-Secret.7"
MEMBER_GROUPS = ["local.chat", "local.general"]
# What the install may change, and so what --uninstall must give back.
TREES = ("/etc", "/usr/lib/cgi-bin", "/var/www", "/var/lib/jamnntpd", "/var/lib/tarnic",
         "/var/lib/tarnic-install", "/var/lib/apache2", "/usr/local", "/srv")
# What --uninstall keeps once registrations have changed it: accounts, notices.
KEPT = re.compile(r"^(/var/lib/jamnntpd|/var/lib/jamnntpd/jamnntpd\.users|/var/lib/jamnntpd/jam"
                  r"|/var/lib/jamnntpd/jam/sysop\.registrations\.j(hr|dt|dx|lr)|/var/lib/tarnic|/var/lib/tarnic/.*)$")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def form_body(user_name, password, email, real_name):
    values = [("f", "jamnntpd.users"), ("n", user_name), ("p", password), ("a", "A"), ("b", "B"),
              ("e", email), ("r", real_name)]
    return "&".join(name + "=" + quote_plus(value) for name, value in values)


class Nntp:
    def __init__(self, port):
        self.connection = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.stream = self.connection.makefile("rwb")
        self.greeting = self.line()

    def line(self):
        return self.stream.readline().decode("latin-1").rstrip("\r\n")

    def command(self, text):
        self.stream.write(text.encode("latin-1") + b"\r\n")
        self.stream.flush()
        return self.line()

    def block(self):
        lines = []
        while (line := self.line()) != ".":
            lines.append(line[1:] if line.startswith("..") else line)
        return lines

    def login(self, user, password):
        self.command("AUTHINFO USER " + user)
        return self.command("AUTHINFO PASS " + password)[:3]

    def groups(self):
        assert self.command("LIST").startswith("215")
        return sorted(line.split()[0] for line in self.block())

    def bodies(self, group):
        """The bodies of every article in the group."""
        answer = self.command("GROUP " + group).split()
        assert answer[0] == "211", answer
        count, first = int(answer[1]), int(answer[2])
        found = []
        for number in range(first, first + count):
            assert self.command("BODY %d" % number).startswith("222")
            found.append(self.block())
        return found

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.connection.close()


class InstallOnAFreshRoot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        cls.root = FreshRoot(BASE_ROOT, WORK_DIR, SOURCE_DIR).__enter__()
        try:
            cls.web_port, cls.news_port = free_port(), free_port()
            cls.prepare(cls.root, cls.web_port, cls.news_port)
            cls.untouched = cls.root.state(*TREES)
        except BaseException:
            cls.root.__exit__()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.root.__exit__()

    @staticmethod
    def prepare(root, web_port, news_port):
        """The sysop's machine before the install, on loopback and free ports."""
        root.edit("/etc/lighttpd/lighttpd.conf", lambda text: re.sub(
            r"(?m)^server\.port\s*=.*$", 'server.port = %d\nserver.bind = "127.0.0.1"' % web_port, text)
            .replace('include_shell "/usr/share/lighttpd/use-ipv6.pl " + server.port\n', ""))
        root.edit("/etc/apache2/ports.conf", lambda text: text.replace("Listen 80\n", "Listen 127.0.0.1:%d\n" % web_port))
        root.edit("/etc/apache2/sites-available/000-default.conf",
                  lambda text: text.replace("<VirtualHost *:80>", "<VirtualHost *:%d>" % web_port))
        root.edit("/etc/nginx/sites-available/default", lambda text: text
                  .replace("\tlisten 80 default_server;\n", "\tlisten 127.0.0.1:%d default_server;\n" % web_port)
                  .replace("\tlisten [::]:80 default_server;\n", ""))
        # jamnntpd binds every interface: its init script's programs preload
        # the library that $LIB picks for their kind, the loopback one for the
        # news server (i386) and one that does nothing for the rest.
        for kind, library in (("i386-linux-gnu", LOOPBACK_LIBRARY), ("x86_64-linux-gnu", NO_LOOPBACK_LIBRARY)):
            os.makedirs(root.path("/usr/local/lib/" + kind), exist_ok=True)
            shutil.copy(library, root.path("/usr/local/lib/%s/tarnic-loopback.so" % kind))
        root.edit("/etc/default/jamnntpd", lambda text: text.replace(
            'DAEMON_ARGS=""', 'DAEMON_ARGS="-p %d"\n'
            "# Test only: keep the news server on 127.0.0.1.\n"
            "export LD_PRELOAD='/usr/local/$LIB/tarnic-loopback.so'" % news_port))
        root.write("/etc/jamnntpd.allow", "127.0.0.1 - -\n")
        root.write("/etc/jamnntpd.groups", "$local.general A 0:0/0 /srv/fido/general\n"
                                           "$local.chat    B 0:0/0 /srv/fido/chat\n")
        root.run("mkdir", "-p", "/srv/fido")
        root.run(SOURCE_INSIDE + "/site/make-message-base", "/srv/fido/general", "/srv/fido/chat")
        root.write("/root/sysop-password", SYSOP_PASSWORD + "\n", 0o600)
        # A page of the sysop's own where the form goes: replaced, then put back.
        root.write("/var/www/html/join.html", "<p>The sysop's own page</p>\n")

    # --- helpers ---------------------------------------------------------------

    def install(self, *options, check=True):
        return self.root.run(INSTALL, *options, env={"TARNIC_BUILD_DIR": "/root/build"}, check=check)

    def first_install(self, web):
        return self.install("--web", web, "--news-url", "nntp://127.0.0.1:%d" % self.news_port,
                            "--contact-url", "http://127.0.0.1/contact.html", "--site-url", "http://127.0.0.1/",
                            "--sysop-password-file", "/root/sysop-password")

    def check_site(self):
        return self.root.run(CHECK_SITE, check=False)

    def listening(self, port):
        """True when a process of the root listens on 127.0.0.1:port."""
        wanted = "0100007F:%04X" % port
        with open("/proc/net/tcp") as table:
            inodes = {"socket:[%s]" % row.split()[9] for row in table.readlines()[1:]
                      if row.split()[1] == wanted and row.split()[3] == "0A"}
        for pid in self.root.processes():
            try:
                held = {os.readlink("/proc/%d/fd/%s" % (pid, fd)) for fd in os.listdir("/proc/%d/fd" % pid)}
            except OSError:
                continue
            if inodes & held:
                return True
        return False

    def listening_sockets(self):
        """The local addresses of the sockets that processes of the root listen on."""
        by_inode = {}
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            with open(table) as rows:
                for row in rows.readlines()[1:]:
                    fields = row.split()
                    if fields[3] == "0A":
                        by_inode["socket:[%s]" % fields[9]] = fields[1]
        found = set()
        for pid in self.root.processes():
            try:
                for fd in os.listdir("/proc/%d/fd" % pid):
                    target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
                    if target in by_inode:
                        found.add(by_inode[target])
            except OSError:
                continue
        return found

    def wait_listening(self, *ports):
        deadline = time.monotonic() + 15
        while not all(self.listening(port) for port in ports):
            if time.monotonic() > deadline:
                self.fail("nothing of the root listens on %s" % (ports,))
            time.sleep(0.05)

    def stop_news_server(self):
        """Ends the root's news server, which the install started (its init
        script's stop waits 30 seconds)."""
        for pid in self.root.processes():
            try:
                if os.readlink("/proc/%d/exe" % pid).endswith("/usr/sbin/jamnntpd"):
                    os.kill(pid, 15)
            except OSError:
                pass
        deadline = time.monotonic() + 10
        while self.listening(self.news_port) and time.monotonic() < deadline:
            time.sleep(0.05)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.web_port, path)

    def http(self, path, body=None):
        command = ["curl", "-sS", "--max-time", "30", "-o", "-", "-w", "\n%{http_code}", self.url(path)]
        if body is not None:
            command[1:1] = ["--data-binary", body]
        answer = subprocess.run(command, stdout=subprocess.PIPE, check=True).stdout
        content, _, status = answer.rpartition(b"\n")
        return int(status), content

    def notices(self, at_least=0):
        """The notices' bodies; with at_least, waits up to 30 s for that many,
        since the poster posts apart from the registration."""
        deadline = time.monotonic() + 30
        while True:
            with Nntp(self.news_port) as news:
                self.assertEqual(news.login("sysop", SYSOP_PASSWORD), "281")
                found = [body for body in news.bodies("sysop.registrations")]
            if len(found) >= at_least or time.monotonic() > deadline:
                return found
            time.sleep(0.1)

    def state_diff(self, before, after):
        return sorted(path for path in set(before) | set(after) if before.get(path) != after.get(path))

    # --- the tests -------------------------------------------------------------

    def test_0_several_web_servers_need_a_choice(self):
        status, output = self.install("--news-url", "nntp://x", "--contact-url", "http://x/", "--site-url",
                                      "http://x/", "--sysop-password-file", "/root/sysop-password", check=False)
        self.assertEqual(status, 1)
        self.assertIn("several web servers are installed (lighttpd apache2 nginx)", output)
        self.assertEqual(self.state_diff(self.untouched, self.root.state(*TREES)), [])

    def test_1_lighttpd(self):
        self.serves_a_site("lighttpd", "/var/log/lighttpd/cgi-error.log", "amy")

    def test_2_apache2(self):
        self.serves_a_site("apache2", "/var/log/apache2/error.log", "ben")

    def test_3_nginx(self):
        self.serves_a_site("nginx", "/var/log/nginx/error.log", "cat")

    def test_4_uninstall_gave_everything_back(self):
        # After the three rounds: only the accounts and the notices stay.
        changed = self.state_diff(self.untouched, self.root.state(*TREES))
        self.assertEqual([path for path in changed if not KEPT.match(path)], [])
        self.assertEqual(self.root.processes(), [])

    def serves_a_site(self, web, cgi_log, name):
        root = self.root
        before = root.state(*TREES)
        users_before = root.read(USERS_FILE) if os.path.exists(root.path(USERS_FILE)) else b""
        _, output = self.first_install(web)
        try:
            self.assertIn("tarnic is installed", output)
            self.site_works(web, cgi_log, name, users_before)
        except BaseException:
            self.install("--uninstall", check=False)  # so the next server gets its turn
            raise
        _, output = self.install("--uninstall")
        self.assertEqual(root.processes(), [])
        changed = self.state_diff(before, root.state(*TREES))
        self.assertEqual([path for path in changed if not KEPT.match(path)], [])
        # The accounts stay: in a users file of the install's own, named as kept.
        self.assertTrue(root.read(USERS_FILE).startswith(users_before))
        if not users_before:
            self.assertIn("install: kept %s" % USERS_FILE, output)

    def site_works(self, web, cgi_log, name, users_before):
        root = self.root
        self.wait_listening(self.web_port, self.news_port)
        # The root shares this machine's network: nothing of it on another address.
        self.assertEqual(self.listening_sockets(),
                         {"0100007F:%04X" % self.web_port, "0100007F:%04X" % self.news_port})

        # A second run, without the options, changes nothing.
        installed = root.state(*TREES)
        _, again = self.install()
        self.assertEqual(self.state_diff(installed, root.state(*TREES)), [])
        self.assertNotIn("wrote", again)
        # An existing users file is kept as it was, accounts and all.
        self.assertTrue(root.read(USERS_FILE).startswith(users_before))
        # A file the sysop changed after the install is left as it is, and named.
        form = root.read("/var/www/html/join.html")
        root.write("/var/www/html/join.html", form.decode() + "<!-- the sysop's -->\n")
        _, again = self.install()
        self.assertIn("install: kept /var/www/html/join.html: changed since scripts/install wrote it", again)
        self.assertTrue(root.read("/var/www/html/join.html").endswith(b"<!-- the sysop's -->\n"))
        root.write("/var/www/html/join.html", form.decode())

        notices_before = len(self.notices())

        # With curl: the form page, then a registration.
        status, page = self.http("/join.html")
        self.assertEqual(status, 200)
        self.assertIn(b'action="/cgi-bin/tarnic"', page)
        self.assertIn(b'name="f" value="jamnntpd.users"', page)
        status, page = self.http("/cgi-bin/tarnic", form_body(name + "1", "Pw-One.1", name + "1@example.org", "One"))
        self.assertEqual(status, 200)
        self.assertIn(b"You have SUBSCRIBED to this jamnntpd server.<BR>\n", page)
        self.assertIn(b'<A HREF="/join.html">Back to original page</A>', page)
        self.assertIn(b'<A HREF="nntp://127.0.0.1:%d">' % self.news_port, page)
        self.assertRegex(root.read(USERS_FILE).decode(),
                         r"\n# <%s1@example\.org> / date added: [^\n]*\n%s1 Pw-One\.1 AB AB \"One\"\n$" % (name, name))

        # In a browser: the same form, filled in and sent.
        browser = Browser(os.path.join(WORK_DIR, "chromium-%s.log" % web))
        try:
            browser.open(self.url("/join.html"))
            browser.wait_for("document.readyState === 'complete' && !!document.getElementById('join')")
            for field, text in [("n", name + "2"), ("p", "Pw-Two.2"), ("e", name + "2@example.org"), ("r", "Two")]:
                browser.type_into(field, text)
            browser.click("button[type=submit]")
            browser.wait_for("location.pathname === '/cgi-bin/tarnic' && document.readyState === 'complete'")
            browser.screenshot(os.path.join(SCREENSHOTS, "%s-result.png" % web))
            self.assertIn("You have SUBSCRIBED to this jamnntpd server.", browser.evaluate("document.body.innerText"))
            # The page's stylesheet, which the install put where the web server serves it.
            self.assertTrue(browser.evaluate("[...document.styleSheets].some(sheet => sheet.href"
                                             " && sheet.href.endsWith('/tarnic.css') && sheet.cssRules.length > 0)"))
        finally:
            browser.close()

        # Both accounts log in, with the member groups only.
        for user, password in ((name + "1", "Pw-One.1"), (name + "2", "Pw-Two.2")):
            with Nntp(self.news_port) as news:
                self.assertEqual(news.login(user, password), "281", user)
                self.assertEqual(news.groups(), MEMBER_GROUPS, user)
            with Nntp(self.news_port) as news:
                self.assertEqual(news.login(user, password.lower()), "481", user)

        # The sysop has both notices.
        notices = self.notices(at_least=notices_before + 2)
        self.assertEqual([body[0] for body in notices[notices_before:]],
                         ["This message is to let you know, a new user %s with an" % user
                          for user in (name + "1", name + "2")])

        # Only tarnic of the cgi-bin is reachable: the rest is neither served nor run.
        for other in ("COMSPEC", "tarnic.cfg", "postit.cmd", "postit.cfg"):
            status, body = self.http("/cgi-bin/" + other)
            self.assertEqual(status, 403, other)
            self.assertNotIn(SYSOP_PASSWORD.encode(), body)
        self.assertEqual(len(self.notices()), len(notices))

        _, report = self.check_site()
        self.assertEqual(report, "check-site: everything holds\n")

        self.broken_setups_are_named(web, cgi_log, name)
        self.unposted_notice_is_posted_by_the_cron_line(name)
        # The cron line is optional; a later run keeps that choice.
        self.install("--no-cron")
        self.install()
        self.assertFalse(os.path.exists(root.path("/etc/cron.d/tarnic")))

    def broken_setups_are_named(self, web, cgi_log, name):
        root = self.root
        cfg = CGI_BIN + "/postit.cfg"
        # (what breaks, a shell line that breaks it, one that mends it, what check-site says)
        cases = [
            ("tarnic not executable", "chmod 644 %s/tarnic" % CGI_BIN, "chmod 755 %s/tarnic" % CGI_BIN,
             "www-data cannot execute %s/tarnic" % CGI_BIN),
            ("COMSPEC missing", "mv %s/COMSPEC /root/" % CGI_BIN, "mv /root/COMSPEC %s/" % CGI_BIN,
             "%s/COMSPEC is missing" % CGI_BIN),
            ("tarnic.cfg unreadable", "chmod 600 %s/tarnic.cfg" % CGI_BIN, "chmod 644 %s/tarnic.cfg" % CGI_BIN,
             "www-data cannot read %s/tarnic.cfg" % CGI_BIN),
            ("postit.cmd unreadable", "chmod 600 %s/postit.cmd" % CGI_BIN, "chmod 644 %s/postit.cmd" % CGI_BIN,
             "www-data cannot read %s/postit.cmd" % CGI_BIN),
            ("postit.cfg readable by all", "chmod 644 " + cfg, "chmod 600 " + cfg,
             "other users than www-data may read %s" % cfg),
            ("postit.cfg not the web user's", "chown root " + cfg, "chown www-data " + cfg,
             "www-data cannot read %s" % cfg),
            ("tarnic.cfg writable by the web user", "chown www-data %s/tarnic.cfg" % CGI_BIN,
             "chown root %s/tarnic.cfg" % CGI_BIN, "www-data may change %s/tarnic.cfg" % CGI_BIN),
            ("users file missing", "mv %s /root/" % USERS_FILE, "mv /root/jamnntpd.users %s" % USERS_FILE,
             "the users file %s is missing" % USERS_FILE),
            ("users file read-only", "chmod 440 " + USERS_FILE, "chmod 640 " + USERS_FILE,
             "www-data cannot read and write the users file %s" % USERS_FILE),
            ("notification directory not writable", "chown root " + NOTIFY_DIR, "chown www-data " + NOTIFY_DIR,
             "www-data cannot write into the notification directory %s/" % NOTIFY_DIR),
            ("groups file writable by the web user", "chmod 666 /etc/jamnntpd.groups",
             "chmod 644 /etc/jamnntpd.groups", "www-data may change the news server's /etc/jamnntpd.groups"),
            ("trailing blank on line 1", "sed -i '1s/$/ /' %s/tarnic.cfg" % CGI_BIN,
             "sed -i '1s/ $//' %s/tarnic.cfg" % CGI_BIN, "line 1 of %s/tarnic.cfg ends in a blank" % CGI_BIN),
            ("notice base missing", "mv %s.jdx /root/" % NOTICE_BASE, "mv /root/sysop.registrations.jdx %s.jdx" % NOTICE_BASE,
             "the message base of sysop.registrations is missing: %s.jdx" % NOTICE_BASE),
            ("wrong sysop password", "sed -i 's/^password=.*/password=wrong/' " + cfg,
             "sed -i 's/^password=.*/password=%s/' %s" % (SYSOP_PASSWORD, cfg),
             "the news server refused the login sysop: 481"),
            ("postit.cfg's port not the news server's", "sed -i 's/^port=.*/port=1/' " + cfg,
             "sed -i 's/^port=.*/port=%d/' %s" % (self.news_port, cfg),
             "postit.cfg's port is 1, the news server here listens on %d" % self.news_port),
        ]
        for what, breaks, mends, named in cases:
            root.shell(breaks)
            try:
                status, report = self.check_site()
                self.assertEqual(status, 1, what)
                self.assertIn("check-site: " + named, report, what)
                self.assertIn(". Fix: ", report, what)
            finally:
                root.shell(mends)
        self.assertEqual(self.check_site(), (0, "check-site: everything holds\n"))

        # The news server reading another users file.
        defaults = root.read("/etc/default/jamnntpd").decode()
        root.write("/etc/default/jamnntpd", defaults.replace("-u " + USERS_FILE, "-u /etc/jamnntpd.users"))
        status, report = self.check_site()
        self.assertEqual(status, 1)
        self.assertIn("check-site: the news server reads /etc/jamnntpd.users, tarnic writes %s" % USERS_FILE, report)
        root.write("/etc/default/jamnntpd", defaults)

        # A broken notification directory: the visitor still gets the success
        # page; the cause is in the web server's log of CGI errors.
        root.shell("mv %s /root/notify-away" % NOTIFY_DIR)
        try:
            status, page = self.http("/cgi-bin/tarnic", form_body(name + "3", "Pw-3", name + "3@example.org", "Three"))
            self.assertIn(b"You have SUBSCRIBED", page)
            # The line tarnic writes before its run-time error stop, then the
            # stop's own report, written before tarnic closes its output (after
            # that a web server may end it: lighttpd does).
            line = b'tarnic: cannot create the message file "%s/tarnic.txt"' % NOTIFY_DIR.encode()
            report = re.compile(re.escape(line) + rb'.*?Runtime error 2 at [0-9A-F]{8}', re.S)
            deadline = time.monotonic() + 10
            while not report.search(root.read(cgi_log)) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertRegex(root.read(cgi_log), report)
        finally:
            root.shell("mv /root/notify-away %s" % NOTIFY_DIR)

    def unposted_notice_is_posted_by_the_cron_line(self, name):
        root = self.root
        cron = root.read("/etc/cron.d/tarnic").decode()
        line = [text for text in cron.splitlines() if text and not text.startswith("#")]
        self.assertEqual(len(line), 1, cron)
        fields = line[0].split(None, 6)
        self.assertEqual(fields[:6], ["*/10", "*", "*", "*", "*", "www-data"])

        self.stop_news_server()
        try:
            status, page = self.http("/cgi-bin/tarnic", form_body(name + "4", "Pw-Four.4", name + "4@example.org", "Four"))
            self.assertIn(b"You have SUBSCRIBED", page)
            # The poster, apart from the request, finds no news server and says so.
            deadline = time.monotonic() + 30
            log = NOTIFY_DIR + "/tarnic-queue/postit.log"
            while b"the notice of new user %s4" % name.encode() not in (
                    root.read(log) if os.path.exists(root.path(log)) else b""):
                self.assertLess(time.monotonic(), deadline, "the poster did not say why the notice waits")
                time.sleep(0.1)
        finally:
            root.run("service", "jamnntpd", "start")
        self.wait_listening(self.news_port)
        announced = "This message is to let you know, a new user %s4 with an" % name
        self.assertNotIn(announced, [body[0] for body in self.notices()])
        # The cron line's command, as cron runs it: as the web server's user.
        root.run("runuser", "-u", fields[5], "--", "/bin/sh", "-c", fields[6])
        self.assertIn(announced, [body[0] for body in self.notices()])


if __name__ == "__main__":
    unittest.main()
