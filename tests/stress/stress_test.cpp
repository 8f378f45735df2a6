// 200 registrations at once, straight and through lighttpd: 150 addresses
// each sent once, and 10 addresses each sent 5 times at the same moment,
// three pairs of them asking for the same login. Whatever order the requests
// take the users file, each request must get a whole page and exit status 0,
// the users file must hold exactly one whole entry per address and login, and
// every postit.cmd must have seen the message of its own request.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <regex>
#include <set>
#include <thread>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <stdio.h>
#include <unistd.h>

#include "stress_check.h"

namespace {

const int distinct_addresses = 150, repeated_addresses = 10, copies_each = 5;

// tarnic built without the limits on new accounts, which would refuse most
// of the accounts asked for here.
Host unlimited_host()
{
    Host host = linux_host();
    host.program = TARNIC_UNLIMITED_PROGRAM;
    return host;
}

// Behind 5,000 entries from before (about 500 KB), so each duplicate check
// reads the file in many pieces while the others wait for it.
TEST(Stress, TwoHundredAtOnceStraight)
{
    InstalledSite site(unlimited_host());
    run_stress(site, stress_requests(distinct_addresses, repeated_addresses, copies_each), 120, old_entries(5000));
}

// An editor's save as sed -i makes it: the file read, a new one written
// beside it with a line more, and renamed over the name. Registrations 16
// at once, in rounds, while such saves follow each other 2 ms apart, made
// under the lock of the file read (so each request that waited for it must
// then lock the new file) or with no regard for the lock. Under the lock:
// every entry whole and in the file once, every notice kept once. Without
// it: no entry torn or twice, and each success page's notice kept once; an
// entry may be lost to a save whose copy was read before the entry and that
// came after the request's last look, which no lock of tarnic's can keep.
void registrations_while_saves_rename_over(bool save_under_the_lock)
{
    InstalledSite site(unlimited_host());
    const std::string old = old_entries(500);
    write_file(site.users_file(), old);
    // postit.cmd's one step: tarnic.txt moved into the queue, never over a waiting notice.
    write_file(site.cgi + "/postit.cmd", "[ ! -f " + site.message_file() + " ] || mv -n " + site.message_file() + " "
                                             + site.notify + "/tarnic-queue/p$$.txt\n");
    std::atomic<bool> done{false};
    std::atomic<int> saves{0};
    std::thread editor([&] {
        std::string copy = site.users_file() + ".sed";
        while (!done) {
            int held = open(site.users_file().c_str(), O_RDONLY | O_CLOEXEC);
            if (held >= 0 && (!save_under_the_lock || flock(held, LOCK_EX) == 0)) {
                write_file(copy, read_file(site.users_file()) + "# note\n");
                if (rename(copy.c_str(), site.users_file().c_str()) == 0)
                    saves++;
            }
            if (held >= 0)
                close(held);
            usleep(2000);
        }
    });
    std::vector<Registration> requests = stress_requests(160, 0, 0);
    std::vector<std::string> outputs;
    for (size_t first = 0; first < requests.size(); first += 16) {
        std::vector<ChildLaunch> launches;
        for (size_t i = first; i < first + 16; i++)
            launches.push_back(site.request(requests[i].body));
        for (const ChildResult& result : run_together(launches, 60)) {
            EXPECT_EQ(result.exit_status, 0);
            // The line each save after the entry leaves: the entry is written into the new file as well.
            EXPECT_TRUE(std::regex_match(result.error, std::regex("(tarnic: the users file \"[^\"]*\" was replaced by "
                                                                  "another file while the entry of \"user[0-9]+\" was "
                                                                  "written, and that one did not hold it: the entry is "
                                                                  "written there too\n)*")))
                << result.error;
            outputs.push_back(result.output);
        }
    }
    done = true;
    editor.join();
    EXPECT_GT(saves.load(), 20);
    // The editor's lines out.
    std::string users = read_file(site.users_file()), kept;
    for (size_t at = 0; at < users.size();) {
        size_t end = users.find('\n', at);
        end = end == std::string::npos ? users.size() : end + 1;
        if (users.compare(at, end - at, "# note\n") != 0)
            kept += users.substr(at, end - at);
        at = end;
    }
    if (save_under_the_lock) {
        write_file(site.users_file(), kept);
        check_outcome(site, requests, outputs, old, Notices::queued);
        return;
    }
    ASSERT_EQ(kept.compare(0, old.size(), old), 0) << "the entries from before were changed";
    std::vector<Entry> entries;
    std::string problem;
    ASSERT_TRUE(read_entries(kept.substr(old.size()), entries, problem)) << problem;
    const std::string success = Pages{site.back_url, site.page_head}.success();
    std::multiset<std::string> notices, expected;
    std::set<std::string> logins, succeeded;
    for (size_t i = 0; i < requests.size(); i++) {
        EXPECT_EQ(outputs[i], success) << requests[i].login;
        succeeded.insert(requests[i].login);
        expected.insert(message_for(requests[i].login, requests[i].address));
    }
    for (const Entry& entry : entries) {
        EXPECT_TRUE(logins.insert(entry.login).second) << "login twice: " << entry.login;
        EXPECT_TRUE(succeeded.count(entry.login)) << entry.login;
    }
    for (const std::string& name : site.notice_files())
        notices.insert(read_file(site.notify + "/" + name));
    EXPECT_EQ(notices, expected) << "a notice lost or kept twice";
}

TEST(Stress, RegistrationsWhileSavesUnderTheLockRenameOverTheUsersFile)
{
    registrations_while_saves_rename_over(true);
}

TEST(Stress, RegistrationsWhileSavesRenameOverTheUsersFile)
{
    registrations_while_saves_rename_over(false);
}

// lighttpd on a free loopback port with mod_cgi for the site's cgi-bin. Each
// CGI run goes through a small interpreter that records the exit status and
// takes the client's address away: every request comes from 127.0.0.1, which
// the limit per address of a build with limits would count.
class Lighttpd {
public:
    explicit Lighttpd(const InstalledSite& site) : site_(site)
    {
        std::string conf = site.root + "/lighttpd.conf";
        statuses_ = site.root + "/exit-statuses";
        std::string recorder = site.root + "/record-status";
        write_file(recorder, "#!/bin/sh\nunset REMOTE_ADDR\n\"$1\"\necho $? >>" + statuses_ + "\n", 0755);
        mkdir((site.root + "/htdocs").c_str(), 0755);
        port_ = free_port();
        write_file(conf, "server.document-root = \"" + site.root + "/htdocs\"\n"
                         "server.bind = \"127.0.0.1\"\n"
                         "server.port = " + std::to_string(port_) + "\n"
                         "server.errorlog = \"" + site.root + "/lighttpd-error.log\"\n"
                         "server.max-fds = 4096\n"
                         "server.max-connections = 1024\n"
                         "server.modules = (\"mod_alias\", \"mod_cgi\")\n"
                         "alias.url = (\"/cgi-bin/\" => \"" + site.cgi + "/\")\n"
                         "$HTTP[\"url\"] =~ \"^/cgi-bin/\" { cgi.assign = (\"\" => \"" + recorder + "\") }\n");
        ChildLaunch launch;
        launch.argv = {LIGHTTPD_PROGRAM, "-D", "-f", conf};
        launch.environment = {"PATH=/usr/bin:/bin"};
        server_ = start_held(launch);
        close(server_.input);
        server_.input = -1;
    }
    ~Lighttpd()
    {
        stop_held(server_);
    }
    int port() const { return port_; }
    std::string statuses() const { return file_exists(statuses_) ? read_file(statuses_) : ""; }
    std::string error_log() const { return read_file(site_.root + "/lighttpd-error.log"); }

    // True once a connection is taken, within about five seconds, while our
    // lighttpd runs (another server may have taken the port meanwhile).
    bool wait_until_ready() const
    {
        for (int tries = 0; tries < 500 && still_running(server_); tries++) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to = loopback(port_);
            bool up = connect(s, (sockaddr*)&to, sizeof to) == 0;
            close(s);
            if (up)
                return still_running(server_);
            usleep(10000);
        }
        return false;
    }

    static sockaddr_in loopback(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons((uint16_t)port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

private:
    static int free_port()
    {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        bind(s, (sockaddr*)&address, sizeof address);
        socklen_t size = sizeof address;
        getsockname(s, (sockaddr*)&address, &size);
        close(s);
        return ntohs(address.sin_port);
    }

    const InstalledSite& site_;
    std::string statuses_;
    int port_ = 0;
    HeldChild server_;
};

// Sends every POST before reading any answer; each answer is read to the end
// of its connection. Answers not complete within limit_seconds stay short.
std::vector<std::string> post_together(int port, const std::vector<std::string>& bodies, double limit_seconds)
{
    struct Connection {
        int socket = -1;
        std::string request, answer;
        size_t sent = 0;
    };
    std::vector<Connection> all(bodies.size());
    for (size_t i = 0; i < bodies.size(); i++) {
        Connection& c = all[i];
        c.request = "POST /cgi-bin/tarnic HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                    + std::to_string(bodies[i].size()) + "\r\n\r\n" + bodies[i];
        c.socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = Lighttpd::loopback(port);
        if (connect(c.socket, (sockaddr*)&to, sizeof to) != 0) {
            ADD_FAILURE() << "connect: " << strerror(errno);
            close(c.socket);
            c.socket = -1;
        }
    }
    for (Connection& c : all) {
        while (c.socket >= 0 && c.sent < c.request.size()) {
            ssize_t put = send(c.socket, c.request.data() + c.sent, c.request.size() - c.sent, MSG_NOSIGNAL);
            if (put <= 0)
                break;
            c.sent += (size_t)put;
        }
        if (c.socket >= 0)
            fcntl(c.socket, F_SETFL, O_NONBLOCK);
    }
    time_t deadline = time(nullptr) + (time_t)limit_seconds;
    for (;;) {
        std::vector<pollfd> watched;
        std::vector<Connection*> owners;
        for (Connection& c : all) {
            if (c.socket >= 0) {
                watched.push_back({c.socket, POLLIN, 0});
                owners.push_back(&c);
            }
        }
        if (watched.empty() || time(nullptr) > deadline)
            break;
        poll(watched.data(), watched.size(), 1000);
        for (size_t i = 0; i < watched.size(); i++) {
            if (!watched[i].revents)
                continue;
            char bytes[16384];
            ssize_t got = recv(owners[i]->socket, bytes, sizeof bytes, 0);
            if (got < 0 && errno == EAGAIN)
                continue;
            if (got <= 0) {
                close(owners[i]->socket);
                owners[i]->socket = -1;
            } else {
                owners[i]->answer.append(bytes, (size_t)got);
            }
        }
    }
    std::vector<std::string> answers;
    for (Connection& c : all) {
        if (c.socket >= 0) {
            close(c.socket);
            ADD_FAILURE() << "an answer did not end in time";
        }
        answers.push_back(c.answer);
    }
    return answers;
}

TEST(Stress, TwoHundredAtOnceThroughLighttpd)
{
    InstalledSite site(unlimited_host());
    Lighttpd server(site);
    ASSERT_TRUE(server.wait_until_ready());
    std::vector<Registration> requests = stress_requests(distinct_addresses, repeated_addresses, copies_each);
    std::vector<std::string> bodies;
    for (const Registration& request : requests)
        bodies.push_back(request.body);
    std::vector<std::string> answers = post_together(server.port(), bodies, 120);

    // lighttpd turns the CGI header into its own; the page after it must be whole.
    std::vector<std::string> outputs;
    for (const std::string& answer : answers) {
        size_t body_start = answer.find("\r\n\r\n");
        std::string status_line = answer.substr(0, answer.find("\r\n"));
        EXPECT_EQ(status_line, "HTTP/1.0 200 OK");
        EXPECT_NE(answer.find("\r\nContent-type: text/html\r\n"), std::string::npos) << answer;
        std::string page = body_start == std::string::npos ? "" : answer.substr(body_start + 4);
        outputs.push_back("Content-type: text/html\n\n" + page);
    }
    check_outcome(site, requests, outputs);
    EXPECT_EQ(server.statuses(), [] {
        std::string zeros;
        for (int i = 0; i < distinct_addresses + repeated_addresses * copies_each; i++)
            zeros += "0\n";
        return zeros;
    }());
    // Nothing on the standard error of any run: lighttpd logs it.
    EXPECT_EQ(server.error_log().find("Runtime error"), std::string::npos) << server.error_log();
}

}  // namespace
