// tarnic.cfg beside the program: four lines, and seven more a site may add,
// each value the whole line; the settings of lines 9 to 11, the site's or
// the build's.
#include "build_settings.h"
#include "host/host.h"
#include "store/store.h"

// The sets news_charset names, by their names in the setting.
static const struct {
    Charset set;
    char name[8];
} charset_names[] = {
    {charset_latin1, "LATIN-1"},
    {charset_cp437, "CP437"},
    {charset_utf8, "UTF-8"},
};

static Charset charset_named(const Str255& name)
{
    for (const auto& each : charset_names) {
        if (name.length == strlen(each.name) && memcmp(name.bytes, each.name, name.length) == 0)
            return each.set;
    }
    return charset_unknown;
}

static constexpr bool same_name(const char* one, const char* other)
{
    return *one == *other && (*one == 0 || same_name(one + 1, other + 1));
}

static constexpr Charset built_charset = same_name(NEWS_CHARSET, "CP437")     ? charset_cp437
                                         : same_name(NEWS_CHARSET, "LATIN-1") ? charset_latin1
                                         : same_name(NEWS_CHARSET, "UTF-8")   ? charset_utf8
                                                                              : charset_unknown;
static_assert(built_charset != charset_unknown, "news_charset must be CP437, LATIN-1 or UTF-8");

const char* charset_name(Charset set)
{
    for (const auto& each : charset_names) {
        if (each.set == set)
            return each.name;
    }
    return "";
}

#define STRING_OF(number) #number
#define TEXT_OF(number) STRING_OF(number)

// The most accounts a limit may name, as the build takes it.
#define MOST_ACCOUNTS 1000000
static const uint32_t most_accounts = MOST_ACCOUNTS;

// A limit's line as the build takes the setting: digits alone, at most
// most_accounts; false for any other, or none.
static bool limit_of(const Str255& line, uint32_t& limit)
{
    if (line.length == 0)
        return false;
    uint32_t number = 0;
    for (size_t i = 0; i < line.length; i++) {
        int digit = digit_value(line.bytes[i], 10);
        if (digit < 0)
            return false;
        number = number > most_accounts ? number : number * 10 + (uint32_t)digit;
    }
    if (number > most_accounts)
        return false;
    limit = number;
    return true;
}

uint32_t accounts_per_address(const SiteConfig& config)
{
    uint32_t limit;
    return limit_of(config.accounts_per_address, limit) ? limit : ACCOUNTS_PER_ADDRESS;
}

uint32_t accounts_per_hour(const SiteConfig& config)
{
    uint32_t limit;
    return limit_of(config.accounts_per_hour, limit) ? limit : ACCOUNTS_PER_HOUR;
}

Charset news_charset(const SiteConfig& config)
{
    Charset set = charset_named(config.news_charset);
    return set != charset_unknown ? set : built_charset;
}

// A line of lines 9 to 11 that breaks its rule is logged and emptied, so
// that the build's value holds, as for a line left out.
static void keep_if_usable(Str255& line, bool usable, const char* which, const char* instead)
{
    if (line.length == 0 || usable)
        return;
    LogLine log;
    log_begin(log, which);
    log_add_value(log, line);
    log_add(log, instead);
    log_end(log);
    line.length = 0;
}

bool load_site_config(SiteConfig& config)
{
    Str255 name = join(program_dir(), text_of("tarnic.cfg"));
    TextFile file;
    file.mode = file_closed;
    IoCode code = open_read(file, name);
    if (code != 0) {
        log_failed_open("cannot open the configuration file ", name, "", code, "");
        return false;
    }
    Str255* lines[] = {
        &config.users_dir,      &config.back_url,    &config.page_head,   &config.notify_dir,
        &config.news_url,       &config.contact_url, &config.site_url,    &config.visitor_access,
        &config.accounts_per_address, &config.accounts_per_hour, &config.news_charset,
    };
    for (Str255* line : lines)
        *line = read_line(file);
    close_file(file);
    Str255& users_dir = config.users_dir;
    if (users_dir.length == 0 || users_dir.bytes[users_dir.length - 1] != host_separator)
        append_byte(users_dir, host_separator);
    // The users file and the notices are written with a setgid install's
    // group: only where nobody else may change those directories.
    hold_group_only_in(config.users_dir);
    hold_group_only_in(config.notify_dir);
    uint32_t limit;
#define NOT_A_LIMIT ": not a number of accounts from 0 to " TEXT_OF(MOST_ACCOUNTS) ", so the build's "
    keep_if_usable(config.accounts_per_address, limit_of(config.accounts_per_address, limit),
                   "tarnic.cfg's line 9, accounts_per_address, is ",
                   NOT_A_LIMIT TEXT_OF(ACCOUNTS_PER_ADDRESS) " holds");
    keep_if_usable(config.accounts_per_hour, limit_of(config.accounts_per_hour, limit),
                   "tarnic.cfg's line 10, accounts_per_hour, is ", NOT_A_LIMIT TEXT_OF(ACCOUNTS_PER_HOUR) " holds");
    keep_if_usable(config.news_charset, charset_named(config.news_charset) != charset_unknown,
                   "tarnic.cfg's line 11, news_charset, is ",
                   ": not LATIN-1, CP437 or UTF-8, so the build's " NEWS_CHARSET " holds");
    return true;
}
