// The whole request in one process over the memory host: the body and a
// users file in; the page, the users file, the message file and the started
// command out. What comes out is held against the rules of model.h and
// against how the news server reads its users file.
//
// Input: a flags byte, a byte for the users file's write budget (or the
// host's read size), two bytes (little-endian) for the users file's length,
// the users file, then the standard input.
#include <stdint.h>
#include <stddef.h>

#include <regex>

#include "check.h"
#include "tests/kit/fixed_texts.h"
#include "memory_host.h"
#include "model.h"
#include "request/request.h"

namespace {

enum Flags : uint8_t {
    users_missing = 1,
    users_read_only = 2,
    disk_fills = 4,         // the users file takes only the budget's bytes
    config_missing = 8,
    method_get = 16,
    small_reads = 32,       // the host reads the budget's count mod 16, plus 1, at a time
    method_lower_case = 64,
};

const std::string config_file = "/cgi/tarnic.cfg";
const std::string users_dir = "/news/";
const std::string allow_file = "/news/jamnntpd.allow";
const std::string allow_bytes = "127.0.0.1 * *\n";
const std::string message_file = "/notify/tarnic.txt";
const std::string rate_file = "/notify/tarnic.rate";
const std::string date_text = "Sun, 5 Jan 2025 09:03:07 EST";
const Pages pages{"/index.html", "<BODY>"};

void request()
{
    handle_request();
}

// What the host sees of a name: its bytes up to the first zero byte.
std::string host_name(const std::string& name)
{
    return name.substr(0, name.find('\0'));
}

// The users file after open_append: cut at the first Ctrl-Z of its last 128 bytes.
std::string cut_at_mark(const std::string& bytes)
{
    size_t tail = bytes.size() > 128 ? bytes.size() - 128 : 0;
    size_t mark = bytes.find('\x1A', tail);
    return mark == std::string::npos ? bytes : bytes.substr(0, mark);
}

// The entry as the news server reads it: a comment line with the address,
// then an account line of exactly login, password, two equal access columns
// and a quoted name, with no other quote in the line.
void check_entry_reads_back(const std::string& comment, const std::string& account,
                            const std::string& old_users, const std::string& email)
{
    CHECK_THAT(comment.size() <= 255 && account.size() <= 255, "entry lines fit 255 bytes");
    CHECK_THAT(comment.compare(0, 3, "# <") == 0, "comment line marker");
    CHECK_EQUAL(model::address_of_line(comment), email, "the comment line gives the address back");
    std::vector<bool> quoted;
    std::vector<std::string> words = news_server_words(account, &quoted);
    CHECK_THAT(words.size() == 5, "the account line has five words");
    CHECK_THAT(!quoted[0] && !quoted[1] && !quoted[2] && !quoted[3] && quoted[4], "only the name is quoted");
    CHECK_THAT(account.back() == '"' && std::count(account.begin(), account.end(), '"') == 2,
               "the quoted name closes the line");
    CHECK_THAT(account.find('\t') == std::string::npos, "no tab splits a word");
    CHECK_THAT(words[0][0] != '#', "the account line is no comment");
    CHECK_EQUAL(words[2], words[3], "the two access columns");
    CHECK_THAT(words[4].find_first_of(",*?") == std::string::npos, "the name is one name, no wildcard");
    CHECK_THAT(!model::login_taken(old_users, words[0]), "no older line has the login");
    for (const std::string& line : model::lines_of(old_users))
        CHECK_THAT(!model::same_text(model::address_of_line(line), email), "the address was new");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint8_t flags = data[0], budget = data[1];
    size_t users_length = std::min((size_t)(data[2] | data[3] << 8), size - 4);
    std::string users((const char*)data + 4, users_length);
    std::string input((const char*)data + 4 + users_length, size - 4 - users_length);

    MemoryHost& host = memory_host;
    host.files.clear();
    if (!(flags & config_missing))
        host.files[config_file].bytes = "/news\n/index.html\n<BODY>\n/notify/\n";
    host.files[allow_file].bytes = allow_bytes;
    add_limit_files("/notify/");
    std::string method = flags & method_get ? "GET" : flags & method_lower_case ? "post" : "POST";
    host.environment = {"TZ=EST5EDT", "REQUEST_METHOD=" + method};
    host.input = input;
    host.read_chunk = flags & small_reads ? budget % 16 + 1 : 1 << 20;

    // The request's values as the rules give them, and so its users file.
    model::LineReader body_reader{input};
    std::string raw_line = body_reader.read_line();
    std::array<std::string, 8> values = model::fields(model::decode(raw_line));
    std::string users_path = host_name(users_dir + values[0]);
    bool name_ok = model::plain_users_name(values[0], users_dir);
    bool users_there = !(flags & users_missing) && name_ok && users_path != allow_file;
    if (users_there) {
        host.files[users_path].bytes = users;
        host.files[users_path].read_only = flags & users_read_only;
        if (flags & disk_fills)
            host.files[users_path].write_budget = budget;
    }
    std::map<std::string, MemoryFile> before = host.files;

    int status = run_program(request);

    if (flags & config_missing) {
        CHECK_EQUAL(host.output, pages.missing_config(), "missing configuration page");
        CHECK_THAT(status == 0, "exit status 0");
        return 0;
    }
    if (flags & method_get) {
        CHECK_EQUAL(host.output, pages.method_error(), "method error");
        CHECK_THAT(status == 0 && host.input_taken == 0, "exit status 0, the input unread");
        return 0;
    }

    // An address that would be refused is never found registered.
    bool registered = false;
    if (users_there && model::email_ok(values[5]))
        for (const std::string& line : model::lines_of(users))
            registered = registered || model::same_text(model::address_of_line(line), values[5]);
    bool login_sought = model::all_ascii(values[1]);
    std::string refusal = model::refusal(raw_line, body_reader.cut, values,
                                         users_there && login_sought && model::login_taken(users, values[1]),
                                         users_there && model::name_taken(users, values[6], NEWS_CHARSET),
                                         date_text.size());

    std::string wanted_page, wanted_users = users;
    bool added = false;
    if (registered)
        wanted_page = pages.registered();
    else if (!name_ok)
        wanted_page = pages.blank_list();
    else if (!refusal.empty())
        wanted_page = pages.refused(refusal);
    else if (!users_there || (flags & users_read_only))
        wanted_page = pages.blank_list();
    else
        added = true;

    std::string comment, account;
    if (added) {
        std::string kept = cut_at_mark(users);
        std::string mend = !kept.empty() && kept.back() != '\n' ? "\n" : "";
        comment = "# <" + model::lower(values[5]) + "> / date added: " + date_text + " ";
        std::string access = values[3] + values[4], name;
        model::written_name(values[6], NEWS_CHARSET, name);
        account = model::lower(values[1]) + " " + values[2] + " " + access + " " + access + " \"" + name + "\"";
        std::string written = mend + comment + "\n" + account + "\n";
        if ((flags & disk_fills) && written.size() > budget) {
            // The disk filled: the users file cut back to where the entry
            // began, the notice and the count taken back, and the page says so.
            CHECK_THAT(status == 0, "exit status 0");
            CHECK_THAT(std::regex_match(host.error, std::regex("tarnic: cannot write the users file [^\n]*\\(28\\); "
                                                               "the registration of [^\n]* did not happen\n")),
                       "the log line");
            CHECK_EQUAL(host.output, pages.refused(problem_line(Problem::not_kept)), "the page");
            CHECK_EQUAL(host.files[users_path].bytes, kept, "no half entry");
            CHECK_THAT(host.files.count(message_file) == 0 && host.started.empty(), "no notification");
            CHECK_THAT(host.files[rate_file].bytes.empty(), "no count");
            return 0;
        }
        wanted_page = pages.success();
        wanted_users = kept + written;
        check_entry_reads_back(comment, account, users, model::lower(values[5]));
    }

    CHECK_THAT(status == 0, "exit status 0");
    // Success and already-registered log nothing; every other answer one line
    // that no value can break into two.
    if (added || registered)
        CHECK_EQUAL(host.error, std::string(), "nothing on the standard error");
    else
        CHECK_THAT(std::regex_match(host.error, std::regex("tarnic: [^\n]*\n")), "one line in the error log");
    CHECK_EQUAL(host.output, wanted_page, "the page");
    std::map<std::string, MemoryFile> after = host.files;
    if (users_there)
        CHECK_EQUAL(after[users_path].bytes, wanted_users, "the users file");
    CHECK_EQUAL(after[allow_file].bytes, allow_bytes, "the allow file is never written");
    if (added) {
        CHECK_EQUAL(after[message_file].bytes, message_for(model::lower(values[1]), model::lower(values[5])),
                    "the message file");
        CHECK_THAT(host.started.size() == 1, "one command started");
        CHECK_EQUAL(host.started[0].first + "|" + host.started[0].second, std::string("COMSPEC|/cgi//C postit.cmd"),
                    "the command started");
        after.erase(message_file);
        // Counted where a limit is on: one record in the rate file.
        CHECK_THAT(after[rate_file].bytes.size() == (ACCOUNTS_PER_HOUR > 0 ? 32u : 0u), "the count in the rate file");
        after.erase(rate_file), before.erase(rate_file);
    } else {
        CHECK_THAT(host.started.empty(), "no command started");
    }
    if (users_there)
        after.erase(users_path), before.erase(users_path);
    CHECK_THAT(after.size() == before.size(), "no other file is made");
    return 0;
}
