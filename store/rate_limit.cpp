// The limits on new accounts: accounts_per_address from one client address in
// 24 hours, accounts_per_hour for the whole site. What they need to remember
// is the rate file tarnic.rate in the notification directory, one line for
// each account of the last 24 hours, oldest first:
//
//     1798113600 9f86d081884c7d65
//
// the time it was opened (seconds since 1970, UTC) and a keyed hash of its
// client's address (SipHash-2-4, 16 hex digits), so that the file holds no
// address in the clear. The key is the site's own: 16 random bytes made with
// the first account counted, kept in tarnic.key beside it, which only its
// owner may read. Both are read and written under the users file's lock; the
// rate file is written whole through open_create.
#include "host/host.h"
#include "store/store.h"

static const char rate_file_name[] = "tarnic.rate";
static const char key_file_name[] = "tarnic.key";
static const int64_t day_seconds = 86400;
static const int64_t hour_seconds = 3600;
// The lines kept at most: with the hourly limit on, 24 hours hold no more than
// 24 times it; past this the oldest are forgotten first.
static const uint32_t most_entries = 2048;

struct RateEntry {
    int64_t opened;
    uint64_t address;
};

static struct {
    bool counted;  // a client address, a limit on: the new account is noted
    int64_t now;
    bool key_known;
    uint8_t key[16];
    uint8_t address[256];
    size_t address_length;
    // The entries of the last 24 hours as read, a ring from first on.
    RateEntry entries[most_entries];
    uint32_t first;
    uint32_t count;
} rates;

// A number of base digits at text[at] on, at most most_digits of them, up to
// the first byte that is no digit; false without a digit or with too many.
static bool number_at(const Str255& text, size_t& at, int base, size_t most_digits, uint64_t& number)
{
    size_t start = at;
    number = 0;
    while (at < text.length && digit_value(text.bytes[at], base) >= 0) {
        if (at - start == most_digits)
            return false;
        number = number * (uint64_t)base + (uint64_t)digit_value(text.bytes[at], base);
        at++;
    }
    return at > start;
}

// The four bytes of a dotted IPv4 address from text[at] to the end.
static bool ipv4_at(const Str255& text, size_t at, uint8_t* bytes)
{
    for (int part = 0; part < 4; part++) {
        uint64_t number;
        if (part > 0 && (at >= text.length || text.bytes[at++] != '.'))
            return false;
        if (!number_at(text, at, 10, 3, number) || number > 255)
            return false;
        bytes[part] = (uint8_t)number;
    }
    return at == text.length;
}

// The sixteen bytes of an IPv6 address: groups of up to four hex digits, one
// "::" for a run of zero groups, an IPv4 address for the last two, and a zone
// ("%eth0") after it, which names the host's interface only.
static bool ipv6_of(Str255 text, uint8_t (&bytes)[16])
{
    const void* zone = memchr(text.bytes, '%', text.length);
    if (zone)
        text.length = (uint8_t)((const uint8_t*)zone - text.bytes);
    uint8_t groups[16];
    size_t count = 0, gap = 16;  // gap: where "::" stands, in bytes
    size_t at = 0;
    if (text.length >= 2 && text.bytes[0] == ':' && text.bytes[1] == ':') {
        gap = 0;
        at = 2;
    }
    while (at < text.length) {
        const void* colon = memchr(text.bytes + at, ':', text.length - at);
        size_t group_end = colon ? (size_t)((const uint8_t*)colon - text.bytes) : text.length;
        if (memchr(text.bytes + at, '.', group_end - at)) {
            if (colon || count > 12 || !ipv4_at(text, at, groups + count))
                return false;
            count += 4;
            break;
        }
        uint64_t number;
        if (count == 16 || !number_at(text, at, 16, 4, number))
            return false;
        groups[count++] = (uint8_t)(number >> 8);
        groups[count++] = (uint8_t)number;
        if (at == text.length)
            break;
        if (text.bytes[at++] != ':')
            return false;
        if (at < text.length && text.bytes[at] == ':') {
            if (gap != 16)
                return false;
            gap = count;
            at++;
        } else if (at == text.length) {
            return false;  // a single ":" at the end
        }
    }
    if (gap == 16 ? count != 16 : count > 14)
        return false;
    memset(bytes, 0, 16);
    memcpy(bytes, groups, gap < count ? gap : count);
    if (gap < count)
        memcpy(bytes + 16 - (count - gap), groups + gap, count - gap);
    return true;
}

size_t address_bytes(const Str255& address, uint8_t (&bytes)[256])
{
    static const uint8_t ipv4_mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    uint8_t ipv6[16];
    if (ipv4_at(address, 0, bytes + 1)) {
        bytes[0] = 4;
        return 5;
    }
    if (ipv6_of(address, ipv6)) {
        if (memcmp(ipv6, ipv4_mapped, 12) == 0) {
            bytes[0] = 4;
            memcpy(bytes + 1, ipv6 + 12, 4);
            return 5;
        }
        // One home's or one site's network: an address of its own for each
        // request is there for the taking.
        bytes[0] = 6;
        memcpy(bytes + 1, ipv6, 8);
        return 9;
    }
    bytes[0] = 0;
    memcpy(bytes + 1, address.bytes, address.length);
    return 1 + address.length;
}

static Str255 notify_path(const SiteConfig& config, const char* name)
{
    return join(config.notify_dir, text_of(name));
}

static void read_key(const SiteConfig& config)
{
    rates.key_known = false;
    TextFile file;
    file.mode = file_closed;
    if (open_read(file, notify_path(config, key_file_name)) != 0)
        return;
    Str255 line = read_line(file);
    close_file(file);
    if (line.length != 32)
        return;
    for (size_t i = 0; i < 16; i++) {
        int high = digit_value(line.bytes[2 * i], 16), low = digit_value(line.bytes[2 * i + 1], 16);
        if (high < 0 || low < 0)
            return;
        rates.key[i] = (uint8_t)(high << 4 | low);
    }
    rates.key_known = true;
}

static void append_hex(Str255& text, uint64_t number, int digits)
{
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        append_byte(text, (uint8_t)"0123456789abcdef"[(number >> shift) & 15]);
}

// The account is added whatever becomes of its count: a file that cannot be
// made is named in the log, and the request goes on to the notification.
static void log_not_counted(const char* what, const Str255& name, IoCode code)
{
    LogLine line;
    log_begin(line, what);
    log_add_value(line, name);
    if (code != 0)
        log_add_error(line, code);
    log_add(line, "; the account was added and is not counted against the limits");
    log_end(line);
}

// A new key, kept for the requests to come. Entries hashed with an older key
// still count for the hour.
static bool made_key(const SiteConfig& config)
{
    Str255 name = notify_path(config, key_file_name);
    if (!random_bytes(rates.key, sizeof rates.key)) {
        log_not_counted("the host gives no random bytes for the key file ", name, 0);
        return false;
    }
    TextFile file;
    file.mode = file_closed;
    IoCode code = open_create(file, name);
    if (code != 0) {
        log_not_counted("cannot create the rate limit's key file ", name, code);
        return false;
    }
    keep_file_private(file);
    Str255 line;
    line.length = 0;
    for (size_t i = 0; i < 16; i++)
        append_hex(line, rates.key[i], 2);
    write_line(file, line);
    close_file(file);
    rates.key_known = true;
    return true;
}

static uint64_t address_hash()
{
    return rates.key_known ? siphash_2_4(rates.key, rates.address, rates.address_length) : 0;
}

static void keep_entry(int64_t opened, uint64_t address)
{
    if (rates.count == most_entries) {
        rates.first = (rates.first + 1) % most_entries;
        rates.count--;
    }
    RateEntry& entry = rates.entries[(rates.first + rates.count) % most_entries];
    entry.opened = opened;
    entry.address = address;
    rates.count++;
}

static bool within(int64_t opened, int64_t span)
{
    int64_t age = rates.now - opened;
    return age < span && age > -span;
}

// A line of the rate file, kept when it is of the last 24 hours (a clock set
// back keeps it as long): up to 18 decimal digits, a blank and 16 hex digits.
// Lines of any other form are dropped. A loop of its own, as is the line's
// writing: the file may hold 2,048 of them.
static bool keep_line(const void*, const uint8_t* text, size_t length)
{
    size_t at = 0;
    uint64_t opened = 0;
    while (at < length && at < 18 && text[at] >= '0' && text[at] <= '9')
        opened = opened * 10 + (uint64_t)(text[at++] - '0');
    if (at == 0 || at + 17 != length || text[at] != ' ')
        return false;
    uint64_t address = 0;
    for (at++; at < length; at++) {
        int digit = digit_value(text[at], 16);
        if (digit < 0)
            return false;
        address = address << 4 | (uint64_t)digit;
    }
    if (within((int64_t)opened, day_seconds))
        keep_entry((int64_t)opened, address);
    return false;
}

static void read_entries(const SiteConfig& config)
{
    rates.first = 0;
    rates.count = 0;
    TextFile file;
    file.mode = file_closed;
    if (open_read(file, notify_path(config, rate_file_name)) != 0)
        return;
    find_line(file, keep_line, nullptr);
    close_file(file);
}

static void log_limit(const char* limit, uint32_t most, const char* window, const Str255& client)
{
    LogLine line;
    log_begin(line, "refused a registration: ");
    log_add(line, limit);
    log_add(line, " (");
    log_add_number(line, most);
    log_add(line, " new accounts ");
    log_add(line, window);
    log_add(line, ") is reached; the client's address ");
    log_add_value(line, client);
    log_end(line);
}

Refusal rate_limit_refusal(const SiteConfig& config)
{
    rates.counted = false;
    if (accounts_per_address(config) == 0 && accounts_per_hour(config) == 0)
        return refusal_none;
    // No web server's request: a command line's or a test's.
    Str255 client = get_env(text_of("REMOTE_ADDR"));
    if (client.length == 0)
        return refusal_none;
    rates.now = clock_seconds();
    rates.address_length = address_bytes(client, rates.address);
    read_key(config);
    read_entries(config);
    uint64_t address = address_hash();
    uint32_t from_address = 0, in_hour = 0;
    for (uint32_t i = 0; i < rates.count; i++) {
        const RateEntry& entry = rates.entries[(rates.first + i) % most_entries];
        if (rates.key_known && entry.address == address)
            from_address++;
        if (within(entry.opened, hour_seconds))
            in_hour++;
    }
    if (accounts_per_address(config) > 0 && from_address >= accounts_per_address(config)) {
        log_limit("the limit per address, accounts_per_address", accounts_per_address(config),
                  "from one address in 24 hours", client);
        return refusal_address_limit;
    }
    if (accounts_per_hour(config) > 0 && in_hour >= accounts_per_hour(config)) {
        log_limit("the limit for the site, accounts_per_hour", accounts_per_hour(config), "in the last hour", client);
        return refusal_hour_limit;
    }
    rates.counted = true;
    return refusal_none;
}

void count_new_account(const SiteConfig& config)
{
    if (!rates.counted)
        return;
    if (!rates.key_known && !made_key(config))
        return;
    keep_entry(rates.now, address_hash());
    Str255 name = notify_path(config, rate_file_name);
    TextFile file;
    file.mode = file_closed;
    IoCode code = open_create(file, name);
    if (code != 0) {
        log_not_counted("cannot create the rate file ", name, code);
        return;
    }
    // The lines go to the host a batch at a time, which it writes in pieces
    // of some 1,000 bytes, not 128: 2,048 lines are some 57 KB.
    static Str255 batch[32];
    uint32_t batched = 0;
    for (uint32_t i = 0; i < rates.count; i++) {
        const RateEntry& entry = rates.entries[(rates.first + i) % most_entries];
        Str255& line = batch[batched++];
        // The seconds (before 1970 with a minus, a line that is read as none).
        uint8_t digits[24];
        size_t first = sizeof digits;
        uint64_t seconds = entry.opened < 0 ? 0 - (uint64_t)entry.opened : (uint64_t)entry.opened;
        do {
            digits[--first] = (uint8_t)('0' + seconds % 10);
            seconds /= 10;
        } while (seconds != 0);
        if (entry.opened < 0)
            digits[--first] = '-';
        size_t length = sizeof digits - first;
        memcpy(line.bytes, digits + first, length);
        line.bytes[length++] = ' ';
        for (int shift = 60; shift >= 0; shift -= 4)
            line.bytes[length++] = (uint8_t)"0123456789abcdef"[(entry.address >> shift) & 15];
        line.length = (uint8_t)length;
        if (batched == sizeof batch / sizeof batch[0] || i + 1 == rates.count) {
            write_lines_at_once(file, batch, batched);
            batched = 0;
        }
    }
    close_file(file);
}
