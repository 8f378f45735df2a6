// The sysop's notice of a new account: tarnic.txt in notify_dir, written
// whole before the account's entry (and taken back where the entry cannot
// be written), then postit.cmd started through the command interpreter to
// post it.
#include "host/host.h"
#include "pages/notice.h"

// Whether tarnic.txt is the notice's own file, which a take back removes; a
// link, a device or a pipe there is written in place and stays.
static bool notice_replaced;

static Str255 notice_path(const SiteConfig& config)
{
    return join(config.notify_dir, text_of("tarnic.txt"));
}

static void append_number(Str255& text, uint64_t number)
{
    char digits[24];
    const char* first = decimal_text(digits + sizeof digits, number);
    append_bytes(text, first, (size_t)(digits + sizeof digits - first));
}

// A notice in tarnic.txt is one that no postit.cmd took (one killed or
// failed): it goes into the queue, as tarnic-<seconds>-<process>-<n>.txt,
// the first n whose name no waiting notice holds (0 but where a process of
// the same number took one in the same second), before a new one is written. The queue, the
// poster's, may be missing; the group may create in it but not list it.
// A notice that cannot be kept is named in the log by its first line.
static void keep_untaken_notice(const Str255& name, const SiteConfig& config)
{
    Str255 queue = join(config.notify_dir, text_of("tarnic-queue"));
    append_byte(queue, host_separator);
    Str255 stem = join(queue, text_of("tarnic-"));
    append_number(stem, (uint64_t)clock_seconds());
    append_byte(stem, '-');
    append_number(stem, process_number());
    append_byte(stem, '-');
    IoCode code = io_name_taken;
    for (uint32_t try_number = 0; try_number < 1000 && code == io_name_taken; try_number++) {
        Str255 new_name = stem;
        append_number(new_name, try_number);
        append(new_name, ".txt");
        code = move_to_free_name(name, new_name);
    }
    if (code == 0)
        return;
    TextFile notice;
    notice.mode = file_closed;
    Str255 first = text_of("?");
    if (open_read(notice, name) == 0) {
        first = read_line(notice);
        close_file(notice);
    }
    LogLine line;
    log_begin(line, "cannot move the notice ");
    log_add_value(line, name);
    log_add(line, ", which postit.cmd did not take, into ");
    log_add_value(line, queue);
    log_add_error(line, code);
    log_add(line, "; it is written over: ");
    log_add_value(line, first);
    log_end(line);
}

// The user name and the address as the users file's entry has them, in
// small letters.
bool write_notice(const SiteConfig& config, const RegistrationForm& form)
{
    Str255 user_name = lower_case(form.user_name), email = lower_case(form.email);
    Str255 name = notice_path(config);
    keep_untaken_notice(name, config);
    TextFile message;
    message.mode = file_closed;
    IoCode code = open_create(message, name);
    if (code != 0) {
        log_not_kept("cannot create the message file ", name, "", code, user_name, email);
        return false;
    }
    notice_replaced = message.replacing;
    // Each line's text, the user name or the address after the first two:
    // the parts one after another in one text, each ended by a zero byte,
    // which the program's start need not relocate, as it would a table of
    // pointers to them.
    static const char texts[] = "This message is to let you know, a new user \0"
                                " with an\0"
                                "email address of \0"
                                ".  Has joined the\0"
                                "JamNNTPD server running on your system.  If the above is all nonsense you\0"
                                "should just kill the user by editing the jamnntpd.users file.\0"
                                "\0"
                                "Thanks,\0"
                                "Quib's Tarnic Version 1.0\0"
                                "";
    const char* text = texts;
    Str255 lines[8];
    for (size_t i = 0; i < 8; i++) {
        lines[i] = text_of(text);
        text += strlen(text) + 1;
        if (i < 2) {
            append(lines[i], i == 0 ? user_name : email);
            append(lines[i], text);
            text += strlen(text) + 1;
        }
    }
    code = write_lines_and_close(message, lines, 8);
    if (code != 0)
        log_not_kept("cannot write the message file ", name, "", code, user_name, email);
    return code == 0;
}

void take_back_notice(const SiteConfig& config)
{
    if (notice_replaced)
        remove_file(notice_path(config));
}

void post_notice(const RegistrationForm& form)
{
    Str255 command_line = join(program_dir(), text_of("/C postit.cmd"));
    int32_t result = start_program(text_of("COMSPEC"), command_line);
    if (result != 0) {
        LogLine report;
        log_begin(report, "cannot start COMSPEC ");
        log_add_value(report, command_line);
        log_add(report, " to post the notice of ");
        log_add_value(report, lower_case(form.user_name));
        log_add_error(report, result);
        log_end(report);
    }
}
