"""A news server of this machine itself, there while the package tests run:
Debian's /usr/sbin/jamnntpd on 127.0.0.1 and a free port (the loopback
library keeps it there), as tests/site starts one. The package's roots must
leave it alone: their init scripts stop "the" jamnntpd by its program's path.

  machine_news.py start DIR LOOPBACK_LIBRARY   starts it, detached, and says where
  machine_news.py check DIR                    it is the same process and answers; then it is stopped"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time

SERVER = "/usr/sbin/jamnntpd"
MAKE_BASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "site", "make-message-base")


def greeting(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as connection:
            return connection.makefile("rb").readline().decode("latin-1")
    except OSError:
        return ""


def start(work, library):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for name, text in (("users", "sysop machine * *\n"), ("allow", "127.0.0.1 - -\n"),
                       ("groups", "$machine.test A 0:0/0 %s/test\n" % work)):
        with open(os.path.join(work, "jamnntpd." + name), "w") as file:
            file.write(text)
    subprocess.run(["sh", MAKE_BASE, work + "/test"], check=True)
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = subprocess.Popen(
        [SERVER, "-p", str(port), "-u", work + "/jamnntpd.users", "-a", work + "/jamnntpd.allow",
         "-g", work + "/jamnntpd.groups", "-l", work + "/jamnntpd.log", "-noecholog"],
        cwd=work, env={"LD_PRELOAD": library, "PATH": "/usr/bin:/bin"}, start_new_session=True,
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(work, "server"), "w") as file:
        file.write("%d %d\n" % (server.pid, port))
    deadline = time.monotonic() + 10
    while not greeting(port).startswith("200"):
        if time.monotonic() > deadline:
            sys.exit("the machine's news server does not answer on 127.0.0.1:%d" % port)
        time.sleep(0.1)
    print("the machine's news server: pid %d on 127.0.0.1:%d" % (server.pid, port))


def check(work):
    with open(os.path.join(work, "server")) as file:
        pid, port = (int(word) for word in file.read().split())
    try:
        alive = os.readlink("/proc/%d/exe" % pid) == SERVER
    except OSError:
        alive = False
    answer = greeting(port) if alive else ""
    if alive:
        os.kill(pid, signal.SIGTERM)
        for _ in range(50):
            if not os.path.exists("/proc/%d" % pid):
                break
            time.sleep(0.1)
    shutil.rmtree(work, ignore_errors=True)
    if not alive:
        sys.exit("the machine's news server (pid %d) did not survive the package tests" % pid)
    if not answer.startswith("200"):
        sys.exit("the machine's news server (pid %d) no longer answers: %r" % (pid, answer))
    print("the machine's news server (pid %d) served through the package tests: %s" % (pid, answer.strip()))


if __name__ == "__main__":
    if sys.argv[1] == "start":
        start(sys.argv[2], sys.argv[3])
    else:
        check(sys.argv[2])
