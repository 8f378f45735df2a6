"""A fresh Debian 12 root for one round of the package tests: an overlay over
the root that make-root keeps in the build directory, run in namespaces of its
own (unshare --pid --fork --mount-proc, a network and a mount namespace). Its
init scripts see only its own processes, its servers listen in its own network
(their real ports, 80 and 119, reached by nothing outside it), and its mounts
(/proc, /dev) vanish with it. The first process of the namespaces reaps the
daemons that end, as an init does; ending it ends everything the root started.
The overlay itself is mounted on this machine, under the round's work
directory, so the test reads and writes the root's files there."""

import ctypes
import hashlib
import os
import shutil
import signal
import stat
import subprocess

CLONE_NEWNET = 0x40000000

# The namespaces' first process: brings up their loopback interface, mounts
# /dev, enters the root and reaps what ends there. Its standard output says
# when it is ready.
HOLDER = r"""
import os, subprocess, sys, time
root = sys.argv[1]
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
subprocess.run(["mount", "--rbind", "/dev", root + "/dev"], check=True)
os.chroot(root)
os.chdir("/")
print("ready", flush=True)
while True:
    try:
        os.wait()
    except ChildProcessError:
        time.sleep(0.1)
"""

# A policy-rc.d that allows every action: the root's services start and stop
# as on a sysop's machine (make-root's own denies them all).
ALLOW_SERVICES = "#!/bin/sh\nexit 0\n"


def _end_with_parent():
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def _mounts_under(directory):
    with open("/proc/self/mounts") as table:
        points = [line.split()[1].replace("\\040", " ") for line in table]
    return [point for point in points if point == directory or point.startswith(directory + "/")]


class FreshRoot:
    def __init__(self, base, work):
        self.base = base
        self.work = os.path.realpath(work)
        self.dir = os.path.join(self.work, "root")
        self.holder = None
        self.init_pid = None

    # --- bringing it up and down ---------------------------------------------

    def __enter__(self):
        self._tear_down()  # what a round that was killed may have left
        if _mounts_under(self.work):
            raise RuntimeError("still mounted under %s: %s" % (self.work, _mounts_under(self.work)))
        shutil.rmtree(self.work, ignore_errors=True)
        for part in ("upper", "overlay-work", "root"):
            os.makedirs(os.path.join(self.work, part))
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        "lowerdir=%s,upperdir=%s/upper,workdir=%s/overlay-work" % (self.base, self.work, self.work),
                        self.dir], check=True)
        try:
            self.write("/usr/sbin/policy-rc.d", ALLOW_SERVICES, 0o755)
            # Should this process end before it can tear the root down, unshare
            # ends too, and takes the namespaces' first process with it.
            self.holder = subprocess.Popen(
                ["unshare", "--pid", "--fork", "--kill-child", "--mount-proc=" + self.path("/proc"), "--net",
                 "--mount", "/usr/bin/python3", "-c", HOLDER, self.dir],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, preexec_fn=_end_with_parent)
            if self.holder.stdout.readline() != b"ready\n":
                raise RuntimeError("the root's namespaces did not come up")
            self.init_pid = self._first_process()
        except BaseException:
            self._tear_down()
            raise
        return self

    def __exit__(self, *exception):
        self._tear_down()

    def _first_process(self):
        children = "/proc/%d/task/%d/children" % (self.holder.pid, self.holder.pid)
        with open(children) as listed:
            return int(listed.read().split()[0])

    def _tear_down(self):
        if self.holder is not None:
            if self.init_pid is not None:
                try:
                    os.kill(self.init_pid, signal.SIGKILL)  # and with it every process of the root
                except ProcessLookupError:
                    pass
            self.holder.kill()
            self.holder.wait()
            self.holder.stdout.close()
            self.holder = None
            self.init_pid = None
        for point in sorted(_mounts_under(self.dir), key=len, reverse=True):
            subprocess.run(["umount", point], check=False)
        for point in sorted(_mounts_under(self.dir), key=len, reverse=True):
            subprocess.run(["umount", "-l", point], check=False)

    def enter_network(self):
        """Moves this process into the root's network, where its servers
        listen: the sockets, curl and browsers it starts from now on are there."""
        libc = ctypes.CDLL(None, use_errno=True)
        with open("/proc/%d/ns/net" % self.init_pid) as namespace:
            if libc.setns(namespace.fileno(), CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns into the root's network")

    # --- using it ------------------------------------------------------------

    def path(self, inside):
        return os.path.join(self.dir, inside.lstrip("/"))

    def command(self, *command, env=None):
        """The command line that runs a command inside the root as root."""
        environment = ["PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                       "HOME=/root", "LANG=C.UTF-8"]
        environment += ["%s=%s" % item for item in (env or {}).items()]
        return (["nsenter", "--target", str(self.init_pid), "--pid", "--net", "--mount", "--root", "--wd",
                 "--", "/usr/bin/env", "-i"] + environment + list(command))

    def run(self, *command, check=True, env=None, input=None, timeout=600):
        """Runs a command inside the root; returns (exit status, output with
        the standard error)."""
        done = subprocess.run(self.command(*command, env=env), input=(input or "").encode(),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        output = done.stdout.decode("utf-8", "replace")
        if check and done.returncode != 0:
            raise AssertionError("%s ended with %d:\n%s" % (" ".join(command), done.returncode, output))
        return done.returncode, output

    def shell(self, script, check=True, env=None):
        return self.run("/bin/sh", "-c", script, check=check, env=env)

    def processes(self):
        """The root's processes but its first one, as (pid inside, program)."""
        proc = "/proc/%d/root/proc" % self.init_pid
        found = []
        for entry in os.listdir(proc):
            if not entry.isdigit() or entry == "1":
                continue
            try:
                found.append((int(entry), os.readlink("%s/%s/exe" % (proc, entry))))
            except OSError:
                pass
        return found

    def read(self, inside):
        with open(self.path(inside), "rb") as file:
            return file.read()

    def exists(self, inside):
        return os.path.lexists(self.path(inside))

    def write(self, inside, text, mode=0o644):
        target = self.path(inside)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w") as file:
            file.write(text)
        os.chmod(target, mode)

    def edit(self, inside, change):
        """Rewrites a file in place with change(text)."""
        target = self.path(inside)
        text = change(self.read(inside).decode())
        with open(target, "w") as file:
            file.write(text)

    def mode(self, inside):
        info = os.stat(self.path(inside))
        return stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid

    def state(self, *trees):
        """Path -> (type, mode, owner, group, content digest or link target) for
        everything under the given trees of the root."""
        found = {}
        for tree in trees:
            top = self.path(tree)
            if not os.path.lexists(top):
                continue
            for directory, dirs, files in os.walk(top):
                for name in [""] + dirs + files:
                    full = os.path.join(directory, name) if name else directory
                    info = os.lstat(full)
                    if stat.S_ISLNK(info.st_mode):
                        content = os.readlink(full)
                    elif stat.S_ISREG(info.st_mode):
                        with open(full, "rb") as file:
                            content = hashlib.sha256(file.read()).hexdigest()
                    else:
                        content = ""
                    inside = "/" + os.path.relpath(full, self.dir)
                    found[inside] = (stat.S_IFMT(info.st_mode), stat.S_IMODE(info.st_mode),
                                     info.st_uid, info.st_gid, content)
        return found
