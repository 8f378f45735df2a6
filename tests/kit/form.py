"""The body a browser sends for tarnic's form, as the site and package tests
post it."""

from urllib.parse import quote_plus


def form_body(user_name, password, email, real_name, access=("A", "B"), users_file="jamnntpd.users", trap=None):
    """The seven values in the form's order, %-encoded from UTF-8 with blanks
    as "+"; the eighth field, the trap, only when given."""
    values = [("f", users_file), ("n", user_name), ("p", password), ("a", access[0]),
              ("b", access[1]), ("e", email), ("r", real_name)] + ([("w", trap)] if trap is not None else [])
    return "&".join(name + "=" + quote_plus(value) for name, value in values)
