"""A local site for the real-parts tests: laid out by site/demo/make-site, served by
lighttpd and jamnntpd on free loopback ports with the poster of the notices
beside them, and reached with curl and NNTP."""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "kit"))
from form import form_body  # noqa: E402
from nntp import Nntp  # noqa: E402
from notice import new_user, notice_lines  # noqa: E402,F401 (the tests take them from here)

SOURCE_DIR = os.environ["TARNIC_SOURCE_DIR"]
BUILD_DIR = os.environ["TARNIC_BUILD_DIR"]
LOOPBACK_LIBRARY = os.environ["TARNIC_LOOPBACK_LIBRARY"]
WORK_DIR = os.environ["TARNIC_SITE_WORK"]
CONTACT_URL = os.environ["contact_url"]
SITE_URL = os.environ["site_url"]
NEWS_URL = os.environ["news_url"]
NEWS_CHARSET = os.environ.get("news_charset", "LATIN-1")
ACCOUNTS_PER_ADDRESS = int(os.environ.get("accounts_per_address", "5"))
LIGHTTPD = shutil.which("lighttpd", path=os.environ.get("PATH", "") + ":/usr/sbin") or "/usr/sbin/lighttpd"

AS_ROOT = os.geteuid() == 0
# Run as root, the poster becomes a user of its own, as the package's does:
# ids that no other process of the machine has.
POSTER_IDS = (65532, 65532) if AS_ROOT else (os.geteuid(), os.getegid())


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _listens(process, port):
    """True when this very process holds the listening socket of 127.0.0.1:port
    (not some other test's server that got the same port)."""
    wanted = "0100007F:%04X" % port
    inodes = set()
    with open("/proc/net/tcp") as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            if fields[1] == wanted and fields[3] == "0A":  # 0A: LISTEN
                inodes.add("socket:[%s]" % fields[9])
    fd_dir = "/proc/%d/fd" % process.pid
    try:
        held = {os.readlink(os.path.join(fd_dir, fd)) for fd in os.listdir(fd_dir)}
    except OSError:
        return False
    return bool(inodes & held)


def _stopped(pid):
    """True when every thread of the process is stopped (state T)."""
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as stat:
                state = stat.read().rpartition(")")[2].split()[0]
        except FileNotFoundError:
            continue  # a thread that ended meanwhile
        if state != "T":
            return False
    return True


class Site:
    """One laid-out site with its two servers; use it in a with statement."""

    def __init__(self, name="site", news_options=()):
        self.dir = os.path.join(WORK_DIR, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.queue = os.path.join(self.dir, "notify", "tarnic-queue")
        self.servers = []
        self.poster = None
        self.news_options = list(news_options)
        self.posts = 0

    def __enter__(self):
        for attempt in range(5):
            self.web_port, self.news_port = free_port(), free_port()
            subprocess.run([os.path.join(SOURCE_DIR, "site/demo/make-site"), self.dir, BUILD_DIR,
                            str(self.web_port), str(self.news_port)], check=True)
            # The poster's user alone reads the sysop's password.
            os.chown(os.path.join(self.dir, "cgi-bin", "postit.cfg"), *POSTER_IDS)
            web = self._start([LIGHTTPD, "-D", "-f", os.path.join(self.dir, "lighttpd.conf")])
            news = self._start(self._news_command())
            if self._up(web, self.web_port) and self._up(news, self.news_port):
                self.start_poster()
                return self
            self.stop()  # a port was taken meanwhile: try two others
        raise RuntimeError("the servers did not start; see " + os.path.join(self.dir, "logs"))

    def __exit__(self, *exception):
        self.stop()

    def _start(self, command):
        with open(os.path.join(self.dir, "logs", "servers.out"), "ab") as output:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output,
                                       stderr=subprocess.STDOUT)
        self.servers.append(process)
        return process

    @staticmethod
    def _up(process, port):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if process.poll() is not None:
                return False
            if _listens(process, port):
                return True
            time.sleep(0.02)
        return False

    def _news_command(self):
        return [os.path.join(SOURCE_DIR, "site/demo/news-server"), self.dir, str(self.news_port),
                LOOPBACK_LIBRARY] + self.news_options

    def news_server_signal(self, number):
        """SIGSTOP or SIGCONT to the news server (the jamnntpd that news-server
        became); after a SIGSTOP, back once every thread of it has stopped:
        kill() returns before the stop reaches them all, and a thread that
        data wakes first still reads and answers it."""
        pid = self.servers[1].pid
        os.kill(pid, number)
        if number == signal.SIGSTOP:
            self.wait_until(lambda: _stopped(pid), "the news server to stop")

    def stop_news_server(self):
        news = self.servers[1]
        news.terminate()
        news.wait(5)

    def start_news_server(self):
        """Again on its port, after stop_news_server."""
        news = self._start(self._news_command())
        self.servers[1] = self.servers.pop()
        if not self._up(news, self.news_port):
            raise RuntimeError("the news server did not start again; see " + os.path.join(self.dir, "logs"))

    # The poster: the service, and the sysop's commands beside it.
    def poster_command(self, mode):
        command = [os.path.join(self.dir, "cgi-bin", "poster"), mode]
        return command + (["--user", "%d:%d" % POSTER_IDS] if AS_ROOT else [])

    def start_poster(self):
        """The service, as the init system starts it; back once it has made
        the queue its own."""
        with open(os.path.join(self.dir, "logs", "servers.out"), "ab") as output:
            self.poster = subprocess.Popen(self.poster_command("serve"), stdin=subprocess.DEVNULL, stdout=output,
                                           stderr=subprocess.STDOUT)
        self.wait_until(lambda: os.path.isdir(self.queue) and os.stat(self.queue).st_uid == POSTER_IDS[0],
                        "the poster to take its queue", process=self.poster)

    def stop_poster(self):
        if self.poster and self.poster.poll() is None:
            self.poster.terminate()
            self.poster.wait(10)
        self.poster = None

    def run_poster(self, mode="post", prefix=()):
        """The sysop's poster post (or check): posts what waits now, in the
        foreground. Returns (exit status, standard output, standard error)."""
        run = subprocess.run(list(prefix) + self.poster_command(mode), stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return run.returncode, run.stdout, run.stderr.decode("latin-1")

    def take(self):
        """postit.cmd as COMSPEC runs it: takes a tarnic.txt left behind into the queue."""
        return subprocess.run(["/bin/sh", "postit.cmd"], cwd=os.path.join(self.dir, "cgi-bin"),
                              stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30).returncode

    @staticmethod
    def wait_until(condition, what, timeout=40, process=None):
        deadline = time.monotonic() + timeout
        while not condition():
            if process and process.poll() is not None:
                raise AssertionError("waiting for %s: the process ended (%d)" % (what, process.returncode))
            if time.monotonic() > deadline:
                raise AssertionError("waited %d s for %s" % (timeout, what))
            time.sleep(0.05)

    def wait_for_poster(self, user, said=""):
        """Until the poster's log names the new user in a line of what it did
        with the notice (posted, kept for the next try, set aside) that begins
        with said (a pattern): the user registered last, or one that no line
        named before."""
        line = re.compile(r"postit: %s[^\n]*\bnew users? (?:[^\n]*, )?%s(?:,| |$)" % (said, re.escape(user)), re.M)
        self.wait_until(lambda: line.search(self.poster_log()), "the poster's line on %s" % user)

    def queued(self):
        """The names of the notices waiting in the queue."""
        return sorted(name for name in os.listdir(self.queue) if ".txt" in name and not name.startswith("."))

    def poster_log(self):
        """What the posters wrote to their log (by default in the queue)."""
        try:
            return self.read("notify/tarnic-queue/postit.log").decode("latin-1")
        except FileNotFoundError:
            return ""

    def stop(self):
        self.stop_poster()
        for process in self.servers:
            if process.poll() is None:
                os.kill(process.pid, signal.SIGCONT)  # a news server a test stopped
                process.terminate()
        for process in self.servers:
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.servers = []

    # The web side, through curl.
    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.web_port, path)

    def http(self, path, body=None, source=None):
        """Returns (status, headers text, body bytes). A POST comes from a
        loopback address of its own, as if each were another visitor's (tarnic
        opens a few accounts a day for one address), or from source."""
        command = ["curl", "-sS", "--max-time", "30", "-D", "-", self.url(path)]
        if body is not None:
            self.posts += 1
            command[1:1] = ["--data-binary", "@-", "--interface", source or "127.1.%d.%d" % divmod(self.posts, 256)]
        answer = subprocess.run(command, input=(body or "").encode(), stdout=subprocess.PIPE,
                                check=True).stdout
        head, _, content = answer.partition(b"\r\n\r\n")
        head = head.decode("latin-1")
        return int(head.split()[1]), head, content

    def register(self, *values, source=None, **named):
        return self.http("/cgi-bin/tarnic", form_body(*values, **named), source)

    # The site's files.
    def read(self, relative):
        with open(os.path.join(self.dir, relative), "rb") as file:
            return file.read()

    def sysop_password(self):
        text = self.read("cgi-bin/postit.cfg").decode()
        return re.search(r"^password=(.*)$", text, re.M).group(1)

    def nntp(self):
        return Nntp(self.news_port)


# The pages as the program writes them, for the site that make-site lays out.
def page_head(site):
    return ["<HTML>", "<TITLE>Quib's JamNNTPD User Maintance</TITLE>",
            site.read("cgi-bin/tarnic.cfg").decode("latin-1").split("\n")[2]]


def footer_lines():
    return ["<FONT COLOR=\"Yellow\">Written by: Dovan '<A HREF=\"%s\">Quib</A>' Marrowick<BR>" % CONTACT_URL,
            "<A HREF=\"%s\">Quib's BBS</A>" % SITE_URL]


def news_link():
    return "<A HREF=\"%s\">%s</A><BR>" % (NEWS_URL, NEWS_URL)


BACK_LINK = "<A HREF=\"/\">Back to original page</A> <BR>"


def success_page(site):
    lines = page_head(site) + [
        "<BR>",
        "You have SUBSCRIBED to this jamnntpd server.<BR>",
        "Thank-you!<BR>",
        "You can connect to the NNTP server with any news client by pointing it to<BR>",
        news_link(),
        "<BR>You need to tell your news client you want to log in using the username and password you created.<BR>",
        "<CENTER>Have fun on great message networks!</CENTER><BR><BR>",
        "<BR> <BR>",
        BACK_LINK,
        "<BR> <BR> <BR>",
    ] + footer_lines() + ["</BODY></HTML>"]
    return "".join(line + "\n" for line in lines).encode("latin-1")


def refused_page(site, problem_line):
    lines = page_head(site) + ["<BR>", problem_line, BACK_LINK, "<BR> <BR> <BR>"] + footer_lines() + \
        ["</BODY></HTML>"]
    return "".join(line + "\n" for line in lines).encode("latin-1")


def registered_page(site):
    lines = page_head(site) + [
        "<BR>",
        "You already have an account on this Jamnntpd server.<BR>",
        "You can connect to the NNTP server with any news client by pointing it to<BR>",
        news_link(),
        "<BR>You need to tell your news client you want to log in using the username and password you created.<BR>",
        "<BR>If you have forgotten your login information email the <A HREF=\"%s\">Sysop</A>.<BR>" % CONTACT_URL,
        BACK_LINK,
        "<BR> <BR> <BR>",
    ] + footer_lines() + ["</BODY></HTML>"]
    return "".join(line + "\n" for line in lines).encode("latin-1")


# The date stamp of a comment line: day name, date, time and the zone label.
DATE_STAMP = r"(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [1-9]\d? [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} (-0000|[^ ]{1,3})"
