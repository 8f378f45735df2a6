// The news server's users file: the duplicate check by e-mail address and the
// two-line entry appended for a new account. The news server splits an account
// line into words at blanks, keeps a double-quoted word whole, skips lines
// that begin with "#" and takes the first line whose login matches; the
// checks here keep a visitor's values from breaking that reading or from
// granting what the form did not offer.
#include "build_settings.h"
#include "host/host.h"
#include "pages/pages.h"
#include "request/request.h"
#include "store/store.h"

static const char users_suffix[] = ".users";

// Why a users_file value may not be opened, or nothing when it may.
static const char* users_name_problem(const Str255& name)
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
    if (site_config.users_dir.length + name.length > 255)
        return "with the users directory passes 255 bytes";
    return nullptr;
}

bool users_path_of(const Str255& users_file, Str255& path)
{
    if (users_name_problem(users_file))
        return false;
    path = join(site_config.users_dir, users_file);
    return true;
}

void hold_users_file()
{
    Str255 path;
    if (users_path_of(registration_form.users_file, path))
        hold_exclusive_lock(path);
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

// Whether an account line's login is the user name. The login is the line's
// first word as the news server reads it: blanks and tabs before it skipped,
// a double-quoted word taken without its quotes, otherwise the bytes up to the
// next blank or tab. Empty lines and comment lines have none.
static bool line_holds_login(const Str255& user_name, const uint8_t* line, size_t length)
{
    size_t start = 0;
    while (start < length && (line[start] == ' ' || line[start] == '\t'))
        start++;
    if (start == length || line[start] == '#')
        return false;
    size_t end = start;
    if (line[start] == '"') {
        start++;
        end = start;
        while (end < length && line[end] != '"')
            end++;
    } else {
        while (end < length && line[end] != ' ' && line[end] != '\t')
            end++;
    }
    return same_bytes_ignoring_case(user_name, line + start, end - start);
}

static bool is_news_server_space(uint8_t byte)
{
    return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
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
    while (at < length && (quoted ? line[at] != '"' : !is_news_server_space(line[at])))
        at++;
    word = line + start;
    word_length = at - start;
    if (at < length)
        at++;
    return true;
}

// The full name's keys (name_key): of the name as it would be written, and of
// the name as sent where that differs, which older entries hold.
struct NameKeys {
    Str255 written;
    Str255 sent;
    bool sent_differs;
};

// Whether an account line has one of the keys among its real names: its fifth
// word, of a line that does not begin with "#" and has four words before it,
// a list of names parted by commas.
static bool line_holds_name(const NameKeys& keys, const uint8_t* line, size_t length)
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
        Str255 key;
        name_key(names + start, end - start, key);
        if (key.length > 0
            && (same_text_ignoring_case(key, keys.written)
                || (keys.sent_differs && same_text_ignoring_case(key, keys.sent))))
            return true;
        start = end + 1;
    }
    return false;
}

// The text the sieve looks for a full name by: the longest run of ASCII
// letters and signs in a word of its key, which the name as written and as
// sent both hold; else its longest word; else, every word being one byte,
// its first word.
static Str255 name_sieve_text(const Str255& key, bool& word)
{
    size_t best_start = 0, best_length = 0;
    for (int ascii_only = 1; ascii_only >= 0 && best_length < 2; ascii_only--) {
        size_t start = 0;
        for (size_t i = 0; i <= key.length; i++) {
            bool in_run = i < key.length && key.bytes[i] != ' ' && (!ascii_only || key.bytes[i] < 0x80);
            if (in_run)
                continue;
            if (i - start > best_length)
                best_start = start, best_length = i - start;
            start = i + 1;
        }
    }
    word = best_length < 2;
    if (word)
        best_start = 0, best_length = key.length > 0 ? 1 : 0;
    Str255 text;
    text.length = 0;
    append_bytes(text, key.bytes + best_start, best_length);
    return text;
}

// The one pass over the users file for a request: the line that holds the
// address ends it, and on the way it notes whether some line has the login
// and the full name, which append_account asks next (the check of an address
// comes first).
static struct {
    const Str255* email;      // null when no line can hold it
    const Str255* user_name;  // null when the login is not looked for
    const NameKeys* names;    // null when the full name is not looked for
    bool login_seen;
    bool name_seen;
} users_pass;

// What the pass learnt of the login and the full name, for taken_values:
// valid for this users path, user name and full name once the pass read the
// whole file.
static struct {
    bool known;
    bool login_taken;
    bool name_taken;
    Str255 path;
    Str255 user_name;
    Str255 real_name;
} taken_answer;

static bool line_ends_pass(const void*, const uint8_t* line, size_t length)
{
    if (users_pass.user_name && !users_pass.login_seen && line_holds_login(*users_pass.user_name, line, length))
        users_pass.login_seen = true;
    if (users_pass.names && !users_pass.name_seen && line_holds_name(*users_pass.names, line, length))
        users_pass.name_seen = true;
    return users_pass.email && line_holds_address(*users_pass.email, line, length);
}

static bool same_text_exactly(const Str255& one, const Str255& other)
{
    return one.length == other.length && memcmp(one.bytes, other.bytes, one.length) == 0;
}

static bool is_ascii(const Str255& text)
{
    for (size_t i = 0; i < text.length; i++) {
        if (text.bytes[i] >= 0x80)
            return false;
    }
    return true;
}

static bool only_blanks(const Str255& text)
{
    for (size_t i = 0; i < text.length; i++) {
        if (text.bytes[i] != ' ')
            return false;
    }
    return true;
}

static bool real_name_acceptable(const Str255& real_name, const Str255* written);

// The keys of the form's full name when it is one the users file is asked
// about: a name that its own checks let through.
static bool keys_of_name(const Str255& real_name, NameKeys& keys)
{
    Str255 written;
    if (!news_server_name(real_name, written) || !real_name_acceptable(real_name, &written))
        return false;
    name_key(written.bytes, written.length, keys.written);
    keys.sent_differs = !news_charset_is_utf8() && !is_ascii(real_name);
    if (keys.sent_differs)
        name_key(real_name.bytes, real_name.length, keys.sent);
    return true;
}

// Reads the users file once. The sieve lets the host pass over the lines that
// hold neither the address, nor the user name as a word, nor a word of the
// full name.
static bool pass_over_users(const Str255& path, const Str255* email, const Str255* user_name,
                            const Str255& real_name)
{
    NameKeys keys;
    bool names_sought = keys_of_name(real_name, keys);
    users_pass.email = email;
    users_pass.user_name = user_name;
    users_pass.names = names_sought ? &keys : nullptr;
    users_pass.login_seen = false;
    users_pass.name_seen = false;
    bool name_word = false;
    Str255 name_text = names_sought ? name_sieve_text(keys.written, name_word) : text_of("");
    LineSieve sieve = {{email, user_name, names_sought ? &name_text : nullptr}, {false, true, name_word}};
    TextFile users;
    users.mode = file_closed;
    bool found = false;
    if (open_read(users, path) == 0) {
        found = find_line(users, line_ends_pass, nullptr, &sieve);
        close_file(users);
    }
    if (!found) {
        taken_answer.known = true;
        taken_answer.login_taken = users_pass.login_seen;
        taken_answer.name_taken = users_pass.name_seen;
        taken_answer.path = path;
        taken_answer.user_name = user_name ? *user_name : text_of("");
        taken_answer.real_name = real_name;
    }
    users_pass.names = nullptr;
    return found;
}

static bool login_sought(const Str255& user_name)
{
    return user_name_acceptable(user_name) && is_ascii(user_name);
}

bool account_exists(const Str255& email)
{
    Str255 path;
    if (!users_path_of(registration_form.users_file, path))
        return false;
    const Str255& user_name = registration_form.user_name;
    return pass_over_users(path, holds_byte(email, '>') ? nullptr : &email,
                           login_sought(user_name) ? &user_name : nullptr, registration_form.real_name);
}

void taken_values(const Str255& path, bool& login_taken, bool& name_taken)
{
    const RegistrationForm& form = registration_form;
    const Str255& user_name = form.user_name;
    bool sought = login_sought(user_name);
    if (!(taken_answer.known && same_text_exactly(taken_answer.path, path)
          && same_text_exactly(taken_answer.user_name, sought ? user_name : text_of(""))
          && same_text_exactly(taken_answer.real_name, form.real_name)))
        pass_over_users(path, nullptr, sought ? &user_name : nullptr, form.real_name);
    login_taken = taken_answer.login_taken;
    name_taken = taken_answer.name_taken;
}

static bool is_control(uint8_t byte)
{
    return byte < 0x20 || byte == 0x7F;
}

static bool holds_any(const Str255& text, const char* bytes, bool or_control)
{
    for (size_t i = 0; i < text.length; i++) {
        if (or_control && is_control(text.bytes[i]))
            return true;
        if (strchr(bytes, text.bytes[i]) && text.bytes[i] != 0)
            return true;
    }
    return false;
}

// The duplicate check reads the text between a line's first "<" and ">" as an
// address, so none of the account line's values may hold either.
bool user_name_acceptable(const Str255& user_name)
{
    return user_name.length > 0 && user_name.bytes[0] != '#' && !holds_any(user_name, " \"/<>", true);
}

static bool is_letter_or_digit(uint8_t byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// The access letters visitors may ask for: tarnic.cfg's line 8, else the build's.
static Str255 offered_access()
{
    return site_config.visitor_access.length > 0 ? site_config.visitor_access : text_of(VISITOR_ACCESS);
}

// "-" (no groups), or group letters and digits that the site offers to visitors.
static bool access_acceptable(const Str255& access)
{
    if (access.length == 1 && access.bytes[0] == '-')
        return true;
    if (access.length == 0)
        return false;
    Str255 offered = upper_case(offered_access());
    for (size_t i = 0; i < access.length; i++) {
        uint8_t byte = access.bytes[i];
        if (!is_letter_or_digit(byte))
            return false;
        if (offered.length > 0 && !holds_byte(offered, upper_ascii(byte)))
            return false;
    }
    return true;
}

static const size_t news_server_word_length = 99;

static const char real_name_bytes[] = "\",*?<>";

// Empty (the news server reads "" like "*": any name may be posted under),
// only blanks, or a byte that would break the line or read as a list or a
// pattern of names. written: the name in the news server's set, where it has one.
static bool real_name_acceptable(const Str255& real_name, const Str255* written)
{
    if (real_name.length == 0 || holds_any(real_name, real_name_bytes, true))
        return false;
    return !only_blanks(written ? *written : real_name);
}

Refusal refusal_of_values(bool login_is_taken, bool name_is_taken, const Str255& date_text)
{
    const RegistrationForm& form = registration_form;
    if (raw_body.typed_percent_or_ampersand)
        return refusal_percent_or_ampersand;
    // A value in the eighth place: the field that people never see was filled.
    if (form.trap.length > 0)
        return refusal_trap;
    // Values the cut shortened are not what the visitor typed.
    if (raw_body.cut)
        return refusal_too_long;
    if (!user_name_acceptable(form.user_name))
        return refusal_user_name;
    // Newsreaders send the login and the password in their terminal's
    // character set, as typed: only ASCII is the same in all of them.
    if (!is_ascii(form.user_name))
        return refusal_user_name_not_ascii;
    if (login_is_taken)
        return refusal_login_taken;
    if (form.password.length == 0 || holds_any(form.password, " \"<>", true))
        return refusal_password;
    if (!is_ascii(form.password))
        return refusal_password_not_ascii;
    if (!access_acceptable(form.access_a) || !access_acceptable(form.access_b))
        return refusal_access;
    if (form.email.length == 0 || holds_any(form.email, "<> ", true))
        return refusal_email;
    Str255 written;
    bool writable = news_server_name(form.real_name, written);
    if (!real_name_acceptable(form.real_name, writable ? &written : nullptr))
        return refusal_real_name;
    if (!writable)
        return refusal_real_name_charset;
    if (name_is_taken)
        return refusal_real_name_taken;
    // The news server keeps only this much of a login and of a password, so
    // longer ones would collide with others that share it.
    if (form.user_name.length > news_server_word_length || form.password.length > news_server_word_length)
        return refusal_too_long;
    size_t comment_length = 3 + form.email.length + 16 + date_text.length + 1;
    size_t access_length = form.access_a.length + form.access_b.length;
    size_t account_length = form.user_name.length + 1 + form.password.length + 1 + access_length + 1
                            + access_length + 1 + 1 + written.length + 1;
    if (comment_length > 255 || account_length > 255)
        return refusal_too_long;
    return refusal_none;
}

// The first byte of text that is one of bytes or a control byte, for the log.
static void log_first_bad_byte(LogLine& line, const Str255& text, const char* bytes)
{
    for (size_t i = 0; i < text.length; i++) {
        uint8_t byte = text.bytes[i];
        if (is_control(byte) || (byte != 0 && strchr(bytes, byte))) {
            Str255 shown;
            shown.length = 0;
            append_byte(shown, byte);
            log_add(line, " holds ");
            log_add_value(line, shown);
            return;
        }
    }
}

// What the value is, and then that it is empty or the first byte of it refused.
static void log_refused_value(LogLine& line, const char* what, const Str255& value, const char* bytes)
{
    log_add(line, what);
    log_add_value(line, value);
    if (value.length == 0)
        log_add(line, " is empty");
    else
        log_first_bad_byte(line, value, bytes);
}

static void log_refusal(Refusal refusal, const Str255& date_text)
{
    const RegistrationForm& form = registration_form;
    LogLine line;
    log_begin(line, "refused a registration: ");
    switch (refusal) {
    case refusal_none:
    case refusal_count:
        return;
    case refusal_percent_or_ampersand:
        log_add(line, "the body holds a typed % or & (%25 or %26), which decoding would change");
        break;
    case refusal_trap:
        log_add(line, "the form's eighth value, the field that people never see, is not empty (a bot's, or a"
                      " field after the seventh of a form of the site's own)");
        break;
    case refusal_user_name:
        log_add(line, "the user name ");
        log_add_value(line, form.user_name);
        if (form.user_name.length == 0)
            log_add(line, " is empty");
        else if (form.user_name.bytes[0] == '#')
            log_add(line, " begins with #");
        else
            log_first_bad_byte(line, form.user_name, " \"/<>");
        break;
    case refusal_user_name_not_ascii:
        log_add(line, "the user name ");
        log_add_value(line, form.user_name);
        log_add(line, " holds bytes outside ASCII, which newsreaders send in their own character sets");
        break;
    case refusal_login_taken:
        log_add(line, "the login ");
        log_add_value(line, form.user_name);
        log_add(line, " is taken in the users file");
        break;
    case refusal_password:
        // The password itself is never shown.
        log_add(line, "the password is empty or holds a blank, a quote, an angle bracket or a control byte");
        break;
    case refusal_password_not_ascii:
        log_add(line, "the password holds bytes outside ASCII, which newsreaders send in their own character sets");
        break;
    case refusal_access: {
        const Str255& access = access_acceptable(form.access_a) ? form.access_b : form.access_a;
        log_add(line, "the access ");
        log_add_value(line, access);
        log_add(line, " is not - nor letters and digits in visitor_access (");
        log_add_escaped(line, offered_access());
        log_add(line, ")");
        break;
    }
    case refusal_email:
        log_refused_value(line, "the e-mail address ", form.email, "<> ");
        break;
    case refusal_real_name:
        log_refused_value(line, "the full name ", form.real_name, real_name_bytes);
        if (form.real_name.length > 0 && !holds_any(form.real_name, real_name_bytes, true))
            log_add(line, " is only blanks");
        break;
    case refusal_real_name_charset:
        log_add(line, "the full name ");
        log_add_value(line, form.real_name);
        log_add(line, " is not UTF-8, or holds a character that " NEWS_CHARSET
                      " (news_charset) cannot hold or that shows nothing");
        break;
    case refusal_real_name_taken:
        log_add(line, "the full name ");
        log_add_value(line, form.real_name);
        log_add(line, " is a real name of an account in the users file (letter case and blanks aside)");
        break;
    case refusal_too_long:
        if (raw_body.cut) {
            log_add(line, "the body's first line runs past 255 bytes");
        } else if (form.user_name.length > news_server_word_length || form.password.length > news_server_word_length) {
            log_add(line, "the user name or the password passes the 99 bytes the news server reads");
        } else {
            log_add(line, "the entry's lines would pass 255 bytes (an address of ");
            log_add_number(line, form.email.length);
            log_add(line, " bytes, the date ");
            log_add_number(line, date_text.length);
            log_add(line, ")");
        }
        break;
    case refusal_address_limit:
    case refusal_hour_limit:
        return;  // the rate limit logs its own line
    }
    log_end(line);
}

// Whether the form may be added to the users file: a name that may be
// opened (its path then in path), values that may be written and no limit
// reached. Otherwise the sysop's line and the visitor's page are written.
static bool account_may_be_added(Str255& path, Str255& date_text)
{
    const RegistrationForm& form = registration_form;
    if (!users_path_of(form.users_file, path)) {
        LogLine line;
        log_begin(line, "the form's users file name ");
        log_add_value(line, form.users_file);
        log_add(line, " ");
        log_add(line, users_name_problem(form.users_file));
        log_add(line, ": answered as a users file that cannot be opened");
        log_end(line);
        write_blank_list_page();
        return false;
    }
    date_text = date_stamp();
    bool login_is_taken = false, name_is_taken = false;
    taken_values(path, login_is_taken, name_is_taken);
    Refusal refusal = refusal_of_values(login_is_taken, name_is_taken, date_text);
    // The limits come last, so that a form refused for its values never counts.
    if (refusal == refusal_none)
        refusal = rate_limit_refusal();
    if (refusal != refusal_none) {
        log_refusal(refusal, date_text);
        write_refused_page(refusal);
        return false;
    }
    return true;
}

// The entry's lines for a users file whose last byte is last_byte (-1: none);
// returns how many. The form's values become the ones written: the news
// server compares passwords with their case, so the password stays as typed;
// the login and the address are kept in small letters, the full name in the
// news server's character set.
static size_t entry_of_form(int16_t last_byte, const Str255& date_text, Str255 (&entry)[3])
{
    RegistrationForm& form = registration_form;
    form.user_name = lower_case(form.user_name);
    Str255 written;
    news_server_name(form.real_name, written);
    Str255 quoted = text_of("\"");
    append(quoted, written);
    append(quoted, "\"");
    form.real_name = quoted;
    form.email = lower_case(form.email);

    size_t line_count = 0;
    // A last line left without its line end is ended first, not joined to the entry.
    if (last_byte >= 0 && last_byte != '\n')
        entry[line_count++] = text_of("");
    Str255& comment = entry[line_count++];
    comment = text_of("# <");
    append(comment, form.email);
    append(comment, "> / date added: ");
    append(comment, date_text);
    append(comment, " ");

    Str255 access = join(form.access_a, form.access_b);
    Str255& account = entry[line_count++];
    account = form.user_name;
    append(account, " ");
    append(account, form.password);
    append(account, " ");
    append(account, access);
    append(account, " ");
    append(account, access);
    append(account, " ");
    append(account, form.real_name);
    return line_count;
}

// Appends the entry to the users file at path in one write; false, with the
// sysop's line and the visitor's page written, when the file cannot be opened.
static bool write_entry(const Str255& path, const Str255& date_text)
{
    TextFile users;
    users.mode = file_closed;
    IoCode code = open_append(users, path);
    if (code != 0) {
        log_failed_open("cannot open the users file ", path, " for appending", code, "");
        write_blank_list_page();
        return false;
    }
    Str255 entry[3];
    size_t line_count = entry_of_form(users.last_byte, date_text, entry);
    write_lines_at_once(users, entry, line_count);
    request_status.added = true;
    close_file(users);
    return true;
}

void append_account()
{
    Str255 path;
    Str255 date_text;
    if (!account_may_be_added(path, date_text) || !write_entry(path, date_text)) {
        request_status.added = false;
        return;
    }
    request_status.status_text = text_of("SUBSCRIBED");
}
