// Runs the chosen deliverable as a web server would: a cgi-bin directory of
// its own per test, the CGI environment, the body on standard input, and the
// standard output, standard error and exit status taken back.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/deliverable.h"
#include "tests/kit/child.h"
#include "tests/kit/fixed_texts.h"

struct Request {
    std::optional<std::string> method = std::string("POST");  // REQUEST_METHOD; nullopt: not set
    std::optional<std::string> tz = std::string("UTC");       // TZ; nullopt: not set
    std::vector<std::string> extra_environment;              // further NAME=value entries
    std::string body;                                        // standard input, closed after it
    bool input_left_open = false;                            // the input not ended after the body
    std::string working_directory;                           // relative to the site; the cgi-bin itself when empty
    long long file_size_limit = -1;                          // RLIMIT_FSIZE of the program, -1 none
};

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;             // exit status; -1 when the program did not exit by itself
    std::string unread_input;    // what the program left of its standard input
    std::time_t started = 0;     // the clock around the run
    std::time_t ended = 0;
};

// A request that has been started and not yet taken back.
struct Running {
    HeldChild child;
    std::time_t started = 0;

    bool still_running() const;
};

// A cgi-bin directory with the program, its tarnic.cfg, a users file, a
// notify directory and the recording COMSPEC:
//
//     <dir>/<program>   <dir>/COMSPEC   <dir>/tarnic.cfg
//     <dir>/news/jamnntpd.users         <dir>/notify/
//
// tarnic.cfg names news without its separator and notify with it.
class Site {
public:
    Site();
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    std::string dir;  // Linux path, without a final "/"

    // What the program must show of its configuration; default_config()
    // writes these, a test that writes another configuration sets them.
    std::string back_url = "/index.html";
    std::string page_head = "<BODY BGCOLOR=\"Black\" TEXT=\"White\">";
    std::string message_file = "notify/tarnic.txt";
    // The addresses of a tarnic.cfg's lines 5 to 7, which the pages show in
    // place of the build's; empty: the build's.
    std::string news_url;
    std::string contact_url;
    std::string site_url;

    std::string path(const std::string& relative) const;       // Linux path of dir/relative
    std::string host(const std::string& relative) const;       // the same in the host's form
    std::string host_program_dir() const;                     // as the program sees its directory

    void write(const std::string& relative, const std::string& bytes) const;
    std::optional<std::string> read(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    void make_dir(const std::string& relative) const;
    void remove(const std::string& relative) const;

    // The limits' files as the install makes them, where the build has a
    // limit on: tarnic.rate and tarnic.key, each name after prefix (the
    // notification directory as tarnic.cfg's line 4 gives it, relative to
    // the site). The site has them in notify/ from the start.
    void write_limit_files(const std::string& prefix) const;
    // tarnic.cfg from its lines, each ended by line_end.
    void write_config(const std::vector<std::string>& lines, const std::string& line_end = "\n") const;
    std::vector<std::string> default_config() const;

    std::string users() const;  // news/jamnntpd.users; empty when missing
    void set_users(const std::string& bytes) const;

    // comspec.log read back as lines; nothing when COMSPEC never wrote it.
    std::optional<std::vector<std::string>> comspec_log() const;

    Running start(const Request& request) const;
    Outcome finish(Running& running) const;
    Outcome run(const Request& request) const;
};

// Access letters the build offers to visitors: "A" and "b" when it offers
// any (visitor_access empty), else its first letter in both cases.
std::string access_letter_a();
std::string access_letter_b();

// The seven values of a form, typed as a visitor would; body() encodes them
// the way a browser does (blanks as "+", other unsafe bytes as %XX).
struct Form {
    std::string users_file = "jamnntpd.users";
    std::string user_name = "Bob";
    std::string password = "SeCret";
    std::string access_a = access_letter_a();
    std::string access_b = access_letter_b();
    std::string email = "Bob@Example.ORG";
    std::string real_name = "Bob Smith";
    // The eighth field, which people never see: not sent when nothing, as
    // forms made before it do.
    std::optional<std::string> trap;

    // Pairs named users_file=, user_name= ... in the order of the form.
    std::string body() const;
    // The same with one-letter names, for bodies near the 255-byte limit.
    std::string short_body() const;
};

// A POST of the body as given.
Request post(const std::string& body);
// A POST of the form as a browser sends it, ended by a line end.
Request post(const Form& form);

std::string lower(const std::string& text);

// The account line a new entry for the form must have: its full name in the
// news server's character set, the build's or the one named.
std::string account_line(const Form& form);
std::string account_line(const Form& form, const std::string& charset);

// The zone label a date stamp ends with for a TZ value: "-0000" when unset or
// empty, else its first three bytes.
std::string zone_label(const std::optional<std::string>& tz);

// All stamps the program may write for a run between started and ended
// (a couple of seconds around it).
std::vector<std::string> possible_stamps(std::time_t started, std::time_t ended, const std::optional<std::string>& tz);
