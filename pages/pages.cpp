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

// Each page is one text of its lines, every line ended by a line feed (never
// a byte of a line's own): a text holds no pointer, which a table of lines
// would need the program's start to relocate. The lines that several pages
// share are macros, each written once here; the back link and the footer,
// which end every page, are texts of their own that a page names by a line
// holding their marker alone.
#define BACK_LINK "\x07"
#define FOOTER "\x08"
#define BACK_LINK_LINE BACK_LINK "\n"
#define FOOTER_LINES FOOTER "\n"
static const char back_link_line[] =
    "<A HREF=\"" BACK_URL "\">Back to original page</A> <BR>\n";
static const char footer_lines[] =
    "<FONT COLOR=\"Yellow\">Written by: Dovan '<A HREF=\"" CONTACT_ADDRESS "\">Quib</A>' Marrowick<BR>\n"
    "<A HREF=\"" SITE_ADDRESS "\">Quib's BBS</A>\n";
#define NEWS_LINK_LINE "<A HREF=\"" NEWS_ADDRESS "\">" NEWS_ADDRESS "</A><BR>\n"
#define CONNECT_LINE "You can connect to the NNTP server with any news client by pointing it to<BR>\n"
#define LOG_IN_LINE \
    "<BR>You need to tell your news client you want to log in using the username and password you created.<BR>\n"

static const char cgi_header[] =
    "Content-type: text/html\n"
    "\n";

static const char method_error[] =
    "Error, incorrect REQUEST_METHOD!!\n";

static const char page_head[] =
    "<HTML>\n"
    "<TITLE>Quib's JamNNTPD User Maintance</TITLE>\n"
    PAGE_HEAD "\n";

static const char success_page[] =
    "<BR>\n"
    "You have " STATUS_TEXT " to this jamnntpd server.<BR>\n"
    "Thank-you!<BR>\n"
    CONNECT_LINE
    NEWS_LINK_LINE
    LOG_IN_LINE
    "<CENTER>Have fun on great message networks!</CENTER><BR><BR>\n"
    "<BR> <BR>\n"
    BACK_LINK_LINE
    "<BR> <BR> <BR>\n"
    FOOTER_LINES
    "</BODY></HTML>\n";

static const char registered_page[] =
    "<BR>\n"
    "You already have an account on this Jamnntpd server.<BR>\n"
    CONNECT_LINE
    NEWS_LINK_LINE
    LOG_IN_LINE
    "<BR>If you have forgotten your login information email the <A HREF=\"" CONTACT_ADDRESS "\">Sysop</A>.<BR>\n"
    BACK_LINK_LINE
    "<BR> <BR> <BR>\n"
    FOOTER_LINES
    "</BODY></HTML>\n";

// It follows the page head like the other pages: a second head would show
// line 3's heading again where no style sheet hides it (lynx, w3m).
static const char blank_list_page[] =
    "<BR>\n"
    "<FONT COLOR=\"Blue\"><FONT SIZE=+4>The access list is blank.</FONT></FONT><BR>\n"
    "<FONT COLOR=\"White\">\n"
    "<BR>\n"
    BACK_LINK_LINE
    FOOTER_LINES
    "</HTML>\n";

static const char missing_config_page[] =
    "<HTML>\n"
    PAGE_HEAD "\n"
    "The Config file does not exist.<BR>\n"
    "Please place the JamNNTPD/Maintance file in your CGI-BIN Directory.<BR>\n"
    "<BR> <BR>\n"
    "<BR>\n"
    BACK_LINK_LINE
    "<BR><BR>\n"
    FOOTER_LINES
    "</BODY> </HTML>\n";

// The refused page: its problem's line stands between these.
static const char refused_page_top[] =
    "<BR>\n";
static const char refused_page_end[] =
    BACK_LINK_LINE
    "<BR> <BR> <BR>\n"
    FOOTER_LINES
    "</BODY></HTML>\n";

// In the order of Refusal, a line each.
static constexpr char refusal_lines[] =
    "\n"
    "Please leave % and & out of the form's values.<BR>\n"
    "The form could not be accepted.<BR>\n"
    "Please choose a user name without blanks, quotes, slashes, angle brackets or control characters.<BR>\n"
    "Please choose a user name of English letters, digits and signs only: newsreaders send other characters in "
    "ways the news server cannot match.<BR>\n"
    "That user name is already taken. Please choose another one.<BR>\n"
    "Please choose a password without blanks, quotes, angle brackets or control characters.<BR>\n"
    "Please choose a password of English letters, digits and signs only: newsreaders send other characters in "
    "ways the news server cannot match.<BR>\n"
    "The form asks for access that this server does not give.<BR>\n"
    "Please give a valid e-mail address.<BR>\n"
    "Please give your full name, without quotes, commas, angle brackets, * or ?.<BR>\n"
    "Please write your full name in letters this news server can show.<BR>\n"
    "That full name is already taken. Please give your own.<BR>\n"
    "The form's values are too long.<BR>\n"
    "Too many accounts were opened from your address today. Please try again tomorrow.<BR>\n"
    "Too many accounts were opened in the last hour. Please try again later.<BR>\n"
    "Your registration could not be completed: no account was opened. Please try again later.<BR>\n"
    "The server is busy. Please try again in a minute.<BR>\n";

static constexpr size_t line_count(const char* lines)
{
    size_t count = 0;
    for (; *lines; lines++)
        count += *lines == '\n';
    return count;
}
static_assert(line_count(refusal_lines) == refusal_count, "a line for each refusal");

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

static void write_address_line(const SiteConfig& config, const char* line, size_t line_length)
{
    char text[address_line_room];
    size_t length = 0;
    for (const char* piece = line; piece < line + line_length; piece++) {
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

static bool holds(const char* line, size_t length, const char* marker)
{
    return memchr(line, marker[0], length) != nullptr;
}

// A line with the back link, the page head or the status is built as a
// 255-byte text; every other line goes out whole.
static void write_template_line(const PageValues& values, const char* line, size_t length)
{
    if (holds(line, length, NEWS_ADDRESS) || holds(line, length, CONTACT_ADDRESS) || holds(line, length, SITE_ADDRESS)) {
        write_address_line(values.config, line, length);
        return;
    }
    if (!holds(line, length, BACK_URL) && !holds(line, length, STATUS_TEXT) && !holds(line, length, PAGE_HEAD)) {
        write_long_line(std_output, line, length);
        return;
    }
    Str255 text;
    text.length = 0;
    for (const char* piece = line; piece < line + length; piece++) {
        switch (*piece) {
        case BACK_URL[0]: append(text, values.config.back_url); break;
        case PAGE_HEAD[0]: append(text, values.config.page_head); break;
        case STATUS_TEXT[0]: append(text, *values.status_text); break;
        default: append_byte(text, (uint8_t)*piece); break;
        }
    }
    write_line(std_output, text);
}

// The length of the line at the start of lines, its line feed left out.
static size_t line_length(const char* lines)
{
    return (size_t)((const char*)strchr(lines, '\n') - lines);
}

static void write_lines(const PageValues& values, const char* lines)
{
    for (; *lines; lines += line_length(lines) + 1) {
        if (lines[0] == BACK_LINK[0] && lines[1] == '\n')
            write_lines(values, back_link_line);
        else if (lines[0] == FOOTER[0] && lines[1] == '\n')
            write_lines(values, footer_lines);
        else
            write_template_line(values, lines, line_length(lines));
    }
}

// The header and the method error, which hold no value.
static void write_plain_lines(const char* lines)
{
    for (; *lines; lines += line_length(lines) + 1)
        write_long_line(std_output, lines, line_length(lines));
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
    const char* line = refusal_lines;
    for (int skipped = 0; skipped < refusal; skipped++)
        line += line_length(line) + 1;
    write_lines(values, refused_page_top);
    write_template_line(values, line, line_length(line));
    write_lines(values, refused_page_end);
}
