"""Headless Chromium loads the registration page from lighttpd, a visitor fills it
in and submits, and the rendered result is the success page; the account then
logs in to the news server and the sysop has the notice. Screenshots of the
form and of the result are kept in the build directory's site-screenshots/."""

import os
import unittest

import site_kit
from browser import Browser

SCREENSHOTS = os.environ["TARNIC_SCREENSHOTS"]


class VisitorRegistersInABrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        cls.site = site_kit.Site().__enter__()
        cls.browser = Browser(os.path.join(cls.site.dir, "logs", "chromium.log"))

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.site.stop()

    def load_form(self):
        self.browser.open(self.site.url("/"))
        self.browser.wait_for("document.readyState === 'complete' && !!document.getElementById('join')")

    def test_registration_through_the_form(self):
        site, browser = self.site, self.browser
        self.load_form()
        for field, text in [("n", "Ivy"), ("p", "Iv-Y.42"), ("e", "Ivy@Example.org"), ("r", "Ivy Lee")]:
            browser.type_into(field, text)
        browser.screenshot(os.path.join(SCREENSHOTS, "registration-form.png"))
        browser.click("button[type=submit]")
        browser.wait_for("location.pathname === '/cgi-bin/tarnic' && document.readyState === 'complete'")
        browser.screenshot(os.path.join(SCREENSHOTS, "registration-result.png"))

        shown = [line.strip() for line in browser.evaluate("document.body.innerText").split("\n") if line.strip()]
        self.assertEqual(shown, [
            "News server registration",
            "You have SUBSCRIBED to this jamnntpd server.",
            "Thank-you!",
            "You can connect to the NNTP server with any news client by pointing it to",
            site_kit.NEWS_URL,
            "You need to tell your news client you want to log in using the username and password you created.",
            "Have fun on great message networks!",
            "Back to original page",
            "Written by: Dovan 'Quib' Marrowick",
            "Quib's BBS",
        ])
        self.assertEqual(browser.evaluate("document.title"), "Quib's JamNNTPD User Maintance")

        with site.nntp() as news:
            self.assertEqual(news.login("ivy", "Iv-Y.42"), "281")
            self.assertEqual(news.groups(), ["local.chat", "local.general"])
        # The poster, a service beside the web server, posts the notice a moment later.
        site.wait_for_poster("ivy", "posted the notice of ")
        with site.nntp() as news:
            news.login("sysop", site.sysop_password())
            self.assertEqual(news.command("GROUP sysop.registrations").split()[1], "1")
            self.assertTrue(news.command("BODY 1").startswith("222"))
            self.assertEqual(news.block()[:2], site_kit.notice_lines("ivy", "ivy@example.org")[:2])

    def test_form_too_long_for_the_program_is_held_back(self):
        site, browser = self.site, self.browser
        before = site.read("news/jamnntpd.users")
        self.load_form()
        # Forty letters the browser sends as six bytes each: the body would pass 255 bytes.
        for field, text in [("n", "jo"), ("p", "jo-pw"), ("e", "jo@example.org"), ("r", "\u00e9" * 40)]:
            browser.type_into(field, text)
        # No warning before the script has one to give.
        self.assertFalse(browser.evaluate("!!document.getElementById('too-long')"))
        browser.click("button[type=submit]")
        browser.wait_for("!!document.getElementById('too-long') && !document.getElementById('too-long').hidden")
        self.assertEqual(browser.evaluate("location.pathname"), "/")
        self.assertEqual(site.read("news/jamnntpd.users"), before)


if __name__ == "__main__":
    unittest.main()
