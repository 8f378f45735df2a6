"""A plain NNTP session with a news server on 127.0.0.1, as the site and
package tests read what tarnic's accounts may do: the answers' first lines,
multi-line blocks, a login, the groups listed and the bodies of a group."""

import socket


class Nntp:
    def __init__(self, port=119, source=None):
        """source: the address to connect from, another of the loopback
        network's (127.0.0.2) as a newsreader on another machine would."""
        self.connection = socket.create_connection(("127.0.0.1", port), timeout=10,
                                                   source_address=(source, 0) if source else None)
        self.stream = self.connection.makefile("rwb")
        self.greeting = self.line()

    def line(self):
        return self.stream.readline().decode("latin-1").rstrip("\r\n")

    def command(self, text):
        """Sends one command line; the first line of the answer."""
        self.stream.write(text.encode("latin-1") + b"\r\n")
        self.stream.flush()
        return self.line()

    def block(self):
        """The lines of a multi-line answer, dot-stuffing undone."""
        lines = []
        while (line := self.line()) != ".":
            lines.append(line[1:] if line.startswith("..") else line)
        return lines

    def login(self, user, password):
        """The answer's code: to AUTHINFO PASS, or to AUTHINFO USER when that
        asks for no password."""
        first = self.command("AUTHINFO USER " + user)
        if not first.startswith("381"):
            return first[:3]
        return self.command("AUTHINFO PASS " + password)[:3]

    def groups(self):
        answer = self.command("LIST")
        assert answer.startswith("215"), answer
        return sorted(line.split()[0] for line in self.block())

    def bodies(self, group):
        """The bodies of every article in the group."""
        answer = self.command("GROUP " + group).split()
        assert answer[0] == "211", answer
        count, first = int(answer[1]), int(answer[2])
        found = []
        for number in range(first, first + count):
            answer = self.command("BODY %d" % number)
            assert answer.startswith("222"), answer
            found.append(self.block())
        return found

    def quit(self):
        """Ends the session as a newsreader does: the server closes first, so
        its side of the connection lingers (TIME_WAIT) on its port."""
        self.command("QUIT")
        self.connection.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        # Without QUIT this side closes first, and nothing lingers on the
        # server's port when it is started again.
        self.connection.close()
