// The texts the program must write (fixed_texts.h), each line ended by the
// chosen deliverable's line end; and the one check that runs a request and holds
// everything it leaves behind against what was expected.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/kit/fixed_texts.h"
#include "tests/kit/harness.h"

// The access letters fixed when the program is built (this build's CMake cache).
extern const std::string visitor_access;

// The addresses a site's pages show: its own where its tarnic.cfg gives
// them, else the build's.
Addresses shown_addresses(const Site& site);

// An entry already in a users file, as a sysop wrote it: login alice,
// address alice@example.org, full name Alice Liddell; LF line ends.
extern const std::string alice;

// The lines joined, each followed by the line end.
std::string lines(const std::vector<std::string>& texts);

// The texts of fixed_texts.h with the deliverable's line end; a page shows
// the build's addresses unless given others.
std::string cgi_header();
std::string method_error();
std::string page_head(const std::string& head_line);
std::string success_page(const std::string& back_url, const Addresses& shown = Addresses());
std::string registered_page(const std::string& back_url, const Addresses& shown = Addresses());
std::string blank_list_page(const std::string& back_url, const Addresses& shown = Addresses());
std::string missing_config_page();

const char* problem_name(Problem problem);
std::string refused_page(Problem problem, const std::string& back_url, const Addresses& shown = Addresses());

// tarnic.txt after a new account: message_for with the deliverable's line end.
std::string message(const std::string& user_name, const std::string& email);

enum class Answer { added, registered, blank_list, refused };

struct Expected {
    Answer answer;
    Problem problem = Problem::user_name;  // for refused
    std::string email;                     // added: the address in the comment line
    std::string account;                   // added: the account line
    // added: what the users file holds ahead of the new entry; the file as
    // it was when not given.
    std::optional<std::string> before_entry;
    // A pattern for the error log's line after "tarnic: ". refused and
    // blank_list: any text when empty; the other answers log nothing then.
    std::string logged;
};

Expected added(const Form& form);
Expected refused(Problem problem);
Expected registered();
Expected blank_list();

// Runs the request and checks the response, the exit status, an empty
// standard error, the users file (relative to the site), tarnic.txt and what
// COMSPEC recorded.
void check_request(const Site& site, const Request& request, const Expected& expected,
                   const std::string& users_file = "news/jamnntpd.users");

// True when error is the one line "tarnic: " and text matching the pattern,
// ended by the deliverable's line end.
testing::AssertionResult is_log_line(const std::string& error, const std::string& pattern);

// True when after is before followed by exactly one entry: the comment line
// for email with a stamp the clock allows, then the account line.
testing::AssertionResult holds_entry(const std::string& after, const std::string& before, const std::string& email,
                                     const std::string& account, const Outcome& outcome,
                                     const std::optional<std::string>& tz);
