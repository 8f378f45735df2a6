#include "tests/kit/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "build_settings.h"
#include "tests/fuzz/model.h"

namespace fs = std::filesystem;

Site::Site()
{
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
    write_config(default_config());
    set_users("# <alice@example.org> / date added: Sat, 1 Jan 2000 12:30:05 -0000 \n"
              "alice Wonder AB AB \"Alice Liddell\"\n");
}

Site::~Site()
{
    if (dir.empty() || std::getenv("TARNIC_E2E_KEEP"))
        return;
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
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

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

void Site::write_config(const std::vector<std::string>& lines, const std::string& line_end) const
{
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + line_end;
    write("tarnic.cfg", bytes);
}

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
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The first word of a launcher, found as a shell would find it.
static std::string resolved(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char* search = std::getenv("PATH");
    std::istringstream dirs(search ? search : "/usr/bin:/bin");
    std::string entry;
    while (std::getline(dirs, entry, ':')) {
        std::string candidate = (entry.empty() ? "." : entry) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return program;
}

static std::vector<char*> pointers_to(std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    for (std::string& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

Running Site::start(const Request& request) const
{
    const Deliverable& d = deliverable();
    std::vector<std::string> arguments = d.launcher;
    arguments.push_back(path(d.program_name));
    std::string executable = resolved(arguments[0]);
    std::vector<std::string> environment = d.environment;
    if (request.method)
        environment.push_back("REQUEST_METHOD=" + *request.method);
    if (request.tz)
        environment.push_back("TZ=" + *request.tz);
    for (const std::string& entry : request.extra_environment)
        environment.push_back(entry);
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(environment);

    Running running;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return running;
    }
    // The whole body goes in before the start and the input is ended, as a
    // web server does; a pipe holds far more than any body here.
    EXPECT_LT(request.body.size(), 60000u);
    if (!request.body.empty() && ::write(in[1], request.body.data(), request.body.size()) != (ssize_t)request.body.size())
        ADD_FAILURE() << "cannot write the request body";
    if (request.input_left_open)
        running.in_write_fd = in[1];
    else
        close(in[1]);

    running.started = std::time(nullptr);
    pid_t child = fork();
    if (child == 0) {
        std::string working = request.working_directory.empty() ? dir : dir + "/" + request.working_directory;
        if (chdir(working.c_str()) != 0)
            _exit(126);
        if (request.file_size_limit >= 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = (rlim_t)request.file_size_limit;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(executable.c_str(), argv.data(), envp.data());
        const char failed[] = "e2e: cannot start the program\n";
        ssize_t ignored = ::write(2, failed, sizeof failed - 1);
        (void)ignored;
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(in[0]);
        close(out[0]);
        close(err[0]);
        return running;
    }
    running.pid = child;
    running.in_fd = in[0];
    running.out_fd = out[0];
    running.err_fd = err[0];
    return running;
}

bool Running::still_running()
{
    if (reaped || pid < 0)
        return false;
    pid_t ended = waitpid(pid, &wait_status, WNOHANG);
    if (ended == pid)
        reaped = true;
    return !reaped;
}

Outcome Site::finish(Running& running) const
{
    Outcome outcome;
    outcome.started = running.started;
    if (running.pid < 0)
        return outcome;
    auto deadline = std::chrono::steady_clock::now()
                    + std::chrono::milliseconds((long)(deliverable().timeout_seconds * 1000));
    bool timed_out = false;

    // Both pipes until they end: the program and whatever it started hold them.
    struct pollfd streams[2] = {{running.out_fd, POLLIN, 0}, {running.err_fd, POLLIN, 0}};
    std::string* into[2] = {&outcome.out, &outcome.err};
    int open_streams = 2;
    while (open_streams > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        if (poll(streams, 2, (int)left.count()) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; i++) {
            if (streams[i].fd < 0 || streams[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, (size_t)got);
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            close(streams[i].fd);
            streams[i].fd = -1;
            open_streams--;
        }
    }
    while (!timed_out && running.still_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (timed_out) {
        ADD_FAILURE() << "the request did not end within " << deliverable().timeout_seconds << " s";
        kill(running.pid, SIGKILL);
        waitpid(running.pid, &running.wait_status, 0);
        running.reaped = true;
    }
    for (int i = 0; i < 2; i++)
        if (streams[i].fd >= 0)
            close(streams[i].fd);
    if (!timed_out && WIFEXITED(running.wait_status))
        outcome.status = WEXITSTATUS(running.wait_status);
    else if (!timed_out)
        ADD_FAILURE() << "the program ended by signal " << WTERMSIG(running.wait_status);

    // What is still in the input pipe was never read.
    fcntl(running.in_fd, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(running.in_fd, buffer, sizeof buffer)) > 0)
        outcome.unread_input.append(buffer, (size_t)got);
    close(running.in_fd);
    if (running.in_write_fd >= 0)
        close(running.in_write_fd);
    running.pid = -1;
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
    return offered.empty() ? "A" : std::string(1, (char)std::toupper((unsigned char)offered[0]));
}

std::string access_letter_b()
{
    std::string offered = E2E_VISITOR_ACCESS;
    return offered.empty() ? "b" : std::string(1, (char)std::tolower((unsigned char)offered[0]));
}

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
    std::string access = form.access_a + form.access_b, written;
    if (!model::written_name(form.real_name, NEWS_CHARSET, written))
        written = form.real_name;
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
    for (std::time_t moment = started - 2; moment <= ended + 2; moment++) {
        std::tm t = deliverable().local_clock(moment, tz);
        char text[64];
        std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d ", days[t.tm_wday], t.tm_mday,
                      months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
        stamps.push_back(text + zone_label(tz));
    }
    return stamps;
}
