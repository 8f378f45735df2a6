// tarnic.cfg beside the program: four lines, and four more a site may add,
// each value the whole line.
#include "host/host.h"
#include "store/store.h"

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
    config.users_dir = read_line(file);
    config.back_url = read_line(file);
    config.page_head = read_line(file);
    config.notify_dir = read_line(file);
    config.news_url = read_line(file);
    config.contact_url = read_line(file);
    config.site_url = read_line(file);
    config.visitor_access = read_line(file);
    close_file(file);
    Str255& users_dir = config.users_dir;
    if (users_dir.length == 0 || users_dir.bytes[users_dir.length - 1] != host_separator)
        append_byte(users_dir, host_separator);
    return true;
}
