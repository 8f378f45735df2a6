// tarnic.cfg beside the program: four lines, and four more a site may add,
// each value the whole line.
#include "host/host.h"
#include "pages/pages.h"
#include "request/request.h"
#include "store/store.h"

void load_site_config()
{
    Str255 name = join(program_dir(), text_of("tarnic.cfg"));
    TextFile config;
    config.mode = file_closed;
    IoCode code = open_read(config, name);
    if (code != 0) {
        log_failed_open("cannot open the configuration file ", name, "", code, "");
        write_cgi_header();
        write_missing_config_page();
        end_program(0);
    }
    site_config.users_dir = read_line(config);
    site_config.back_url = read_line(config);
    site_config.page_head = read_line(config);
    site_config.notify_dir = read_line(config);
    site_config.news_url = read_line(config);
    site_config.contact_url = read_line(config);
    site_config.site_url = read_line(config);
    site_config.visitor_access = read_line(config);
    close_file(config);
    Str255& users_dir = site_config.users_dir;
    if (users_dir.length == 0 || users_dir.bytes[users_dir.length - 1] != host_separator)
        append_byte(users_dir, host_separator);
}
