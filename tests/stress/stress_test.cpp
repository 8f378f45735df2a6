// 200 registrations at once, straight and through lighttpd: 150 addresses
// each sent once, and 10 addresses each sent 5 times at the same moment,
// three pairs of them asking for the same login. Whatever order the requests
// take the users file, each request must get a whole page and exit status 0,
// the users file must hold exactly one whole entry per address and login, and
// every postit.cmd must have seen the message of its own request.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "site.h"

namespace {

struct Request {
    std::string address;  // as the entry holds it: lower case
    std::string login;    // as the entry holds it
    std::string password;
    std::string body;
};

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return text;
}

// The 200 requests, in a shuffled order so that copies are not neighbours.
std::vector<Request> stress_requests(int distinct, int repeated, int copies)
{
    std::vector<Request> all;
    auto add = [&](const std::string& address, const std::string& login, const std::string& password,
                   const std::string& sent_address, const std::string& sent_login) {
        Request request{address, lower(login), password,
                        post_body("x.users", sent_login, password, "AB", "C", sent_address, "Name of " + login)};
        all.push_back(request);
    };
    for (int i = 0; i < distinct; i++) {
        std::string n = std::to_string(i);
        add("user" + n + "@example.org", "user" + n, "Pw" + n, "user" + n + "@example.org", "user" + n);
    }
    for (int k = 0; k < repeated; k++) {
        // Addresses 0 and 1, 2 and 3, 4 and 5 ask for the same login.
        std::string login = k < 6 ? "pair" + std::to_string(k / 2) : "solo" + std::to_string(k);
        std::string address = "dup" + std::to_string(k) + "@example.org";
        for (int j = 0; j < copies; j++) {
            std::string sent_address = j % 2 ? upper(address) : address;
            std::string sent_login = (j == copies - 1 || k % 2) ? upper(login) : login;
            add(address, login, "Same" + std::to_string(k), sent_address, sent_login);
        }
    }
    std::mt19937 shuffle_order(20250105);
    std::shuffle(all.begin(), all.end(), shuffle_order);
    return all;
}

// Checks the pages and the files after the requests; outputs[i] is the whole
// response to requests[i] as the program wrote it.
void check_outcome(const Site& site, const std::vector<Request>& requests, const std::vector<std::string>& outputs)
{
    Pages pages{site.back_url, site.page_head};
    const std::string success = pages.success(), registered = pages.registered(),
                      taken = pages.refused(login_taken_line);
    std::map<std::string, std::vector<std::string>> pages_of_address;
    int count_success = 0, count_registered = 0, count_taken = 0;
    for (size_t i = 0; i < requests.size(); i++) {
        const std::string& out = outputs[i];
        if (out == success)
            count_success++;
        else if (out == registered)
            count_registered++;
        else if (out == taken)
            count_taken++;
        else
            ADD_FAILURE() << "request " << i << " (" << requests[i].address << ") got no whole page:\n" << out;
        pages_of_address[requests[i].address].push_back(out);
    }

    std::string bytes = read_file(site.users_file());
    std::vector<Entry> entries;
    std::string problem;
    ASSERT_TRUE(read_entries(bytes, entries, problem)) << problem;

    std::map<std::string, Request> request_of_address;
    std::set<std::string> logins_asked;
    for (const Request& request : requests) {
        request_of_address[request.address] = request;
        logins_asked.insert(request.login);
    }
    std::set<std::string> addresses, logins;
    for (const Entry& entry : entries) {
        EXPECT_TRUE(addresses.insert(entry.email).second) << "address twice: " << entry.email;
        EXPECT_TRUE(logins.insert(entry.login).second) << "login twice: " << entry.login;
        auto asked = request_of_address.find(entry.email);
        ASSERT_NE(asked, request_of_address.end()) << "entry for an address never sent: " << entry.email;
        EXPECT_EQ(entry.login, asked->second.login);
        EXPECT_EQ(entry.password, asked->second.password);
        EXPECT_EQ(entry.read_access, "ABC");
        EXPECT_EQ(entry.real_name, "Name of " + entry.login);
    }
    // Exactly one entry per login asked for; its address got one success page
    // and then "registered"; an address that lost its login got only refusals.
    EXPECT_EQ(logins, logins_asked);
    for (const auto& [address, got] : pages_of_address) {
        size_t successes = std::count(got.begin(), got.end(), success);
        if (addresses.count(address)) {
            EXPECT_EQ(successes, 1u) << address;
            EXPECT_EQ((size_t)std::count(got.begin(), got.end(), registered), got.size() - 1) << address;
        } else {
            EXPECT_EQ((size_t)std::count(got.begin(), got.end(), taken), got.size()) << address;
        }
    }
    EXPECT_EQ(count_success, (int)entries.size());
    EXPECT_EQ(count_success + count_registered + count_taken, (int)requests.size());

    // The message file holds one whole message, that of one of the entries.
    std::string message = read_file(site.message_file());
    bool whole = false;
    for (const Entry& entry : entries)
        whole = whole || message == message_for(entry.login, entry.email);
    EXPECT_TRUE(whole) << message;
    // Each postit.cmd ran after its own message was written and before the
    // next request wrote another: line 1 names every new login once.
    std::multiset<std::string> posted;
    std::istringstream log(read_file(site.posted_log()));
    for (std::string line; std::getline(log, line);)
        posted.insert(line);
    std::multiset<std::string> expected;
    for (const Entry& entry : entries)
        expected.insert("This message is to let you know, a new user " + entry.login + " with an");
    EXPECT_EQ(posted, expected);
}

const int distinct_addresses = 150, repeated_addresses = 10, copies_each = 5;

TEST(Stress, TwoHundredAtOnceStraight)
{
    Site site;
    std::vector<Request> requests = stress_requests(distinct_addresses, repeated_addresses, copies_each);
    std::vector<ChildSpec> specs;
    for (const Request& request : requests)
        specs.push_back(site.request(request.body));
    std::vector<ChildResult> results = run_together(specs, 120);
    std::vector<std::string> outputs;
    for (size_t i = 0; i < results.size(); i++) {
        EXPECT_FALSE(results[i].timed_out) << i;
        EXPECT_EQ(results[i].exit_status, 0) << i << " signal " << results[i].signal;
        EXPECT_EQ(results[i].error, "") << i;
        outputs.push_back(results[i].output);
    }
    check_outcome(site, requests, outputs);
}

// lighttpd on a free loopback port with mod_cgi for the site's cgi-bin. Each
// CGI run goes through a small interpreter that records the exit status.
class Lighttpd {
public:
    explicit Lighttpd(const Site& site) : site_(site)
    {
        std::string conf = site.root + "/lighttpd.conf";
        statuses_ = site.root + "/exit-statuses";
        std::string recorder = site.root + "/record-status";
        write_file(recorder, "#!/bin/sh\n\"$1\"\necho $? >>" + statuses_ + "\n", 0755);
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
        ChildSpec spec;
        spec.argv = {LIGHTTPD_PROGRAM, "-D", "-f", conf};
        spec.environment = {"PATH=/usr/bin:/bin"};
        server_ = start_held(spec);
        close(server_.input);
        server_.input = -1;
    }
    ~Lighttpd()
    {
        if (server_.pid > 0) {
            kill(server_.pid, SIGTERM);
            int status;
            waitpid(server_.pid, &status, 0);
        }
        for (int descriptor : {server_.output, server_.error})
            if (descriptor >= 0)
                close(descriptor);
    }
    int port() const { return port_; }
    std::string statuses() const { return file_exists(statuses_) ? read_file(statuses_) : ""; }
    std::string error_log() const { return read_file(site_.root + "/lighttpd-error.log"); }

    // True once a connection is taken, within about five seconds.
    bool wait_until_ready() const
    {
        for (int tries = 0; tries < 500; tries++) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to = loopback(port_);
            bool up = connect(s, (sockaddr*)&to, sizeof to) == 0;
            close(s);
            if (up)
                return true;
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

    const Site& site_;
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
    Site site;
    Lighttpd server(site);
    ASSERT_TRUE(server.wait_until_ready());
    std::vector<Request> requests = stress_requests(distinct_addresses, repeated_addresses, copies_each);
    std::vector<std::string> bodies;
    for (const Request& request : requests)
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
