"""tarnic-edit-users from the checkout, with a scripted editor, against a
users file in the test's own directory that the built tarnic appends to as a
web server would run it: 16 registrations at once while the sysop edits,
each with its notice, results the news server could not read, and a file
changed behind the sysop's back."""

import concurrent.futures
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SOURCE_DIR = os.environ["TARNIC_SOURCE_DIR"]
BUILD_DIR = os.environ["TARNIC_BUILD_DIR"]
EDIT_USERS = os.path.join(SOURCE_DIR, "scripts", "tarnic-edit-users")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "kit"))
from form import form_body  # noqa: E402
from notice import new_user, notice_lines  # noqa: E402

# A users file of someone else's, as the package's is root:tarnic 660.
OWNER, GROUP, MODE = 4321, 8765, 0o640
SAMPLE = (b"# The sysop's own account.\n"
          b"sysop Sys0p-Secret * * \"Sysop\"\n")


def entry(name):
    """The two lines tarnic appends for a registration of form_body's."""
    return (b"# <%s@example.org> / date added: " % name.encode(),
            b"%s Pw-%s AB AB \"%s\"" % (name.encode(), name.encode(), name.capitalize().encode()))


class Site:
    """tarnic and its COMSPEC in a directory of their own, without the limits
    on new accounts, the users file in another, and a postit.cmd that adds
    each notice to a log."""

    def __init__(self, top):
        self.cgi = os.path.join(top, "cgi-bin")
        news = os.path.join(top, "news")
        notify = os.path.join(top, "notify")
        for directory in (self.cgi, news, notify):
            os.mkdir(directory)
        for program in ("tarnic", "COMSPEC"):
            shutil.copy(os.path.join(BUILD_DIR, "linux", program), self.cgi)
        # Lines 5 to 8 the build's; 9 and 10 turn the limits on new accounts
        # off, for the registrations here are more than an hour's limit.
        with open(os.path.join(self.cgi, "tarnic.cfg"), "w") as config:
            config.write("%s/\n/\n<BODY>\n%s/\n\n\n\n\n0\n0\n" % (news, notify))
        self.posted = os.path.join(top, "posted")
        with open(os.path.join(self.cgi, "postit.cmd"), "w") as postit:
            postit.write("cat %s/tarnic.txt >> %s\n" % (notify, self.posted))
        self.users = os.path.join(news, "jamnntpd.users")
        with open(self.users, "wb") as users:
            users.write(SAMPLE)
        os.chown(self.users, OWNER, GROUP)
        os.chmod(self.users, MODE)

    def register(self, name):
        """One request as a web server makes it; True for the success page."""
        body = form_body(name, "Pw-" + name, name + "@example.org", name.capitalize()).encode()
        done = subprocess.run(["./tarnic"], cwd=self.cgi, input=body, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=60,
                              env={"REQUEST_METHOD": "POST", "CONTENT_LENGTH": str(len(body))})
        return done.returncode == 0 and b"You have SUBSCRIBED" in done.stdout

    def read(self):
        with open(self.users, "rb") as users:
            return users.read()

    def notices(self):
        """The new users of the notices postit.cmd was given, in order; each
        must be a whole notice."""
        if not os.path.exists(self.posted):
            return []
        with open(self.posted, "rb") as posted:
            lines = posted.read().decode("latin-1").split("\n")
        assert lines[-1] == "", lines[-1]
        size = len(notice_lines("", ""))
        users = []
        for at in range(0, len(lines) - 1, size):
            notice = lines[at:at + size]
            user = new_user(notice[0])
            assert notice == notice_lines(user, "%s@example.org" % user), notice
            users.append(user)
        return users


class EditUsers(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="tarnic-edit-users.")
        self.addCleanup(shutil.rmtree, self.top)
        self.site = Site(self.top)

    def editor(self, script):
        """A scripted editor: a shell script run with the copy's name as $1."""
        self.editors = getattr(self, "editors", 0) + 1
        path = os.path.join(self.top, "editor-%d" % self.editors)
        with open(path, "w") as file:
            file.write("#!/bin/sh\nset -eu\n" + script)
        os.chmod(path, 0o755)
        return path

    def edit(self, editor, answers="", env=None):
        """tarnic-edit-users on the site's users file; (exit status, what it said)."""
        done = subprocess.run([EDIT_USERS, self.site.users], input=answers.encode(), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120,
                              env=dict(os.environ, VISUAL=editor, **(env or {})))
        return done.returncode, done.stdout.decode()

    def kept_edits(self):
        news = os.path.dirname(self.site.users)
        return sorted(os.path.join(news, name) for name in os.listdir(news) if name != "jamnntpd.users")

    def assert_mode_kept(self):
        info = os.stat(self.site.users)
        self.assertEqual((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)), (OWNER, GROUP, MODE))

    def test_edits_during_registrations_lose_nothing(self):
        # 20 edits while 16 registrations run at a time: each edit adds a note,
        # one takes out an account (as the sysop's notice says to), and each
        # takes a moment, in which registrations come in.
        editor = self.editor('sleep 0.05\n'
                             'if [ "$NOTE" = 10 ]; then sed -i "/^# <m0@/d; /^m0 /d" "$1"; fi\n'
                             'echo "# note $NOTE" >> "$1"\n')
        edits = 20
        finished = threading.Event()
        names = iter("m%d" % number for number in range(100000))
        lock = threading.Lock()
        pages = {}

        def registrations():
            while not finished.is_set() or len(pages) < 300:
                with lock:
                    name = next(names)
                pages[name] = self.site.register(name)

        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            workers = [pool.submit(registrations) for _ in range(16)]
            try:
                # m0 is in the file before the edit that takes it out.
                while "m0" not in pages:
                    time.sleep(0.01)
                said = [self.edit(editor, env={"NOTE": str(number)}) for number in range(edits)]
            finally:
                finished.set()
                for worker in workers:
                    worker.result()

        self.assertEqual([name for name, success in pages.items() if not success], [])
        for status, output in said:
            self.assertEqual(status, 0, output)
        # The edits met entries that came in meanwhile, and kept them.
        self.assertTrue(any("lines added at its end while you edited it" in output for _, output in said), said)
        lines = self.site.read().split(b"\n")
        self.assertEqual(lines[-1], b"")
        lines = lines[:-1]
        self.assertEqual(lines[:2], SAMPLE.split(b"\n")[:2])
        # Every line whole and once: the sample's, a note, or an entry's two
        # lines in a row; the account taken out stays out, every other one is in.
        notes = [line for line in lines if line.startswith(b"# note ")]
        self.assertEqual(notes, [b"# note %d" % number for number in range(edits)])
        entries = [line for line in lines[2:] if not line.startswith(b"# note ")]
        found = []
        for comment, account in zip(entries[0::2], entries[1::2]):
            name = account.split(b" ", 1)[0].decode()
            self.assertTrue(comment.startswith(entry(name)[0]), (comment, account))
            self.assertEqual(account, entry(name)[1])
            found.append(name)
        self.assertEqual(len(entries), 2 * len(found))
        self.assertEqual(sorted(found), sorted(name for name in pages if name != "m0"))
        # Each account's notice went to postit.cmd whole and once, m0's too.
        self.assertEqual(sorted(self.site.notices()), sorted(pages))
        self.assert_mode_kept()
        self.assertEqual(self.kept_edits(), [])

    def test_a_line_the_news_server_cannot_read_is_refused(self):
        # (the line the sysop leaves, what the refusal says of line 3)
        cases = [
            (b'02"', "it has 1 word where an account has four or five"),
            (b'bob "Pw-bob AB AB "Bob"', "it has 3 words where an account has four or five"),
            (b'bob Pw-bob AB AB "Bob', "a quote opens a word that no quote closes"),
            (b'bob Pw-bob AB AB "Bob" Smith', "it has 6 words where an account has at most five"),
            (b'bob Pw"bob AB AB "Bob"', "its password holds a quote"),
            (b'b' * 100 + b' Pw-bob AB AB "Bob"', "its login passes the 99 bytes the news server reads of one"),
            (b'bob ' + b'p' * 100 + b' AB AB "Bob"', "its password passes the 99 bytes"),
            (b'bob Pw-bob AB AB "' + b'B' * 36 + b'"', "its real names pass 35 bytes, and the news server stops"),
            (b'  # a comment', "blanks come before its #, so the news server reads it as an account"),
            (b'bob Pw-bob AB AB' + b' ' * 990 + b'"Bob"', "it is longer than the 998 bytes"),
            (b'bob Pw-bob\0 AB AB "Bob"', "it holds a zero byte, where the news server stops reading it"),
        ]
        before = self.site.read()
        inode = os.stat(self.site.users).st_ino
        for line, reason in cases:
            with self.subTest(line[:40]):
                torn = os.path.join(self.top, "torn")
                with open(torn, "wb") as file:
                    file.write(line + b"\n")
                status, output = self.edit(self.editor('cat "%s" >> "$1"\n' % torn), answers="n\n")
                self.assertEqual(status, 1, output)
                self.assertIn("tarnic-edit-users: line 3: " + reason, output)
                self.assertEqual(output.count("tarnic-edit-users: line "), 1, output)
                self.assertEqual((self.site.read(), os.stat(self.site.users).st_ino), (before, inode))
                # The edit is kept, for the sysop's eyes alone.
                kept = self.kept_edits()
                self.assertEqual(len(kept), 1, kept)
                self.assertIn("your edit is kept in %s" % kept[0], output)
                with open(kept[0], "rb") as file:
                    self.assertEqual(file.read(), before + line + b"\n")
                self.assertEqual(stat.S_IMODE(os.stat(kept[0]).st_mode), 0o600)
                os.remove(kept[0])
        # Asked again, the sysop mends the line in a second run of the editor.
        editor = self.editor('if grep -q "^02" "$1"; then sed -i "s/^02\\"$/bob Pw-bob AB AB \\"Bob\\"/" "$1"\n'
                             'else echo \'02"\' >> "$1"; fi\n')
        status, output = self.edit(editor, answers="\n")
        self.assertEqual(status, 0, output)
        self.assertIn("tarnic-edit-users: line 3: it has 1 word", output)
        self.assertEqual(self.site.read(), before + b'bob Pw-bob AB AB "Bob"\n')
        self.assert_mode_kept()
        self.assertEqual(self.kept_edits(), [])

    def test_a_file_changed_otherwise_is_left_as_it_is(self):
        before = self.site.read()
        # Another change of the file while the sysop edits: in place, as the
        # install sets the sysop's password.
        status, output = self.edit(self.editor('sed -i "s/Sys0p-Secret/N3w-Secret/" "%s"\n'
                                               'echo "# note" >> "$1"\n' % self.site.users))
        self.assertEqual(status, 1, output)
        self.assertIn("the users file changed while you edited it, other than by entries added at its end", output)
        changed = before.replace(b"Sys0p-Secret", b"N3w-Secret")
        self.assertEqual(self.site.read(), changed)
        [kept] = self.kept_edits()
        with open(kept, "rb") as file:
            self.assertEqual(file.read(), before + b"# note\n")
        os.remove(kept)
        # An editor that fails, and one that changes nothing: the file stays.
        for script, said in (('echo "# note" >> "$1"; exit 3\n', "the editor ended with status 3"),
                             (':\n', "no change")):
            status, output = self.edit(self.editor(script))
            self.assertIn("tarnic-edit-users: " + said + ": the users file is left as it was", output)
            self.assertEqual(self.site.read(), changed)
            self.assertEqual(self.kept_edits(), [])
        self.assert_mode_kept()

    def test_a_lock_held_too_long_keeps_the_edit_and_names_its_holder(self):
        # While the sysop edits, a process takes the users file's lock and
        # keeps it: the put-back waits as long as tarnic would, then gives up.
        before = self.site.read()
        holder = os.path.join(self.top, "holder")
        editor = self.editor('echo "# note" >> "$1"\n'
                             'setsid flock -o "%s" sleep 60 < /dev/null > /dev/null 2>&1 &\n'
                             'echo $! > "%s"\n'
                             'while flock -n "%s" true; do sleep 0.01; done\n' % (self.site.users, holder, self.site.users))
        try:
            status, output = self.edit(editor)
        finally:
            if os.path.exists(holder):
                with open(holder) as file:
                    pid = int(file.read())
                os.killpg(pid, signal.SIGTERM)
        self.assertEqual(status, 1, output)
        self.assertIn("tarnic-edit-users: the users file %s stayed locked for 5 seconds, by pid %d (flock -o %s sleep 60): "
                      "while it holds the lock, no member registers. Fix: kill -CONT %d to let it go on, or kill %d to "
                      "end it\n" % (self.site.users, pid, self.site.users, pid, pid), output)
        self.assertEqual(self.site.read(), before)
        [kept] = self.kept_edits()
        self.assertIn("your edit is kept in %s" % kept, output)
        with open(kept, "rb") as file:
            self.assertEqual(file.read(), before + b"# note\n")
        os.remove(kept)

if __name__ == "__main__":
    unittest.main(verbosity=2)
