// The page texts. Each page is the list of its lines; a marker byte in a line
// stands for a value put in its place when the line is written.
#include "build_settings.h"
#include "host/host.h"
#include "pages/pages.h"
#include "request/request.h"

// Holds the response texts as constant lists of lines and writes them to std_output. The public
// functions pass a list to write_lines, which hands each line to write_template_line, where
// markers are replaced from site_config and request_status. Those two must therefore be filled in
// before a page that uses them is written. The CGI header has to go out first, and the success,
// registered and refused pages open no HTML element of their own, so they rely on write_page_head
// before them.
#define BACK_URL "\x01"
#define PAGE_HEAD "\x02"
#define STATUS_TEXT "\x03"

// The markers are string macros so that they join with the literals around them. Keeping them as
// separate literals also ends the hex escape, which would otherwise swallow a following letter
// such as B as another digit.
static const char back_link_line[] = "<A HREF=\"" BACK_URL "\">Back to original page</A> <BR>";
static const char news_link_line[] = "<A HREF=\"" NEWS_URL "\">" NEWS_URL "</A><BR>";
static const char footer_line_1[] =
    "<FONT COLOR=\"Yellow\">Written by: Dovan '<A HREF=\"" CONTACT_URL "\">Quib</A>' Marrowick<BR>";
static const char footer_line_2[] = "<A HREF=\"" SITE_URL "\">Quib's BBS</A>";
static const char connect_line[] =
    "You can connect to the NNTP server with any news client by pointing it to<BR>";
static const char log_in_line[] =
    "<BR>You need to tell your news client you want to log in using the username and password you created.<BR>";

// The empty string becomes the blank line that ends a CGI header; without it the page would be
// read as header lines.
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
    "<BR>If you have forgotten your login information email the <A HREF=\"" CONTACT_URL "\">Sysop</A>.<BR>",
    back_link_line,
    "<BR> <BR> <BR>",
    footer_line_1,
    footer_line_2,
    "</BODY></HTML>",
};

static const char* const blank_list_page[] = {
    "<HTML>",
    "<TITLE>JamNNTPD Access Maintance</TITLE>",
    PAGE_HEAD,
    "<BR>",
    "<FONT COLOR=\"Blue\"><FONT SIZE=+4>The access list is blank.</FONT></FONT><BR>",
    "<FONT COLOR=\"White\">",
    "<BR>",
    back_link_line,
    footer_line_1,
    footer_line_2,
    "</HTML>",
};

// The markers here still read site_config, so back_url and page_head need valid lengths even when
// no configuration was loaded.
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

// Indexed by the value of Refusal, so the order must match that enum: 3 gives the line about a
// taken name. A new value needs its line at the same position.
static const char* const refusal_lines[] = {
    "",
    "Please leave % and & out of the form's values.<BR>",
    "Please choose a user name without blanks, quotes, slashes, angle brackets or control characters.<BR>",
    "That user name is already taken. Please choose another one.<BR>",
    "Please choose a password without blanks, quotes, angle brackets or control characters.<BR>",
    "The form asks for access that this server does not give.<BR>",
    "Please give a valid e-mail address.<BR>",
    "Please give your full name, without quotes, commas, angle brackets, * or ?.<BR>",
    "The form's values are too long.<BR>",
};

// Only a line with a value between its pieces is built as a 255-byte text;
// every other line, however long the build's addresses make it, goes out whole.
static void write_template_line(const char* line)
{
    if (!strchr(line, BACK_URL[0]) && !strchr(line, STATUS_TEXT[0]) && !strchr(line, PAGE_HEAD[0])) {
        write_long_line(std_output, line, strlen(line));
        return;
    }
    Str255 text;
    text.length = 0;
    // Inserted values are not scanned again, so a marker byte inside one goes out unchanged. The
    // result is cut at 255 bytes: back_link_line has 41 fixed bytes, so a back_url over 214 bytes
    // loses the end of the tag text.
    for (const char* piece = line; *piece; piece++) {
        switch (*piece) {
        case BACK_URL[0]: append(text, site_config.back_url); break;
        case PAGE_HEAD[0]: append(text, site_config.page_head); break;
        case STATUS_TEXT[0]: append(text, request_status.status_text); break;
        default: append_byte(text, (uint8_t)*piece); break;
        }
    }
    write_line(std_output, text);
}

// The count is deduced from the array, so lists need no terminator and can grow freely; a plain
// pointer would not compile here.
template <size_t count>
static void write_lines(const char* const (&lines)[count])
{
    for (const char* line : lines)
        write_template_line(line);
}

void write_cgi_header() { write_lines(cgi_header); }
void write_method_error() { write_lines(method_error); }
void write_page_head() { write_lines(page_head); }
void write_success_page() { write_lines(success_page); }
void write_registered_page() { write_lines(registered_page); }
void write_blank_list_page() { write_lines(blank_list_page); }
void write_missing_config_page() { write_lines(missing_config_page); }

void write_refused_page(Refusal refusal)
{
    write_lines(refused_page_top);
    write_template_line(refusal_lines[refusal]);
    write_lines(refused_page_end);
}
