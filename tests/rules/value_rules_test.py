"""The site's scripts check the sysop's answers with rules of their own
(scripts/lib/sysop.sh): the sysop's password, the users file's name, the
members' access letters, the limits on new accounts and the full names'
character set. One table of values goes through those rules and
through tarnic's own checks (rules_driver, built from the program's
functions); both must give the same verdict, but for the few values the
scripts refuse for the site's sake alone, which tarnic must still accept."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["TARNIC_SOURCE_DIR"]
DRIVER = os.environ["TARNIC_RULES_DRIVER"]
SHELL_RULES = {"password": "password_fault", "users_file": "users_name_fault", "access": "access_fault",
               "limit": "limit_fault", "charset": "charset_fault"}
# tarnic.cfg's lines that tarnic reads these settings from, and empties
# where their value breaks the rule (rules_driver config shows them).
CONFIG_LINES = {"limit": 9, "charset": 11}

# (kind, value, what the scripts alone refuse it for, or None)
CASES = [
    ("password", b"Secret", None),
    ("password", b"!#$%&'()*+,-./:;=?@[\\]^_`{|}~", None),
    ("password", b"", None),
    ("password", b"p w", None),
    ("password", b"p\tw", None),
    ("password", b"p\"w", None),
    ("password", b"p<w", None),
    ("password", b"p>w", None),
    ("password", b"p\x7fw", None),
    ("password", b"p\x01w", None),
    ("password", b"p\x0bw", None),
    ("password", b"p\xc3\xa4ss", None),
    ("password", b"p\xe4ss", None),
    ("password", b"\xa0", None),
    ("password", b"p" * 99, None),
    ("password", b"p" * 100, None),
    ("password", b"change-me", "the sample's"),
    ("users_file", b"jamnntpd.users", None),
    ("users_file", b"x.USERS", None),
    ("users_file", b"a.b.users", None),
    ("users_file", b".users", None),
    ("users_file", b"m\xc3\xa9mbers.users", None),
    ("users_file", b"", None),
    ("users_file", b"users", None),
    ("users_file", b"jamnntpd.allow", None),
    ("users_file", b"x.users.bak", None),
    ("users_file", b"../x.users", None),
    ("users_file", b"sub/x.users", None),
    ("users_file", b"C:x.users", None),
    ("users_file", b"a\\b.users", None),
    ("users_file", b"u" * 231 + b".users", None),
    ("users_file", b"u" * 232 + b".users", None),
    ("access", b"AB", None),
    ("access", b"A", None),
    ("access", b"ab", None),
    ("access", b"A1", None),
    ("access", b"", None),
    # The form's "-" (no group) is the install's to write, not an answer's.
    ("access", b"-", "no letter"),
    ("access", b"A-", "no letter"),
    ("access", b"A B", None),
    ("access", b"*", None),
    ("access", b"A\xc3\xa9", None),
    ("access", b"\xc9", None),
    ("access", b"AS", "the notice group's letter"),
    ("access", b"s", "the notice group's letter"),
    ("limit", b"", None),
    ("limit", b"0", None),
    ("limit", b"5", None),
    ("limit", b"1000000", None),
    ("limit", b"0001000000", None),
    ("limit", b"1000001", None),
    ("limit", b"99999999999999999999", None),
    ("limit", b"-1", None),
    ("limit", b"5 ", None),
    ("limit", b" 5", None),
    ("limit", b"x", None),
    ("limit", b"\xd9\xa5", None),
    ("charset", b"", None),
    ("charset", b"LATIN-1", None),
    ("charset", b"CP437", None),
    ("charset", b"UTF-8", None),
    ("charset", b"utf-8", None),
    ("charset", b"UTF8", None),
    ("charset", b"ISO-8859-1", None),
    ("charset", b"UTF-8 ", None),
]


def program_verdicts(cases):
    checked = [(kind, value) for kind, value, _ in cases if kind not in CONFIG_LINES]
    lines = "".join("%s %s\n" % (kind, value.hex() or "-") for kind, value in checked)
    out = subprocess.run([DRIVER], input=lines.encode(), stdout=subprocess.PIPE, check=True).stdout
    verdicts = dict(zip(checked, (line == b"accepted" for line in out.splitlines()), strict=True))
    # A setting of tarnic.cfg is accepted where tarnic keeps the line as written.
    with tempfile.TemporaryDirectory() as site:
        program = shutil.copy(DRIVER, site)
        for kind, value, _ in cases:
            if kind in CONFIG_LINES:
                lines = [b"/u/", b"/", b"", b"/n/"] + [b""] * 7
                lines[CONFIG_LINES[kind] - 1] = value
                with open(os.path.join(site, "tarnic.cfg"), "wb") as config:
                    config.write(b"\n".join(lines) + b"\n")
                read = subprocess.run([program, "config"], stdout=subprocess.PIPE, check=True).stdout.split()
                kept = read[CONFIG_LINES[kind] - 1]
                verdicts[kind, value] = (b"" if kept == b"-" else bytes.fromhex(kept.decode())) == value
    return [verdicts[kind, value] for kind, value, _ in cases]


def shell_fault(kind, value):
    # The users file's directory is tarnic.cfg's line 1 as the driver has it.
    script = '. "$1/scripts/lib/sysop.sh" && %s "$2" /var/lib/jamnntpd/' % SHELL_RULES[kind]
    # A UTF-8 locale, as a sysop's: the rules must match bytes all the same.
    env = dict(os.environ, LC_ALL="C.UTF-8")
    return subprocess.run(["bash", "-c", script, "bash", SOURCE, value], stdout=subprocess.PIPE, env=env,
                          check=True).stdout.decode("utf-8", "replace").strip()


class ValueRules(unittest.TestCase):
    def test_scripts_and_program_agree(self):
        for (kind, value, site_rule), program_accepts in zip(CASES, program_verdicts(CASES), strict=True):
            with self.subTest(kind=kind, value=value):
                fault = shell_fault(kind, value)
                if site_rule:
                    self.assertTrue(program_accepts, "tarnic refuses what only the site's rules should")
                    self.assertNotEqual(fault, "", site_rule)
                else:
                    self.assertEqual(fault == "", program_accepts, fault or "the scripts accept it")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
