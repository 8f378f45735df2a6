/*
 * Holds the program's fixed texts a second time, as the tests expect them, and the means to make
 * form bodies and to read a users file back. The page builders list their lines without ends and
 * text_lines adds the chosen one, so the same text serves each kind of line end. Pages puts the
 * header, head and body together for whole responses with LF ends and the build's addresses. In
 * the other direction, read_entries turns the bytes of a users file into entries and reports the
 * first line that breaks the format. The texts are compared byte for byte, so a changed blank or
 * tag here changes what the tests demand.
 */
#include "tests/kit/fixed_texts.h"

#include <random>
#include <regex>

#include "build_settings.h"

// Encodes a value as an HTML form does: the listed plain characters stay, a blank becomes "+", and
// any other byte becomes "%" and two hex digits. A literal "+" becomes "%2B" and so stays distinct
// from a blank.
std::string url_encode(const std::string& value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: with a signed char, 0xE9 would be negative and index hex out of
    // range. As it is, 0xE9 >> 4 is 14 and 0xE9 & 15 is 9, which gives "%E9".
    for (unsigned char byte : value) {
        bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
                     || byte == '.' || byte == '-' || byte == '_' || byte == '@';
        if (plain) {
            out += (char)byte;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

std::string encoded_body(const FieldNames& names, const std::string& users_file, const std::string& user_name,
                         const std::string& password, const std::string& access_a, const std::string& access_b,
                         const std::string& email, const std::string& real_name, const std::optional<std::string>& trap)
{
    // Values are encoded but field names are written as they are, so a name must need no encoding.
    // An "&" or "=" inside a value becomes "%26" or "%3D" and cannot split the body into other
    // fields.
    std::string body = std::string(names.users_file) + "=" + url_encode(users_file) + "&" + names.user_name + "="
                       + url_encode(user_name) + "&" + names.password + "=" + url_encode(password) + "&"
                       + names.access_a + "=" + url_encode(access_a) + "&" + names.access_b + "="
                       + url_encode(access_b) + "&" + names.email + "=" + url_encode(email) + "&" + names.real_name
                       + "=" + url_encode(real_name);
    // No value leaves the field out altogether, while an empty string still sends the field with
    // nothing after its "=".
    if (trap)
        body += std::string("&") + names.trap + "=" + url_encode(*trap);
    return body;
}

std::string post_body(const std::string& users_file, const std::string& user_name, const std::string& password,
                      const std::string& access_a, const std::string& access_b, const std::string& email,
                      const std::string& real_name)
{
    // The names stand in the order of FieldNames' members, since the list fills them by position.
    static const FieldNames post_names = {"file", "user", "pass", "read", "post", "email", "name", "trap"};
    return encoded_body(post_names, users_file, user_name, password, access_a, access_b, email, real_name);
}

// The default is the build's own set, so callers change only the addresses that differ.
Addresses::Addresses() : news(NEWS_URL), contact(CONTACT_URL), site(SITE_URL) {}

// Each text gets an end, the last one too, and an empty text gives an empty line. An empty list
// gives no bytes.
std::string text_lines(const std::vector<std::string>& texts, const std::string& line_end)
{
    std::string bytes;
    for (const std::string& text : texts)
        bytes += text + line_end;
    return bytes;
}

// The program cuts a line with a configured value after its 255th byte.
static std::string back_link(const std::string& back_url)
{
    // The fixed parts take 41 bytes, so an address of up to 214 bytes keeps the line whole. One of
    // 220 bytes makes 261, and the cut drops the last six, leaving the line to end in "</A". The
    // line end is added later by text_lines and is not lost in the cut.
    return ("<A HREF=\"" + back_url + "\">Back to original page</A> <BR>").substr(0, 255);
}

static std::string news_link(const Addresses& shown)
{
    // The address appears twice, as the link's target and as its visible text.
    return "<A HREF=\"" + shown.news + "\">" + shown.news + "</A><BR>";
}

static std::string footer_written_by(const Addresses& shown)
{
    return "<FONT COLOR=\"Yellow\">Written by: Dovan '<A HREF=\"" + shown.contact + "\">Quib</A>' Marrowick<BR>";
}

static std::string footer_site(const Addresses& shown)
{
    return "<A HREF=\"" + shown.site + "\">Quib's BBS</A>";
}

static const char connect[] = "You can connect to the NNTP server with any news client by pointing it to<BR>";
static const char log_in[] =
    "<BR>You need to tell your news client you want to log in using the username and password you created.<BR>";

std::string cgi_header(const std::string& line_end)
{
    // The empty second text makes the blank line that ends a CGI header; without it the page would
    // be read as more header lines.
    return text_lines({"Content-type: text/html", ""}, line_end);
}

std::string method_error(const std::string& line_end)
{
    return text_lines({"Error, incorrect REQUEST_METHOD!!"}, line_end);
}

// The head line is a site's own setting and goes in unchanged, as the third line.
std::string page_head(const std::string& head_line, const std::string& line_end)
{
    return text_lines({"<HTML>", "<TITLE>Quib's JamNNTPD User Maintance</TITLE>", head_line}, line_end);
}

std::string success_page(const std::string& back_url, const Addresses& shown, const std::string& line_end)
{
    return text_lines({"<BR>",
                       "You have SUBSCRIBED to this jamnntpd server.<BR>",
                       "Thank-you!<BR>",
                       connect,
                       news_link(shown),
                       log_in,
                       "<CENTER>Have fun on great message networks!</CENTER><BR><BR>",
                       "<BR> <BR>",
                       back_link(back_url),
                       "<BR> <BR> <BR>",
                       footer_written_by(shown),
                       footer_site(shown),
                       "</BODY></HTML>"},
                      line_end);
}

// The contact address is used twice, in the Sysop link and again in the footer, so a changed
// contact alters two lines of this page.
std::string registered_page(const std::string& back_url, const Addresses& shown, const std::string& line_end)
{
    return text_lines({"<BR>",
                       "You already have an account on this Jamnntpd server.<BR>",
                       connect,
                       news_link(shown),
                       log_in,
                       "<BR>If you have forgotten your login information email the <A HREF=\"" + shown.contact
                           + "\">Sysop</A>.<BR>",
                       back_link(back_url),
                       "<BR> <BR> <BR>",
                       footer_written_by(shown),
                       footer_site(shown),
                       "</BODY></HTML>"},
                      line_end);
}

// This page has its own layout: the footer follows the back link with no spacing line between
// them, and the last line closes HTML alone. It should not be brought into line with the other
// pages unless the program's output changes too.
std::string blank_list_page(const std::string& back_url, const Addresses& shown, const std::string& line_end)
{
    return text_lines({"<BR>",
                       "<FONT COLOR=\"Blue\"><FONT SIZE=+4>The access list is blank.</FONT></FONT><BR>",
                       "<FONT COLOR=\"White\">",
                       "<BR>",
                       back_link(back_url),
                       footer_written_by(shown),
                       footer_site(shown),
                       "</HTML>"},
                      line_end);
}

std::string missing_config_page(const std::string& line_end)
{
    // Without a configuration the page can show only the build's addresses.
    Addresses build;
    return text_lines({"<HTML>",
                       "",
                       "The Config file does not exist.<BR>",
                       "Please place the JamNNTPD/Maintance file in your CGI-BIN Directory.<BR>",
                       "<BR> <BR>",
                       "<BR>",
                       back_link(""),
                       "<BR><BR>",
                       footer_written_by(build),
                       footer_site(build),
                       "</BODY> </HTML>"},
                      line_end);
}

// Gives the one line that tells a visitor why the form was refused. refused_page takes this text
// rather than the Problem, so a page can also be built around a line from elsewhere.
std::string problem_line(Problem problem)
{
    switch (problem) {
    case Problem::percent_or_ampersand: return "Please leave % and & out of the form's values.<BR>";
    case Problem::trap: return "The form could not be accepted.<BR>";
    case Problem::user_name:
        return "Please choose a user name without blanks, quotes, slashes, angle brackets or control characters.<BR>";
    case Problem::user_name_not_ascii:
        return "Please choose a user name of English letters, digits and signs only: newsreaders send other "
               "characters in ways the news server cannot match.<BR>";
    case Problem::login_taken: return "That user name is already taken. Please choose another one.<BR>";
    case Problem::password:
        return "Please choose a password without blanks, quotes, angle brackets or control characters.<BR>";
    case Problem::password_not_ascii:
        return "Please choose a password of English letters, digits and signs only: newsreaders send other "
               "characters in ways the news server cannot match.<BR>";
    case Problem::access: return "The form asks for access that this server does not give.<BR>";
    case Problem::email: return "Please give a valid e-mail address.<BR>";
    case Problem::real_name: return "Please give your full name, without quotes, commas, angle brackets, * or ?.<BR>";
    case Problem::real_name_charset: return "Please write your full name in letters this news server can show.<BR>";
    case Problem::real_name_taken: return "That full name is already taken. Please give your own.<BR>";
    case Problem::too_long: return "The form's values are too long.<BR>";
    case Problem::address_limit:
        return "Too many accounts were opened from your address today. Please try again tomorrow.<BR>";
    case Problem::hour_limit: return "Too many accounts were opened in the last hour. Please try again later.<BR>";
    case Problem::not_kept:
        return "Your registration could not be completed: no account was opened. Please try again later.<BR>";
    case Problem::busy: return "The server is busy. Please try again in a minute.<BR>";
    }
    // The switch has no default, so compilers that check enum switches can point out a Problem
    // without a text. Only a value outside the enumerators gets here.
    return "";
}

std::string refused_page(const std::string& problem_line, const std::string& back_url, const Addresses& shown,
                         const std::string& line_end)
{
    return text_lines({"<BR>", problem_line, back_link(back_url), "<BR> <BR> <BR>", footer_written_by(shown),
                       footer_site(shown), "</BODY></HTML>"},
                      line_end);
}

std::string Pages::head() const
{
    // Inside Pages the plain name page_head means the member that holds the head line and hides
    // the function, hence the "::". The members below put this header and head before their own
    // text.
    return cgi_header("\n") + ::page_head(page_head, "\n");
}

std::string Pages::success() const
{
    return head() + success_page(back_url, Addresses(), "\n");
}

std::string Pages::registered() const
{
    return head() + registered_page(back_url, Addresses(), "\n");
}

std::string Pages::blank_list() const
{
    return head() + blank_list_page(back_url, Addresses(), "\n");
}

std::string Pages::missing_config() const
{
    // Uses the header alone rather than head(), because missing_config_page brings its own opening
    // HTML line.
    return cgi_header("\n") + missing_config_page("\n");
}

std::string Pages::method_error() const
{
    // The "::" is needed to reach the free function; the plain name would find this member, which
    // takes no line end.
    return cgi_header("\n") + ::method_error("\n");
}

std::string Pages::refused(const std::string& problem_line) const
{
    return head() + refused_page(problem_line, back_url, Addresses(), "\n");
}

// The fixed words take 52 bytes of the first line and 34 of the second, so a login of up to 203
// bytes and an address of up to 221 leave them whole. A longer value pushes the closing words past
// the cut. The empty last text makes the message end with a blank line.
std::string message_for(const std::string& login, const std::string& email, const std::string& line_end)
{
    // The two lines with a value are each cut after their 255th byte.
    return text_lines({("This message is to let you know, a new user " + login + " with an").substr(0, 255),
                       ("email address of " + email + ".  Has joined the").substr(0, 255),
                       "JamNNTPD server running on your system.  If the above is all nonsense you",
                       "should just kill the user by editing the jamnntpd.users file.",
                       "",
                       "Thanks,",
                       "Quib's Tarnic Version 1.0",
                       ""},
                      line_end);
}

static bool matches(const std::string& text, const char* pattern)
{
    return std::regex_match(text, std::regex(pattern));
}

// Reads a users file as pairs of lines, a comment and then its account, and stops at the first
// fault. An empty file is valid and gives no entries. On failure, problem says what is wrong and
// entries keeps the pairs read before it; on success, problem is left untouched.
bool read_entries(const std::string& bytes, std::vector<Entry>& entries, std::string& problem)
{
    entries.clear();
    // This check also protects the loop below: as the last byte is a line feed, find succeeds each
    // time and end + 1 never starts from npos.
    if (!bytes.empty() && bytes.back() != '\n') {
        problem = "the file does not end with a line end";
        return false;
    }
    std::vector<std::string> all;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        // Only the line feed is taken off. In a file with CR LF ends the carriage return stays in
        // the line, and the comment form then rejects it.
        all.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    // An even count is what makes all[i + 1] valid in the loop over the pairs.
    if (all.size() % 2 != 0) {
        problem = "an odd number of lines";
        return false;
    }
    static const char date[] =
        "(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [1-9][0-9]? (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-5][0-9] (-0000|[^ ]{1,3})";
    for (size_t i = 0; i < all.size(); i += 2) {
        const std::string& comment = all[i];
        const std::string& account = all[i + 1];
        Entry entry;
        std::smatch found;
        // Group 1 is the address and group 2 the whole date; the groups inside the date come after
        // them and are not used. The escapes are doubled so that the regex, not the C++ literal,
        // reads \x00, since a real null byte would end the string early. The blank after the date
        // is part of the form.
        static const std::regex comment_form(std::string("# <([^<> \\x00-\\x1F\\x7F]+)> / date added: (") + date
                                             + ") ");
        if (!std::regex_match(comment, found, comment_form)) {
            problem = "line " + std::to_string(i + 1) + " is no comment line: " + comment;
            return false;
        }
        entry.email = found[1];
        entry.date = found[2];
        std::vector<bool> quoted;
        std::vector<std::string> words = news_server_words(account, &quoted);
        // The size test comes first because the indexing after it relies on five words. Both
        // access words must be equal, and only the full name is quoted. The pattern adds what a
        // word list cannot show: single blanks between the words, and a login that does not begin
        // with "#". The line alice Wonder AB AB "Alice Liddell" passes; with AB A it fails.
        bool whole = words.size() == 5 && !quoted[0] && !quoted[1] && !quoted[2] && !quoted[3] && quoted[4]
                     && account.back() == '"' && words[2] == words[3]
                     && matches(account, "[^ \"#][^ \"]* [^ \"]+ [^ \"]+ [^ \"]+ \"[^\"]*\"");
        if (!whole) {
            problem = "line " + std::to_string(i + 2) + " is no account line: " + account;
            return false;
        }
        entry.login = words[0];
        entry.password = words[1];
        entry.read_access = words[2];
        entry.post_access = words[3];
        entry.real_name = words[4];
        entries.push_back(entry);
    }
    return true;
}

bool build_has_limits()
{
    // One limit above 0 is enough; the build counts as having none only when neither is.
    return ACCOUNTS_PER_ADDRESS > 0 || ACCOUNTS_PER_HOUR > 0;
}

std::string new_rate_key(const std::string& line_end)
{
    // The device is made once and shared by later calls. Each of the 32 characters takes one draw,
    // reduced to 0 to 15 to pick a hex digit, so two calls give unrelated keys.
    static std::random_device source;
    std::string key;
    for (int i = 0; i < 32; i++)
        key += "0123456789abcdef"[source() % 16];
    return key + line_end;
}
