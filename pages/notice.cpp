// The sysop's notice of a new account: tarnic.txt in notify_dir, then
// postit.cmd started through the command interpreter to post it.
#include "host/host.h"
#include "pages/notice.h"

// The user name and the address as the users file's entry has them, in
// small letters.
void notify_sysop(const SiteConfig& config, const RegistrationForm& form)
{
    Str255 user_name = lower_case(form.user_name);
    Str255 name = join(config.notify_dir, text_of("tarnic.txt"));
    TextFile message;
    message.mode = file_closed;
    IoCode code = open_create(message, name);
    if (code != 0) {
        log_failed_open("cannot create the message file ", name, "", code,
                        "; the account was added, no notice was posted");
        io_check(code);
    }

    Str255 line = text_of("This message is to let you know, a new user ");
    append(line, user_name);
    append(line, " with an");
    write_line(message, line);
    line = text_of("email address of ");
    append(line, lower_case(form.email));
    append(line, ".  Has joined the");
    write_line(message, line);
    write_line(message, text_of("JamNNTPD server running on your system.  If the above is all nonsense you"));
    write_line(message, text_of("should just kill the user by editing the jamnntpd.users file."));
    write_line(message, text_of(""));
    write_line(message, text_of("Thanks,"));
    write_line(message, text_of("Quib's Tarnic Version 1.0"));
    write_line(message, text_of(""));
    close_file(message);

    Str255 command_line = join(program_dir(), text_of("/C postit.cmd"));
    int32_t result = start_program(text_of("COMSPEC"), command_line);
    if (result != 0) {
        LogLine report;
        log_begin(report, "cannot start COMSPEC ");
        log_add_value(report, command_line);
        log_add(report, " to post the notice of ");
        log_add_value(report, user_name);
        log_add_error(report, result);
        log_end(report);
    }
}
