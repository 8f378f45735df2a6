// The account files: the configuration file, the users file with the checks
// of an entry's values, the limits on new accounts, and the date stamp
// written into each entry. The store reports what it finds and writes the
// sysop's log lines; which page answers is the flow's to decide.
#pragma once

#include "host/host.h"
#include "host/records.h"

// tarnic.cfg beside the program into config; false, with the sysop's line
// written, when it cannot be opened.
bool load_site_config(SiteConfig& config);

// The character set of the full names as the news server reads them.
enum Charset : uint8_t { charset_cp437, charset_latin1, charset_utf8, charset_unknown };
// The settings of lines 9 to 11 that hold: the line's, else the build's.
uint32_t accounts_per_address(const SiteConfig& config);
uint32_t accounts_per_hour(const SiteConfig& config);
Charset news_charset(const SiteConfig& config);
// The setting's name of a set: "CP437", "LATIN-1" or "UTF-8".
const char* charset_name(Charset set);

// A users_file value that may be opened: a plain name ending in ".users"
// whose path, users_dir and the name, fits in 255 bytes.
bool users_path_of(const SiteConfig& config, const Str255& users_file, Str255& path);
// Why a users_file value may not be opened (for the log), or null when it may.
const char* users_name_problem(const SiteConfig& config, const Str255& name);
// The sysop's line for a users_file value that may not be opened, which is
// answered as a users file that cannot be opened.
void log_unusable_users_name(const SiteConfig& config, const Str255& users_file);
// One request at a time on the users file at path, from the duplicate check
// to the notification: a lock held until the process ends, which follows
// the name where an editor renames another file over it. Waited for a few
// seconds at most (users_lock_seconds): busy, when another process held it
// all that time.
extern const uint32_t users_lock_seconds;
LockOutcome hold_users_file(const Str255& path);
// What one pass over the users file at path tells of the form: whether a
// line holds its address (looked for where it is acceptable), whether
// some line has its login (ASCII case ignored) and some account its full
// name among its real names (by their name_key), each looked for where the
// value is acceptable. The pass ends at the line with the address; the
// other two then tell of the lines before it. A file that cannot be read
// tells nothing.
struct UsersFileFacts {
    bool address_found;
    bool login_taken;
    bool name_taken;
    bool locked_elsewhere;  // read without the lock, which another process held past the bound
};
UsersFileFacts users_file_facts(const SiteConfig& config, const Str255& path, const RegistrationForm& form);

bool user_name_acceptable(const Str255& user_name);
// An e-mail address of printable ASCII (0x21 to 0x7E) without "<" or ">",
// with an "@" between two parts that are not empty.
bool email_acceptable(const Str255& email);
// A full name that may be written: written is the name in the news server's
// set, where it has one (store/new_account.cpp).
bool real_name_acceptable(const Str255& real_name, const Str255* written);
// The refusal for the form's values, the raw body and the users file's
// facts given; date_text is the stamp its comment line would carry.
Refusal refusal_of_values(const SiteConfig& config, const RegistrationForm& form, const RawBody& raw,
                          const UsersFileFacts& facts, const Str255& date_text);
// The refusal for the values of a form whose address the users file does
// not have, with the sysop's line written for it.
Refusal account_refusal(const SiteConfig& config, const RegistrationForm& form, const RawBody& raw,
                        const UsersFileFacts& facts, const Str255& date_text);
// What refuses a form whose values are sound, with the sysop's line written
// for it: the limits, checked only now, so that a form refused for its
// values never counts, and last the users file's lock at users_path that
// another process held.
Refusal limits_refusal(const SiteConfig& config, const RegistrationForm& form, const UsersFileFacts& facts,
                       const Str255& users_path);
// The users file at path opened for the entry: opened; not to be opened,
// with the sysop's line written; or renamed, opened but another file than
// the one locked, which an editor's rename put in its place since: the flow
// then takes the lock anew and looks again.
enum UsersOpening : uint8_t { users_opened, users_not_opened, users_renamed };
UsersOpening open_users_file(const Str255& path, TextFile& users);
// Appends the form's two-line entry to the users file that open_users_file
// opened, in one write, flushed to the disk, and closes it; false, with the
// file as it was and the sysop's line naming the member, when it cannot be
// written.
bool write_entry(const SiteConfig& config, TextFile& users, const RegistrationForm& form, const Str255& date_text);
// Where an editor renamed another file over the users file after the entry
// went into the one locked, the entry is written into that one as well,
// under its lock, unless it holds the entry already (the editor's copy was
// made after it).
void keep_entry_where_named(const SiteConfig& config, const Str255& path, const RegistrationForm& form,
                            const Str255& date_text);

// The full name in the news server's character set (news_charset).
// The name the form sent (UTF-8) as the set writes it: every space as a blank.
// False for bytes that are not UTF-8, a character the set cannot hold, or one
// that shows nothing (a soft hyphen, a joiner, a control).
bool name_in_charset(Charset set, const Str255& sent, Str255& written);
bool news_server_name(const SiteConfig& config, const Str255& sent, Str255& written);
// The bytes of an account's real names that the news server holds: it posts
// as much of the first (of a LATIN-1 name, as much of its CP437), and stops
// for every client when an account whose real names are longer logs in.
const size_t news_server_name_length = 35;
// What makes two full names the same to a reader of the news: the name as
// a news server of the set shows it (Debian's posts a LATIN-1 one in CP437,
// "S\xfdsop" as "Sysop"), of which the first 35 bytes it posts, letters as
// capitals without their accents, without blanks at either end and a run of
// blanks as one; the key's bytes in UTF-8. The name is read as the news
// server reads the users file, or as the UTF-8 an older tarnic wrote (false
// for bytes that are not UTF-8).
enum NameReading : uint8_t { read_as_news_server, read_as_utf8 };
bool name_key(Charset set, const uint8_t* name, size_t length, NameReading reading, Str255& key);
// Whether a name of the users file has the key, read as the news server
// reads it or, where it holds UTF-8, as an older tarnic wrote it.
bool name_has_key(Charset set, const uint8_t* name, size_t length, const Str255& key);
// The CP437 bytes, 1 to 4, that Debian's news server posts for a byte from
// 0x80 on of a LATIN-1 name (its xlat/iso_437.chs); returns how many.
size_t posted_latin1(uint8_t byte, const uint8_t*& posted);

// The limits on new accounts, by the client's address and for the whole site
// (store/rate_limit.cpp): none, the one that refuses this request, or
// not_kept, with the sysop's line naming the member, where a limit is on and
// the rate file or its key cannot be used. The rate file lies in the
// configuration's notify_dir.
Refusal rate_limit_refusal(const SiteConfig& config, const RegistrationForm& form);
// Counts the account about to be added, where rate_limit_refusal found a
// limit on; false, with the sysop's line naming the member and nothing
// counted, when the rate file cannot be written.
bool count_new_account(const SiteConfig& config, const RegistrationForm& form);
// Takes back the count of an account that was not kept after all.
void take_back_count(const SiteConfig& config);
// The keyed hash of the rate file: SipHash-2-4.
uint64_t siphash_2_4(const uint8_t (&key)[16], const uint8_t* bytes, size_t length);
// The bytes of a client address that count for the limit: 4 and an IPv4
// address, 6 and the first 64 bits of an IPv6 one, or 0 and the text itself.
size_t address_bytes(const Str255& address, uint8_t (&bytes)[256]);

Str255 number_text(int16_t number);
Str255 two_digits(uint16_t number);
Str255 date_stamp();
