// The refusal pages: each value the form may not hold, logins already
// taken, the lengths the news server reads, which problem a form with many
// is refused for, and which answer wins over which.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "tests/kit/expected.h"

namespace {

// Every form here has a password that would be refused, and each row adds a second reason for
// another answer; the page that comes back shows which of the two is looked at first. An address
// already there and a users_file not allowed are answered before the values are judged, a users
// file that cannot be opened only after them.
TEST(RefusedForms, OrderOfTheAnswers)
{
    struct Row {
        const char* name;
        std::function<void(const Site&, Form&)> prepare;
        Expected expected;
    };
    const Row rows[] = {
        {"address already there beats a refused value",
         [](const Site&, Form& form) { form.email = "Alice@Example.org"; }, registered()},
        {"a users_file not allowed beats a refused value",
         [](const Site&, Form& form) { form.users_file = "jamnntpd.allow"; }, blank_list()},
        {"a refused value beats a users file that cannot be opened",
         [](const Site& site, Form&) { site.remove("news/jamnntpd.users"); }, refused(Problem::password)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        Form form;
        // Set before prepare runs, so that the refused value is there in each row whatever else
        // the row changes.
        form.password = "two words";
        row.prepare(site, form);
        check_request(site, post(form), row.expected);
    }
}

// Each row changes a form that would otherwise be accepted, so the problem named can come only
// from that change. The rows without a problem mark the near side of a rule: "#" is refused at the
// start of a login but taken inside it, and "b@x" is the shortest address with a part on each side
// of the @.
TEST(RefusedForms, RefusedValues)
{
    struct Row {
        const char* name;
        std::function<void(Form&)> change;
        std::optional<Problem> problem;  // nothing: accepted
    };
    // A vector rather than an array, because one more row, which depends on the build's
    // visitor_access, may be added below.
    std::vector<Row> rows = {
        {"user_name empty", [](Form& f) { f.user_name = ""; }, Problem::user_name},
        {"user_name with a blank", [](Form& f) { f.user_name = "bo b"; }, Problem::user_name},
        {"user_name with a double quote", [](Form& f) { f.user_name = "bo\"b"; }, Problem::user_name},
        {"user_name with a slash", [](Form& f) { f.user_name = "bob/x=1"; }, Problem::user_name},
        {"user_name with a tab", [](Form& f) { f.user_name = "bo\tb"; }, Problem::user_name},
        {"user_name with 0x7F", [](Form& f) { f.user_name = "bob\x7F"; }, Problem::user_name},
        {"user_name beginning with #", [](Form& f) { f.user_name = "#bob"; }, Problem::user_name},
        // A "<...>" in the account line would stand for an address in the duplicate check.
        {"user_name with <", [](Form& f) { f.user_name = "<bob"; }, Problem::user_name},
        {"user_name with >", [](Form& f) { f.user_name = "bob>"; }, Problem::user_name},
        {"password with <", [](Form& f) { f.password = "se<cret"; }, Problem::password},
        {"password with >", [](Form& f) { f.password = "secret>"; }, Problem::password},
        {"real_name with <victim@example.org>", [](Form& f) { f.real_name = "Eve <victim@example.org>"; },
         Problem::real_name},
        {"real_name with > alone", [](Form& f) { f.real_name = "Bob >"; }, Problem::real_name},
        // Typed "%" and "&" arrive as %25 and %26, which decoding would change.
        {"password with %", [](Form& f) { f.password = "50%off"; }, Problem::percent_or_ampersand},
        {"real_name with &", [](Form& f) { f.real_name = "Tom & Jerry"; }, Problem::percent_or_ampersand},
        {"user_name with a typed %41", [](Form& f) { f.user_name = "bob%41"; }, Problem::percent_or_ampersand},
        {"email with &", [](Form& f) { f.email = "bob&x=1@x.org"; }, Problem::percent_or_ampersand},
        {"user_name with # inside", [](Form& f) { f.user_name = "bo#b"; }, std::nullopt},
        {"password empty", [](Form& f) { f.password = ""; }, Problem::password},
        {"password with a blank", [](Form& f) { f.password = "se cret"; }, Problem::password},
        {"password with a double quote", [](Form& f) { f.password = "se\"cret"; }, Problem::password},
        {"password with a line feed", [](Form& f) { f.password = "se\ncret"; }, Problem::password},
        {"password with 0x7F", [](Form& f) { f.password = "secret\x7F"; }, Problem::password},
        {"access_a empty", [](Form& f) { f.access_a = ""; }, Problem::access},
        {"access_b empty", [](Form& f) { f.access_b = ""; }, Problem::access},
        {"access_a all groups", [](Form& f) { f.access_a = "*"; }, Problem::access},
        {"access_b all groups", [](Form& f) { f.access_b = "*"; }, Problem::access},
        {"access with a comma", [](Form& f) { f.access_a += "," + f.access_b; }, Problem::access},
        {"access with a dash among letters", [](Form& f) { f.access_a += "-"; }, Problem::access},
        {"access with a blank", [](Form& f) { f.access_b += " "; }, Problem::access},
        {"access none", [](Form& f) { f.access_a = "-"; f.access_b = "-"; }, std::nullopt},
        {"email empty", [](Form& f) { f.email = ""; }, Problem::email},
        {"email with <", [](Form& f) { f.email = "<bob@x.org"; }, Problem::email},
        {"email with >", [](Form& f) { f.email = "bob@x.org>"; }, Problem::email},
        {"email with a blank", [](Form& f) { f.email = "bob @x.org"; }, Problem::email},
        {"email with a line feed", [](Form& f) { f.email = "bob@x.org\nx"; }, Problem::email},
        {"email without @", [](Form& f) { f.email = "bob.example.org"; }, Problem::email},
        {"email with nothing before @", [](Form& f) { f.email = "@example.org"; }, Problem::email},
        {"email with nothing after @", [](Form& f) { f.email = "bob@"; }, Problem::email},
        {"email with a byte outside ASCII", [](Form& f) { f.email = "b\xC3\xB6" "b@example.org"; }, Problem::email},
        {"email of a byte on each side of @", [](Form& f) { f.email = "b@x"; }, std::nullopt},
        {"real_name with a double quote", [](Form& f) { f.real_name = "Bob \"B\" Smith"; }, Problem::real_name},
        {"real_name with a comma", [](Form& f) { f.real_name = "Smith, Bob"; }, Problem::real_name},
        {"real_name with *", [](Form& f) { f.real_name = "Bob*"; }, Problem::real_name},
        {"real_name with ?", [](Form& f) { f.real_name = "Bob?"; }, Problem::real_name},
        {"real_name with ESC", [](Form& f) { f.real_name = "Bob\x1B"; }, Problem::real_name},
        // The news server reads "" like "*": the account could post under any name.
        {"real_name empty", [](Form& f) { f.real_name = ""; }, Problem::real_name},
    };
    // An empty visitor_access means that any letters and digits are accepted, so there is no
    // letter to refuse and the added row expects an entry instead.
    if (visitor_access.empty()) {
        rows.push_back({"any letters and digits", [](Form& f) { f.access_a = "Az09"; f.access_b = "q"; },
                        std::nullopt});
    } else {
        char unlisted = 'A';
        // Looks for the first capital letter that visitor_access holds in neither case; adding 32
        // turns an ASCII capital into its small letter. With "abD" the list is compared as "abd":
        // A and B are passed over and the loop stops at C.
        while (unlisted <= 'Z' && lower(visitor_access).find((char)(unlisted + 32)) != std::string::npos)
            unlisted++;
        // Where all 26 letters are offered the loop ends one past Z, and no row is added. The
        // lambda copies the letter because the variable is gone by the time the rows run.
        if (unlisted <= 'Z')
            rows.push_back({"a letter the build does not offer",
                            [unlisted](Form& f) { f.access_b += std::string(1, unlisted); }, Problem::access});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        Form form;
        row.change(form);
        // The expected entry is built from the form after its change, so an accepted row also
        // checks that the changed values reach the users file.
        check_request(site, post(form), row.problem ? refused(*row.problem) : added(form));
    }
}

// A login counts as taken when it equals the whole first word of an account line, ASCII case
// ignored; "bobby" and "bo" therefore leave "bob" free, and so does a comment line. The lines
// added for bob hold no address in angle brackets, since an address already there would be
// answered before the login is compared.
TEST(RefusedForms, LoginTaken)
{
    struct Row {
        const char* name;
        // The whole text of the users file before the request, not just the line under test.
        std::string users;
        std::string user_name;
        bool taken;
    };
    const Row rows[] = {
        {"same login, ASCII case ignored", alice, "ALICE", true},
        {"a tab ends the login", alice + "bob\tpw A A\n", "Bob", true},
        // The news server splits words at vertical tabs and form feeds too.
        {"a vertical tab ends the login", alice + "bob\vpw A A\n", "Bob", true},
        {"a form feed ends the login", alice + "bob\fpw A A\n", "Bob", true},
        {"a line beginning with a vertical tab", alice + "\vbob pw A A\n", "bob", true},
        {"a line of the login alone", alice + "bob\n", "bob", true},
        {"a longer login", alice + "bobby pw A A \"B\"\n", "bob", false},
        {"a shorter login", alice + "bo pw A A \"B\"\n", "bob", false},
        {"comment and empty lines", alice + "# bob pw A A\n#bob pw A A\n\n", "bob", false},
        // The news server skips blanks before the login and reads a quoted login whole.
        {"a line beginning with a blank", alice + " bob pw A A\n", "bob", true},
        {"a line beginning with a tab", alice + "\tbob pw A A\n", "bob", true},
        {"a quoted login", alice + "\"bob\" pw A A\n", "bob", true},
        {"a comment after blanks", alice + "  # bob pw A A\n", "bob", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        // Has to come before the request, which compares the login with what the file holds at
        // that moment.
        site.set_users(row.users);
        Form form;
        form.user_name = row.user_name;
        check_request(site, post(form), row.taken ? refused(Problem::login_taken) : added(form));
    }
}

// The limit holds for each value by itself: 99 bytes are accepted and 100 refused, with the other
// value left short.
TEST(RefusedForms, LoginAndPasswordNoLongerThanTheNewsServerReads)
{
    // The news server keeps 99 bytes of each: longer ones would share them.
    struct Row {
        const char* name;
        std::function<void(Form&)> change;
        bool accepted;
    };
    const Row rows[] = {
        {"user_name of 99 bytes", [](Form& f) { f.user_name = std::string(99, 'u'); }, true},
        {"user_name of 100 bytes", [](Form& f) { f.user_name = std::string(100, 'u'); }, false},
        {"password of 99 bytes", [](Form& f) { f.password = std::string(99, 'P'); }, true},
        {"password of 100 bytes", [](Form& f) { f.password = std::string(100, 'P'); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        Form form;
        row.change(form);
        Request request;
        request.body = form.short_body() + "\n";
        // Keeps the request itself small, so that the answer turns on the length of the one value.
        // A failed ASSERT leaves the test at once, and the rows after it do not run.
        ASSERT_LE(request.body.size(), 256u);
        check_request(site, request, row.accepted ? added(form) : refused(Problem::too_long));
    }
}

TEST(RefusedForms, EntryLinesAtThe255ByteLimit)
{
    // The stamp with TZ unset: "Sun, 5 Jan 2025 09:03:07 -0000", one byte
    // longer from the 10th of the month on.
    std::time_t now = std::time(nullptr);
    // Taken with no time zone, just as the request below runs with TZ unset, so that both see the
    // same day of the month.
    std::tm today = deliverable().local_clock(now, std::nullopt);
    size_t stamp_length = today.tm_mday < 10 ? 30 : 31;
    // What the comment line holds besides the address is taken from the limit. On the 5th that is
    // 3 + 16 + 30 + 1 = 50 bytes, which leaves 205 for the address; on the 15th the stamp has 31
    // bytes and 204 are left.
    size_t longest_email = 255 - (3 + 16 + stamp_length + 1);

    struct Row {
        const char* name;
        std::function<void(Form&)> change;
        bool fits;
    };
    // The ending "@x.org" is 6 bytes, so a length of 205 gives 199 letters before it. The length
    // must be above 6: below that the unsigned subtraction would wrap around.
    auto email_of = [](size_t length) { return std::string(length - 6, 'e') + "@x.org"; };
    // Two access columns of 80 bytes each and a full name of 35 leave 53
    // bytes for the password in a 255-byte account line.
    auto account_of = [](Form& form, size_t password_length) {
        // The account line adds up to 1 byte of login, 53 of password, 80 + 80 of access, 35 of
        // full name, 4 blanks and 2 quotes: 255. One more password byte makes it 256.
        form.user_name = "b";
        form.password = std::string(password_length, 'p');
        // Each letter takes two bytes in the access column, so 40 letters fill 80 bytes there
        // while the request carries only 40.
        form.access_a = std::string(40, access_letter_a()[0]);
        form.access_b = std::string(40, access_letter_b()[0]);
        // A short address keeps the comment line far below its own limit, so only the account line
        // can be too long.
        form.email = "e@x";
        form.real_name = std::string(35, 'R');
    };
    const Row rows[] = {
        {"comment line of 255 bytes", [&](Form& f) { f.email = email_of(longest_email); }, true},
        {"comment line of 256 bytes", [&](Form& f) { f.email = email_of(longest_email + 1); }, false},
        {"account line of 255 bytes", [&](Form& f) { account_of(f, 53); }, true},
        {"account line of 256 bytes", [&](Form& f) { account_of(f, 54); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        // The file has to exist beforehand, as a missing one would be answered with the blank
        // list. Its name is 7 bytes shorter than the usual one, which helps the body stay within
        // 256 bytes.
        site.write("news/n.users", "");
        Form form;
        form.users_file = "n.users";
        row.change(form);
        Request request;
        request.tz = std::nullopt;
        request.body = form.short_body() + "\n";
        ASSERT_LE(request.body.size(), 256u);
        // The last argument names the file that the entry is expected in, since this form does not
        // use the site's usual one.
        check_request(site, request, row.fits ? added(form) : refused(Problem::too_long), "news/n.users");
    }
}

TEST(RefusedForms, FirstApplicableProblemIsNamed)
{
    // Step k mends the first k problems of a form that has them all; the
    // limit for the whole site, which is checked last, is reached throughout.
    const Problem order[] = {Problem::percent_or_ampersand, Problem::trap,
                             Problem::user_name,            Problem::user_name_not_ascii,
                             Problem::login_taken,          Problem::password,
                             Problem::password_not_ascii,   Problem::access,
                             Problem::email,                Problem::real_name,
                             Problem::real_name_charset,    Problem::real_name_taken,
                             Problem::too_long,             Problem::hour_limit};
    // A build without an hourly limit cannot refuse for it, so the last step is left out there.
    const int steps = E2E_ACCOUNTS_PER_HOUR > 0 ? 14 : 13;
    for (int step = 0; step < steps; step++) {
        SCOPED_TRACE(problem_name(order[step]));
        Site site;
        // Bob's line makes the login "Bob" taken at step 4, and alice's line stands for the full
        // name taken at step 11.
        site.write("news/n.users", alice + "bob pw A A \"Bob\"\n");
        std::string rates;
        // Fills the hour with as many registrations as the build allows, each stamped ten seconds
        // ago. The second word is 14 zeros and two digits, "03" for the fourth line and "12" for
        // the thirteenth, so the lines differ. Without a limit the loop adds nothing and the file
        // is written empty.
        for (int i = 0; i < E2E_ACCOUNTS_PER_HOUR; i++)
            rates += std::to_string(std::time(nullptr) - 10) + " 00000000000000" + (i < 10 ? "0" : "") +
                     std::to_string(i % 100) + deliverable().line_end;
        site.write("notify/tarnic.rate", rates);
        Form form;
        form.users_file = "n.users";
        // The last of a login's problems is its length: the news server reads 99 bytes of it.
        form.user_name = step == 0 ? "b%b" : step <= 2 ? "b b" : step == 3 ? "b\xc3\xa9" : step == 4 ? "Bob"
                         : step <= 12 ? std::string(100, 'u') : "newbie";
        // Each field keeps its bad value up to the step that names it and is mended from the next
        // one on. At step 7 the trap is empty and the password is "pw", while access_a is still
        // "*" and the address and full name are still bad: access is the first problem left.
        form.trap = step <= 1 ? "x" : "";
        // Two problems of one field take turns: the blank is refused up to step 5, then at step 6
        // a letter outside ASCII takes its place.
        form.password = step <= 5 ? "p w" : step == 6 ? "p\xc3\xa4" : "pw";
        form.access_a = step <= 7 ? "*" : access_letter_a();
        form.email = step <= 8 ? "<b@x.org" : "b@x.org";
        // At step 11 the name differs from alice's in case and has a doubled blank, yet it has to
        // count as taken. From step 12 on the name is fine, which leaves the 100-byte login, and
        // at step 13 only the hourly limit.
        form.real_name = step <= 9 ? "," : step == 10 ? "R\xe2\x80\x8b" : step == 11 ? "alice  LIDDELL" : "R";
        Request request = post(form);
        // Gives the program a visitor's address, as a web server does through this CGI variable.
        request.extra_environment.push_back("REMOTE_ADDR=192.0.2.1");
        check_request(site, request, refused(order[step]), "news/n.users");
    }
}

}  // namespace
