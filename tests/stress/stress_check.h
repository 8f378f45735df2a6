// Registrations started all at once, and what must hold after them.
#pragma once

#include <string>
#include <vector>

#include "tests/kit/installed_site.h"

struct Registration {
    std::string address;  // as the entry holds it: lower case
    std::string login;    // as the entry holds it
    std::string password;
    std::string body;
};

// distinct addresses each sent once, and repeated addresses each sent copies
// times, in a shuffled order; repeated addresses 0 and 1, 2 and 3, 4 and 5
// ask for the same login, and the copies vary the case of address and login.
std::vector<Registration> stress_requests(int distinct, int repeated, int copies);

// Checks the pages and the files after the requests: outputs[i] is the whole
// response to requests[i] as the program wrote it, in the host's line ends;
// old is what the users file held before them (none of their addresses or
// logins), which must stand unchanged ahead of the new entries. The notices:
// each in the posted log once, as the site's postit.cmd copies them there;
// or, queued, each once in the queue or in tarnic.txt, where a postit.cmd
// that moves tarnic.txt into the queue put them.
// With busy_allowed, a request may get the busy page (the users file's lock
// waited for its bound: 40 requests at once under Wine take about as long)
// and then adds nothing; fewer than half may.
enum class Notices { posted_log, queued };
void check_outcome(const InstalledSite& site, const std::vector<Registration>& requests, const std::vector<std::string>& outputs,
                   const std::string& old = "", Notices notices = Notices::posted_log, bool busy_allowed = false);

// Starts the requests all at once straight against the site's program and
// checks each run and then the outcome.
void run_stress(const InstalledSite& site, const std::vector<Registration>& requests, double limit_seconds,
                const std::string& old = "", bool busy_allowed = false);

// A users file of count entries written by hand beforehand, LF line ends.
std::string old_entries(int count);
