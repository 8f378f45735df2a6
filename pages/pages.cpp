// The page texts. Each page is the list of its lines; a marker byte in a line
// stands for a value of the records the page is given, put in its place when
// the line is written. Which page answers is the flow's to decide.
#include "build_settings.h"
#include "host/host.h"
#include "pages/pages.h"

#define BACK_URL "\x01"
#define PAGE_HEAD "\x02"
#define STATUS_TEXT "\x03"
// The addresses: tarnic.cfg's lines 5 to 7, else the build's.
#define NEWS_ADDRESS "\x04"
#define CONTACT_ADDRESS "\x05"
#define SITE_ADDRESS "\x06"

static const char back_link_line[] = "<A HREF=\"" BACK_URL "\">Back to original page</A> <BR>";
static const char news_link_line[] = "<A HREF=\"" NEWS_ADDRESS "\">" NEWS_ADDRESS "</A><BR>";
static const char footer_line_1[] =
    "<FONT COLOR=\"Yellow\">Written by: Dovan '<A HREF=\"" CONTACT_ADDRESS "\">Quib</A>' Marrowick<BR>";
static const char footer_line_2[] = "<A HREF=\"" SITE_ADDRESS "\">Quib's BBS</A>";
static const char connect_line[] =
    "You can connect to the NNTP server with any news client by pointing it to<BR>";
static const char log_in_line[] =
    "<BR>You need to tell your news client you want to log in using the username and password you created.<BR>";

static const char* const cgi_header[] = {"Content-type: text/html", ""};

static const char* const method_error[] = {"Error, incorrect REQUEST_METHOD!!"};

static const char* const page_head[] = {
    "<HTML>",
    "<TITLE>Quib's JamNNTPD User Maintance</TITLE>",
    PAGE_HEAD,
};

static const char* const success_page[] = {
    "<BR>",
    "You have " STATUS_TEXT " to this jamnntpd server.<BR>",
    "Thank-you!<BR>",
    connect_line,
    news_link_line,
    log_in_line,
    "<CENTER>Have fun on great message networks!</CENTER><BR><BR>",
    "<BR> <BR>",
    back_link_line,
    "<BR> <BR> <BR>",
    footer_line_1,
    footer_line_2,
    "</BODY></HTML>",
};

static const char* const registered_page[] = {
    "<BR>",
    "You already have an account on this Jamnntpd server.<BR>",
    connect_line,
    news_link_line,
    log_in_line,
    "<BR>If you have forgotten your login information email the <A HREF=\"" CONTACT_ADDRESS "\">Sysop</A>.<BR>",
    back_link_line,
    "<BR> <BR> <BR>",
    footer_line_1,
    footer_line_2,
    "</BODY></HTML>",
};

// It follows the page head like the other pages: a second head would show
// line 3's heading again where no style sheet hides it (lynx, w3m).
static const char* const blank_list_page[] = {
    "<BR>",
    "<FONT COLOR=\"Blue\"><FONT SIZE=+4>The access list is blank.</FONT></FONT><BR>",
    "<FONT COLOR=\"White\">",
    "<BR>",
    back_link_line,
    footer_line_1,
    footer_line_2,
    "</HTML>",
};

static const char* const missing_config_page[] = {
    "<HTML>",
    PAGE_HEAD,
    "The Config file does not exist.<BR>",
    "Please place the JamNNTPD/Maintance file in your CGI-BIN Directory.<BR>",
    "<BR> <BR>",
    "<BR>",
    back_link_line,
    "<BR><BR>",
    footer_line_1,
    footer_line_2,
    "</BODY> </HTML>",
};

// The refused page: its problem's line stands between these.
static const char* const refused_page_top[] = {"<BR>"};
static const char* const refused_page_end[] = {
    back_link_line,
    "<BR> <BR> <BR>",
    footer_line_1,
    footer_line_2,
    "</BODY></HTML>",
};

// In the order of Refusal.
static const char* const refusal_lines[] = {
    "",
    "Please leave % and & out of the form's values.<BR>",
    "The form could not be accepted.<BR>",
    "Please choose a user name without blanks, quotes, slashes, angle brackets or control characters.<BR>",
    "Please choose a user name of English letters, digits and signs only: newsreaders send other characters in "
    "ways the news server cannot match.<BR>",
    "That user name is already taken. Please choose another one.<BR>",
    "Please choose a password without blanks, quotes, angle brackets or control characters.<BR>",
    "Please choose a password of English letters, digits and signs only: newsreaders send other characters in "
    "ways the news server cannot match.<BR>",
    "The form asks for access that this server does not give.<BR>",
    "Please give a valid e-mail address.<BR>",
    "Please give your full name, without quotes, commas, angle brackets, * or ?.<BR>",
    "Please write your full name in letters this news server can show.<BR>",
    "That full name is already taken. Please give your own.<BR>",
    "The form's values are too long.<BR>",
    "Too many accounts were opened from your address today. Please try again tomorrow.<BR>",
    "Too many accounts were opened in the last hour. Please try again later.<BR>",
};
static_assert(sizeof refusal_lines / sizeof refusal_lines[0] == refusal_count, "a line for each refusal");

// What a page puts in place of its markers: the configuration's values, and
// the status text on the success page (null on the others).
struct PageValues {
    const SiteConfig& config;
    const Str255* status_text;
};

static void address_of(const SiteConfig& config, char marker, const char*& bytes, size_t& length)
{
    const Str255& given = marker == NEWS_ADDRESS[0]      ? config.news_url
                          : marker == CONTACT_ADDRESS[0] ? config.contact_url
                                                         : config.site_url;
    if (given.length > 0) {
        bytes = (const char*)given.bytes;
        length = given.length;
        return;
    }
    bytes = marker == NEWS_ADDRESS[0] ? NEWS_URL : marker == CONTACT_ADDRESS[0] ? CONTACT_URL : SITE_URL;
    length = strlen(bytes);
}

static bool is_address_marker(char byte)
{
    return byte == NEWS_ADDRESS[0] || byte == CONTACT_ADDRESS[0] || byte == SITE_ADDRESS[0];
}

static constexpr size_t larger(size_t first, size_t second)
{
    return first > second ? first : second;
}

// A line with addresses holds at most two of them and under 256 bytes of its
// own. The build's addresses may be longer than a Str255 holds, and are kept whole.
static const size_t address_room = larger(255, larger(sizeof NEWS_URL, larger(sizeof CONTACT_URL, sizeof SITE_URL)));
static const size_t address_line_room = 256 + 2 * address_room;

static void write_address_line(const SiteConfig& config, const char* line)
{
    char text[address_line_room];
    size_t length = 0;
    for (const char* piece = line; *piece; piece++) {
        const char* bytes = piece;
        size_t count = 1;
        if (is_address_marker(*piece))
            address_of(config, *piece, bytes, count);
        if (count > sizeof text - length)
            count = sizeof text - length;
        memcpy(text + length, bytes, count);
        length += count;
    }
    write_long_line(std_output, text, length);
}

// A line with the back link, the page head or the status is built as a
// 255-byte text; every other line goes out whole.
static void write_template_line(const PageValues& values, const char* line)
{
    if (strchr(line, NEWS_ADDRESS[0]) || strchr(line, CONTACT_ADDRESS[0]) || strchr(line, SITE_ADDRESS[0])) {
        write_address_line(values.config, line);
        return;
    }
    if (!strchr(line, BACK_URL[0]) && !strchr(line, STATUS_TEXT[0]) && !strchr(line, PAGE_HEAD[0])) {
        write_long_line(std_output, line, strlen(line));
        return;
    }
    Str255 text;
    text.length = 0;
    for (const char* piece = line; *piece; piece++) {
        switch (*piece) {
        case BACK_URL[0]: append(text, values.config.back_url); break;
        case PAGE_HEAD[0]: append(text, values.config.page_head); break;
        case STATUS_TEXT[0]: append(text, *values.status_text); break;
        default: append_byte(text, (uint8_t)*piece); break;
        }
    }
    write_line(std_output, text);
}

template <size_t count>
static void write_lines(const PageValues& values, const char* const (&lines)[count])
{
    for (const char* line : lines)
        write_template_line(values, line);
}

// The header and the method error, which hold no value.
template <size_t count>
static void write_plain_lines(const char* const (&lines)[count])
{
    for (const char* line : lines)
        write_long_line(std_output, line, strlen(line));
}

void write_cgi_header() { write_plain_lines(cgi_header); }
void write_method_error() { write_plain_lines(method_error); }
void write_page_head(const SiteConfig& config) { write_lines({config, nullptr}, page_head); }
void write_success_page(const SiteConfig& config, const RequestStatus& status)
{
    write_lines({config, &status.status_text}, success_page);
}
void write_registered_page(const SiteConfig& config) { write_lines({config, nullptr}, registered_page); }
void write_blank_list_page(const SiteConfig& config) { write_lines({config, nullptr}, blank_list_page); }
void write_missing_config_page(const SiteConfig& config) { write_lines({config, nullptr}, missing_config_page); }

void write_refused_page(const SiteConfig& config, Refusal refusal)
{
    PageValues values = {config, nullptr};
    write_lines(values, refused_page_top);
    write_template_line(values, refusal_lines[refusal]);
    write_lines(values, refused_page_end);
}
