"""The site's scripts read tarnic.cfg, postit.cfg and the form's hidden
fields through one reader each (scripts/lib/sysop.sh). tarnic.cfg's lines
must come out as tarnic itself reads them (rules_driver config, the
program's own reader); the form's fields as the install wrote them."""

import getpass
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

SOURCE = os.environ["TARNIC_SOURCE_DIR"]
DRIVER = os.environ["TARNIC_RULES_DRIVER"]


def shell(script, *args):
    return subprocess.run(["bash", "-c", '. "$0/scripts/lib/sysop.sh" && ' + script, SOURCE, *args],
                          stdout=subprocess.PIPE, check=True, env=dict(os.environ, LC_ALL="C.UTF-8")).stdout


class Readers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_config_lines_as_tarnic_reads_them(self):
        files = {
            "plain": b"/var/lib/jamnntpd/\n/tarnic/\n<BODY>\n/var/lib/tarnic/notify/\nnntp://n\nc\ns\nAB\n",
            "cr lf, blanks kept": b"/srv/ \r\n  /back \r\nhead\r\r\n/n/\r\n",
            "long lines": b"/" + b"d" * 300 + b"\n" + b"b" * 254 + b"\r\n" + b"h" * 255 + b"x\n/n/\n",
            "ctrl-z ends the text": b"/u\n/b\nhe\x1aad\n/n/\nnntp://n\n",
            "no line end, bytes of other sets": b"/\xc3\xa9/\n/\n\xe9\x7f\x01\n/n/",
            "short": b"/u/\n",
            "empty": b"",
        }
        program = shutil.copy(DRIVER, self.dir)
        for what, data in files.items():
            with self.subTest(what):
                config = self.write("tarnic.cfg", data)
                lines = subprocess.run([program, "config"], stdout=subprocess.PIPE, check=True).stdout.split()
                read = [b"" if line == b"-" else bytes.fromhex(line.decode()) for line in lines]
                for number, expected in enumerate(read, 1):
                    got = shell('config_line "$1" "$2"', config, str(number)).removesuffix(b"\n")
                    if number == 1 and len(got) < 255 and not got.endswith(b"/"):
                        got += b"/"  # tarnic adds the separator to line 1
                    self.assertEqual(got, expected, "line %d" % number)
        self.assertEqual(shell('config_line "$1" 1', os.path.join(self.dir, "missing")), b"")

    def test_postit_settings(self):
        cfg = self.write("postit.cfg", b"# password=commented\n"
                                       b"server = 127.0.0.1 \r\n"
                                       b"  port=119\n"
                                       b"password=first\n"
                                       b"password\t=  pass word\t\n"
                                       b"group=\n"
                                       b"login=sysop\n"
                                       b"loginx=other\n")
        cases = {"server": b"127.0.0.1", "port": b"119", "password": b"pass word", "group": b"",
                 "login": b"sysop", "from": b""}
        for name, value in cases.items():
            self.assertEqual(shell('postit_setting "$1" "$2"', cfg, name), value + b"\n", name)
        shell('postit_set "$1" password "new one"', cfg)
        with open(cfg, "rb") as f:
            text = f.read()
        self.assertEqual(text.count(b"password=new one\n"), 2)
        self.assertIn(b"# password=commented\n", text)
        self.assertEqual(shell('postit_setting "$1" password', cfg), b"new one\n")

    def test_postit_settings_as_the_poster_reads_them(self):
        # The poster (site/poster, perl) reads postit.cfg itself: over one
        # file, what it sends a news server must be what postit_setting reads.
        heard = []
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        self.addCleanup(server.close)

        def serve():
            connection, _ = server.accept()
            with connection, connection.makefile("rb") as lines:
                connection.sendall(b"200 ready\r\n")
                for line in lines:
                    heard.append(line.rstrip(b"\r\n"))
                    answer = {b"AUTHINFO USER": b"381", b"AUTHINFO PASS": b"281", b"LIST": b"215 list\r\n."}
                    connection.sendall(next((code for word, code in answer.items() if line.startswith(word)),
                                            b"205") + b"\r\n")
                    if line.startswith(b"LIST"):
                        break

        listener = threading.Thread(target=serve, daemon=True)
        listener.start()
        poster = shutil.copy(os.path.join(SOURCE, "site/poster"), self.dir)
        cfg = self.write("postit.cfg", b"# server=elsewhere\n"
                                       b"server = 127.0.0.1 \r\n"
                                       b"\tport =%d \n" % server.getsockname()[1] +
                                       b"login=old\n  login  =  sysop\t\n"
                                       b"password= pass word \n"
                                       b"group=sysop.registrations\nfrom=tarnic@localhost\n" +
                                       (b"" if os.getuid() == 0 else b"news_user=%s\n" % getpass.getuser().encode()))
        self.write("tarnic.cfg", b"/\n/\n\n%s/\n" % self.dir.encode())
        said = subprocess.run(["perl", poster, "check"] + (["--user", "root"] if os.getuid() == 0 else []),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30).stdout
        listener.join(10)
        value = {name: shell('postit_setting "$1" "$2"', cfg, name).rstrip(b"\n")
                 for name in ("server", "login", "password", "group")}
        self.assertEqual(value["server"], b"127.0.0.1")
        self.assertEqual(heard[:2], [b"AUTHINFO USER " + value["login"], b"AUTHINFO PASS " + value["password"]],
                         said)
        self.assertIn(b"no group %s that %s may read" % (value["group"], value["login"]), said)

    def test_form_fields_written_and_read(self):
        form = os.path.join(SOURCE, "site/index.html")
        filled = self.write("index.html", shell('fill_form f=members.users a=C b=- < "$1"', form))
        for name, value in (("f", b"members.users"), ("a", b"C"), ("b", b"-")):
            self.assertEqual(shell('form_field "$1" "$2"', filled, name), value + b"\n", name)
        # Nothing else of the page changes.
        with open(form, "rb") as f:
            expected = f.read()
        for name, was, now in (("f", b"jamnntpd.users", b"members.users"), ("a", b"A", b"C"), ("b", b"B", b"-")):
            field = b'name="%s" value="' % name.encode()
            self.assertEqual(expected.count(field + was + b'"'), 1, name)
            expected = expected.replace(field + was + b'"', field + now + b'"')
        with open(filled, "rb") as f:
            self.assertEqual(f.read(), expected)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
