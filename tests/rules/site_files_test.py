"""README's table of permissions, and its steps for a site laid out by hand,
give each of the site's files the owner, group and mode of the table that
the install applies and tarnic-check checks (scripts/lib/site-files)."""

import os
import re
import sys
import unittest

SOURCE = os.environ["TARNIC_SOURCE_DIR"]


def site_files():
    """name -> (type, path, owner, group, mode, README's name)"""
    rows = {}
    with open(os.path.join(SOURCE, "scripts/lib/site-files")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, kind, path, owner, group, mode, label = line.split(None, 6)
                rows[name] = (kind, path, owner, group, mode, label.strip())
    return rows


def readme_section(title):
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    start = text.index("\n### %s\n" % title)
    end = text.find("\n#", start + 1)
    return text[start:end]


class SiteFiles(unittest.TestCase):
    def setUp(self):
        self.rows = site_files()
        self.by_label = {row[5]: name for name, row in self.rows.items()}

    def test_permissions_table_agrees(self):
        seen = set()
        table = [line for line in readme_section("Permissions").splitlines() if line.startswith("|")][2:]
        self.assertTrue(table, "no table under Permissions")
        for line in table:
            cells = [cell.strip() for cell in line.strip("|").split(" | ")]
            what = re.sub(r"\s*\([^)]*\)", "", cells[0]).replace("`", "")
            names = [name.strip() for name in what.split(", ")]
            # The modes come first; a comparison may follow ("as postfix's ...").
            modes = re.findall(r"`([a-z][a-z-]*)(?::([a-z][a-z-]*))? ([0-7]{3,4})`", re.split(r";| as ", cells[-1])[0])
            self.assertIn(len(modes), (1, len(names)), line)
            for name, (owner, group, mode) in zip(names, modes * len(names) if len(modes) == 1 else modes):
                labels = [label for label in self.by_label if name.startswith(label)]
                self.assertTrue(labels, "README's %r is not in site-files" % name)
                row = self.rows[self.by_label[max(labels, key=len)]]
                self.assertEqual((owner, group or owner, mode), row[2:5], name)
                seen.add(row[5])
        self.assertEqual(seen, set(self.by_label), "site-files rows missing from README's table")

    def test_steps_by_hand_agree(self):
        # install [-d] -m MODE [-o OWNER -g GROUP] FILE... DIRECTORY, or
        # /dev/null FILE for an empty file
        steps = re.findall(r"^ {4}install (-d )?-m ([0-7]+)((?: -[og] \S+)*) (.+)$",
                           readme_section("By hand, for other systems"), re.M)
        by_path = {row[1]: name for name, row in self.rows.items() if row[1] != "-"}
        checked = set()
        for is_dir, mode, options, operands in steps:
            owner = dict(re.findall(r"-([og]) (\S+)", options))
            files = operands.split() if is_dir else operands.split()[:-1]
            if files == ["/dev/null"]:
                files = operands.split()[1:]
            for path in files:
                name = os.path.basename(path)
                if is_dir:
                    name = by_path.get(path)
                elif name == "jamnntpd.users":
                    name = "users"
                if name not in self.rows:
                    continue
                self.assertEqual((owner.get("o", "root"), owner.get("g", "root"), mode), self.rows[name][2:5], path)
                checked.add(name)
        self.assertEqual(checked, {"tarnic", "COMSPEC", "postit.cmd", "poster", "tarnic.cfg", "postit.cfg", "users", "notify",
                                   "tarnic.rate", "tarnic.key"})

    def test_modes_named_in_the_docs_are_the_tables(self):
        # An owner, group and mode named anywhere in README or tarnic-check's
        # manual is one of the table's, but for postfix's, which README
        # compares the queue with, and the web server's user's in an example
        # of what tarnic-check finds wrong.
        modes = {(row[2], row[3], row[4]) for row in self.rows.values()}
        for name in ("README.md", "debian/tarnic-check.8"):
            with open(os.path.join(SOURCE, name)) as f:
                text = f.read().replace("\\-", "-")
            named = set(re.findall(r"\b([a-z][a-z-]*):([a-z][a-z-]*) ([0-7]{3,4})\b", text))
            self.assertTrue(named, name)
            for owner, group, mode in named:
                if "postfix" not in (owner, group) and "www-data" not in (owner, group):
                    self.assertIn((owner, group, mode), modes, "%s names %s:%s %s" % (name, owner, group, mode))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
