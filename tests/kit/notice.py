"""tarnic's notice of a new account, as the site and package tests expect it:
the eight lines of notice.txt beside this file, its one copy for the tests."""

import os

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "notice.txt")) as _file:
    _LINES = _file.read().split("\n")[:-1]


def notice_lines(user, email):
    """The eight lines for the new user and the address."""
    return [line.replace("{user}", user).replace("{email}", email) for line in _LINES]


def new_user(text):
    """The new user that a notice's first line names, or None."""
    before, _, after = _LINES[0].partition("{user}")
    first = text.split("\n", 1)[0].rstrip("\r")
    if len(first) < len(before) + len(after) or not first.startswith(before) or not first.endswith(after):
        return None
    return first[len(before):len(first) - len(after)]
