// The limits on new accounts: accounts_per_address from one client address in
// 24 hours, accounts_per_hour for the whole site. What they need to remember
// is the rate file tarnic.rate in the notification directory, a record of 32
// bytes for each account of the last 24 hours, each in a slot of its own:
//
//     00001798113600 9f86d081884c7d65
//
// the time it was opened (seconds since 1970, UTC) and a keyed hash of its
// client's address (SipHash-2-4, 16 hex digits), so that the file holds no
// address in the clear. The key is the site's own: 16 random bytes, as 32 hex
// digits, in tarnic.key beside it. The install makes both, and tarnic never
// does: a file that a caller of tarnic made would be the caller's. tarnic
// reads the key and changes the rate file in place under the users file's
// lock, each record by one write into its slot, which lies within one of the
// host's pages, so that a process killed meanwhile leaves it whole, old or
// new. A slot whose account is older than 24 hours takes the next one. Lines
// of another length, as tarnic wrote the file before, are read the same, and
// the file is then written anew in slots.
#include "host/host.h"
#include "store/store.h"

static const char rate_file_name[] = "tarnic.rate";
static const char key_file_name[] = "tarnic.key";
static const int64_t day_seconds = 86400;
static const int64_t hour_seconds = 3600;
// The records kept at most: with the hourly limit on, 24 hours hold no more
// than 24 times it; past this the oldest is written over.
static const uint32_t most_entries = 2048;
// 32 divides every page size: no record crosses a page.
static const uint32_t record_size = 32;
static const uint32_t no_slot = 0xFFFFFFFF;

struct RateEntry {
    int64_t opened;
    uint64_t address;
};

static struct {
    bool counted;  // a limit on, the request let through: its account is noted
    int64_t now;
    bool has_address;
    uint8_t key[16];
    uint64_t address;  // the keyed hash of the client's address (of none, without one)
    TextFile file;     // the rate file while it is read, or written
    // What the pass over the rate file found: its lines, whether each is a
    // record in its slot, the first slot free for the next (a record older
    // than 24 hours, or none of the form), and the oldest record.
    uint32_t lines;
    bool slotted;
    uint32_t free_slot;
    uint32_t oldest_slot;
    RateEntry oldest;
    uint32_t from_address, in_hour;
    // The records of the last 24 hours, a ring from first on, for a file of
    // older lines that is written anew.
    RateEntry entries[most_entries];
    uint32_t first, count;
    // Where the count went, for its taking back: the slot and what it held,
    // or the size the file had before it grew.
    uint32_t slot;
    RateEntry held;
    int64_t size_before;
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

// The sysop's line for a rate file or key that cannot be used: the
// registration does not happen, so that the limits never fail open.
static void log_not_counted(const char* what, const Str255& name, IoCode code, const char* problem,
                            const RegistrationForm& form)
{
    log_not_kept(what, name, problem, code, form.user_name, form.email);
}

static bool read_key(const SiteConfig& config, const RegistrationForm& form)
{
    Str255 name = notify_path(config, key_file_name);
    TextFile file;
    file.mode = file_closed;
    IoCode code = open_read(file, name);
    if (code != 0) {
        log_not_counted("cannot read the rate limit's key file ", name, code, "", form);
        return false;
    }
    Str255 line = read_line(file);
    close_file(file);
    bool known = line.length == 32;
    for (size_t i = 0; known && i < 16; i++) {
        int high = digit_value(line.bytes[2 * i], 16), low = digit_value(line.bytes[2 * i + 1], 16);
        known = high >= 0 && low >= 0;
        rates.key[i] = (uint8_t)(high << 4 | low);
    }
    if (!known)
        log_not_counted("the rate limit's key file ", name, 0, " holds no key of 32 hex digits", form);
    return known;
}

static bool within(int64_t opened, int64_t span)
{
    int64_t age = rates.now - opened;
    return age < span && age > -span;
}

static void keep_entry(const RateEntry& entry)
{
    if (rates.count == most_entries) {
        rates.first = (rates.first + 1) % most_entries;
        rates.count--;
    }
    rates.entries[(rates.first + rates.count++) % most_entries] = entry;
}

// A line of the rate file, a record of the last 24 hours (a clock set back
// keeps it as long) when it is up to 18 decimal digits, a blank and 16 hex
// digits; any other is a free slot. A loop of its own, as is the record's
// writing: the file may hold 2,048 of them.
static bool note_line(const void*, const uint8_t* text, size_t length)
{
    uint32_t slot = rates.lines++;
    rates.slotted = rates.slotted && length == record_size - strlen(host_line_end);
    size_t at = 0;
    RateEntry entry = {0, 0};
    while (at < length && at < 18 && text[at] >= '0' && text[at] <= '9')
        entry.opened = entry.opened * 10 + (text[at++] - '0');
    bool valid = at > 0 && at + 17 == length && text[at] == ' ';
    for (at++; valid && at < length; at++) {
        int digit = digit_value(text[at], 16);
        valid = digit >= 0;
        entry.address = entry.address << 4 | (uint64_t)digit;
    }
    if (!valid || !within(entry.opened, day_seconds)) {
        if (rates.free_slot == no_slot)
            rates.free_slot = slot;
        return false;
    }
    keep_entry(entry);
    if (rates.has_address && entry.address == rates.address)
        rates.from_address++;
    if (within(entry.opened, hour_seconds))
        rates.in_hour++;
    if (rates.oldest_slot == no_slot || entry.opened < rates.oldest.opened) {
        rates.oldest_slot = slot;
        rates.oldest = entry;
    }
    return false;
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

Refusal rate_limit_refusal(const SiteConfig& config, const RegistrationForm& form)
{
    rates.counted = false;
    // The hourly limit counts every request; the one per address those with an address.
    Str255 client = get_env(text_of("REMOTE_ADDR"));
    rates.has_address = client.length > 0;
    if (accounts_per_hour(config) == 0 && (accounts_per_address(config) == 0 || !rates.has_address))
        return refusal_none;
    if (!read_key(config, form))
        return refusal_not_kept;
    uint8_t address[256];
    rates.address = siphash_2_4(rates.key, address, address_bytes(client, address));
    rates.now = clock_seconds();
    Str255 name = notify_path(config, rate_file_name);
    IoCode code = open_in_place(rates.file, name);
    if (code != 0) {
        log_not_counted("cannot open the rate file ", name, code, " for reading and writing", form);
        return refusal_not_kept;
    }
    rates.lines = rates.first = rates.count = rates.from_address = rates.in_hour = 0;
    rates.slotted = true;
    rates.free_slot = rates.oldest_slot = no_slot;
    find_line(rates.file, note_line, nullptr);
    rates.slotted = rates.slotted && rates.file.size_at_open == (int64_t)rates.lines * record_size;
    close_file(rates.file);
    uint32_t per_address = accounts_per_address(config), per_hour = accounts_per_hour(config);
    if (per_address > 0 && rates.has_address && rates.from_address >= per_address) {
        log_limit("the limit per address, accounts_per_address", per_address, "from one address in 24 hours", client);
        return refusal_address_limit;
    }
    if (per_hour > 0 && rates.in_hour >= per_hour) {
        log_limit("the limit for the site, accounts_per_hour", per_hour, "in the last hour", client);
        return refusal_hour_limit;
    }
    // The new account's slot: the first free one, else one after the last,
    // else the oldest's.
    rates.counted = true;
    rates.size_before = -1;
    rates.held = {0, 0};
    if (rates.free_slot != no_slot) {
        rates.slot = rates.free_slot;
    } else if (rates.lines < most_entries) {
        rates.slot = rates.lines;
        rates.size_before = (int64_t)rates.lines * record_size;
    } else {
        rates.slot = rates.oldest_slot;
        rates.held = rates.oldest;
    }
    return refusal_none;
}

// The record of an entry; one from before 1970 is written as a free one.
static void record_of(const RateEntry& entry, uint8_t* record)
{
    size_t line_end_length = strlen(host_line_end);
    size_t digits = record_size - 17 - line_end_length;
    uint64_t seconds = entry.opened < 0 ? 0 : (uint64_t)entry.opened;
    for (size_t at = digits; at-- > 0; seconds /= 10)
        record[at] = (uint8_t)('0' + seconds % 10);
    record[digits] = ' ';
    for (int i = 0; i < 16; i++)
        record[digits + 1 + i] = (uint8_t)"0123456789abcdef"[(entry.address >> (60 - 4 * i)) & 15];
    memcpy(record + record_size - line_end_length, host_line_end, line_end_length);
}

static IoCode write_record(uint32_t slot, const RateEntry& entry)
{
    uint8_t record[record_size];
    record_of(entry, record);
    return write_at(rates.file, (int64_t)slot * record_size, record, record_size);
}

// A file of older lines, written anew in slots from its start, a record a
// write: the records kept, then the new one's slot.
static IoCode write_records_anew()
{
    if (rates.count == most_entries) {
        rates.first = (rates.first + 1) % most_entries;
        rates.count--;
    }
    IoCode code = 0;
    for (uint32_t i = 0; i < rates.count && code == 0; i++)
        code = write_record(i, rates.entries[(rates.first + i) % most_entries]);
    rates.slot = rates.count;
    rates.size_before = (int64_t)rates.count * record_size;
    return code != 0 ? code : set_size(rates.file, rates.size_before);
}

// The slot as it was before the count; the file as long as it was.
static void take_back(TextFile& file)
{
    if (rates.size_before >= 0)
        set_size(file, rates.size_before);
    else
        write_record(rates.slot, rates.held);
}

bool count_new_account(const SiteConfig& config, const RegistrationForm& form)
{
    if (!rates.counted)
        return true;
    Str255 name = notify_path(config, rate_file_name);
    IoCode code = open_in_place(rates.file, name);
    if (code == 0) {
        if (!rates.slotted)
            code = write_records_anew();
        RateEntry entry = {rates.now, rates.address};
        if (code == 0)
            code = write_record(rates.slot, entry);
        if (code != 0)
            take_back(rates.file);
        close_file(rates.file);
    }
    if (code == 0)
        return true;
    rates.counted = false;
    log_not_counted("cannot write the rate file ", name, code, "", form);
    return false;
}

void take_back_count(const SiteConfig& config)
{
    if (!rates.counted || open_in_place(rates.file, notify_path(config, rate_file_name)) != 0)
        return;
    take_back(rates.file);
    close_file(rates.file);
}
