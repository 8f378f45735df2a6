"""A terminal program in a tmux pane, as the site tests drive the text browsers
and the newsreaders: keys in, the screen's text out."""

import os
import shlex
import subprocess
import time


class Pane:
    """A program in a tmux pane of 100 by 50 on a server of its own, whose
    socket lies in the site's directory. The program starts with an empty
    environment but for its home, a UTF-8 terminal and the variables given."""

    def __init__(self, site, command, home=None, environment=()):
        self.socket = os.path.join(site.dir, "tmux.socket")
        variables = ["HOME=" + (home or site.dir), "TERM=xterm", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"]
        self.tmux("new-session", "-d", "-x", "100", "-y", "50",
                  shlex.join(["env", "-i"] + variables + list(environment) + list(command)))

    def tmux(self, *words):
        return subprocess.run(["tmux", "-S", self.socket] + list(words), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, check=True, timeout=30).stdout.decode()

    def shown(self):
        return self.tmux("capture-pane", "-p")

    def wait_for(self, text, seconds=15):
        deadline = time.monotonic() + seconds
        while text not in self.shown():
            if time.monotonic() > deadline:
                raise AssertionError("%r never showed:\n%s" % (text, self.shown()))
            time.sleep(0.1)
        return self.shown()

    def keys(self, *keys):
        """Each key by its tmux name, or text after "=" typed as it is."""
        for key in keys:
            if key.startswith("="):
                self.tmux("send-keys", "-l", key[1:])
            else:
                self.tmux("send-keys", key)
            time.sleep(0.15)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], stderr=subprocess.DEVNULL)
        if os.path.exists(self.socket):
            os.remove(self.socket)
