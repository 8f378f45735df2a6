// The program's own verdicts on values that the site's scripts check too:
// reads lines "KIND HEX" (the value's bytes in hexadecimal) and writes
// "accepted" or "refused" for each. KIND is password, access (the visitor
// access letters of tarnic.cfg's line 8, as the form then asks for them) or
// users_file (the form's users file name). Each verdict comes from the
// checks tarnic runs on a request, with every other value acceptable.
// "rules_driver config" instead writes the lines of tarnic.cfg beside it as
// tarnic reads them, one a line in hexadecimal ("-" for an empty one).
#include <iostream>
#include <string>

#include "store/store.h"
#include "tests/unit/support.h"

static std::string from_hex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return bytes;
}

static bool form_accepted(const SiteConfig& config, const RegistrationForm& form)
{
    RawBody raw = {};
    UsersFileFacts facts = {};
    return refusal_of_values(config, form, raw, facts, str("Tue Jan 05 2027 06:00:00")) == refusal_none;
}

static int show_config()
{
    SiteConfig config = {};
    if (!load_site_config(config))
        return 1;
    const Str255* lines[] = {
        &config.users_dir, &config.back_url, &config.page_head, &config.notify_dir,
        &config.news_url,  &config.contact_url, &config.site_url, &config.visitor_access,
        &config.accounts_per_address, &config.accounts_per_hour, &config.news_charset,
    };
    for (const Str255* line : lines) {
        std::string hex;
        for (size_t i = 0; i < line->length; i++) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[line->bytes[i] >> 4];
            hex += digits[line->bytes[i] & 15];
        }
        std::cout << (hex.empty() ? "-" : hex) << "\n";
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "config")
        return show_config();
    SiteConfig config = {};
    config.users_dir = str("/var/lib/jamnntpd/");
    config.visitor_access = str("AB");
    RegistrationForm base = {};
    base.users_file = str("jamnntpd.users");
    base.user_name = str("amy");
    base.password = str("Secret");
    base.access_a = str("A");
    base.access_b = str("B");
    base.email = str("amy@example.org");
    base.real_name = str("Amy");

    std::string kind, hex;
    while (std::cin >> kind >> hex) {
        std::string value = from_hex(hex == "-" ? "" : hex);
        RegistrationForm form = base;
        SiteConfig site = config;
        bool accepted;
        if (kind == "password") {
            form.password = str(value);
            accepted = form_accepted(site, form);
        } else if (kind == "access") {
            // The install writes the letters into line 8 and the form's
            // hidden a (the first) and b (the rest, or "-").
            site.visitor_access = str(value);
            form.access_a = str(value.substr(0, 1));
            form.access_b = str(value.size() > 1 ? value.substr(1) : "-");
            accepted = form_accepted(site, form);
        } else if (kind == "users_file") {
            accepted = users_name_problem(site, str(value)) == nullptr;
        } else {
            std::cerr << "rules_driver: no rule " << kind << "\n";
            return 2;
        }
        std::cout << (accepted ? "accepted" : "refused") << "\n";
    }
    return 0;
}
