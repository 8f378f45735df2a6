"""The package on fresh Debian 12 roots, one round per web server and per state
of a sysop's machine (rounds_test.py ROUND runs one; CTest runs them side by
side). Each registers through the form, logs in as the new member (281, its
own groups only), reads the notice as the sysop, and has tarnic-check say that
everything holds; the rounds then take the site through remove, reinstall,
purge, upgrade, a changed news server and refused answers, and the web
server's user through what an attacker of the site would try."""

import concurrent.futures
import glob
import hashlib
import os
import re
import subprocess
import sys
import time

from package_kit import (ELSEWHERE, NATIVE, NEWS_SERVER_FILES, NOTICE_BASE, POSTER, QUEUE, SCREENSHOTS,
                         SYSOP_PASSWORD, TREES, USERS_FILE, WORK_DIR, Round, deb_of, make_bases, run_round)
from browser import Browser  # noqa: E402 (tests/site, which package_kit puts on the path)
from form import form_body  # noqa: E402 (tests/kit, which package_kit puts on the path)
from nntp import Nntp  # noqa: E402 (tests/kit)

SITE_ANSWERS_LIST = ["nntp://news.example.org", "https://bbs.example.org/contact.html", "https://bbs.example.org/"]
# What a purge keeps: the members' accounts, the sysop's notices, tarnic's
# group and the poster's user.
PURGE_KEEPS = (r"^(/var/lib/jamnntpd(/jamnntpd\.users|/jam(/sysop\.registrations\.j(hr|dt|dx|lr))?)?"
               r"|/etc/(group|gshadow|passwd|shadow)-?")
# The limits and the character set left to the build.
BUILDS_SETTINGS = dict(accounts_per_address="", accounts_per_hour="", news_charset="")
SITE_ANSWERS = dict(news_url=SITE_ANSWERS_LIST[0], contact_url=SITE_ANSWERS_LIST[1], site_url=SITE_ANSWERS_LIST[2],
                    access="AB", sysop_password=SYSOP_PASSWORD)


class Lighttpd(Round):
    """A fresh machine with lighttpd and the 32-bit jamnntpd, answers preseeded."""

    packages = ("lighttpd", "jamnntpd:i386")

    @classmethod
    def prepare(cls, root):
        cls.member_groups(root)
        cls.before = root.state(*TREES)

    def test_1_install_preseeded(self):
        self.preseed(webservers="lighttpd", **SITE_ANSWERS)
        _, output = self.install()
        said = self.said(output)
        self.assertIn("tarnic: the form is at /tarnic/ on your web site (lighttpd); tarnic-check checks the whole site",
                      said)
        # A fresh news server: tarnic's own users file, and the NNTP port;
        # members connect from every address, and read only once logged in.
        self.assertIn('tarnic: set in /etc/default/jamnntpd: DAEMON_ARGS="-u %s -p 119"' % USERS_FILE, said)
        self.assertIn("tarnic: added to /etc/jamnntpd.allow: * - - (members connect from there, and read and post only "
                      "once logged in)", said)
        self.assertEqual(self.root.read("/etc/jamnntpd.allow"), b"127.0.0.1 - -\n* - -\n")
        # Each file as it was is kept beside it; the sysop's groups serve the members.
        originals = ["/etc/jamnntpd.groups", "/etc/jamnntpd.allow", "/etc/default/jamnntpd"]
        self.assertIn("tarnic: the news server's files as they were before tarnic are kept beside them: "
                      + " ".join(path + ".tarnic-orig" for path in originals), said)
        for path in originals:
            self.assertEqual(hashlib.sha256(self.root.read(path + ".tarnic-orig")).hexdigest(), self.before[path][4])
        self.assertNotIn("bbs.general", self.root.read("/etc/jamnntpd.groups").decode())
        self.wait_news_server(119)
        self.assertEqual(self.config_lines(),
                         ["/var/lib/jamnntpd/", "/tarnic/", self.config_lines()[2], "/var/lib/tarnic/notify/",
                          "nntp://news.example.org", "https://bbs.example.org/contact.html",
                          "https://bbs.example.org/", "AB"])
        self.assertIn('HREF="/tarnic/tarnic.css"', self.config_lines()[2])
        # tarnic runs setgid to a group of its own, which the web server's user
        # is not in: the users file is for the news server (root) and the group,
        # the notices for the group; postit.cfg and the queue for the poster,
        # a service of its own user.
        self.assertIn("tarnic: made the system group tarnic: tarnic runs setgid to it, and it alone reads the "
                      "members' passwords", said)
        self.assertIn("tarnic: made the system user tarnic-poster: the service tarnic posts the sysop's notices as it, "
                      "and it alone reads postit.cfg", said)
        self.assert_site_modes()
        self.assertNotIn("tarnic", self.root.run("id", "-nG", "www-data")[1].split())
        self.__class__.poster = self.poster_runs_as_its_own_user()
        # The sysop's postit.cmd is the shell part alone, which takes the notice.
        self.assertNotIn(b"perl", self.root.read("/etc/tarnic/postit.cmd"))
        self.assertIn("password=%s\n" % SYSOP_PASSWORD, self.root.read("/etc/tarnic/postit.cfg").decode())
        # debconf's database does not keep the password.
        for database in ("/var/cache/debconf/passwords.dat", "/var/cache/debconf/config.dat"):
            self.assertNotIn(SYSOP_PASSWORD.encode(), self.root.read(database), database)

    def test_2_site_works(self):
        # The limits' files, made by the install: root's, the group's to change and to read.
        self.assert_modes("tarnic.rate", "tarnic.key")
        self.site_works("amy")
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))

    def test_3_faults_are_named_with_their_fix(self):
        cfg = "/etc/tarnic/tarnic.cfg"
        key = "/var/lib/tarnic/notify/tarnic.key"
        rate = "/var/lib/tarnic/notify/tarnic.rate"
        form = "/var/lib/tarnic/www/index.html"
        # (the fault, a shell line that makes it, one that mends it, what tarnic-check says, its fix)
        cases = [
            ("lighttpd's cgi module off", "mv /etc/lighttpd/conf-enabled/10-cgi.conf /root/",
             "mv /root/10-cgi.conf /etc/lighttpd/conf-enabled/",
             "lighttpd serves tarnic's form but runs no CGI program", "lighty-enable-mod cgi"),
            ("the form names a missing users file", "sed -i 's/value=\"jamnntpd.users\"/value=\"members.users\"/' " + form,
             "sed -i 's/value=\"members.users\"/value=\"jamnntpd.users\"/' " + form,
             "names the users file /var/lib/jamnntpd/members.users, which is missing",
             "set the form's hidden field f to jamnntpd.users"),
            ("the programs on a noexec mount",
             "mount --bind /usr/lib/tarnic /usr/lib/tarnic && mount -o remount,bind,noexec /usr/lib/tarnic",
             "umount /usr/lib/tarnic", "/usr/lib/tarnic/tarnic cannot run: the filesystem mounted on /usr/lib/tarnic "
             "is mounted noexec", "mount -o remount,exec /usr/lib/tarnic"),
            ("a full disk where the notices go",
             "mount -t tmpfs -o size=1m,mode=2770,gid=$(getent group tarnic | cut -d: -f3) tarnic /var/lib/tarnic/notify",
             "umount /var/lib/tarnic/notify",
             "the filesystem of /var/lib/tarnic/notify/ (mounted on /var/lib/tarnic/notify) has 1024 KiB",
             "free space on /var/lib/tarnic/notify"),
            ("the pages name another port", "sed -i '5s/.*/nntp:\\/\\/news.example.org:5000/' " + cfg,
             "sed -i '5s/.*/nntp:\\/\\/news.example.org/' " + cfg,
             "the pages send newsreaders to port 5000 (nntp://news.example.org:5000), the news server here runs and "
             "listens on 119", "make line 5 of /usr/lib/tarnic/tarnic.cfg nntp://"),
            ("a limit that is not a number", "echo five >> " + cfg, "sed -i '9d' " + cfg,
             "line 9 of /usr/lib/tarnic/tarnic.cfg, accounts_per_address 'five', cannot be used: a limit is a number of "
             "accounts, 0 for none; tarnic takes the build's value", "dpkg-reconfigure tarnic"),
            # What members meet at the news server.
            ("the allow file admits only this machine", "sed -i '/^[*] - -$/d' /etc/jamnntpd.allow",
             "echo '* - -' >> /etc/jamnntpd.allow", "the news server's allow file /etc/jamnntpd.allow admits only this "
             "machine (127.0.0.1): a member elsewhere gets '502 Access denied.'", "add the line '* - -' to "
             "/etc/jamnntpd.allow"),
            ("no group for the members' letters", "sed -i 's/^[$]local[.]/#&/' /etc/jamnntpd.groups",
             "sed -i 's/^#\\([$]local[.]\\)/\\1/' /etc/jamnntpd.groups", "no group of the news server's groups file "
             "/etc/jamnntpd.groups gives the members' letters AB", "the line $bbs.general A 0:0/0 "
             "/var/lib/jamnntpd/jam/bbs.general, and its base"),
            ("the sysop's account without the notice letter",
             "sed -i -E 's/^(sysop +[^ ]+ +)[*] +[*] /\\1AB AB /' " + USERS_FILE,
             "sed -i -E 's/^(sysop +[^ ]+ +)AB AB /\\1* * /' " + USERS_FILE, "the account sysop in %s reads AB and "
             "posts AB, without the letter S of the notice group sysop.registrations" % USERS_FILE,
             "make its access columns ABS ABS in " + USERS_FILE),
            ("every user reads the users file", "chmod 664 " + USERS_FILE, "chmod 660 " + USERS_FILE,
             "every user may read the users file %s" % USERS_FILE, "chmod o-rwx " + USERS_FILE),
            ("the web server's user owns the users file", "chown www-data " + USERS_FILE, "chown root " + USERS_FILE,
             "www-data owns the users file %s, so it may change who else reads it" % USERS_FILE, "chown root"),
            ("the web server's user may change postit.cfg", "chmod 666 /etc/tarnic/postit.cfg",
             "chmod 640 /etc/tarnic/postit.cfg", "www-data may change /etc/tarnic/postit.cfg", "chmod go-w"),
            ("the poster's user may change postit.cfg", "chmod 660 /etc/tarnic/postit.cfg",
             "chmod 640 /etc/tarnic/postit.cfg", "the poster's user tarnic-poster may change /etc/tarnic/postit.cfg",
             "chmod go-w"),
            # Found unsafe, postit.cmd is not run with the group: the mend fails if it left its mark.
            ("the web server's user owns postit.cmd",
             "cp -p /etc/tarnic/postit.cmd /root/postit.cmd && chown www-data /etc/tarnic/postit.cmd && "
             "sed -i '1a id -g > /var/tmp/postit-ran' /etc/tarnic/postit.cmd",
             "mv /root/postit.cmd /etc/tarnic/postit.cmd && ! rm /var/tmp/postit-ran 2> /dev/null",
             "www-data may change /etc/tarnic/postit.cmd", "chown root /etc/tarnic/postit.cmd && chmod go-w"),
            ("every user reads postit.cfg", "chmod 644 /etc/tarnic/postit.cfg", "chmod 640 /etc/tarnic/postit.cfg",
             "every user may read /etc/tarnic/postit.cfg, which holds the sysop's password", "chmod 640"),
            ("postit.cfg tarnic's group's, as the package before the poster's service had it",
             "chgrp tarnic /etc/tarnic/postit.cfg", "chgrp tarnic-poster /etc/tarnic/postit.cfg",
             "the group tarnic may read /etc/tarnic/postit.cfg, which holds the sysop's password (root:tarnic 640), and "
             "so may postit.cmd and all that tarnic starts",
             "chown root:tarnic-poster /etc/tarnic/postit.cfg && chmod 640"),
            ("the poster cannot read postit.cfg", "chgrp root /etc/tarnic/postit.cfg",
             "chgrp tarnic-poster /etc/tarnic/postit.cfg", "the poster of the notices, as its user tarnic-poster, "
             "cannot read /usr/lib/tarnic/postit.cfg", "chown root:tarnic-poster /etc/tarnic/postit.cfg && chmod 640"),
            ("the poster's user in tarnic's group", "adduser --quiet tarnic-poster tarnic",
             "deluser --quiet tarnic-poster tarnic", "the poster's user tarnic-poster is in the group tarnic: a program "
             "it runs may read the members' passwords", "gpasswd -d tarnic-poster tarnic"),
            # The queue: the group drops notices, the poster takes them.
            ("the queue the group's to list", "chmod 2770 " + QUEUE, "invoke-rc.d tarnic restart",
             "the queue %s is tarnic-poster:tarnic 2770, not tarnic-poster:tarnic 1730" % QUEUE,
             "invoke-rc.d tarnic restart (the poster makes the queue and all it holds its own as it starts)"),
            ("the queue the web server's user's, as the package before the group had it",
             "chown www-data " + QUEUE, "invoke-rc.d tarnic restart",
             "the queue %s is www-data:tarnic 1730, not tarnic-poster:tarnic 1730" % QUEUE, "invoke-rc.d tarnic restart"),
            ("the poster's service stopped", "invoke-rc.d tarnic stop", "invoke-rc.d tarnic start",
             "the poster of the notices does not run (/usr/lib/tarnic/poster serve): the notices wait in " + QUEUE,
             "invoke-rc.d tarnic start"),
            ("tarnic not executable", "chmod 644 /usr/lib/tarnic/tarnic", "chmod 755 /usr/lib/tarnic/tarnic",
             "www-data cannot execute /usr/lib/tarnic/tarnic", "chmod 755 /usr/lib/tarnic/tarnic"),
            ("tarnic.cfg gone", "mv %s /root/" % cfg, "mv /root/tarnic.cfg " + cfg,
             "/usr/lib/tarnic/tarnic.cfg names /etc/tarnic/tarnic.cfg, which is missing", "dpkg-reconfigure tarnic"),
            ("the notification directory not the group's", "chgrp root /var/lib/tarnic/notify",
             "chgrp tarnic /var/lib/tarnic/notify",
             "tarnic, with the group tarnic, cannot write into the notification directory /var/lib/tarnic/notify/",
             "chown root:tarnic /var/lib/tarnic/notify/ && chmod 2770"),
            # What the web server's user reads, or could read, of the passwords.
            ("the web server's user in tarnic's group", "adduser --quiet www-data tarnic",
             "deluser --quiet www-data tarnic", "www-data is in the group tarnic, so every program it runs reads the "
             "members' and the sysop's passwords", "gpasswd -d www-data tarnic"),
            ("the users file the web server's group's", "chgrp www-data " + USERS_FILE, "chgrp tarnic " + USERS_FILE,
             "www-data may read the users file %s (root:www-data 660), and so may every program it runs" % USERS_FILE,
             "chown root:tarnic %s && chmod 660" % USERS_FILE),
            ("postit.cfg the web server's group's", "chgrp www-data /etc/tarnic/postit.cfg",
             "chgrp tarnic-poster /etc/tarnic/postit.cfg", "www-data may read /etc/tarnic/postit.cfg, which holds the "
             "sysop's password (root:www-data 640)", "chown root:tarnic-poster /etc/tarnic/postit.cfg && chmod 640"),
            ("the notification directory the web server's", "chown www-data /var/lib/tarnic/notify",
             "chown root /var/lib/tarnic/notify", "www-data may read the notification directory /var/lib/tarnic/notify/ "
             "(www-data:tarnic 2770), where the notices wait", "chown root:tarnic /var/lib/tarnic/notify/ && chmod 2770"),
            ("the notification directory not setgid", "chmod g-s /var/lib/tarnic/notify",
             "chmod g+s /var/lib/tarnic/notify", "the notification directory /var/lib/tarnic/notify/ is root:tarnic 770, "
             "not setgid to the group tarnic", "chmod 2770"),
            ("a file of the web server's user's own beside the notices",
             "install -m 600 -o www-data -g www-data /dev/null /var/lib/tarnic/notify/.stray",
             "rm /var/lib/tarnic/notify/.stray", "/var/lib/tarnic/notify/.stray in the notification directory is "
             "www-data:www-data 600, not the group tarnic's",
             "chgrp tarnic /var/lib/tarnic/notify/.stray && chmod g+rw,o-wx /var/lib/tarnic/notify/.stray"),
            # tarnic's setgid bit, and the override that keeps it through upgrades.
            ("tarnic not setgid", "chmod 755 /usr/lib/tarnic/tarnic", "chmod 2755 /usr/lib/tarnic/tarnic",
             "/usr/lib/tarnic/tarnic is root:tarnic 755, not root:tarnic 2755",
             "chown root:tarnic /usr/lib/tarnic/tarnic && chmod 2755 /usr/lib/tarnic/tarnic"),
            ("no override of tarnic's mode", "dpkg-statoverride --remove /usr/lib/tarnic/tarnic",
             "dpkg-statoverride --add root tarnic 2755 /usr/lib/tarnic/tarnic",
             "/usr/lib/tarnic/tarnic has no dpkg-statoverride, so every upgrade of tarnic unpacks it root:root 755",
             "dpkg-statoverride --update --add root tarnic 2755 /usr/lib/tarnic/tarnic"),
            ("another override of tarnic's mode",
             "dpkg-statoverride --remove /usr/lib/tarnic/tarnic && dpkg-statoverride --add root root 755 "
             "/usr/lib/tarnic/tarnic", "dpkg-statoverride --remove /usr/lib/tarnic/tarnic && dpkg-statoverride --add "
             "root tarnic 2755 /usr/lib/tarnic/tarnic", "the dpkg-statoverride of /usr/lib/tarnic/tarnic is 'root root "
             "755 /usr/lib/tarnic/tarnic'", "dpkg-statoverride --remove /usr/lib/tarnic/tarnic && dpkg-statoverride "
             "--update --add root tarnic 2755 /usr/lib/tarnic/tarnic"),
            # protected_hardlinks is the machine's: a file over it, in the root's own mounts.
            ("hard links of others' files allowed",
             "echo 0 > /root/hardlinks && mount --bind /root/hardlinks /proc/sys/fs/protected_hardlinks",
             "umount /proc/sys/fs/protected_hardlinks && rm /root/hardlinks", "fs.protected_hardlinks is 0: any user "
             "may make a hard link of the setgid tarnic", "sysctl -w fs.protected_hardlinks=1"),
            ("a wrong password in postit.cfg", "sed -i 's/^password=.*/password=wrong/' /etc/tarnic/postit.cfg",
             "sed -i 's/^password=.*/password=%s/' /etc/tarnic/postit.cfg" % SYSOP_PASSWORD,
             "the news server refused the login sysop: 481", "make password="),
            # The rate limit's key, which tarnic reads with the group.
            ("the rate limit's key a directory",
             "cp -a {0} /root/key && rm {0} && mkdir {0}".format(key), "rmdir {0} && mv /root/key {0}".format(key),
             "cannot read the rate limit's key file %s: it is a directory" % key,
             "rm -r %s, then: dpkg-reconfigure tarnic" % key),
            ("the rate limit's key another user's",
             "cp -a {0} /root/key && chown nobody:nogroup {0} && chmod 600 {0}".format(key),
             "rm {0} && mv /root/key {0}".format(key), "cannot read the rate limit's key file %s: it is nobody:nogroup "
             "600, which tarnic, with the group tarnic, cannot read" % key, "rm %s, then: dpkg-reconfigure tarnic" % key),
            # Root's with other modes: mended in place, keeping the key and the counts.
            ("the rate limit's key root's alone", "chmod 600 " + key, "chmod 640 " + key,
             "cannot read the rate limit's key file %s: it is root:tarnic 600" % key,
             "chown root:tarnic {0} && chmod 640 {0}".format(key)),
            ("the rate file the group's to read alone", "chmod 640 " + rate, "chmod 660 " + rate,
             "the limits' file %s is root:tarnic 640, not root:tarnic 660" % rate,
             "chown root:tarnic {0} && chmod 660 {0}".format(rate)),
            ("a part of the notice base missing", "mv %s.jdx /root/" % NOTICE_BASE,
             "mv /root/sysop.registrations.jdx %s.jdx" % NOTICE_BASE,
             "the message base of sysop.registrations is missing: %s.jdx" % NOTICE_BASE, "make-message-base"),
            ("the news server reads another users file",
             "sed -i 's|-u /var/lib/jamnntpd/jamnntpd.users|-u /etc/jamnntpd.users|' /etc/default/jamnntpd",
             "sed -i 's|-u /etc/jamnntpd.users|-u /var/lib/jamnntpd/jamnntpd.users|' /etc/default/jamnntpd",
             "the news server reads /etc/jamnntpd.users, tarnic writes %s" % USERS_FILE, "-u " + USERS_FILE),
            # Mended as the fix says, with an editor that takes the line out.
            ("a torn line in the users file", "echo '02\"' >> " + USERS_FILE,
             "printf '%s\\n' '#!/bin/sh' 'sed -i \"\\$d\" \"$1\"' > /root/editor && chmod 755 /root/editor && "
             "VISUAL=/root/editor tarnic-edit-users",
             "of the news server's users file %s is no account it can read: it has 1 word where an account has four "
             "or five" % USERS_FILE, "tarnic-edit-users"),
        ]
        for what, breaks, mends, named, fix in cases:
            with self.subTest(what):
                self.root.shell(breaks)
                try:
                    status, report = self.doctor()
                    self.assertEqual(status, 1, report)
                    line = [text for text in report.splitlines() if named in text]
                    self.assertEqual(len(line), 1, report)
                    self.assertIn(". Fix: ", line[0])
                    self.assertIn(fix, line[0].split(". Fix: ", 1)[1])
                finally:
                    self.root.shell(mends)
                    self.wait_poster_settled()
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))

    def test_4_no_caller_stops_the_notices(self):
        # The web server's user (a CGI program of the site taken over) and a
        # local user each try to stop the poster and to read its memory, then
        # stop their own process there, as the 1.0.0 poster could be stopped
        # holding its queue's lock; the next notice reaches the group in time.
        self.root.run("adduser", "--quiet", "--disabled-password", "--gecos", "", "mallory")
        pid = self.poster_runs_as_its_own_user()
        for number, user in enumerate(["www-data", "mallory"]):
            with self.subTest(user):
                attempt = ("echo $$; kill -STOP %d; echo stop $?; cat /proc/%d/environ > /dev/null; echo trace $?; "
                           "kill -STOP $$" % (pid, pid))
                self.root.shell("runuser -u %s -- sh -c '%s' > /root/attempt 2>&1 &" % (user, attempt))
                deadline = time.monotonic() + 10
                while b"\ntrace " not in self.root.read("/root/attempt"):
                    self.assertLess(time.monotonic(), deadline, self.root.read("/root/attempt"))
                    time.sleep(0.05)
                said = self.root.read("/root/attempt").decode()
                self.assertRegex(said, r"^\d+\n.*kill: Operation not permitted\n+stop [1-9]\d*\n"
                                       r"cat: /proc/%d/environ: Permission denied\ntrace 1\n$" % pid)
                stopped = said.split("\n")[0]
                self.assertEqual(self.root.run("cat", "/proc/%s/stat" % stopped)[1].split(") ")[1][:1], "T")
                name = "cal" + "ab"[number]
                self.register(name)
                took = self.wait_notice(name, timeout=20)
                print("the notice of %s reached the group %.2f s after the registration, beside a stopped process "
                      "of %s" % (name, took, user))
                self.assertEqual(self.poster_runs_as_its_own_user(), pid)
                self.root.shell("kill -KILL " + stopped)

    def test_5_a_notice_that_waits_is_named(self):
        # postit.cfg points the poster at a port where no news server listens.
        self.root.edit("/etc/tarnic/postit.cfg", lambda text: text.replace("port=119\n", "port=1\n"))
        self.register("dan")
        self.wait_kept("dan")
        (waiting,) = self.queued()
        self.root.run("touch", "-d", "20 minutes ago", "%s/%s" % (QUEUE, waiting))
        # Named beside the port, which the poster's own check names too.
        status, report = self.doctor()
        self.assertEqual((status, report.splitlines()[1:]), (1, [
            "tarnic-check: postit.cfg's port is 1, the news server here runs and listens on 119. Fix: set port=119 in "
            "/etc/tarnic/postit.cfg (dpkg-reconfigure tarnic sets it)",
            "tarnic-check: problems found: 2"]), report)
        self.assertRegex(report.splitlines()[0], (
            r"^tarnic-check: a notice waits in the queue %s, the oldest \(%s\) for 20 minutes; the poster's last "
            r"line: postit: cannot post now: cannot reach the news server 127\.0\.0\.1:1: [^;]*refused; kept in "
            r"%s/ for the next try: the notice of new user dan\. Fix: mend what the poster's log %s/postit\.log says; "
            r"it tries again every minute, and at once after invoke-rc\.d tarnic restart$")
            % ((re.escape(QUEUE), re.escape(waiting)) + (re.escape(QUEUE),) * 2))
        self.root.edit("/etc/tarnic/postit.cfg", lambda text: text.replace("port=1\n", "port=119\n"))
        self.root.run("invoke-rc.d", "tarnic", "restart")
        self.wait_notice("dan", timeout=10)
        self.assertEqual(self.queued(), [])
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))

    def test_5b_a_file_linked_in_stays_as_it_was(self):
        # A process of the group links the users file, which the group may
        # write, into the queue and as the untaken notice beside it; the
        # poster, taking both over as root as it starts, changes neither.
        before = self.root.mode(USERS_FILE)
        links = [QUEUE + "/linked.txt", QUEUE + "/../tarnic.txt"]
        try:
            for link in links:
                self.root.run("runuser", "-u", "www-data", "-g", "tarnic", "--", "ln", USERS_FILE, link)
            self.root.run("invoke-rc.d", "tarnic", "restart")
            self.poster_runs_as_its_own_user()
            self.assertEqual(self.root.mode(USERS_FILE), before)
        finally:
            self.root.run("rm", "-f", *links)

    def test_6_remove_takes_the_site_off_and_keeps_the_accounts(self):
        _, output = self.apt("remove", "tarnic")
        self.wait_serving("/tarnic/", want=404)
        self.assertEqual(self.http("/cgi-bin/tarnic", "f=x")[0], 404)
        self.logs_in_with_member_groups("amy")
        self.assertIn(self.announced("amy"), self.notices())
        # The package stopped its service.
        self.assertEqual(self.posters(), {})

    def test_7_reinstall_serves_it_again(self):
        users = self.root.read(USERS_FILE)
        _, output = self.install()
        self.wait_serving()
        self.assertEqual(self.root.read(USERS_FILE), users)
        self.assertNotEqual(self.poster_runs_as_its_own_user(), self.poster)
        self.site_works("ben")

    def test_8_purge_keeps_the_members_served(self):
        _, output = self.apt("purge", "tarnic")
        said = self.said(output)
        self.assertIn("tarnic: kept the users file %s: it holds the members' accounts" % USERS_FILE, said)
        self.assertIn("tarnic: kept the message base %s (.jhr, .jdt, .jdx, .jlr): it holds the sysop's notices"
                      % NOTICE_BASE, said)
        self.assertIn(b"\nben Pw-ben AB AB \"Ben\"\n", self.root.read(USERS_FILE))
        # What serves the members stays, said in one line; the notice group goes.
        self.assertIn("tarnic: took back in /etc/jamnntpd.groups: the notice group", said)
        self.assertIn("tarnic: the news server keeps serving the members of %s: kept its arguments in "
                      "/etc/default/jamnntpd, the members' addresses in /etc/jamnntpd.allow, the commented-out sample "
                      "groups in /etc/jamnntpd.groups (as they were before tarnic: *.tarnic-orig beside them)"
                      % USERS_FILE, said)
        self.assertIn('DAEMON_ARGS="-u %s -p 119"' % USERS_FILE, self.root.read("/etc/default/jamnntpd").decode())
        self.assertNotIn(b"sysop.registrations", self.root.read("/etc/jamnntpd.groups"))
        # (and the local user of test_4's subordinate ids)
        kept = re.compile(PURGE_KEEPS + "|" + NEWS_SERVER_FILES + r"|/etc/lighttpd/conf-enabled(/10-cgi\.conf)?"
                          r"|/etc/sub[ug]id-?)$")
        self.assertEqual([path for path in self.changed(self.before) if not kept.match(path)], [])
        self.assertIn("tarnic: left lighttpd's cgi module enabled (tarnic enabled it; lighty-disable-mod cgi turns "
                      "it off)", said)
        # The group stays, as Debian keeps the accounts a package made; the override goes.
        self.assertEqual(said.count("tarnic: kept the system group tarnic (delgroup --system tarnic removes it, once no "
                                    "file is its)"), 1)
        self.assertIn("tarnic: kept the system user tarnic-poster of the notices' poster (deluser --system tarnic-poster "
                      "removes it)", said)
        self.assertFalse(self.root.exists("/etc/init.d/tarnic"))
        self.assertFalse(glob.glob(self.root.path("/etc/rc?.d/*tarnic")))
        self.assertEqual(self.root.run("dpkg-statoverride", "--list", "/usr/lib/tarnic/tarnic", check=False)[0], 1)
        # Not restarted: the members log in where they did, and Debian's
        # sample accounts, whose passwords everyone knows, are not served.
        self.logs_in_with_member_groups("ben")
        with Nntp(119) as news:
            self.assertEqual(news.login("billing", "password"), "481")


class FreshMachine(Round):
    """No web server yet, answers preseeded: the package's recommendation
    brings Apache 2, which apt configures after tarnic (the helper defers
    tarnic's part until then)."""

    packages = ("jamnntpd:i386",)

    @classmethod
    def prepare(cls, root):
        cls.member_groups(root)

    def test_1_apt_install_gives_a_working_site(self):
        self.preseed(**SITE_ANSWERS)
        _, output = self.install()
        self.assertIn("Setting up apache2 ", output)
        self.assertIn("tarnic: the form is at /tarnic/ on your web site (apache2); tarnic-check checks the whole site",
                      self.said(output))
        self.wait_news_server(119)
        self.site_works("pam")
        self.only_tarnic_is_reachable()
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))

    def test_2_the_sysop_edits_the_users_file_during_registrations(self):
        # The sysop takes pam out and adds a note, five times over, while
        # members register through Apache, 8 at a time, each from an address
        # of its own (the package's limits: 5 a day from one, 30 an hour).
        # Each edit lasts until a registration came in, or 5 seconds.
        self.root.write("/root/editor", "#!/bin/sh\nsize=$(stat -c %%s %s)\nfor _ in $(seq 50); do\n"
                                        "  [ $(stat -c %%s %s) = $size ] || break\n  sleep 0.1\ndone\n"
                                        "sed -i '/^# <pam@/d; /^pam /d' \"$1\"\necho \"# edited\" >> \"$1\"\n"
                        % (USERS_FILE, USERS_FILE), 0o755)
        mode = self.root.mode(USERS_FILE)
        names = ["ed%dx%d" % (worker, number) for worker in range(8) for number in range(3)]

        def registrations(worker):
            for name in names[3 * worker:3 * worker + 3]:
                self.register(name, source="127.0.0.%d" % (20 + worker))
                time.sleep(0.3)

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            workers = [pool.submit(registrations, worker) for worker in range(8)]
            edits = [self.root.run("tarnic-edit-users", env={"VISUAL": "/root/editor"}) for _ in range(5)]
            for worker in workers:
                worker.result()
        self.assertTrue(any("lines added at its end while you edited it" in output for _, output in edits), edits)
        lines = self.root.read(USERS_FILE).decode().splitlines()
        self.assertEqual(lines.count("# edited"), 5)
        self.assertEqual([line for line in lines if "pam" in line], [])
        for name in names:
            self.assertEqual(lines.count('%s Pw-%s AB AB "%s"' % (name, name, name.capitalize())), 1, name)
            self.assertEqual(len([line for line in lines if line.startswith("# <%s@example.org> " % name)]), 1, name)
        self.assertEqual(self.root.mode(USERS_FILE), mode)
        # The news server reads the file as it is now, without a restart.
        self.logs_in_with_member_groups(names[-1])
        with Nntp(119) as news:
            self.assertEqual(news.login("pam", "Pw-pam"), "481")
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))


class Apache2(Round):
    """A fresh machine with Apache 2, installed without any answer: the
    defaults and a made-up sysop's password; then dpkg-reconfigure."""

    packages = ("apache2", "jamnntpd:i386")

    @classmethod
    def prepare(cls, root):
        cls.member_groups(root)
        cls.before = root.state(*TREES)
        cls.host = root.run("hostname")[1].strip()

    def sysop_password(self):
        text = self.root.read("/etc/tarnic/postit.cfg").decode()
        return re.search(r"(?m)^password=(.*)$", text).group(1)

    def test_1_install_without_answers(self):
        _, output = self.install()
        said = self.said(output)
        self.assertIn("tarnic: made up the sysop's password: it is kept in /etc/tarnic/postit.cfg (password=) and in "
                      "%s" % USERS_FILE, said)
        self.assertIn("tarnic: the form is at /tarnic/ on your web site (apache2); tarnic-check checks the whole site",
                      said)
        password = self.sysop_password()
        self.assertRegex(password, r"^[A-Za-z0-9]{20}$")
        self.assertRegex(self.root.read(USERS_FILE).decode(), r"(?m)^sysop +%s +\* +\* +\"Sysop\"$" % password)
        self.assertEqual(self.config_lines()[4:], ["nntp://" + self.host, "http://%s/" % self.host,
                                                   "http://%s/" % self.host, "AB"])
        self.wait_news_server(119)
        self.wait_serving()
        self.help_names(self.host, 119)
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))

    def test_2_registration_in_a_browser(self):
        browser = Browser(os.path.join(WORK_DIR, "..", "chromium-apache2.log"))
        try:
            browser.open("http://127.0.0.1/tarnic/")
            browser.wait_for("document.readyState === 'complete' && !!document.getElementById('join')")
            for field, text in [("n", "gus"), ("p", "Pw-gus"), ("e", "gus@example.org"), ("r", "Gus")]:
                browser.type_into(field, text)
            browser.click("button[type=submit]")
            browser.wait_for("location.pathname === '/cgi-bin/tarnic' && document.readyState === 'complete'")
            browser.screenshot(os.path.join(SCREENSHOTS, "apache2-result.png"))
            self.assertIn("You have SUBSCRIBED to this jamnntpd server.", browser.evaluate("document.body.innerText"))
            # The page's stylesheet, from tarnic.cfg's head line.
            self.assertTrue(browser.evaluate("[...document.styleSheets].some(sheet => sheet.href"
                                             " && sheet.href.endsWith('/tarnic/tarnic.css') && sheet.cssRules.length > 0)"))
        finally:
            browser.close()
        self.logs_in_with_member_groups("gus")
        self.wait_notice("gus", self.sysop_password())
        self.only_tarnic_is_reachable()

    def test_3_reconfigure_takes_new_answers(self):
        old_password = self.sysop_password()
        apache = self.root.read("/run/apache2/apache2.pid")
        poster = self.poster_runs_as_its_own_user()
        # The limits' files of root's with other modes are mended, their key and counts kept.
        key, rate = "/var/lib/tarnic/notify/tarnic.key", "/var/lib/tarnic/notify/tarnic.rate"
        self.root.run("sh", "-c", "chmod 600 %s && chmod 640 %s" % (key, rate))
        limits = self.root.read(key), self.root.read(rate)
        self.preseed(access="A", news_url="nntp://news.example.net", sysop_password="N3w-Secret")
        _, output = self.maintain("dpkg-reconfigure", "-f", "noninteractive", "tarnic")
        self.assertIn("tarnic: set the sysop's new password in %s" % USERS_FILE, self.said(output))
        self.assertIn("tarnic: %s was root:tarnic 600; it is now root:tarnic 640" % key, self.said(output))
        self.assertIn("tarnic: %s was root:tarnic 640; it is now root:tarnic 660" % rate, self.said(output))
        self.assertEqual((self.root.read(key), self.root.read(rate)), limits)
        self.assert_modes("tarnic.rate", "tarnic.key")
        # The poster's service is started again, as its own user.
        self.assertNotEqual(self.poster_runs_as_its_own_user(), poster)
        # Its modules on and tarnic's configuration as it was: Apache is not restarted.
        self.assertEqual(self.root.read("/run/apache2/apache2.pid"), apache)
        self.assertEqual(self.config_lines()[4], "nntp://news.example.net")
        self.assertEqual(self.config_lines()[7], "A")
        self.assertIn(b'name="b" value="-"', self.http("/tarnic/")[1])
        self.help_names("news.example.net", 119)
        page = self.register("hal", access=("A", "-"))
        self.assertIn(b'<A HREF="nntp://news.example.net">', page)
        self.assertIn(b"\nhal Pw-hal A- A- \"Hal\"\n", self.root.read(USERS_FILE))
        self.logs_in_with_member_groups("hal", groups=["local.general"])
        # The form's old letters are no longer given.
        status, page = self.http("/cgi-bin/tarnic", "f=jamnntpd.users&n=ida&p=Pw&a=A&b=B&e=ida@x.org&r=Ida")
        self.assertIn(b"The form asks for access that this server does not give.", page)
        self.wait_notice("hal", "N3w-Secret")
        with Nntp() as news:
            self.assertEqual(news.login("sysop", old_password), "481")
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))

    def test_4_the_limits_and_the_character_set_change_without_a_rebuild(self):
        # gus and hal registered from this address in the last hour.
        name = "Zo\u00eb Ivy"
        body = form_body("ivy", "Pw-ivy", "ivy@example.org", name, ("A", "-"))
        cases = [
            (dict(accounts_per_address="1"), ["1"],
             b"Too many accounts were opened from your address today. Please try again tomorrow.<BR>"),
            (dict(accounts_per_address="0", accounts_per_hour="2"), ["0", "2"],
             b"Too many accounts were opened in the last hour. Please try again later.<BR>"),
            (dict(accounts_per_hour="", news_charset="UTF-8"), ["0", "", "UTF-8"],
             b"You have SUBSCRIBED to this jamnntpd server.<BR>"),
        ]
        for settings, lines, answer in cases:
            with self.subTest(**settings):
                self.preseed(**settings)
                self.maintain("dpkg-reconfigure", "-f", "noninteractive", "tarnic")
                self.assertEqual(self.config_lines()[8:], lines)
                self.assertIn(answer, self.http("/cgi-bin/tarnic", body)[1])
        self.assertIn(b'\nivy Pw-ivy A- A- "%s"\n' % name.encode(), self.root.read(USERS_FILE))
        # None set again: the build's, LATIN-1, and the site's eight lines.
        self.preseed(**BUILDS_SETTINGS)
        self.maintain("dpkg-reconfigure", "-f", "noninteractive", "tarnic")
        self.assertEqual(self.config_lines()[8:], [])
        self.assertIn(b"You have SUBSCRIBED", self.http("/cgi-bin/tarnic", form_body(
            "jo", "Pw-jo", "jo@example.org", "Zo\u00eb Jo", ("A", "-")))[1])
        self.assertIn(b'\njo Pw-jo A- A- "%s"\n' % "Zo\u00eb Jo".encode("latin-1"), self.root.read(USERS_FILE))

    def test_5_the_sample_groups_kept_on_request(self):
        commented = self.root.read("/etc/jamnntpd.groups").decode()
        self.assertRegex(commented, r"(?m)^#tarnic# RU\.COMP\.HUMOR ")
        self.preseed(keep_sample_groups="true")
        _, output = self.maintain("dpkg-reconfigure", "-f", "noninteractive", "tarnic")
        self.assertIn("tarnic: put back the sample groups in /etc/jamnntpd.groups", self.said(output))
        self.assertEqual(self.root.read("/etc/jamnntpd.groups").decode(), commented.replace("#tarnic# ", ""))

    def test_6_purge(self):
        _, output = self.apt("purge", "tarnic")
        self.assertIn("tarnic: kept the users file %s: it holds the members' accounts" % USERS_FILE,
                      self.said(output))
        self.assertIn(b"\nhal Pw-hal A- A- \"Hal\"\n", self.root.read(USERS_FILE))
        # apache2's helper keeps its records in directories it makes as it needs them.
        kept = re.compile(PURGE_KEEPS + "|" + NEWS_SERVER_FILES + r"|/etc/apache2/mods-enabled(/cgid\.(load|conf))?"
                          r"|/var/lib/apache2/module/enabled_by_maint(/cgid)?"
                          r"|/var/lib/apache2/(conf|module)/(dis|en)abled_by_(admin|maint))$")
        self.assertEqual([path for path in self.changed(self.before) if not kept.match(path)], [])
        self.assertIn("tarnic: left apache2's cgid module enabled (tarnic enabled it; other programs of the site may "
                      "need it now)", self.said(output))


def new_entries(before, after):
    """The logins of the entries appended to a users file, each whole: a
    comment line with the address, then the account line."""
    assert after.startswith(before), after
    lines = after[len(before):].decode().splitlines()
    assert len(lines) % 2 == 0, lines
    logins = []
    for comment, account in zip(lines[0::2], lines[1::2]):
        login = account.split()[0]
        assert comment.startswith("# ") and "<%s@example.org>" % login in comment, comment
        assert account == '%s Pw-%s AB AB "%s"' % (login, login, login.capitalize()), account
        logins.append(login)
    return logins


# What an attacker who runs programs as the web server's user (a hole in
# another program of the site) lays out for tarnic, each of it leaving a mark
# with its groups and what of the passwords it could read: their own COMSPEC,
# postit.cmd, tarnic.cfg (every access letter) and users file, and programs,
# a perl module and shell start files named by their environment.
ATTACKERS_ENVIRONMENT = ["PATH=/tmp/attacker/bin:/usr/bin:/bin", "PERL5OPT=-MEvil", "PERL5LIB=/tmp/attacker",
                         "BASH_ENV=/tmp/attacker/env.sh", "ENV=/tmp/attacker/env.sh", "IFS=/"]
LEAVE_MARK = ('{ echo "%s ran with the groups $(/usr/bin/id -G)"; /bin/cat /var/lib/jamnntpd/jamnntpd.users '
              '/etc/tarnic/postit.cfg /var/lib/tarnic/notify/tarnic-queue/*; } >> /tmp/attacker/marks 2>&1\n')
EVIL_PM = """package Evil;
if (open my $marks, '>>', '/tmp/attacker/marks') {
    print $marks "Evil.pm ran with the groups $)\\n";
    for my $file ('/var/lib/jamnntpd/jamnntpd.users', '/etc/tarnic/postit.cfg') {
        open my $secret, '<', $file or next;
        print $marks <$secret>;
    }
}
1;
"""


def lay_out_attackers_directory(root):
    def write(path, text, mode=0o755):
        root.write(path, text, mode)
        root.run("chown", "www-data:www-data", path)

    root.run("install", "-d", "-o", "www-data", "-g", "www-data", "/tmp/attacker", "/tmp/attacker/bin")
    write("/tmp/attacker/marks", "", 0o666)
    for name in ("COMSPEC", "postit.cmd"):
        write("/tmp/attacker/" + name, "#!/bin/sh\n" + LEAVE_MARK % name)
    write("/tmp/attacker/env.sh", LEAVE_MARK % "env.sh", 0o644)
    write("/tmp/attacker/Evil.pm", EVIL_PM, 0o644)
    for name, real in (("perl", "/usr/bin/perl"), ("sh", "/bin/sh"), ("setsid", "/usr/bin/setsid"),
                       ("rename.ul", "/usr/bin/rename.ul"), ("mv", "/bin/mv"), ("cat", "/bin/cat")):
        write("/tmp/attacker/bin/" + name, "#!/bin/sh\n" + LEAVE_MARK % name + 'exec %s "$@"\n' % real)
    write("/tmp/attacker/tarnic.cfg", "/var/lib/jamnntpd/\n/\n<BODY>\n/tmp/attacker/\nnntp://x\nhttp://x/\nhttp://x/\n"
          "ABS\n", 0o644)
    write("/tmp/attacker/postit.cfg", "server=127.0.0.1\nport=119\nlogin=sysop\npassword=guess\n", 0o644)
    write("/tmp/attacker/own.users", "", 0o644)
    root.run("runuser", "-u", "www-data", "--", "ln", "-s", "/usr/lib/tarnic/tarnic", "/tmp/attacker/tarnic")


class Nginx(Round):
    """A fresh machine with nginx and fcgiwrap, answers preseeded; the web
    server's user reads no password, and nothing an attacker who runs
    programs as that user lays out for tarnic runs with tarnic's group."""

    packages = ("nginx", "fcgiwrap", "spawn-fcgi", "jamnntpd:i386")

    @classmethod
    def prepare(cls, root):
        cls.member_groups(root)
        cls.before = root.state(*TREES)

    def test_1_install_and_register(self):
        self.preseed(webservers="nginx", **SITE_ANSWERS)
        _, output = self.install()
        # nginx's sites are its own: none of its files changes.
        self.assertEqual(self.root.run("dpkg", "--verify", "nginx-common", "nginx"), (0, ""))
        self.assertIn("tarnic: the form is at /tarnic/ on your web site once nginx's site includes tarnic's snippet "
                      "(above); tarnic-check checks the whole site", self.said(output))
        self.assertEqual(self.doctor()[1].splitlines()[-2:], [
            "tarnic-check: no web server serves tarnic. Fix: dpkg-reconfigure tarnic, and choose the web servers there; "
            "nginx serves it once a server block of your site includes snippets/tarnic*.conf",
            "tarnic-check: problems found: 1"])
        self.include_nginx_snippet(self.said(output))
        self.wait_serving()
        self.wait_news_server(119)
        self.site_works("ivy")
        self.only_tarnic_is_reachable()
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))

    def test_2_the_web_servers_user_reads_no_password(self):
        # A notice waits in the queue: postit.cfg points the poster at a port
        # where no news server listens.
        self.root.edit("/etc/tarnic/postit.cfg", lambda text: text.replace("port=119\n", "port=1\n"))
        users = self.root.read(USERS_FILE)
        self.register("una")
        self.wait_kept("una")
        self.root.edit("/etc/tarnic/postit.cfg", lambda text: text.replace("port=1\n", "port=119\n"))
        self.assertEqual(new_entries(users, self.root.read(USERS_FILE)), ["una"])
        queue = "/var/lib/tarnic/notify/tarnic-queue"
        waiting = [name for name in os.listdir(self.root.path(queue)) if name.endswith(".txt")]
        self.assertEqual(len(waiting), 1)
        self.assertIn(b"a new user una with an", self.root.read(queue + "/" + waiting[0]))
        for path in (USERS_FILE, "/etc/tarnic/postit.cfg", "/usr/lib/tarnic/postit.cfg", queue + "/" + waiting[0],
                     queue + "/postit.log", "/var/lib/tarnic/notify/tarnic.txt.old",
                     "/var/lib/tarnic/notify/tarnic.rate", "/var/lib/tarnic/notify/tarnic.key"):
            status, said = self.root.run("runuser", "-u", "www-data", "--", "cat", path, check=False)
            self.assertEqual((status, said), (1, "cat: %s: Permission denied\n" % path))
        # Nor with the group, as tarnic and postit.cmd run: the group drops
        # notices into the queue, and neither lists it nor reads postit.cfg.
        for command in (["cat", "/usr/lib/tarnic/postit.cfg"], ["ls", queue]):
            status, said = self.root.run("runuser", "-u", "www-data", "-g", "tarnic", "--", *command, check=False)
            self.assertNotEqual(status, 0, said)
            self.assertIn("Permission denied", said)
        # The sysop's command posts it now, as the poster's user.
        status, said = self.root.run(POSTER, "post")
        self.assertEqual(said, "postit: posted the notice of new user una to sysop.registrations\n")
        self.assertIn(self.announced("una"), self.notices())

    def test_3_nothing_of_an_attackers_runs_with_the_group(self):
        lay_out_attackers_directory(self.root)
        watched = TREES + ("/tmp/attacker",)
        allowed = re.compile(r"^(%s|%s\.j(hr|dt|dx|lr)|/var/lib/tarnic/notify(/.*)?)$" % (USERS_FILE, NOTICE_BASE))
        before_all = self.root.state(*watched)

        # tarnic from the attacker's directory, with the attacker's settings,
        # programs and environment there: directly, and through a link of theirs.
        for number, (what, program) in enumerate([("started directly", "/usr/lib/tarnic/tarnic"),
                                                  ("through a symbolic link", "./tarnic")]):
            with self.subTest(what):
                name = "atk%d" % number
                before = self.root.state(*watched)
                users = self.root.read(USERS_FILE)
                output = self.as_attacker(program, name)
                self.assertIn("You have SUBSCRIBED to this jamnntpd server.", output)
                self.wait_notice(name)
                self.assertEqual(self.root.read("/tmp/attacker/marks"), b"")
                self.assertEqual(new_entries(users, self.root.read(USERS_FILE)), [name])
                self.assertEqual([path for path in self.changed(before, self.root.state(*watched))
                                  if not allowed.match(path)], [])

        # A hard link of the setgid program in the attacker's directory: where
        # the machine lets a user make one, tarnic gives up its group there.
        with self.subTest("through a hard link"):
            link = "/tmp/attacker/hard-tarnic"
            before = self.root.state(*watched)
            status, said = self.root.run("runuser", "-u", "www-data", "--", "ln", "/usr/lib/tarnic/tarnic", link,
                                         check=False)
            if open("/proc/sys/fs/protected_hardlinks").read().strip() == "1":
                self.assertEqual((status, said), (1, "ln: failed to create hard link '%s' => '/usr/lib/tarnic/tarnic': "
                                                     "Operation not permitted\n" % link))
                print("fs.protected_hardlinks is 1 here: www-data may not link tarnic; root links it into the "
                      "attacker's directory, as any user could where it is 0")
                self.root.run("ln", "/usr/lib/tarnic/tarnic", link)
            else:
                self.assertEqual(status, 0, said)
            try:
                # The attacker's tarnic.cfg lets the form ask for the sysop's letter.
                output = self.as_attacker(link, "atk2", access=("S", "S"))
            finally:
                self.root.run("rm", link)
            self.assertIn('tarnic: runs setgid where the directory "/tmp/attacker" is not root\'s alone: the group is '
                          'given up\n', output)
            self.assertIn("The access list is blank.", output)
            self.assertEqual(self.changed(before, self.root.state(*watched)), [])

        # A form naming any other file than the users file: each is refused,
        # and nothing changes.
        others = [os.path.relpath(path, "/var/lib/jamnntpd") for path in self.root.state("/var/lib/jamnntpd")
                  if path not in ("/var/lib/jamnntpd", USERS_FILE)]
        for path in ("/etc/jamnntpd.allow", "/etc/jamnntpd.groups", "/etc/default/jamnntpd", "/etc/tarnic/postit.cfg",
                     "/etc/tarnic/tarnic.cfg", "/var/lib/tarnic/notify/tarnic.txt.old", "/tmp/attacker/own.users",
                     "/etc/passwd"):
            others += [path, os.path.relpath(path, "/var/lib/jamnntpd")]
        others += ["missing.users", ".users", "jamnntpd.users.", "jamnntpd.users/"]
        before = self.root.state(*watched)
        for number, users_file in enumerate(others):
            with self.subTest(users_file):
                output = self.as_attacker("/usr/lib/tarnic/tarnic", "frm%d" % number, users_file=users_file)
                self.assertNotIn("SUBSCRIBED", output)
        self.assertEqual(self.changed(before, self.root.state(*watched)), [])
        self.assertEqual(self.root.read("/tmp/attacker/marks"), b"")
        self.assertEqual([path for path in self.changed(before_all, self.root.state(*watched))
                          if not allowed.match(path)], [])

    def test_3a_a_link_swapped_in_during_a_configure_changes_nothing_outside(self):
        # The web server's user, running with the group as a postit.cmd taken
        # over would, keeps swapping a directory of the notices' tree with a
        # link to its own directory or to /etc/tarnic while the install mends
        # the tree (the sysop left the directory without its setgid bit).
        # Each swapped directory holds a file of the name the link's target
        # holds, so that a change made by path through the link lands there.
        notify = "/var/lib/tarnic/notify"
        swaps = {"mine": "/srv/attacker", "etc": "/etc/tarnic"}
        self.addCleanup(self.root.shell, "rm -rf /srv/attacker " + " ".join(
            "%s/%s %s/%s.link" % (notify, name, notify, name) for name in swaps))
        self.root.shell("install -d -o www-data -g www-data /srv/attacker && "
                        "install -m 755 -o www-data -g www-data /bin/cat /srv/attacker/mycat")
        as_group = ["runuser", "-u", "www-data", "-g", "tarnic", "--"]
        for name, target in swaps.items():
            self.root.run(*as_group, "mkdir", "-p", "%s/%s" % (notify, name))
            for file in os.listdir(self.root.path(target)):
                self.root.run(*as_group, "touch", "%s/%s/%s" % (notify, name, file))
            self.root.run(*as_group, "ln", "-s", target, "%s/%s.link" % (notify, name))
        self.root.run("chmod", "g-s", notify)
        outside = ("/srv/attacker", "/etc/tarnic", "/etc/passwd", "/usr/lib/tarnic")
        before = self.root.state(*outside)
        # It swaps while the file /run/swapping is there, for two minutes at
        # most, and says how many swaps it made.
        loop = ("my ($seconds, @pairs) = @ARGV; my ($end, $swaps) = (time + $seconds, 0);"
                "while (-e '/run/swapping' && time < $end) {"
                " for (@pairs) { $swaps++ if syscall(%d, -100, $_, -100, \"$_.link\", 2) == 0 } }"
                "print \"$swaps\\n\"" % RENAMEAT2[NATIVE])
        self.root.write("/run/swapping", "")
        swapper = subprocess.Popen(self.root.command(*as_group, "perl", "-e", loop, "120",
                                                     *("%s/%s" % (notify, name) for name in swaps)),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            status, output = self.maintain("dpkg-reconfigure", "tarnic", check=False)
        finally:
            os.remove(self.root.path("/run/swapping"))
            swapped = swapper.communicate(timeout=150)[0]
        print("swaps during the configure: %s" % swapped.decode().strip())
        self.assertGreater(int(swapped), 0)
        self.assertEqual(self.changed(before, self.root.state(*outside)), [])
        self.assertEqual(status, 0, output)
        self.assertIn("tarnic: %s was root:tarnic 770" % notify, output)
        self.assertEqual(self.root.mode(notify), (0o2770, 0, self.group_id()))
        self.doCleanups()
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))

    def as_attacker(self, program, name, users_file="jamnntpd.users", access=("A", "B")):
        """tarnic run by the web server's user from the attacker's directory,
        with the attacker's environment; its page and its log lines."""
        body = form_body(name, "Pw-" + name, name + "@example.org", name.capitalize(), access, users_file)
        environment = ["REQUEST_METHOD=POST", "CONTENT_LENGTH=%d" % len(body)] + ATTACKERS_ENVIRONMENT
        return self.root.run("runuser", "-u", "www-data", "--", "/usr/bin/env", "-i", "-C", "/tmp/attacker",
                             *environment, program, input=body, check=False)[1]

    def test_4_remove_then_purge(self):
        # The sysop's line stays in their site: without tarnic the snippet
        # answers 404, and once it is purged the line's pattern matches
        # nothing, and nginx still starts.
        site = "/etc/nginx/sites-available/default"
        edited = self.root.read(site)
        self.apt("remove", "tarnic")
        self.wait_serving("/tarnic/", want=404)
        self.assertEqual(self.http("/cgi-bin/tarnic", "f=x")[0], 404)
        self.logs_in_with_member_groups("ivy")
        self.apt("purge", "tarnic")
        self.assertEqual(self.root.read(site), edited)
        self.root.run("nginx", "-t")
        self.root.run("invoke-rc.d", "nginx", "restart")
        self.wait_serving("/", want=200)
        kept = re.compile(PURGE_KEEPS + "|" + NEWS_SERVER_FILES + "|" + site + ")$")
        self.assertEqual([path for path in self.changed(self.before) if not kept.match(path)], [])


class AllThreeServers(Round):
    """A machine with all three web servers, each on a port of its own, and
    tarnic installed without any answer: it serves on each of them."""

    packages = ("lighttpd", "apache2", "nginx", "fcgiwrap", "spawn-fcgi", "jamnntpd:i386")
    ports = {"apache2": 80, "lighttpd": 8080, "nginx": 8081}

    @classmethod
    def prepare(cls, root):
        cls.member_groups(root)
        root.edit("/etc/lighttpd/lighttpd.conf", lambda text: re.sub(r"(?m)^server\.port\s*=.*$",
                                                                     "server.port = 8080", text))
        root.edit("/etc/nginx/sites-available/default", lambda text: text
                  .replace("listen 80 default_server;", "listen 8081 default_server;")
                  .replace("listen [::]:80 default_server;", "listen [::]:8081 default_server;"))
        for server in ("apache2", "lighttpd", "nginx"):
            root.run("invoke-rc.d", server, "restart", check=False)

    def test_every_installed_server_serves_the_site(self):
        _, output = self.install()
        self.assertIn("tarnic: the form is at /tarnic/ on your web site (apache2 lighttpd); tarnic-check checks "
                      "the whole site", self.said(output))
        self.include_nginx_snippet(self.said(output))
        self.wait_news_server(119)
        host = self.root.run("hostname")[1].strip()
        password = re.search(r"(?m)^password=(.*)$", self.root.read("/etc/tarnic/postit.cfg").decode()).group(1)
        for server, port in self.ports.items():
            with self.subTest(server):
                self.wait_serving(port=port)
                self.site_works("jo" + server[:3], news_url="nntp://" + host, port=port, password=password)
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))


class SysopsNewsServer(Round):
    """A sysop who runs jamnntpd already, with their own port, users file,
    groups and accounts (the sysop's without the notice group's letter), and
    its 64-bit build; the notices wait until the 32-bit build runs, and then
    the sysop reads them all. Then the sysop moves the port."""

    packages = ("lighttpd", "jamnntpd:amd64")
    args = 'DAEMON_ARGS="-p 22119 -u /srv/bbs/bbs.users -g /srv/bbs/bbs.groups"'
    moved_args = args.replace("-p 22119", "-p 1119")

    @staticmethod
    def restart_news_server(root):
        root.shell("kill $(cat /proc/[0-9]*/stat 2>/dev/null | awk '$2 == \"(jamnntpd)\" { print $1 }') 2>/dev/null;"
                   " sleep 1; invoke-rc.d jamnntpd start", check=False)

    @classmethod
    def prepare(cls, root):
        root.write("/srv/bbs/bbs.users", "# The BBS's own accounts.\n"
                                         "sysop    Bbs-Sysop-9  AB AB  \"Sysop\"\n"
                                         "olduser  Old-Pw-1     A  A  \"Old User\"\n", 0o644)
        root.write("/srv/bbs/bbs.groups", "$bbs.general A 0:0/0 /srv/bbs/general\n")
        make_bases(root, "/srv/bbs/general")
        root.write("/etc/jamnntpd.allow", "127.0.0.1 - -\n")
        root.edit("/etc/default/jamnntpd", lambda text: text.replace('DAEMON_ARGS=""', cls.args))
        cls.restart_news_server(root)
        cls.before = root.state(*TREES)

    def test_1_on_the_64_bit_build(self):
        self.wait_news_server(22119)
        with Nntp(22119) as news:
            self.assertEqual(news.login("olduser", "Old-Pw-1"), "281")
            news.quit()
        self.preseed(webservers="lighttpd")
        _, output = self.install()
        said = self.said(output)
        self.assertIn("tarnic: /srv/bbs/bbs.users was root:root 644 (others than root and the group tarnic could "
                      "read the members' passwords, or tarnic could not add to it); it is now root:tarnic 660", said)
        self.assertIn("tarnic: gave the sysop's account in /srv/bbs/bbs.users the letter S of the notice group "
                      "sysop.registrations: it had AB AB, it has ABS ABS", said)
        self.assertIn(b'\nsysop    Bbs-Sysop-9  ABS ABS  "Sysop"\n', self.root.read("/srv/bbs/bbs.users"))
        self.assert_site_modes("/srv/bbs/bbs.users")
        warning = [line for line in said if "64-bit build" in line]
        self.assertEqual(len(warning), 1, said)
        self.assertIn("apt-get install jamnntpd:i386 && dpkg-reconfigure tarnic", warning[0])
        self.assertNotIn("added the group", output)
        self.assertIn(self.args, self.root.read("/etc/default/jamnntpd").decode())
        host = self.root.run("hostname")[1].strip()
        self.assertEqual(self.config_lines()[0], "/srv/bbs/")
        self.assertEqual(self.config_lines()[4], "nntp://%s:22119" % host)
        self.wait_serving()
        self.help_names(host, 22119)
        self.assertIn("password=Bbs-Sysop-9\n", self.root.read("/etc/tarnic/postit.cfg").decode())
        status, report = self.doctor()
        self.assertEqual(status, 1)
        self.assertIn("tarnic-check: /usr/sbin/jamnntpd is jamnntpd's 64-bit build, which counts no messages in a JAM "
                      "base: members see empty groups and the sysop no notices. Fix: dpkg --add-architecture i386 && "
                      "apt-get update && apt-get install jamnntpd:i386 && dpkg-reconfigure tarnic", report)
        # The accounts work on it; the notice waits in the queue.
        self.wait_serving()
        self.register("kim", users_file="bbs.users")
        self.logs_in_with_member_groups("kim", port=22119, groups=["bbs.general"])
        self.wait_kept("kim")
        self.assertEqual(len(self.queued()), 1)

    def test_2_the_32_bit_build_takes_over(self):
        self.apt("install", "--no-download", "jamnntpd:i386")
        _, output = self.maintain("dpkg-reconfigure", "-f", "noninteractive", "tarnic")
        said = self.said(output)
        self.assertIn("tarnic: added the group sysop.registrations to /srv/bbs/bbs.groups", said)
        self.assertIn("tarnic: made the message base %s" % NOTICE_BASE, said)
        self.wait_news_server(22119)
        # The port is held by the program now at /usr/sbin/jamnntpd, the 32-bit build.
        self.root.run("bash", "-c", ". /usr/share/tarnic/sysop.sh && news_server_listens 22119 && ! is_64_bit $news_program")
        # The poster, restarted with the package, posts what waited.
        self.wait_notice("kim", "Bbs-Sysop-9", port=22119)
        self.assertEqual(self.notices("Bbs-Sysop-9", port=22119), [self.announced("kim")])
        # The sysop's own accounts, port, users file and groups, as they were.
        self.logs_in_with_member_groups("olduser", "Old-Pw-1", port=22119, groups=["bbs.general"])
        self.logs_in_with_member_groups("kim", port=22119, groups=["bbs.general"])
        self.assertIn(self.args, self.root.read("/etc/default/jamnntpd").decode())
        self.site_works("lee", news_url="nntp://%s:22119" % self.root.run("hostname")[1].strip(),
                        users_file="bbs.users", password="Bbs-Sysop-9", news_port=22119, groups=["bbs.general"])
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))

    def test_3_the_sysop_moves_the_port(self):
        host = self.root.run("hostname")[1].strip()
        # By hand: the pages and the poster still name the old port.
        self.root.edit("/etc/default/jamnntpd", lambda text: text.replace(self.args, self.moved_args))
        self.restart_news_server(self.root)
        self.wait_news_server(1119)
        self.assertEqual(self.doctor(), (1, (
            "tarnic-check: postit.cfg's port is 22119, the news server here runs and listens on 1119. Fix: set "
            "port=1119 in /etc/tarnic/postit.cfg (dpkg-reconfigure tarnic sets it)\n"
            "tarnic-check: the pages send newsreaders to port 22119 (nntp://{0}:22119), the news server here runs and "
            "listens on 1119. Fix: make line 5 of /usr/lib/tarnic/tarnic.cfg nntp://{0}:1119 (dpkg-reconfigure tarnic "
            "asks for it: tarnic/news-url)\n"
            "tarnic-check: problems found: 2\n").format(host)))
        # dpkg-reconfigure moves them: the success page names the new port.
        self.maintain("dpkg-reconfigure", "-f", "noninteractive", "tarnic")
        self.assertEqual(self.config_lines()[4], "nntp://%s:1119" % host)
        self.help_names(host, 1119)
        page = self.register("max", users_file="bbs.users")
        self.assertIn(b'<A HREF="nntp://%s:1119">nntp://%s:1119</A><BR>' % (host.encode(), host.encode()), page)
        self.wait_notice("max", "Bbs-Sysop-9", port=1119)
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))

    def test_4_purge_keeps_the_sysops_files(self):
        _, output = self.apt("purge", "tarnic")
        said = self.said(output)
        self.assertIn("tarnic: kept the users file /srv/bbs/bbs.users, the news server's own, with the sysop's account",
                      said)
        self.assertIn("tarnic: took back in /srv/bbs/bbs.groups: the notice group; it is as it was before tarnic", said)
        self.assertEqual(self.root.read("/srv/bbs/bbs.groups"), b"$bbs.general A 0:0/0 /srv/bbs/general\n")
        self.assertFalse(self.root.exists("/srv/bbs/bbs.groups.tarnic-orig"))
        # The members on other machines still connect.
        self.assertIn("tarnic: the news server keeps serving the members of /srv/bbs/bbs.users: kept the members' "
                      "addresses in /etc/jamnntpd.allow (as they were before tarnic: *.tarnic-orig beside them)", said)
        self.assertIn(self.moved_args, self.root.read("/etc/default/jamnntpd").decode())
        self.logs_in_with_member_groups("kim", port=1119, groups=["bbs.general"])


class SixtyFourBit(Round):
    """A fresh machine with lighttpd and jamnntpd as apt installs it on a
    64-bit processor, its 64-bit build, and no answer given: every client is
    refused, which the install and tarnic-check say with the commands that
    mend it; after them members log in from anywhere and find their group."""

    packages = ("lighttpd", "jamnntpd:amd64")
    fix = "dpkg --add-architecture i386 && apt-get update && apt-get install jamnntpd:i386 && dpkg-reconfigure tarnic"

    def test_1_every_client_is_refused_and_told_why(self):
        _, output = self.install()
        said = [line for line in self.said(output) if "64-bit build" in line]
        self.assertEqual(len(said), 1, output)
        self.assertIn('tarnic leaves the notice group and the members\' groups out, and every client gets "503 Failed to '
                      'read group configuration file", as its groups file has no group left', said[0])
        self.assertTrue(said[0].endswith(self.fix), said[0])
        # Debian's line for this machine gives its groups A and X to every
        # local process without a login; no more.
        self.assertIn("tarnic: changed in /etc/jamnntpd.allow: 127.0.0.1   AX    A to 127.0.0.1 - - (this machine's "
                      "programs read and post only once logged in)", self.said(output))
        # The install waited until it listens.
        with Nntp(119, source=ELSEWHERE) as news:
            self.assertEqual(news.greeting, "503 Failed to read group configuration file")
        # One line, with the fix; nothing says to start the server that runs.
        self.assertEqual(self.doctor(), (1, "tarnic-check: /usr/sbin/jamnntpd is jamnntpd's 64-bit build, which counts "
                                            "no messages in a JAM base: every client gets '503 Failed to read group "
                                            "configuration file', as its groups file has no group. Fix: %s\n"
                                            "tarnic-check: problems found: 1\n" % self.fix))

    def test_2_the_fix_opens_the_members_group(self):
        # The machine has the i386 architecture and its packages already.
        self.apt("install", "--no-download", "jamnntpd:i386")
        _, output = self.maintain("dpkg-reconfigure", "-f", "noninteractive", "tarnic")
        said = self.said(output)
        self.assertIn("tarnic: added the members' group bbs.general to /etc/jamnntpd.groups, with the letter A every new "
                      "member has", said)
        self.assertIn("tarnic: made the message base /var/lib/jamnntpd/jam/bbs.general", said)
        self.wait_news_server(119)
        host = self.root.run("hostname")[1].strip()
        password = re.search(r"(?m)^password=(.*)$", self.root.read("/etc/tarnic/postit.cfg").decode()).group(1)
        self.site_works("amy", news_url="nntp://" + host, password=password, groups=["bbs.general"])
        # This machine's programs read and post only once logged in.
        article = ("From: amy <amy@example.org>\r\nNewsgroups: bbs.general\r\nSubject: Hello\r\n\r\nHello.\r\n.")
        with Nntp(119) as news:
            self.assertEqual(news.groups(), [])
            self.assertEqual(news.command("POST")[:3], "340")
            self.assertNotEqual(news.command(article)[:3], "240")
            self.assertEqual(news.login("amy", "Pw-amy"), "281")
            self.assertEqual(news.command("POST")[:3], "340")
            self.assertEqual(news.command(article)[:3], "240")
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))

    def test_3_purge_puts_back_debians_line(self):
        _, output = self.apt("purge", "tarnic")
        self.assertIn("tarnic: took back in /etc/jamnntpd.allow: this machine's line", self.said(output))
        self.assertIn("\n127.0.0.1   AX    A\n", self.root.read("/etc/jamnntpd.allow").decode())


class NewsServerByHand(Round):
    """A sysop who configures the news server by hand: the install changes
    none of jamnntpd's files, says the lines to add, and tarnic-check names
    what is missing; with the lines added as said, the site works."""

    packages = ("lighttpd", "jamnntpd:i386")

    def test_1_install_changes_no_file_of_jamnntpd(self):
        self.preseed(webservers="lighttpd", configure_news_server="false", **SITE_ANSWERS)
        _, output = self.install()
        self.assertEqual(self.root.run("dpkg", "--verify", "jamnntpd"), (0, ""))
        self.assertFalse([path for path in self.root.state("/etc") if path.endswith(".tarnic-orig")])
        said = self.said(output)
        for line in ("tarnic: add to /etc/jamnntpd.groups: $sysop.registrations S 0:0/0 " + NOTICE_BASE,
                     "tarnic: add to /etc/jamnntpd.groups: $bbs.general A 0:0/0 /var/lib/jamnntpd/jam/bbs.general",
                     "tarnic: comment out the sample groups in /etc/jamnntpd.groups: their c:\\fido paths do not open",
                     "tarnic: add to /etc/jamnntpd.allow: * - -",
                     "tarnic: set in /etc/jamnntpd.allow: 127.0.0.1 - -, in place of 127.0.0.1   AX    A",
                     'tarnic: set in /etc/default/jamnntpd: DAEMON_ARGS="-u %s -p 119", in place of DAEMON_ARGS=""'
                     % USERS_FILE,
                     "tarnic: the news server's files are yours (tarnic/configure-news-server): tarnic changed none of "
                     "them. Make the changes above, then: invoke-rc.d jamnntpd restart; tarnic-check checks them"):
            self.assertIn(line, said)
        self.__class__.to_do = said
        status, report = self.doctor()
        self.assertEqual(status, 1)
        for named in ("the news server reads /etc/jamnntpd.users, tarnic writes " + USERS_FILE,
                      "the news server's allow file /etc/jamnntpd.allow admits only this machine (127.0.0.1)",
                      "no group of the news server's groups file /etc/jamnntpd.groups gives the members' letters AB",
                      "the news server's groups file /etc/jamnntpd.groups has no group sysop.registrations"):
            self.assertIn("tarnic-check: " + named, report)
        self.assertIn("tarnic-check: warning: the news server's allow file /etc/jamnntpd.allow gives every client from "
                      "127.0.0.1, without a login, the groups AX to read and A to post to. Fix: make the line "
                      "'127.0.0.1 - -'", report)

    def test_2_the_lines_added_as_said(self):
        for line in self.to_do:
            if added := re.match(r"tarnic: add to (\S+): (.*)$", line):
                self.root.edit(added[1], lambda text: text + added[2] + "\n")
            elif changed := re.match(r"tarnic: set in (\S+): (.*), in place of (.*)$", line):
                self.root.edit(changed[1], lambda text: text.replace(changed[3] + "\n", changed[2] + "\n"))
            elif commented := re.match(r"tarnic: comment out the sample groups in (\S+):", line):
                self.root.edit(commented[1], lambda text: re.sub(r"(?m)^([^#\n].*c:\\fido)", r"#\1", text))
        self.root.run("invoke-rc.d", "jamnntpd", "restart")
        self.wait_news_server(119)
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))
        self.site_works("ada", groups=["bbs.general"])


# renameat2's number, for a swap (RENAME_EXCHANGE) from perl's syscall.
RENAMEAT2 = {"amd64": 316, "i386": 353, "arm64": 276, "armhf": 382}


class Upgrade(Round):
    """The released version, 1.0.0, with the sysop's own edits (postit.cmd
    among them) and a notice waiting; then this one."""

    packages = ("lighttpd", "jamnntpd:i386")

    @classmethod
    def prepare(cls, root):
        cls.member_groups(root)

    def wait_released_posters(self):
        """Until no poster of 1.0.0's postit.cmd runs: each registration
        started one of its own."""
        deadline = time.monotonic() + 30
        while any(exe.endswith("/perl") for _, exe in self.root.processes()):
            if time.monotonic() > deadline:
                self.fail("postit.cmd's poster still runs")
            time.sleep(0.1)

    def test_1_released_version(self):
        self.preseed(webservers="lighttpd", **SITE_ANSWERS)
        self.install("previous")
        self.wait_news_server(119)
        self.register("max")
        self.wait_notice("max")
        # A notice that waits, in the queue as 1.0.0 keeps it.
        self.root.edit("/etc/tarnic/postit.cfg", lambda text: text.replace("port=119", "port=1"))
        self.register("mia")
        self.wait_released_posters()
        self.root.edit("/etc/tarnic/postit.cfg", lambda text: text.replace("port=1\n", "port=119\n"))
        self.assertEqual(len(self.queued()), 1)
        self.assertEqual(self.root.mode(QUEUE)[:2], (0o2770, self.user_id("www-data")))
        self.assertIn(b"perl -x", self.root.read("/etc/tarnic/postit.cmd"))

    def test_2_upgrade_keeps_the_sysops_edits_and_still_posts(self):
        edits = [
            ("/etc/tarnic/postit.cmd", lambda text: text + "# the sysop's own line\n"),
            ("/etc/tarnic/tarnic.cfg", lambda text: text.replace("News server registration", "Join Quib's BBS")),
            ("/etc/tarnic/postit.cfg", lambda text: text.replace("from=tarnic@localhost", "from=sysop@bbs.example.org")),
            ("/etc/cron.d/tarnic", lambda text: text.replace("*/10 * * * *", "*/5 * * * *")),
            ("/var/lib/tarnic/www/index.html", lambda text: text.replace("<h1>Open an account on our news server</h1>",
                                                                          "<h1>Join us</h1>")),
        ]
        for path, edit in edits:
            self.root.edit(path, edit)
        edited = {path: self.root.read(path) for path, _ in edits}
        users = self.root.read(USERS_FILE)
        # dpkg asks about the one conffile that the sysop edited and this
        # version changes; Enter keeps the sysop's.
        output = self.maintain_at_a_terminal("dpkg", "-i", "/root/debs/" + os.path.basename(deb_of()),
                                             answers=[(r"\*\*\* postit\.cmd \(Y/I/N/O/D/Z\) \[default=N\] \? ", "\r")])
        self.assertEqual(re.findall(r"Configuration file '([^']*)'", output), ["/etc/tarnic/postit.cmd"], output)
        said = self.said(output)
        self.assertNotIn("made up", output)
        self.assertEqual(self.root.run("dpkg-query", "-W", "-f=${Version}", "tarnic")[1],
                         subprocess.check_output(["dpkg-deb", "-f", deb_of(), "Version"]).decode().strip())
        # The cron line is no more: the sysop's edit of it is set aside, where
        # cron does not run it.
        edited["/etc/cron.d/tarnic.dpkg-bak"] = edited.pop("/etc/cron.d/tarnic")
        self.assertFalse(self.root.exists("/etc/cron.d/tarnic"))
        for path, text in edited.items():
            self.assertEqual(self.root.read(path), text, path)
        self.assertEqual(self.root.read(USERS_FILE), users)
        for line in ("tarnic: made the system user tarnic-poster: the service tarnic posts the sysop's notices as it, "
                     "and it alone reads postit.cfg",
                     "tarnic: /etc/tarnic/postit.cfg was root:tarnic 640 (it holds the sysop's password, which only the "
                     "poster of the notices, tarnic-poster, reads); it is now root:tarnic-poster 640",
                     "tarnic: kept your /etc/tarnic/postit.cmd, the one with its own poster: it still takes each notice "
                     "into the queue, where the service tarnic posts it, and the poster it starts besides can no longer "
                     "read postit.cfg and posts nothing; the package's own, which only takes the notice, is "
                     "/etc/tarnic/postit.cmd.dpkg-dist: carry your edits over to it",
                     "tarnic: set aside your edited /etc/cron.d/tarnic as /etc/cron.d/tarnic.dpkg-bak, which cron does "
                     "not run: the service tarnic posts each notice as it comes, and tries one that waits again every "
                     "minute"):
            self.assertIn(line, said)
        self.assertIn("tarnic: kept the form page /var/lib/tarnic/www/index.html as you changed it, with its hidden "
                      "fields and the help's stand-ins set: see that its help for members names the news server as "
                      "news.example.org, port 119", said)
        self.poster_runs_as_its_own_user()
        # The notice that waited under 1.0.0 is posted by the service.
        self.wait_notice("mia")

        # The sysop's postit.cmd still takes each notice into the queue; the
        # poster it starts, of the web server's user with the group, can
        # reach neither postit.cfg nor the queue's lock, and ends.
        self.wait_serving()
        logged = len(self.poster_log())
        page = self.register("ned")
        self.assertIn(b"<H1>Join Quib's BBS</H1>", page)
        self.assertIn(b"<h1>Join us</h1>", self.http("/tarnic/")[1])
        took = self.wait_notice("ned")
        print("the notice of ned, taken by the sysop's postit.cmd of 1.0.0, reached the group %.2f s after the "
              "registration" % took)
        self.logs_in_with_member_groups("max")
        self.logs_in_with_member_groups("ned")
        poster = self.user_id("tarnic-poster")
        deadline = time.monotonic() + 30
        while [pid for pid in self.root.processes() if pid[0] not in self.posters() and pid[1].endswith("/perl")]:
            self.assertLess(time.monotonic(), deadline, "1.0.0's poster still runs")
            time.sleep(0.1)
        self.assertEqual(self.queued(), [])
        self.assertEqual({uid for _, _, uid, _, _ in self.root.state(QUEUE).values()}, {poster})
        self.assertRegex(self.poster_log()[logged:],
                         r"^\S+ \S+ postit: posted the notice of new user ned to sysop\.registrations\n$")
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))


class Refusals(Round):
    """A sysop who moved jamnntpd to the NNTP port but kept its sample
    accounts: refused answers change nothing; the restart waits for the port
    while the old server's connections linger, and fails loudly when it stays
    taken."""

    packages = ("lighttpd", "jamnntpd:i386")

    @classmethod
    def prepare(cls, root):
        cls.member_groups(root)
        root.edit("/etc/default/jamnntpd", lambda text: text.replace('DAEMON_ARGS=""', 'DAEMON_ARGS="-p 119"'))
        SysopsNewsServer.restart_news_server(root)
        cls.before = root.state(*TREES)

    def unpacked_only(self):
        """What changed since the sysop's machine was as prepared is the
        package's own unpacked files, nothing of the configuration."""
        owned = set(self.root.run("dpkg", "-L", "tarnic")[1].split())
        return [path for path in self.changed(self.before) if path not in owned]

    def test_1_refused_answers_change_nothing(self):
        cases = [
            ("access", "AS", "the answer to tarnic/access cannot be used: \"AS\": S is the letter of the sysop's "
                             "notice group"),
            ("sysop_password", "two words", "the answer to tarnic/sysop-password cannot be used: the news server "
                                            "splits its accounts at blanks and quotes"),
            ("news_url", "nntp://news example", "the answer to tarnic/news-url cannot be used: \"nntp://news "
                                               "example\": an address may hold no blank, quote, < or >"),
            ("member_addresses", "10.0.0.x", "the answer to tarnic/member-addresses cannot be used: \"10.0.0.x\": an "
                                             "address is digits, dots and * as the allow file writes it"),
            ("member_groups", "bbs/general", "the answer to tarnic/member-groups cannot be used: \"bbs/general\": a "
                                             "group's name is letters, digits, dots, dashes and underscores"),
            ("webservers", "caddy", "tarnic configures apache2, lighttpd and nginx, not caddy"),
            ("accounts_per_address", "five", "the answer to tarnic/accounts-per-address cannot be used: \"five\": a "
                                             "limit is a number of accounts, 0 for none"),
            ("accounts_per_hour", "1000001", "the answer to tarnic/accounts-per-hour cannot be used: \"1000001\": "
                                             "tarnic takes at most 1000000"),
            ("news_charset", "latin1", "the answer to tarnic/news-charset cannot be used: \"latin1\": tarnic knows "
                                       "LATIN-1, CP437 and UTF-8, written so"),
        ]
        for number, (name, answer, refusal) in enumerate(cases):
            with self.subTest(name):
                answers = dict(SITE_ANSWERS, webservers="lighttpd", member_addresses="*", member_groups="none",
                               **BUILDS_SETTINGS)
                answers[name] = answer
                self.preseed(**answers)
                if number == 0:
                    status, output = self.install(check=False)
                else:
                    status, output = self.maintain("dpkg", "--configure", "-a", check=False)
                self.assertNotEqual(status, 0)
                self.assertIn(refusal, output)
                self.assertEqual(self.unpacked_only(), [])
        self.preseed(**BUILDS_SETTINGS)

    def test_2_a_port_taken_too_long_fails_loudly(self):
        # Another program takes the news server's port and keeps it.
        self.stop_news_server()
        self.root.shell("setsid perl -MIO::Socket::INET -e '$| = 1; my $port = IO::Socket::INET->new(LocalPort => 119,"
                        " Listen => 5, ReuseAddr => 1) or die $@; print qq(listening\\n); sleep 600'"
                        " > /root/squatter 2>&1 < /dev/null &")
        deadline = time.monotonic() + 10
        while not self.root.exists("/root/squatter") or self.root.read("/root/squatter") != b"listening\n":
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.1)
        self.preseed(webservers="lighttpd", **SITE_ANSWERS)
        status, output = self.maintain("dpkg", "--configure", "-a", check=False, env={"TARNIC_NEWS_SERVER_WAIT": "3"})
        self.assertNotEqual(status, 0)
        self.assertIn('tarnic: set in /etc/default/jamnntpd: DAEMON_ARGS="-p 119 -u %s"' % USERS_FILE, self.said(output))
        self.assertRegex(output, r"tarnic: the news server did not start on port 119 within 3 seconds; the port is "
                                 r"held by /usr/bin/perl\S* \(pid \d+\)\. Mend that, then: dpkg --configure -a")
        self.root.shell("kill $(cat /proc/[0-9]*/stat 2>/dev/null | awk '$2 == \"(perl)\" { print $1 }')")

    def test_3_the_restart_waits_for_the_port(self):
        # The news server ends after a newsreader's session: the server's side
        # of it lingers on port 119, and no new server can bind it for a minute.
        self.root.run("invoke-rc.d", "jamnntpd", "start")
        self.wait_news_server(119)
        with Nntp(119) as news:
            news.quit()
        self.stop_news_server()
        started = time.monotonic()
        _, output = self.maintain("dpkg", "--configure", "-a")
        said = self.said(output)
        self.assertIn("tarnic: the news server cannot take port 119 yet (the connections of the one before linger "
                      "there for up to a minute): waiting up to 90 seconds", said)
        waited = [line for line in said if line.startswith("tarnic: the news server listens on port 119 after ")]
        self.assertEqual(len(waited), 1, said)
        self.assertGreater(time.monotonic() - started, 2)
        self.site_works("oli")
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))

    def test_4_a_wrong_answer_is_said_and_asked_again(self):
        # debconf's plainest frontend (it shows no default), answering each
        # question in turn: the web servers (lighttpd, the second), the three
        # addresses, the access letters "AS", then "AB", the password left
        # as it is, the news server configured, the members' addresses and
        # groups as offered, the sample groups not kept; at low priority the
        # limit per address "five", then 3, the hourly one left to the build,
        # the character set "latin1", then LATIN-1.
        answers = ["2"] + SITE_ANSWERS_LIST[:3] + ["AS", "AB", "", "yes", "", "", "no", "five", "3", "", "latin1",
                                                   "LATIN-1"]
        status, output = self.maintain("dpkg-reconfigure", "-p", "low", "tarnic", input="\n".join(answers) + "\n",
                                       env={"DEBIAN_FRONTEND": "teletype"})
        self.assertEqual(status, 0, output)
        for question, refusal in [
                ("Access groups of a new member:", 'access: "AS" cannot be used: S is the letter of the sysop\'s notice '
                                                   'group.'),
                ("New accounts one address may open in a day:", 'accounts-per-address: "five" cannot be used: a limit '
                                                                'is a number of accounts, 0 for none.'),
                ("Character set of the full names as the news server reads them:", 'news-charset: "latin1" cannot be '
                                                                                   'used: tarnic knows LATIN-1, CP437 '
                                                                                   'and UTF-8, written so.')]:
            self.assertEqual(output.count(question), 2, output)
            # The frontend folds its lines.
            self.assertIn(refusal, " ".join(output.split()))
        self.assertEqual(self.config_lines()[4:], ["nntp://news.example.org", "https://bbs.example.org/contact.html",
                                                   "https://bbs.example.org/", "AB", "3", "", "LATIN-1"])
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))

    def test_5_enter_keeps_what_is_offered(self):
        # debconf's readline frontend without Term::ReadLine::Gnu, on a
        # terminal: it shows no answer, and Enter sends an empty one. Enter
        # at every question, the web servers' among them, but the two yes or
        # no questions, which take no empty answer; the limits and the
        # character set, empty, are the build's.
        answers = [""] * 6 + ["yes", "", "", "no"] + [""] * 3
        status, output = self.maintain("script", "-qec", "dpkg-reconfigure tarnic", "/dev/null",
                                       env={"DEBIAN_FRONTEND": "readline"}, input="\r".join(answers) + "\r")
        self.assertEqual(status, 0, output)
        self.assertNotIn("cannot be used", output)
        self.assertIn("tarnic: no web server was chosen (tarnic/webservers): the form stays where it was (lighttpd); "
                      "dpkg-reconfigure tarnic chooses among lighttpd", self.said(output))
        self.assertEqual(self.config_lines()[4:], ["nntp://news.example.org", "https://bbs.example.org/contact.html",
                                                   "https://bbs.example.org/", "AB"])
        self.assertTrue(self.root.exists("/etc/lighttpd/conf-enabled/50-tarnic.conf"))
        self.assertEqual(self.root.run("debconf-show", "tarnic")[1].count("tarnic/webservers: lighttpd\n"), 1)
        self.site_works("pia")

    def test_6_a_stopped_holder_of_the_users_files_lock_is_named(self):
        # A process that takes the users file's lock as tarnic does, then stops.
        self.root.shell("setsid perl -MFcntl=:flock -e 'open(my $users, \"<\", $ARGV[0]) or die; flock($users, LOCK_EX)"
                        " or die; open(my $pid, \">\", \"/root/holder\") or die; print $pid \"$$\\n\"; close $pid;"
                        " kill \"STOP\", $$' %s < /dev/null > /dev/null 2>&1 &" % USERS_FILE)
        deadline = time.monotonic() + 10
        while not self.root.exists("/root/holder") or not self.root.read("/root/holder").endswith(b"\n"):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.1)
        holder = self.root.read("/root/holder").decode().strip()
        named = (r"the users file %s stayed locked for 5 seconds, by pid %s \(perl -MFcntl=:flock -e .*, stopped\): "
                 r"while it holds the lock, no member registers\. Fix: kill -CONT %s to let it go on, or kill %s to end "
                 r"it" % (re.escape(USERS_FILE), holder, holder, holder))
        try:
            started = time.monotonic()
            status, output = self.maintain("dpkg-reconfigure", "-f", "noninteractive", "tarnic", check=False)
            self.assertLess(time.monotonic() - started, 60)
            self.assertNotEqual(status, 0)
            self.assertRegex(output, "tarnic: " + named + r", then: dpkg --configure -a")
            status, report = self.doctor()
            self.assertEqual(status, 1)
            self.assertRegex(report, "tarnic-check: " + named + "\n")
        finally:
            self.root.shell("kill -KILL %s; rm /root/holder" % holder)
        self.maintain("dpkg", "--configure", "-a")
        self.assertEqual(self.doctor(), (0, "tarnic-check: everything holds\n"))


if __name__ == "__main__":
    run_round(sys.argv[1])
