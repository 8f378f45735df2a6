#include "tests/kit/fixed_texts.h"

#include <regex>

#include "build_settings.h"

static std::string encoded(const std::string& value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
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

std::string post_body(const std::string& users_file, const std::string& user_name, const std::string& password,
                      const std::string& access_a, const std::string& access_b, const std::string& email,
                      const std::string& real_name)
{
    return "file=" + encoded(users_file) + "&user=" + encoded(user_name) + "&pass=" + encoded(password)
           + "&read=" + encoded(access_a) + "&post=" + encoded(access_b) + "&email=" + encoded(email)
           + "&name=" + encoded(real_name);
}

static std::string lines(std::initializer_list<std::string> all)
{
    std::string text;
    for (const std::string& line : all)
        text += line + "\n";
    return text;
}

static const std::string news_link = "<A HREF=\"" NEWS_URL "\">" NEWS_URL "</A><BR>";
static const std::string footer_1 =
    "<FONT COLOR=\"Yellow\">Written by: Dovan '<A HREF=\"" CONTACT_URL "\">Quib</A>' Marrowick<BR>";
static const std::string footer_2 = "<A HREF=\"" SITE_URL "\">Quib's BBS</A>";
static const std::string connect =
    "You can connect to the NNTP server with any news client by pointing it to<BR>";
static const std::string log_in =
    "<BR>You need to tell your news client you want to log in using the username and password you created.<BR>";

const char login_taken_line[] = "That user name is already taken. Please choose another one.<BR>";

std::string Pages::head() const
{
    return lines({"Content-type: text/html", "", "<HTML>", "<TITLE>Quib's JamNNTPD User Maintance</TITLE>",
                  page_head});
}

static std::string back_link(const std::string& back_url)
{
    return "<A HREF=\"" + back_url + "\">Back to original page</A> <BR>";
}

std::string Pages::success() const
{
    return head()
           + lines({"<BR>", "You have SUBSCRIBED to this jamnntpd server.<BR>", "Thank-you!<BR>", connect, news_link,
                    log_in, "<CENTER>Have fun on great message networks!</CENTER><BR><BR>", "<BR> <BR>",
                    back_link(back_url), "<BR> <BR> <BR>", footer_1, footer_2, "</BODY></HTML>"});
}

std::string Pages::registered() const
{
    return head()
           + lines({"<BR>", "You already have an account on this Jamnntpd server.<BR>", connect, news_link, log_in,
                    "<BR>If you have forgotten your login information email the <A HREF=\"" CONTACT_URL
                    "\">Sysop</A>.<BR>",
                    back_link(back_url), "<BR> <BR> <BR>", footer_1, footer_2, "</BODY></HTML>"});
}

std::string Pages::blank_list() const
{
    return head()
           + lines({"<BR>", "<FONT COLOR=\"Blue\"><FONT SIZE=+4>The access list is blank.</FONT></FONT><BR>",
                    "<FONT COLOR=\"White\">", "<BR>", back_link(back_url), footer_1, footer_2, "</HTML>"});
}

std::string Pages::missing_config() const
{
    return lines({"Content-type: text/html", "", "<HTML>", "", "The Config file does not exist.<BR>",
                  "Please place the JamNNTPD/Maintance file in your CGI-BIN Directory.<BR>", "<BR> <BR>", "<BR>",
                  back_link(""), "<BR><BR>", footer_1, footer_2, "</BODY> </HTML>"});
}

std::string Pages::refused(const std::string& problem_line) const
{
    return head() + lines({"<BR>", problem_line, back_link(back_url), "<BR> <BR> <BR>", footer_1, footer_2,
                           "</BODY></HTML>"});
}

std::string message_for(const std::string& login, const std::string& email)
{
    // The two lines with a value are each cut after their 255th byte.
    return lines({("This message is to let you know, a new user " + login + " with an").substr(0, 255),
                  ("email address of " + email + ".  Has joined the").substr(0, 255),
                  "JamNNTPD server running on your system.  If the above is all nonsense you",
                  "should just kill the user by editing the jamnntpd.users file.", "", "Thanks,",
                  "Quib's Tarnic Version 1.0", ""});
}

static bool matches(const std::string& text, const char* pattern)
{
    return std::regex_match(text, std::regex(pattern));
}

bool read_entries(const std::string& bytes, std::vector<Entry>& entries, std::string& problem)
{
    entries.clear();
    if (!bytes.empty() && bytes.back() != '\n') {
        problem = "the file does not end with a line end";
        return false;
    }
    std::vector<std::string> all;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        all.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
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
