"""The pages as a visitor sees them: the form and each result page in headless
Chromium at a desktop and a phone width, with axe-core's accessibility check.
The screenshots are kept in the build directory's site-screenshots/pages/."""

import json
import os
import subprocess
import tempfile
import unittest

import site_kit

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "axe", "check_pages.js")
NODE_MODULES = os.environ["TARNIC_NODE_MODULES"]
SCREENSHOTS = os.path.join(os.environ["TARNIC_SCREENSHOTS"], "pages")
HEADING = "News server registration"

# The result pages, each with the form values that lead to it.
RESULTS = [
    ("success", dict(n="Kim", p="Kim-pw5", e="kim@example.org", r="Kim Park")),
    ("registered", dict(n="Kim2", p="Kim-pw6", e="KIM@example.org", r="Kim Park")),
    ("refused", dict(n="two words", p="Pw-7", e="lou@example.org", r="Lou")),
    ("blank-list", dict(f="missing.users", n="Max", p="Max-pw8", e="max@example.org", r="Max")),
]


def check(plan):
    with tempfile.NamedTemporaryFile("w", suffix=".json") as file:
        json.dump({"screenshots": SCREENSHOTS, "pages": plan}, file)
        file.flush()
        answer = subprocess.run(["node", CHECKER, file.name], stdout=subprocess.PIPE, check=True,
                                env=dict(os.environ, NODE_PATH=NODE_MODULES), timeout=180)
    return {page["name"]: page for page in json.loads(answer.stdout)}


def listed(violations):
    return "\n".join("%s (%s): %s\n%s" % (rule["id"], rule["impact"], ", ".join(rule["elements"]),
                                          rule["summary"]) for rule in violations)


class PagesLookFinished(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with site_kit.Site() as site:
            form = site.url("/")
            cls.pages = check([dict(name="form", url=form)] +
                              [dict(name=name, url=form, fill=fill) for name, fill in RESULTS])
            os.rename(os.path.join(site.dir, "cgi-bin/tarnic.cfg"), os.path.join(site.dir, "tarnic.cfg.away"))
            cls.pages.update(check([dict(name="missing-config", url=form, fill=RESULTS[0][1])]))

    def test_every_page_passes_the_accessibility_check(self):
        for name in ["form"] + [name for name, _ in RESULTS]:
            for width, shown in self.pages[name]["widths"].items():
                with self.subTest(page=name, width=width):
                    self.assertEqual(shown["violations"], [], listed(shown["violations"]))

    def test_missing_config_page_lacks_only_what_line_3_gives(self):
        # This page is written before tarnic.cfg is read: no line 3, so no
        # language, landmark or heading, and the footer's yellow on white; and
        # its fixed text has no title.
        for width, shown in self.pages["missing-config"]["widths"].items():
            with self.subTest(width=width):
                self.assertEqual(sorted(rule["id"] for rule in shown["violations"]),
                                 ["color-contrast", "document-title", "html-has-lang", "landmark-one-main",
                                  "page-has-heading-one", "region"], listed(shown["violations"]))

    def test_pages_fit_a_phone(self):
        for name in ["form"] + [name for name, _ in RESULTS]:
            layout = self.pages[name]["widths"]["phone"]["layout"]
            with self.subTest(page=name):
                # The viewport meta makes the layout as wide as the phone.
                self.assertEqual(layout["innerWidth"], 390)
                self.assertLessEqual(layout["scrollWidth"], 390)
                self.assertGreaterEqual(layout["bodyFontSize"], 16)

    def test_result_pages_show_one_heading_then_their_text(self):
        first_lines = {
            "success": "You have SUBSCRIBED to this jamnntpd server.",
            "registered": "You already have an account on this Jamnntpd server.",
            "refused": "Please choose a user name without blanks, quotes, slashes, angle brackets or control characters.",
            "blank-list": "The access list is blank.",
        }
        for name, first in first_lines.items():
            with self.subTest(page=name):
                shown = [line.strip() for line in self.pages[name]["text"].split("\n") if line.strip()]
                self.assertEqual(shown[:2], [HEADING, first])
                self.assertEqual(shown.count(HEADING), 1)
                self.assertEqual(shown[-2:], ["Written by: Dovan 'Quib' Marrowick", "Quib's BBS"])
                self.assertTrue(self.pages[name]["url"].endswith("/cgi-bin/tarnic"))

    def test_sample_line_3_is_taken_whole(self):
        with open(os.path.join(site_kit.SOURCE_DIR, "site/tarnic.cfg"), "rb") as file:
            line = file.read().split(b"\n")[2]
        # tarnic keeps only the first 255 bytes of a line.
        self.assertLessEqual(len(line), 255)

    def test_screenshots_are_kept(self):
        for name, page in self.pages.items():
            for width, shown in page["widths"].items():
                with self.subTest(page=name, width=width):
                    with open(shown["screenshot"], "rb") as file:
                        self.assertEqual(file.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
