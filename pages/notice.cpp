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

// The user name and the address as the users file's entry has them, in
// small letters.
bool write_notice(const SiteConfig& config, const RegistrationForm& form)
{
    Str255 user_name = lower_case(form.user_name), email = lower_case(form.email);
    Str255 name = notice_path(config);
    TextFile message;
    message.mode = file_closed;
    IoCode code = open_create(message, name);
    if (code != 0) {
        log_not_kept("cannot create the message file ", name, "", code, user_name, email);
        return false;
    }
    notice_replaced = message.replacing;
    static const char* const closing[] = {
        "JamNNTPD server running on your system.  If the above is all nonsense you",
        "should just kill the user by editing the jamnntpd.users file.",
        "",
        "Thanks,",
        "Quib's Tarnic Version 1.0",
        "",
    };
    Str255 lines[8];
    lines[0] = text_of("This message is to let you know, a new user ");
    append(lines[0], user_name);
    append(lines[0], " with an");
    lines[1] = text_of("email address of ");
    append(lines[1], email);
    append(lines[1], ".  Has joined the");
    for (size_t i = 0; i < 6; i++)
        lines[2 + i] = text_of(closing[i]);
    code = write_lines_or_take_back(message, lines, 8);
    if (code == 0)
        code = close_or_take_back(message);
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
