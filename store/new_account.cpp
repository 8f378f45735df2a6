// A new account: the checks of the form's values in their order, the sysop's
// line for a refusal, and the two-line entry, built from the form without
// changing it and appended to the users file. The checks keep
// a visitor's values from breaking the news server's reading of the account
// line (see users_file.cpp) or from granting what the form did not offer.
#include "build_settings.h"
#include "host/host.h"
#include "store/store.h"

static bool only_blanks(const Str255& text)
{
    for (size_t i = 0; i < text.length; i++) {
        if (text.bytes[i] != ' ')
            return false;
    }
    return true;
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

// Printable ASCII, 0x21 to 0x7E, but the angle brackets.
static bool is_address_byte(uint8_t byte)
{
    return byte >= 0x21 && byte <= 0x7E && byte != '<' && byte != '>';
}

// An address the sysop can write to and the comment line can hold: bytes of
// printable ASCII, so that no blank, control or byte of another character
// set reaches the entry and the notice, without the angle brackets between
// which the duplicate check reads it, and an "@" between two parts.
bool email_acceptable(const Str255& email)
{
    for (size_t i = 0; i < email.length; i++) {
        if (!is_address_byte(email.bytes[i]))
            return false;
    }
    return email.length >= 3 && memchr(email.bytes + 1, '@', email.length - 2);
}

static bool is_letter_or_digit(uint8_t byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// The access letters visitors may ask for: tarnic.cfg's line 8, else the build's.
static Str255 offered_access(const SiteConfig& config)
{
    return config.visitor_access.length > 0 ? config.visitor_access : text_of(VISITOR_ACCESS);
}

// "-" (no groups), or group letters and digits that the site offers to visitors.
static bool access_acceptable(const SiteConfig& config, const Str255& access)
{
    if (access.length == 1 && access.bytes[0] == '-')
        return true;
    if (access.length == 0)
        return false;
    Str255 offered = upper_case(offered_access(config));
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
bool real_name_acceptable(const Str255& real_name, const Str255* written)
{
    if (real_name.length == 0 || holds_any(real_name, real_name_bytes, true))
        return false;
    return !only_blanks(written ? *written : real_name);
}

Refusal refusal_of_values(const SiteConfig& config, const RegistrationForm& form, const RawBody& raw,
                          const UsersFileFacts& facts, const Str255& date_text)
{
    if (raw.typed_percent_or_ampersand)
        return refusal_percent_or_ampersand;
    // A value in the eighth place: the field that people never see was filled.
    if (form.trap.length > 0)
        return refusal_trap;
    // Values the cut shortened are not what the visitor typed.
    if (raw.cut)
        return refusal_too_long;
    if (!user_name_acceptable(form.user_name))
        return refusal_user_name;
    // Newsreaders send the login and the password in their terminal's
    // character set, as typed: only ASCII is the same in all of them.
    if (!is_ascii(form.user_name))
        return refusal_user_name_not_ascii;
    if (facts.login_taken)
        return refusal_login_taken;
    if (form.password.length == 0 || holds_any(form.password, " \"<>", true))
        return refusal_password;
    if (!is_ascii(form.password))
        return refusal_password_not_ascii;
    if (!access_acceptable(config, form.access_a) || !access_acceptable(config, form.access_b))
        return refusal_access;
    if (!email_acceptable(form.email))
        return refusal_email;
    Str255 written;
    bool writable = news_server_name(config, form.real_name, written);
    if (!real_name_acceptable(form.real_name, writable ? &written : nullptr))
        return refusal_real_name;
    if (!writable)
        return refusal_real_name_charset;
    if (facts.name_taken)
        return refusal_real_name_taken;
    // The news server keeps only this much of a login and of a password, so
    // longer ones would collide with others that share it.
    if (form.user_name.length > news_server_word_length || form.password.length > news_server_word_length)
        return refusal_too_long;
    // Debian's news server stops, for every member, at the login of an
    // account whose real names pass what it holds of them.
    if (written.length > news_server_name_length)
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
static void log_holds(LogLine& line, uint8_t byte)
{
    Str255 shown;
    shown.length = 0;
    append_byte(shown, byte);
    log_add(line, " holds ");
    log_add_value(line, shown);
}

static void log_first_bad_byte(LogLine& line, const Str255& text, const char* bytes)
{
    for (size_t i = 0; i < text.length; i++) {
        uint8_t byte = text.bytes[i];
        if (is_control(byte) || (byte != 0 && strchr(bytes, byte))) {
            log_holds(line, byte);
            return;
        }
    }
}

// Why an address is refused: it is empty, the first byte it may not hold, or
// the "@" it lacks.
static void log_email_problem(LogLine& line, const Str255& email)
{
    if (email.length == 0) {
        log_add(line, " is empty");
        return;
    }
    for (size_t i = 0; i < email.length; i++) {
        if (!is_address_byte(email.bytes[i])) {
            log_holds(line, email.bytes[i]);
            return;
        }
    }
    log_add(line, " has no @ between two parts");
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

static void log_refusal(Refusal refusal, const SiteConfig& config, const RegistrationForm& form, const RawBody& raw,
                        const Str255& date_text)
{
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
        const Str255& access = access_acceptable(config, form.access_a) ? form.access_b : form.access_a;
        log_add(line, "the access ");
        log_add_value(line, access);
        log_add(line, " is not - nor letters and digits in visitor_access (");
        log_add_escaped(line, offered_access(config));
        log_add(line, ")");
        break;
    }
    case refusal_email:
        log_add(line, "the e-mail address ");
        log_add_value(line, form.email);
        log_email_problem(line, form.email);
        break;
    case refusal_real_name:
        log_refused_value(line, "the full name ", form.real_name, real_name_bytes);
        if (form.real_name.length > 0 && !holds_any(form.real_name, real_name_bytes, true))
            log_add(line, " is only blanks");
        break;
    case refusal_real_name_charset:
        log_add(line, "the full name ");
        log_add_value(line, form.real_name);
        log_add(line, " is not UTF-8, or holds a character that ");
        log_add(line, charset_name(news_charset(config)));
        log_add(line, " (news_charset) cannot hold or that shows nothing");
        break;
    case refusal_real_name_taken:
        log_add(line, "the full name ");
        log_add_value(line, form.real_name);
        log_add(line, " is a real name of an account in the users file as the news server shows it (letter case, "
                      "accents and blanks aside)");
        break;
    case refusal_too_long: {
        Str255 written;
        if (raw.cut) {
            log_add(line, "the body's first line runs past 255 bytes");
        } else if (form.user_name.length > news_server_word_length || form.password.length > news_server_word_length) {
            log_add(line, "the user name or the password passes the 99 bytes the news server reads");
        } else if (news_server_name(config, form.real_name, written) && written.length > news_server_name_length) {
            log_add(line, "the full name passes the 35 bytes the news server holds of real names (it stops when"
                          " such an account logs in)");
        } else {
            log_add(line, "the entry's lines would pass 255 bytes (an address of ");
            log_add_number(line, form.email.length);
            log_add(line, " bytes, the date ");
            log_add_number(line, date_text.length);
            log_add(line, ")");
        }
        break;
    }
    case refusal_address_limit:
    case refusal_hour_limit:
    case refusal_busy:
    case refusal_not_kept:
        return;  // these log their own lines
    }
    log_end(line);
}

Refusal account_refusal(const SiteConfig& config, const RegistrationForm& form, const RawBody& raw,
                        const UsersFileFacts& facts, const Str255& date_text)
{
    Refusal refusal = refusal_of_values(config, form, raw, facts, date_text);
    log_refusal(refusal, config, form, raw, date_text);
    return refusal;
}

Refusal limits_refusal(const SiteConfig& config, const RegistrationForm& form, const UsersFileFacts& facts,
                       const Str255& users_path)
{
    Refusal refusal = rate_limit_refusal(config, form);  // which logs its own line
    if (refusal != refusal_none || !facts.locked_elsewhere)
        return refusal;
    LogLine line;
    log_begin(line, "refused a registration: the server is busy: another process held the lock of the users file ");
    log_add_value(line, users_path);
    log_add(line, " for ");
    log_add_number(line, users_lock_seconds);
    log_add(line, " seconds");
    log_end(line);
    return refusal_busy;
}

// The entry's lines for the form and a users file whose last byte is
// last_byte (-1: none); returns how many. The news server compares passwords
// with their case, so the password stays as typed; the login and the address
// are written in small letters, the full name in the news server's character
// set. The form stays as it is.
static size_t entry_of_form(const SiteConfig& config, const RegistrationForm& form, int16_t last_byte,
                            const Str255& date_text, Str255 (&entry)[3])
{
    Str255 written;
    news_server_name(config, form.real_name, written);
    Str255 quoted = text_of("\"");
    append(quoted, written);
    append(quoted, "\"");

    size_t line_count = 0;
    // A last line left without its line end is ended first, not joined to the entry.
    if (last_byte >= 0 && last_byte != '\n')
        entry[line_count++] = text_of("");
    Str255& comment = entry[line_count++];
    comment = text_of("# <");
    append(comment, lower_case(form.email));
    append(comment, "> / date added: ");
    append(comment, date_text);
    append(comment, " ");

    Str255 access = join(form.access_a, form.access_b);
    Str255& account = entry[line_count++];
    account = lower_case(form.user_name);
    append(account, " ");
    append(account, form.password);
    append(account, " ");
    append(account, access);
    append(account, " ");
    append(account, access);
    append(account, " ");
    append(account, quoted);
    return line_count;
}

UsersOpening open_users_file(const Str255& path, TextFile& users)
{
    users.mode = file_closed;
    IoCode code = open_append(users, path);
    if (code != 0) {
        log_failed_open("cannot open the users file ", path, " for appending", code, "");
        return users_not_opened;
    }
    return is_locked_file(users) ? users_opened : users_renamed;
}

bool write_entry(const SiteConfig& config, TextFile& users, const RegistrationForm& form, const Str255& date_text)
{
    Str255 entry[3];
    size_t line_count = entry_of_form(config, form, users.last_byte, date_text, entry);
    IoCode code = write_lines_and_close(users, entry, line_count);
    if (code != 0)
        log_not_kept("cannot write the users file ", users.name, "", code, form.user_name, form.email);
    return code == 0;
}

// Looks for the entry's two lines, one after the other.
struct EntrySearch {
    const Str255* comment;
    const Str255* account;
    bool after_comment;
};

static bool line_ends_entry(const void* context, const uint8_t* line, size_t length)
{
    EntrySearch& search = *(EntrySearch*)context;
    bool ends = search.after_comment && length == search.account->length
                && memcmp(line, search.account->bytes, length) == 0;
    search.after_comment = length == search.comment->length && memcmp(line, search.comment->bytes, length) == 0;
    return ends;
}

static bool holds_entry(const Str255& path, const Str255& comment, const Str255& account)
{
    TextFile users;
    users.mode = file_closed;
    if (open_read(users, path) != 0)
        return false;
    EntrySearch search = {&comment, &account, false};
    bool found = find_line(users, line_ends_entry, &search);
    close_file(users);
    return found;
}

void keep_entry_where_named(const SiteConfig& config, const Str255& path, const RegistrationForm& form,
                            const Str255& date_text)
{
    // A few rounds: each is an editor's save that came between two looks.
    for (int round = 0; round < 4 && !name_holds_locked_file(path); round++) {
        bool held = hold_users_file(path) == lock_held;
        Str255 entry[3];
        entry_of_form(config, form, -1, date_text, entry);
        if (held && holds_entry(path, entry[0], entry[1]))
            continue;
        TextFile users;
        UsersOpening opening = held ? open_users_file(path, users) : users_not_opened;
        if (opening == users_renamed) {
            close_file(users);
            continue;
        }
        // write_entry logs its own failure; this line says what became of the entry.
        bool written = opening == users_opened && write_entry(config, users, form, date_text);
        LogLine line;
        log_begin(line, "the users file ");
        log_add_value(line, path);
        log_add(line, " was replaced by another file while the entry of ");
        log_add_value(line, lower_case(form.user_name));
        log_add(line, " was written, and ");
        log_add(line, written                   ? "that one did not hold it: the entry is written there too"
                      : opening == users_opened ? "the write into that one failed"
                                                : "the lock or the open of that one failed");
        if (!written)
            log_add(line, ": the entry may be missing there");
        log_end(line);
        if (!held)
            return;
    }
}
