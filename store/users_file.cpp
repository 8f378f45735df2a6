// The news server's users file: which name may be opened, its lock, and the
// duplicate check by e-mail address, login and full name in one pass, whose
// facts it returns for the flow and the value checks. The news server
// splits an account line into words at blanks, tabs, vertical tabs and form
// feeds, keeps a double-quoted word
// whole, skips lines that begin with "#" and takes the first line whose login
// matches; the check reads each line as it does.
#include "host/host.h"
#include "store/store.h"

static const char users_suffix[] = ".users";

// Why a users_file value may not be opened, or nothing when it may.
const char* users_name_problem(const SiteConfig& config, const Str255& name)
{
    if (name.length == 0 || holds_byte(name, '/') || holds_byte(name, '\\') || holds_byte(name, ':'))
        return "is not a plain file name";
    // The host sees a name only up to its first zero byte: jamnntpd.allow%00.users
    // would pass the test below and open jamnntpd.allow.
    if (holds_byte(name, 0))
        return "holds a zero byte";
    // NUL.users or COM1.users would open a device on some hosts, and a read
    // of a serial port waits for ever.
    if (names_device(name))
        return "names a device";
    // Only a users file is ever appended to: the same directory holds the news
    // server's allow, groups and configuration files.
    size_t suffix_length = sizeof users_suffix - 1;
    if (name.length < suffix_length)
        return "does not end in .users";
    Str255 suffix;
    suffix.length = 0;
    append_bytes(suffix, name.bytes + name.length - suffix_length, suffix_length);
    if (!same_text_ignoring_case(suffix, text_of(users_suffix)))
        return "does not end in .users";
    // A cut path would name some other file.
    if (config.users_dir.length + name.length > 255)
        return "with the users directory passes 255 bytes";
    return nullptr;
}

bool users_path_of(const SiteConfig& config, const Str255& users_file, Str255& path)
{
    if (users_name_problem(config, users_file))
        return false;
    path = join(config.users_dir, users_file);
    return true;
}

void log_unusable_users_name(const SiteConfig& config, const Str255& users_file)
{
    LogLine line;
    log_begin(line, "the form's users file name ");
    log_add_value(line, users_file);
    log_add(line, " ");
    log_add(line, users_name_problem(config, users_file));
    log_add(line, ": answered as a users file that cannot be opened");
    log_end(line);
}

// Long enough for the requests ahead of it, each of which holds the lock
// for the few milliseconds of its duplicate check, entry and postit.cmd;
// short enough that a visitor who meets a stopped holder is told soon.
const uint32_t users_lock_seconds = 5;

LockOutcome hold_users_file(const Str255& path)
{
    return hold_exclusive_lock(path, users_lock_seconds);
}

// Whether the text between the line's first "<" and the next ">" after it
// (the line's start and end standing in for a missing "<" or ">") is the
// address. Such text ends right at a ">" or at the line's end, and a "<" in
// front of it lies at least its length before the end, so most lines are
// judged from where their first "<" is, or from its absence. No such text
// ever holds a ">".
static bool line_holds_address(const Str255& email, const uint8_t* line, size_t length)
{
    size_t wanted = email.length;
    if (length < wanted)
        return false;
    const uint8_t* open = (const uint8_t*)memchr(line, '<', length - wanted);
    const uint8_t* text = line;
    size_t rest = length;
    if (open) {
        text = open + 1;
        rest = length - (size_t)(text - line);
    }
    if (rest > wanted && text[wanted] != '>')
        return false;
    if (!open && memchr(line + length - wanted, '<', wanted))
        return false;  // the first "<" leaves fewer bytes than the address has
    return same_bytes_ignoring_case(email, text, wanted);
}

// The bytes at which the news server splits a line into words: tab,
// vertical tab, form feed and blank, each a bit of the mask.
static inline bool is_news_server_space(uint8_t byte)
{
    return byte <= ' ' && (0x100001A00ull >> byte & 1);
}

// The next word of a line as the news server reads it: spaces before it
// skipped, a double-quoted word without its quotes up to the next quote,
// otherwise the bytes up to the next space. False at the line's end.
static bool next_word(const uint8_t* line, size_t length, size_t& at, const uint8_t*& word, size_t& word_length)
{
    while (at < length && is_news_server_space(line[at]))
        at++;
    if (at == length)
        return false;
    bool quoted = line[at] == '"';
    if (quoted)
        at++;
    size_t start = at;
    if (quoted) {
        const uint8_t* quote = (const uint8_t*)memchr(line + at, '"', length - at);
        at = quote ? (size_t)(quote - line) : length;
    }
    while (at < length && !quoted && !is_news_server_space(line[at]))
        at++;
    word = line + start;
    word_length = at - start;
    if (at < length)
        at++;
    return true;
}

// Whether an account line's login is the user name. The login is the line's
// first word; empty lines and comment lines, whose first word begins with
// "#", have none.
static bool line_holds_login(const Str255& user_name, const uint8_t* line, size_t length)
{
    size_t at = 0;
    while (at < length && is_news_server_space(line[at]))
        at++;
    const uint8_t* login;
    size_t login_length;
    if (at == length || line[at] == '#' || !next_word(line, length, at, login, login_length))
        return false;
    return same_bytes_ignoring_case(user_name, login, login_length);
}

// Whether an account line has the key among its real names: its fifth word,
// of a line that does not begin with "#" and has four words before it, a
// list of names parted by commas.
static bool line_holds_name(Charset set, const Str255& key, const uint8_t* line, size_t length)
{
    if (length == 0 || line[0] == '#')
        return false;
    size_t at = 0;
    const uint8_t* names = nullptr;
    size_t names_length = 0;
    for (int k = 0; k < 5; k++) {
        if (!next_word(line, length, at, names, names_length))
            return false;
    }
    size_t start = 0;
    while (start < names_length) {
        const uint8_t* comma = (const uint8_t*)memchr(names + start, ',', names_length - start);
        size_t end = comma ? (size_t)(comma - names) : names_length;
        if (name_has_key(set, names + start, end - start, key))
            return true;
        start = end + 1;
    }
    return false;
}

// The text the sieve looks for a full name by, where a line of ASCII alone
// can have its key: the longest run in a word of the key, or, every word
// being one byte, its first word. A key outside ASCII has none, and every
// line that can hold the name holds a byte from 0x80 on, as does every line
// that can hold it in letters of its own (Sýsop for SYSOP).
static bool name_sieve_text(const Str255& key, Str255& text, bool& word)
{
    text.length = 0;
    if (!is_ascii(key))
        return false;
    size_t best_start = 0, best_length = 0, start = 0;
    for (size_t i = 0; i <= key.length; i++) {
        if (i < key.length && key.bytes[i] != ' ')
            continue;
        if (i - start > best_length)
            best_start = start, best_length = i - start;
        start = i + 1;
    }
    word = best_length < 2;
    if (word)
        best_start = 0, best_length = 1;
    append_bytes(text, key.bytes + best_start, best_length);
    return true;
}

// What the pass looks for, and the facts it notes on the way. The line that
// holds the address ends it.
struct UsersPass {
    const Str255* email;      // null when no line can hold it
    const Str255* user_name;  // null when the login is not looked for
    const Str255* name_key;   // null when the full name is not looked for
    Charset charset;          // of the names
    UsersFileFacts* facts;
};

static bool line_ends_pass(const void* context, const uint8_t* line, size_t length)
{
    const UsersPass& pass = *(const UsersPass*)context;
    UsersFileFacts& facts = *pass.facts;
    if (pass.user_name && !facts.login_taken && line_holds_login(*pass.user_name, line, length))
        facts.login_taken = true;
    if (pass.name_key && !facts.name_taken && line_holds_name(pass.charset, *pass.name_key, line, length))
        facts.name_taken = true;
    facts.address_found = pass.email && line_holds_address(*pass.email, line, length);
    return facts.address_found;
}

// The key of the form's full name when it is one the users file is asked
// about: a name that its own checks let through, and that shows something.
static bool key_of_name(const SiteConfig& config, const Str255& real_name, Str255& key)
{
    Str255 written;
    if (!news_server_name(config, real_name, written) || !real_name_acceptable(real_name, &written))
        return false;
    name_key(news_charset(config), written.bytes, written.length, read_as_news_server, key);
    return key.length > 0;
}

static bool login_sought(const Str255& user_name)
{
    return user_name_acceptable(user_name) && is_ascii(user_name);
}

// One pass over the users file. The sieve lets the host pass over the lines
// that hold neither the address, nor the user name as a word, nor a word of
// the full name, nor a byte from 0x80 on.
UsersFileFacts users_file_facts(const SiteConfig& config, const Str255& path, const RegistrationForm& form)
{
    UsersFileFacts facts = {false, false, false, false};
    Str255 key;
    bool name_sought = key_of_name(config, form.real_name, key);
    UsersPass pass;
    // An address that would be refused is not looked for: its refusal answers
    // before any line could tell it is registered (an empty one matches an
    // empty line).
    pass.email = email_acceptable(form.email) ? &form.email : nullptr;
    pass.user_name = login_sought(form.user_name) ? &form.user_name : nullptr;
    pass.name_key = name_sought ? &key : nullptr;
    pass.charset = news_charset(config);
    pass.facts = &facts;
    Str255 name_text;
    bool name_word = false;
    bool name_text_sought = name_sought && name_sieve_text(key, name_text, name_word);
    LineSieve sieve = {{pass.email, pass.user_name, name_text_sought ? &name_text : nullptr},
                       {false, true, name_word},
                       name_sought};
    TextFile users;
    users.mode = file_closed;
    if (open_read(users, path) == 0) {
        find_line(users, line_ends_pass, &pass, &sieve);
        close_file(users);
    }
    return facts;
}
