"""A fresh Debian 12 root for one run of the install tests: an overlay over the
root that make-root keeps in the build directory, with /proc, /dev and the
source tree (read-only, at /tarnic) mounted in. It shares this machine's
network, so everything served from it is put on 127.0.0.1 and free ports.
Leaving it ends every process that runs inside it and unmounts it all."""

import hashlib
import os
import shutil
import signal
import stat
import subprocess
import time

SOURCE_INSIDE = "/tarnic"


def _mounts_under(directory):
    with open("/proc/self/mounts") as table:
        points = [line.split()[1].replace("\\040", " ") for line in table]
    return [point for point in points if point == directory or point.startswith(directory + "/")]


class FreshRoot:
    def __init__(self, base, work, source):
        self.base = base
        self.work = work
        self.source = source
        self.dir = os.path.join(os.path.realpath(work), "root")

    # --- bringing it up and down ---------------------------------------------

    def __enter__(self):
        self._tear_down()  # what a run that was killed may have left
        if _mounts_under(os.path.realpath(self.work)):
            # Never delete through a mount: /dev is one.
            raise RuntimeError("still mounted under %s: %s" % (self.work, _mounts_under(self.work)))
        shutil.rmtree(self.work, ignore_errors=True)
        for part in ("upper", "overlay-work", "root"):
            os.makedirs(os.path.join(self.work, part))
        overlay = subprocess.run(
            ["mount", "-t", "overlay", "overlay", "-o",
             "lowerdir=%s,upperdir=%s/upper,workdir=%s/overlay-work" % (self.base, self.work, self.work),
             self.dir], stderr=subprocess.PIPE)
        if overlay.returncode != 0:
            # No overlay here: a full copy is slower but the same root.
            os.rmdir(self.dir)
            subprocess.run(["cp", "-a", self.base, self.dir], check=True)
        try:
            subprocess.run(["mount", "-t", "proc", "proc", self.path("/proc")], check=True)
            subprocess.run(["mount", "--bind", "/dev", self.path("/dev")], check=True)
            os.makedirs(self.path(SOURCE_INSIDE), exist_ok=True)
            subprocess.run(["mount", "--bind", self.source, self.path(SOURCE_INSIDE)], check=True)
            subprocess.run(["mount", "-o", "remount,bind,ro", self.path(SOURCE_INSIDE)], check=True)
        except BaseException:
            self._tear_down()
            raise
        return self

    def __exit__(self, *exception):
        self._tear_down()

    def processes(self):
        """The processes whose root is this one (the services it started)."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink("/proc/%s/root" % entry) == self.dir:
                    found.append(int(entry))
            except OSError:
                pass
        return found

    def _tear_down(self):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            pids = self.processes()
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + 5
            while pids and time.monotonic() < deadline:
                pids = [pid for pid in pids if os.path.exists("/proc/%d" % pid)]
                time.sleep(0.05)
        for point in sorted(_mounts_under(self.dir), key=len, reverse=True):
            subprocess.run(["umount", point], check=False)
        for point in sorted(_mounts_under(self.dir), key=len, reverse=True):
            subprocess.run(["umount", "-l", point], check=False)

    # --- using it ------------------------------------------------------------

    def path(self, inside):
        return os.path.join(self.dir, inside.lstrip("/"))

    def run(self, *command, check=True, env=None, input=None):
        """Runs a command inside the root as root, with a clean environment;
        returns (exit status, output with the standard error)."""
        environment = ["PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                       "HOME=/root", "LANG=C.UTF-8"]
        environment += ["%s=%s" % item for item in (env or {}).items()]
        done = subprocess.run(["chroot", self.dir, "/usr/bin/env", "-i"] + environment + list(command),
                              input=(input or "").encode(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = done.stdout.decode("utf-8", "replace")
        if check and done.returncode != 0:
            raise AssertionError("%s ended with %d:\n%s" % (" ".join(command), done.returncode, output))
        return done.returncode, output

    def shell(self, script, check=True):
        return self.run("/bin/sh", "-c", script, check=check)

    def read(self, inside):
        with open(self.path(inside), "rb") as file:
            return file.read()

    def write(self, inside, text, mode=0o644):
        target = self.path(inside)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w") as file:
            file.write(text)
        os.chmod(target, mode)

    def edit(self, inside, change):
        """Rewrites a file in place with change(text)."""
        self.write(inside, change(self.read(inside).decode()), stat.S_IMODE(os.stat(self.path(inside)).st_mode))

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
