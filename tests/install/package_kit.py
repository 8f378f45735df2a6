"""What the package rounds share: a round's fresh root (its machine before
tarnic), the package installed into it with debconf's answers, the web and
news servers reached inside the root's own network, and the root's files
compared before and after."""

import glob
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.environ["TARNIC_SOURCE_DIR"], "tests", "site"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "kit"))
from form import form_body  # noqa: E402
from fresh_root import FreshRoot  # noqa: E402
from nntp import Nntp  # noqa: E402
from notice import notice_lines  # noqa: E402

BASE_ROOT = os.environ["TARNIC_INSTALL_ROOT"]
PACKAGES = os.environ["TARNIC_PACKAGES"]
WORK_DIR = os.environ["TARNIC_INSTALL_WORK"]
SCREENSHOTS = os.environ["TARNIC_SCREENSHOTS"]
NATIVE = subprocess.run(["dpkg", "--print-architecture"], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
NONINTERACTIVE = {"DEBIAN_FRONTEND": "noninteractive"}

USERS_FILE = "/var/lib/jamnntpd/jamnntpd.users"
NOTICE_GROUP = "sysop.registrations"
NOTICE_BASE = "/var/lib/jamnntpd/jam/sysop.registrations"
SYSOP_PASSWORD = "Sys0p-Secret.7"
MEMBER_GROUPS = ["local.chat", "local.general"]
# A member's newsreader on another machine: another address of the root's
# own network.
ELSEWHERE = "127.0.0.2"
# Where the package and the postinst write; what the purge must give back.
TREES = ("/etc", "/usr/lib/tarnic", "/usr/share/tarnic", "/var/lib/tarnic", "/var/lib/jamnntpd", "/var/www",
         "/srv", "/var/lib/apache2")
QUEUE = "/var/lib/tarnic/notify/tarnic-queue"
POSTER = "/usr/lib/tarnic/poster"
# The news server's files tarnic changed, which a purge keeps, with the
# originals beside them, while the users file holds members.
NEWS_SERVER_FILES = r"/etc/(default/jamnntpd|jamnntpd\.(allow|groups))(\.tarnic-orig)?"


def site_files():
    """The site's files as the install gives them (scripts/lib/site-files):
    name -> (path, owner, group, mode), the path "-" where the site's
    settings give it."""
    rows = {}
    with open(os.path.join(os.environ["TARNIC_SOURCE_DIR"], "scripts", "lib", "site-files")) as table:
        for line in table:
            if line.strip() and not line.startswith("#"):
                name, _, path, owner, group, mode = line.split()[:6]
                rows[name] = (path, owner, group, int(mode, 8))
    return rows


def make_bases(root, *bases):
    """Empty JAM message bases, as the sysop makes them for their groups."""
    for base in bases:
        os.makedirs(os.path.dirname(root.path(base)), exist_ok=True)
    subprocess.run(["sh", os.path.join(os.environ["TARNIC_SOURCE_DIR"], "site", "make-message-base")]
                   + [root.path(base) for base in bases], check=True)


def deb_of(version=""):
    """The package of this machine's processor: this version's, or the released
    one that the upgrades start from."""
    pattern = "previous/tarnic_*_%s.deb" if version == "previous" else "tarnic_*_%s.deb"
    found = glob.glob(os.path.join(PACKAGES, pattern % NATIVE))
    assert len(found) == 1, found
    return found[0]


class Round(unittest.TestCase):
    """One sysop's machine: its packages before tarnic (from make-root's cache)
    and what prepare() adds; the tests run in the order of their names."""

    packages = ()

    @classmethod
    def setUpClass(cls):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        cls.root = FreshRoot(BASE_ROOT, WORK_DIR).__enter__()
        try:
            cls.root.enter_network()
            cls.root.run("apt-get", "install", "-y", "-qq", "--no-download", *cls.packages, env=NONINTERACTIVE)
            os.makedirs(cls.root.path("/root/debs"))
            for deb in (deb_of(), deb_of("previous")):
                shutil.copy(deb, cls.root.path("/root/debs/"))
            cls.prepare(cls.root)
        except BaseException:
            cls.root.__exit__()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.root.__exit__()
        shutil.rmtree(WORK_DIR, ignore_errors=True)

    @classmethod
    def prepare(cls, root):
        pass

    @staticmethod
    def member_groups(root):
        """Two groups of the sysop's own for the members (A and B), beside
        Debian's sample groups; only accounts that log in read any group."""
        root.write("/etc/jamnntpd.allow", "127.0.0.1 - -\n")
        root.edit("/etc/jamnntpd.groups", lambda text: text + "$local.general A 0:0/0 /srv/fido/general\n"
                                                              "$local.chat    B 0:0/0 /srv/fido/chat\n")
        make_bases(root, "/srv/fido/general", "/srv/fido/chat")

    # --- the package ---------------------------------------------------------

    def preseed(self, **answers):
        kinds = {"webservers": "multiselect", "sysop-password": "password", "keep-sample-groups": "boolean",
                 "configure-news-server": "boolean"}
        lines = ["tarnic tarnic/%s %s %s" % (name.replace("_", "-"), kinds.get(name.replace("_", "-"), "string"),
                                            value) for name, value in answers.items()]
        self.root.write("/root/preseed", "\n".join(lines) + "\n")
        self.root.run("debconf-set-selections", "/root/preseed")

    def apt(self, *words, check=True, env=None):
        return self.maintain("apt-get", "-y", *words, check=check, env=env)

    def maintain(self, *command, check=True, env=None, input=None):
        """A command that runs tarnic's maintainer scripts; what they say is
        shown with the round's output."""
        status, output = self.root.run(*command, check=check, env=dict(NONINTERACTIVE, **(env or {})), input=input)
        print("%s: %d" % (" ".join(command), status))
        for line in self.said(output):
            print("  " + line)
        return status, output

    def maintain_at_a_terminal(self, *command, answers=()):
        """A command at a terminal, as a sysop runs it by hand: each answer is
        typed once its question (a pattern) shows. Returns its output."""
        master, terminal = os.openpty()
        process = subprocess.Popen(self.root.command(*command, env=NONINTERACTIVE), stdin=terminal, stdout=terminal,
                                   stderr=terminal, start_new_session=True)
        os.close(terminal)
        output, asked, waiting = b"", 0, list(answers)
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break  # the terminal's last user ended
            if not chunk:
                break
            output += chunk
            if waiting and re.search(waiting[0][0].encode(), output[asked:]):
                asked = len(output)
                os.write(master, waiting.pop(0)[1].encode())
        os.close(master)
        status = process.wait(timeout=600)
        output = output.decode("utf-8", "replace").replace("\r\n", "\n")
        print("%s: %d" % (" ".join(command), status))
        for line in self.said(output):
            print("  " + line)
        self.assertEqual(status, 0, output)
        self.assertEqual(waiting, [], output)
        return output

    def install(self, version="", check=True, env=None):
        return self.apt("install", "/root/debs/" + os.path.basename(deb_of(version)), check=check, env=env)

    def doctor(self):
        return self.root.run("tarnic-check", check=False)

    # --- the site, inside the root's network ---------------------------------

    def http(self, path, body=None, port=80, source=None):
        """source: the client's address, another of the loopback network's."""
        command = ["curl", "-sS", "--path-as-is", "--max-time", "30", "-o", "-", "-w", "\n%{http_code}",
                   "http://127.0.0.1:%d%s" % (port, path)]
        if body is not None:
            command[1:1] = ["--data-binary", body]
        if source is not None:
            command[1:1] = ["--interface", source]
        answer = subprocess.run(command, stdout=subprocess.PIPE, check=True).stdout
        content, _, status = answer.rpartition(b"\n")
        return int(status), content

    def wait_serving(self, path="/tarnic/", port=80, want=200):
        """A web server's reload or restart takes effect a little after it returns."""
        deadline = time.monotonic() + 20
        while True:
            try:
                if self.http(path, port=port)[0] == want:
                    return
            except subprocess.CalledProcessError:
                pass  # not listening yet
            if time.monotonic() > deadline:
                self.fail("http://127.0.0.1:%d%s does not answer %d" % (port, path, want))
            time.sleep(0.1)

    def register(self, name, port=80, password=None, access=("A", "B"), users_file="jamnntpd.users", source=None):
        status, page = self.http("/cgi-bin/tarnic", form_body(name, password or "Pw-" + name, name + "@example.org",
                                                              name.capitalize(), access, users_file), port=port,
                                 source=source)
        self.assertEqual(status, 200)
        self.assertIn(b"You have SUBSCRIBED to this jamnntpd server.<BR>\n", page, page.decode("latin-1"))
        return page

    def logs_in_with_member_groups(self, name, password=None, port=119, groups=MEMBER_GROUPS):
        """From another machine's address, where no group opens before the login."""
        with Nntp(port, source=ELSEWHERE) as news:
            self.assertEqual(news.groups(), [], name)
            self.assertEqual(news.login(name, password or "Pw-" + name), "281", name)
            self.assertEqual(news.groups(), groups, name)
        with Nntp(port, source=ELSEWHERE) as news:
            self.assertEqual(news.login(name, (password or "Pw-" + name).lower()), "481", name)

    def notices(self, password=SYSOP_PASSWORD, port=119):
        with Nntp(port) as news:
            self.assertEqual(news.login("sysop", password), "281")
            return [body[0] for body in news.bodies(NOTICE_GROUP)]

    def announced(self, name):
        return notice_lines(name, "")[0]

    def wait_notice(self, name, password=SYSOP_PASSWORD, port=119, timeout=30):
        """The poster's service posts it a moment after the request; the
        seconds it took."""
        start = time.monotonic()
        while self.announced(name) not in self.notices(password, port):
            if time.monotonic() > start + timeout:
                self.fail("no notice of %s in the sysop's group" % name)
            time.sleep(0.1)
        return time.monotonic() - start

    # --- the poster's service ------------------------------------------------

    def posters(self):
        """The processes of the poster's service in the root, as {pid inside:
        (real, effective, saved and file uids), [groups]}."""
        proc = "/proc/%d/root/proc" % self.root.init_pid
        found = {}
        for pid, exe in self.root.processes():
            try:
                with open("%s/%d/cmdline" % (proc, pid), "rb") as file:
                    words = file.read().split(b"\0")
                with open("%s/%d/status" % (proc, pid)) as file:
                    status = dict(line.split(":", 1) for line in file.read().splitlines())
            except OSError:
                continue
            if words[1:3] == [POSTER.encode(), b"serve"]:
                groups = {int(gid) for gid in status["Gid"].split() + status["Groups"].split()}
                found[pid] = (tuple(int(uid) for uid in status["Uid"].split()), sorted(groups))
        return found

    def wait_poster_settled(self):
        """Until one poster runs, as its own user: a poster (re)started runs
        as root for a moment, until it has entered its queue."""
        uid = self.user_id("tarnic-poster")
        deadline = time.monotonic() + 20
        while [uids for uids, _ in self.posters().values()] != [(uid,) * 4]:
            if time.monotonic() > deadline:
                self.fail("the poster's service does not run as tarnic-poster: %s" % self.posters())
            time.sleep(0.05)

    def poster_log(self):
        return self.root.read(QUEUE + "/postit.log").decode("latin-1") if self.root.exists(QUEUE + "/postit.log") else ""

    def wait_kept(self, name):
        """Until the poster's log says the notice of NAME waits."""
        line = re.compile(r"(?m)^\S+ \S+ postit: cannot post now: .*new users? (.*, )?%s(,| |$)" % re.escape(name))
        deadline = time.monotonic() + 30
        while not line.search(self.poster_log()):
            if time.monotonic() > deadline:
                self.fail("the poster's log names no waiting notice of %s:\n%s" % (name, self.poster_log()))
            time.sleep(0.1)

    def queued(self):
        return sorted(name for name in os.listdir(self.root.path(QUEUE)) if name.endswith(".txt"))

    def wait_news_server(self, port=119):
        deadline = time.monotonic() + 90
        while True:
            try:
                with Nntp(port) as news:
                    if news.greeting.startswith("200"):
                        return
            except OSError:
                pass
            if time.monotonic() > deadline:
                self.fail("no news server answers on port %d" % port)
            time.sleep(0.2)

    def site_works(self, name, news_url="nntp://news.example.org", port=80, users_file="jamnntpd.users",
                   password=SYSOP_PASSWORD, news_port=119, groups=MEMBER_GROUPS):
        """The form, a registration with curl, the member's login and the
        sysop's notice of it."""
        self.wait_serving(port=port)
        status, form = self.http("/tarnic/", port=port)
        self.assertEqual(status, 200)
        for field in ('action="/cgi-bin/tarnic"', 'name="f" value="%s"' % users_file, 'name="a" value="A"',
                      'name="b" value="B"', 'href="/tarnic/tarnic.css"'):
            self.assertIn(field.encode(), form)
        self.assertEqual(self.http("/tarnic/tarnic.css", port=port)[0], 200)
        page = self.register(name, port=port, users_file=users_file)
        self.assertIn(b'<A HREF="%s">%s</A><BR>' % (news_url.encode(), news_url.encode()), page)
        self.assertIn(b'<A HREF="/tarnic/">Back to original page</A>', page)
        # Only the sysop's member groups: Debian's samples are commented out,
        # and the notice group is the sysop's alone.
        self.logs_in_with_member_groups(name, port=news_port, groups=groups)
        self.wait_notice(name, password, port=news_port)

    def stop_news_server(self):
        """Ends the root's news server at once (its init script's stop waits 30 seconds)."""
        self.root.shell("kill $(cat /proc/[0-9]*/stat 2>/dev/null | awk '$2 == \"(jamnntpd)\" { print $1 }') "
                        "2>/dev/null || true")
        deadline = time.monotonic() + 10
        while any(exe.endswith("/usr/sbin/jamnntpd") for _, exe in self.root.processes()):
            if time.monotonic() > deadline:
                self.fail("the root's news server does not end")
            time.sleep(0.05)

    def include_nginx_snippet(self, said):
        """What the install asks of the sysop for nginx, done as asked: the
        line in the default site's server block, then the test and the reload."""
        self.assertIn("tarnic: nginx serves the form once a server block of yours includes tarnic's snippet: add the "
                      "line 'include snippets/tarnic*.conf;' to it (/etc/nginx/sites-available/default, after its "
                      "server_name line), then: nginx -t && invoke-rc.d nginx reload", said)
        self.root.edit("/etc/nginx/sites-available/default", lambda text: re.sub(
            r"(?m)^(\s*server_name .*\n)", "\\1\tinclude snippets/tarnic*.conf;\n", text, count=1))
        self.root.shell("nginx -t && invoke-rc.d nginx reload")

    def help_names(self, host, port, port_number=80):
        """The form page's help for members names the news server as they
        reach it, and nothing else."""
        page = self.http("/tarnic/", port=port_number)[1].decode()
        help_text = re.search(r'(?s)<section aria-labelledby="connect">.*?</section>', page)[0]
        self.assertIn("tin -r -A -g %s -p %d</pre>" % (host, port), help_text)
        self.assertIn("slrn -h %s -p %d --create</pre>" % (host, port), help_text)
        self.assertIn("set the port to %d and" % port, help_text)
        for stand_in in ("news.example.org", " 119<", ">119<", " 119 "):
            if stand_in.strip(" <>") not in (host, str(port)):
                self.assertNotIn(stand_in, help_text)

    def only_tarnic_is_reachable(self):
        for path in ("/cgi-bin/COMSPEC", "/cgi-bin/tarnic.cfg", "/cgi-bin/postit.cmd", "/cgi-bin/postit.cfg",
                     "/cgi-bin/tarnic/../postit.cfg", "/tarnic/../../../usr/lib/tarnic/postit.cfg",
                     "/tarnic/postit.cfg", "/cgi-bin/tarnic.cfg/"):
            status, body = self.http(path)
            self.assertNotEqual(status, 200, path)
            self.assertNotIn(SYSOP_PASSWORD.encode(), body, path)

    # --- the root's files ----------------------------------------------------

    def changed(self, before, after=None):
        after = after if after is not None else self.root.state(*TREES)
        return sorted(path for path in set(before) | set(after) if before.get(path) != after.get(path))

    def config_lines(self):
        return self.root.read("/etc/tarnic/tarnic.cfg").decode().split("\n")[:-1]

    def said(self, output):
        return [line for line in output.splitlines() if line.startswith("tarnic: ")]

    # --- tarnic's group ------------------------------------------------------

    def group_id(self):
        return int(self.root.run("getent", "group", "tarnic")[1].split(":")[2])

    def user_id(self, name):
        return int(self.root.run("id", "-u", name)[1])

    def assert_modes(self, *names, users_file=USERS_FILE):
        """The site's files of these names with the owner, group and mode of
        the table the install applies."""
        for name in names:
            path, owner, group, mode = site_files()[name]
            path = users_file if name == "users" else path
            uid = int(self.root.run("getent", "passwd", owner)[1].split(":")[2])
            gid = int(self.root.run("getent", "group", group)[1].split(":")[2])
            self.assertEqual(self.root.mode(path), (mode, uid, gid), path)

    def assert_site_modes(self, users_file=USERS_FILE):
        """Each of the site's files as the table has it, tarnic's kept by its
        dpkg-statoverride; once the poster's service has made its queue."""
        self.wait_poster_settled()
        self.assert_modes(*(name for name, row in site_files().items() if row[0] != "-" or name == "users"),
                          users_file=users_file)
        path, owner, group, mode = site_files()["tarnic"]
        self.assertEqual(self.root.run("dpkg-statoverride", "--list", path)[1],
                         "%s %s %o %s\n" % (owner, group, mode, path))

    def poster_runs_as_its_own_user(self):
        """The service, installed and started by the package: one poster, of
        the user tarnic-poster alone, outside tarnic's group; its files and
        modes. Returns its pid."""
        self.wait_poster_settled()
        passwd = self.root.run("getent", "passwd", "tarnic-poster")[1].strip().split(":")
        uid, gid = int(passwd[2]), int(passwd[3])
        self.assertEqual(passwd[5:], ["/nonexistent", "/usr/sbin/nologin"])
        self.assertEqual(self.root.run("id", "-nG", "tarnic-poster")[1].split(), ["tarnic-poster"])
        posters = self.posters()
        self.assertEqual(list(posters.values()), [((uid,) * 4, [gid])], posters)
        self.assert_modes("poster", "postit.cfg", "queue")
        self.assertEqual(self.root.mode("/etc/init.d/tarnic"), (0o755, 0, 0))
        self.assertTrue(self.root.exists("/lib/systemd/system/tarnic.service"))
        self.assertEqual(os.readlink(self.root.path("/etc/systemd/system/multi-user.target.wants/tarnic.service")),
                         "/lib/systemd/system/tarnic.service")
        self.assertTrue(glob.glob(self.root.path("/etc/rc2.d/S*tarnic")))
        self.assertFalse(self.root.exists("/etc/cron.d/tarnic"))
        # The sysop's file is postit.cmd; the poster is the package's.
        conffiles = self.root.run("dpkg-query", "-W", "-f=${Conffiles}", "tarnic")[1]
        self.assertIn(" /etc/tarnic/postit.cmd ", conffiles)
        self.assertNotIn(POSTER, conffiles)
        return list(posters)[0]


def run_round(name):
    suite = unittest.defaultTestLoader.loadTestsFromName(name, sys.modules["__main__"])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
