/*
 * Lays out a throwaway cgi-bin directory, starts the built program in it as a CGI child, and takes
 * back what it wrote, along with the strings a test compares that with. The constructor builds the
 * site through the same helpers a test later uses to change it, and they all resolve names against
 * dir, which must therefore be set first. A run has two halves: start turns a Request into a held
 * child, and finish releases it and waits, so a test can act in between; run joins the two.
 * Launcher, path form, line end and clock come from deliverable().
 */
#include "tests/kit/harness.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "build_settings.h"
#include "tests/fuzz/model.h"

namespace fs = std::filesystem;

// The news and notify directories must exist before the limits' files and the users file are
// written into them. When mkdtemp fails, dir stays empty, which the destructor relies on.
Site::Site()
{
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/tarnic-e2e-XXXXXX";
    if (!mkdtemp(pattern)) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return;
    }
    // The program finds its directory through /proc/self/exe, with links resolved.
    dir = fs::canonical(pattern).string();
    const Deliverable& d = deliverable();
    fs::copy_file(program_path(), path(d.program_name));
    fs::permissions(path(d.program_name), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    d.make_recording_comspec(dir);
    make_dir("news");
    make_dir("notify");
    make_dir("notify/tarnic-queue");  // the poster's, which makes it
    write_limit_files("notify/");
    write_config(default_config());
    // One whole entry, a comment line and its account line, so a run meets a users file that
    // already has content and the login alice.
    set_users("# <alice@example.org> / date added: Sat, 1 Jan 2000 12:30:05 -0000 \n"
              "alice Wonder AB AB \"Alice Liddell\"\n");
}

// An empty dir means there is nothing to remove. TARNIC_E2E_KEEP counts as soon as it is set, even
// to an empty value, and leaves the site in /tmp.
Site::~Site()
{
    if (dir.empty() || std::getenv("TARNIC_E2E_KEEP"))
        return;
    // The overload with an error code does not report a failed removal by throwing, which in a
    // destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

std::string Site::path(const std::string& relative) const
{
    return relative.empty() ? dir : dir + "/" + relative;
}

std::string Site::host(const std::string& relative) const
{
    return deliverable().host_path(path(relative));
}

std::string Site::host_program_dir() const
{
    return deliverable().host_path(dir) + deliverable().separator;
}

void Site::write(const std::string& relative, const std::string& bytes) const
{
    std::ofstream file(path(relative), std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file)
        ADD_FAILURE() << "cannot write " << path(relative);
}

std::optional<std::string> Site::read(const std::string& relative) const
{
    std::ifstream file(path(relative), std::ios::binary);
    if (!file)
        return std::nullopt;
    // Inserting an empty file's buffer sets failbit on bytes, but str() still gives an empty
    // string; nullopt is kept for a file that cannot be opened.
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// lstat does not follow links, so a symbolic link whose target is missing still counts as
// existing.
bool Site::exists(const std::string& relative) const
{
    struct stat info;
    return lstat(path(relative).c_str(), &info) == 0;
}

void Site::make_dir(const std::string& relative) const
{
    fs::create_directories(path(relative));
}

void Site::remove(const std::string& relative) const
{
    std::error_code ignored;
    fs::remove(path(relative), ignored);
}

// The prefix is joined as it stands and needs its own final slash: "notify/" gives
// notify/tarnic.rate, "notify" would give notifytarnic.rate.
void Site::write_limit_files(const std::string& prefix) const
{
    if (!build_has_limits())
        return;
    write(prefix + "tarnic.rate", "");
    write(prefix + "tarnic.key", new_rate_key(deliverable().line_end));
}

void Site::write_config(const std::vector<std::string>& lines, const std::string& line_end) const
{
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + line_end;
    write("tarnic.cfg", bytes);
}

// back_url and page_head are read at the time of the call, so a test that changes them has to
// write the configuration again.
std::vector<std::string> Site::default_config() const
{
    return {host("news"), back_url, page_head, host("notify") + deliverable().separator};
}

std::string Site::users() const
{
    return read("news/jamnntpd.users").value_or("");
}

void Site::set_users(const std::string& bytes) const
{
    write("news/jamnntpd.users", bytes);
}

std::optional<std::vector<std::string>> Site::comspec_log() const
{
    std::optional<std::string> bytes = read("comspec.log");
    if (!bytes)
        return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    std::istringstream stream(*bytes);
    while (std::getline(stream, line)) {
        // Drops the one CR that getline leaves from a CRLF line, so "a\r\nb\n" reads as "a" and
        // "b" whichever line end the log has.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

Running Site::start(const Request& request) const
{
    const Deliverable& d = deliverable();
    ChildLaunch launch;
    launch.argv = d.launcher;
    launch.argv.push_back(path(d.program_name));
    launch.directory = request.working_directory.empty() ? dir : dir + "/" + request.working_directory;
    launch.environment = d.environment;
    // An optional holding an empty string still sends "REQUEST_METHOD=", which differs from not
    // setting the variable; TZ works the same way.
    if (request.method)
        launch.environment.push_back("REQUEST_METHOD=" + *request.method);
    if (request.tz)
        launch.environment.push_back("TZ=" + *request.tz);
    for (const std::string& entry : request.extra_environment)
        launch.environment.push_back(entry);
    // The whole body goes in before the start and the input is ended, as a
    // web server does; a pipe holds far more than any body here.
    EXPECT_LT(request.body.size(), 60000u);
    launch.input_at_start = request.body;
    launch.input_left_open = request.input_left_open;
    launch.unread_input_kept = true;
    // Zero is a real limit, under which no file can grow at all, so only a negative value stands
    // for none.
    if (request.file_size_limit >= 0) {
        rlim_t bytes = (rlim_t)request.file_size_limit;
        // bytes is captured by value because the function runs from start_held, after this block
        // and its local have gone.
        launch.in_child = [bytes] {
            struct rlimit limit = {bytes, bytes};
            setrlimit(RLIMIT_FSIZE, &limit);
        };
    }
    Running running;
    // Taken before the start, as finish takes ended after the exit, so the two enclose every
    // moment at which the program can read the clock.
    running.started = std::time(nullptr);
    running.child = start_held(launch);
    return running;
}

// The leading :: picks the function for a HeldChild; inside this member the plain name would find
// only the member itself. A child that failed to start has a negative pid and counts as not
// running.
bool Running::still_running() const
{
    return child.pid >= 0 && ::still_running(child);
}

Outcome Site::finish(Running& running) const
{
    Outcome outcome;
    outcome.started = running.started;
    if (running.child.pid < 0)
        return outcome;
    // Both pipes until they end (the program and whatever it started hold
    // them), then the exit.
    ChildResult result = release(running.child, "", deliverable().timeout_seconds);
    // The timeout is tested first, so one run adds one failure. The outcome is filled in either
    // way, and the test can still look at the output.
    if (result.timed_out)
        ADD_FAILURE() << "the request did not end within " << deliverable().timeout_seconds << " s";
    else if (result.exit_status < 0)
        ADD_FAILURE() << "the program ended by signal " << result.signal;
    outcome.out = result.output;
    outcome.err = result.error;
    outcome.status = result.exit_status;
    outcome.unread_input = result.unread_input;
    outcome.ended = std::time(nullptr);
    return outcome;
}

Outcome Site::run(const Request& request) const
{
    Running running = start(request);
    return finish(running);
}

Request post(const std::string& body)
{
    Request request;
    request.body = body;
    return request;
}

Request post(const Form& form)
{
    return post(form.body() + "\n");
}

std::string access_letter_a()
{
    std::string offered = E2E_VISITOR_ACCESS;
    // The cast keeps a byte above 0x7F from reaching toupper as a negative value, which is
    // undefined. For an offer of "xy" this gives "X" and access_letter_b gives "x".
    return offered.empty() ? "A" : std::string(1, (char)std::toupper((unsigned char)offered[0]));
}

std::string access_letter_b()
{
    std::string offered = E2E_VISITOR_ACCESS;
    return offered.empty() ? "b" : std::string(1, (char)std::tolower((unsigned char)offered[0]));
}

// With one-letter names the seven fields cost 20 bytes beyond their values (7 names, 7 "=", 6
// "&"), against 70 in body(), which leaves 50 more for the values.
std::string Form::short_body() const
{
    static const FieldNames one_letter = {"f", "u", "p", "a", "b", "e", "n", "w"};
    return encoded_body(one_letter, users_file, user_name, password, access_a, access_b, email, real_name, trap);
}

std::string Form::body() const
{
    static const FieldNames form_names = {"users_file", "user_name", "password", "access_a",
                                          "access_b",   "email",     "real_name", "trap"};
    return encoded_body(form_names, users_file, user_name, password, access_a, access_b, email, real_name, trap);
}

// Changes ASCII letters only, whatever the locale, so bytes of a name in another character set
// stay as they are.
std::string lower(const std::string& text)
{
    std::string result = text;
    for (char& byte : result)
        if (byte >= 'A' && byte <= 'Z')
            byte = (char)(byte - 'A' + 'a');
    return result;
}

std::string account_line(const Form& form)
{
    return account_line(form, NEWS_CHARSET);
}

std::string account_line(const Form& form, const std::string& charset)
{
    std::string access = form.access_a + form.access_b, written;
    // A name that cannot be written in the charset is expected as typed; the assignment also
    // replaces anything left in written.
    if (!model::written_name(form.real_name, charset, written))
        written = form.real_name;
    // The access letters appear twice, for reading and for posting, and only the login is lowered:
    // Bob with SeCret, "A" and "b" starts "bob SeCret Ab Ab".
    return lower(form.user_name) + " " + form.password + " " + access + " " + access + " \"" + written + "\"";
}

std::string zone_label(const std::optional<std::string>& tz)
{
    if (!tz || tz->empty())
        return "-0000";
    return tz->substr(0, 3);
}

std::vector<std::string> possible_stamps(std::time_t started, std::time_t ended, const std::optional<std::string>& tz)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<std::string> stamps;
    // Two seconds of slack on both sides, ends included: a run that starts and ends in the same
    // second gives five stamps.
    for (std::time_t moment = started - 2; moment <= ended + 2; moment++) {
        std::tm t = deliverable().local_clock(moment, tz);
        char text[64];
        // The day has no leading zero, and the names come from the tables above because strftime
        // would follow the locale.
        std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d ", days[t.tm_wday], t.tm_mday,
                      months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
        stamps.push_back(text + zone_label(tz));
    }
    return stamps;
}
