"""tin and slrn, each in a tmux pane of its own, follow the form page's help on
newsreaders against jamnntpd: a member registers through lighttpd, starts the
reader as the page says, logs in, posts an article with letters outside ASCII
and reads it back under the account's full name."""

import html.parser
import os
import shutil
import unittest

import site_kit
from terminal import Pane

# The members' full names, in letters that both the users file's LATIN-1 and
# the message base's CP437 hold.
TIN_NAME = "Zo\u00eb \u00c5ngstr\u00f6m"
SLRN_NAME = "\u00c5sa M\u00fcller"
TEXT = "Gr\u00fc\u00dfe aus %s, \u00e0 bient\u00f4t."


class Help(html.parser.HTMLParser):
    """The form page's commands and settings: the text of each <pre>."""

    def __init__(self, page):
        super().__init__()
        self.blocks = []
        self.inside = False
        self.feed(page)

    def handle_starttag(self, tag, attributes):
        if tag == "pre":
            self.inside = True
            self.blocks.append("")

    def handle_endtag(self, tag):
        if tag == "pre":
            self.inside = False

    def handle_data(self, data):
        if self.inside:
            self.blocks[-1] += data

    def block(self, first_word):
        found = [block for block in self.blocks if block.split()[0] == first_word]
        assert len(found) == 1, (first_word, self.blocks)
        return found[0]


@unittest.skipUnless(all(shutil.which(tool) for tool in ("tmux", "tin", "slrn")),
                     "tmux, tin and slrn come from scripts/needs/newsreaders.list")
@unittest.skipUnless(site_kit.NEWS_CHARSET == "LATIN-1",
                     "Debian's jamnntpd.xlat reads the users file's names as iso-8859-1")
class NewsreadersFollowTheHelp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = site_kit.Site().__enter__()
        status, _, page = cls.site.http("/")
        assert status == 200, status
        cls.page = page.decode()
        cls.help = Help(cls.page)

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()

    def for_this_site(self, text):
        """The page's text with the sysop's server name and port replaced, as
        the sysop of this site would."""
        return text.replace("news.example.org", "127.0.0.1").replace(" 119", " %d" % self.site.news_port)

    def member(self, reader, login, name):
        """A new member's account, registered through the form, and a home for
        the reader, with an editor that adds the article's text as the member
        would type it."""
        site = self.site
        password = login.capitalize() + "-pw7"
        _, _, body = site.register(login, password, login + "@example.org", name)
        self.assertEqual(body, site_kit.success_page(site))
        home = os.path.join(site.dir, "home-" + reader)
        os.makedirs(os.path.join(home, "tmp"))
        with open(os.path.join(home, "article.txt"), "w", encoding="utf-8") as file:
            file.write(TEXT % reader + "\n")
        editor = os.path.join(home, "editor")
        with open(editor, "w") as file:
            # The article's file is the last argument.
            file.write('#!/bin/sh\nfor article; do :; done\ncat "$HOME/article.txt" >> "$article"\n')
        os.chmod(editor, 0o755)
        return password, home, ["EDITOR=" + editor, "TMPDIR=" + os.path.join(home, "tmp")]

    def test_tin(self):
        password, home, environment = self.member("tin", "zoe", TIN_NAME)
        self.assertIn('"Mail address (and fullname)"', self.page)
        command = self.for_this_site(self.help.block("tin")).split()

        def log_in():
            # -A: tin asks for the login, offering the local user's name.
            pane = Pane(self.site, command, home, environment)
            pane.wait_for("Please enter username:", 30)
            pane.keys("C-u", "=zoe", "Enter")
            pane.wait_for("Please enter password:")
            pane.keys("=" + password, "Enter")
            return pane

        # jamnntpd shows each article from its account's full name to "All".
        read_back = "%s -> All <zoe@example.org>" % TIN_NAME

        pane = log_in()
        try:
            pane.wait_for("Press <RETURN> to continue", 30)  # tin's welcome on its first start
            pane.keys("Enter")
            pane.wait_for("Group Selection")
            # M, the option by its name, the name and address.
            pane.keys("M")
            pane.wait_for("Options Menu")
            pane.keys("=/", "=Mail address", "Enter", "Enter")
            pane.wait_for("Enter default mail address")
            pane.keys("=%s <zoe@example.org>" % TIN_NAME, "Enter")
            pane.wait_for(": %s <zoe@example.org>" % TIN_NAME)
            pane.keys("q")
            # y, then w and s on the group under the cursor (g finds it),
            # s last as it moves the cursor on.
            pane.wait_for("Group Selection")
            pane.keys("y")
            pane.wait_for("local.general")
            pane.keys("g")
            pane.wait_for("Go to newsgroup")
            pane.keys("=local.general", "Enter", "w")
            pane.wait_for("Post subject")
            pane.keys("=Hello from tin", "Enter")
            pane.wait_for("p=post")
            pane.keys("p")
            pane.wait_for("Article posted")
            pane.wait_for("Group Selection")
            pane.keys("s", "q")
            pane.wait_for("Do you really want to quit?")
            pane.keys("y")
        finally:
            pane.close()
        # tin reads the group's articles anew when it starts again.
        pane = log_in()
        try:
            pane.wait_for("Group Selection", 30)
            pane.keys("Enter")
            pane.wait_for("Hello from tin")
            pane.keys("Enter")
            shown = pane.wait_for(TEXT % "tin")
            self.assertIn(read_back, shown)
        finally:
            pane.close()

    def test_slrn(self):
        password, home, environment = self.member("slrn", "asa", SLRN_NAME)
        # The settings as the page gives them, with the member's plain-letter
        # name and address.
        settings = self.help.block("set").replace('"Your Name"', '"Asa Muller"').replace('"you"', '"asa"')
        with open(os.path.join(home, ".slrnrc"), "w") as file:
            file.write(settings)
        pane = Pane(self.site, self.for_this_site(self.help.block("slrn")).split(), home, environment)
        try:
            pane.wait_for("Username:", 30)
            pane.keys("=asa", "Enter")
            pane.wait_for("Password:")
            pane.keys("=" + password, "Enter")
            pane.wait_for("local.general", 30)
            pane.keys("p")
            pane.wait_for("want to post?")
            pane.keys("y")
            pane.wait_for("Newsgroup: local.general")
            pane.keys("Enter")
            pane.wait_for("Subject:")
            pane.keys("=Hello from slrn", "Enter")
            pane.wait_for("Post the message?")
            pane.keys("y")
            pane.wait_for("Posting...done.")
            # s subscribes to the group under the cursor and moves on; G asks
            # the server for new articles.
            pane.keys("s", "G")
            pane.wait_for("1  local.general")
            pane.keys("Up")
            pane.wait_for("->     1  local.general")
            pane.keys("Enter")
            pane.wait_for("Hello from slrn")
            pane.keys("Space")
            shown = pane.wait_for(TEXT % "slrn")
            self.assertIn("From: %s -> All <asa@example.org>" % SLRN_NAME, shown)
        finally:
            pane.close()


if __name__ == "__main__":
    unittest.main()
