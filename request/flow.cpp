// The program entry and the fixed order of a request.
#include "host/host.h"
#include "pages/notice.h"
#include "pages/pages.h"
#include "request/request.h"
#include "store/store.h"

SiteConfig site_config;
RegistrationForm registration_form;
RequestStatus request_status;
RawBody raw_body;
Str255 form_body;

void handle_request()
{
    request_status.status_text.length = 0;
    load_site_config();
    write_cgi_header();
    Str255 method = get_env(text_of("REQUEST_METHOD"));
    if (!same_text_ignoring_case(method, text_of("POST"))) {
        LogLine line;
        log_begin(line, "answered a request whose method is ");
        log_add_value(line, method);
        log_add(line, " with the method error: the form's method must be post");
        log_end(line);
        write_method_error();
        end_program(0);
    }
    // The web server need not end the input after the body; it says how long it is.
    uint64_t body_length;
    if (decimal_number(get_env(text_of("CONTENT_LENGTH")), body_length))
        limit_input(std_input, body_length);
    form_body = read_line(std_input);
    raw_body.cut = std_input.line_cut;
    raw_body.typed_percent_or_ampersand = holds_typed_percent_or_ampersand(form_body);
    form_body = decode_form_body(form_body);
    fill_registration_form(form_body);
    write_page_head();
    // One request at a time from the duplicate check to the notification.
    Str255 users_path;
    UsersFileFacts facts = {false, false, false};
    if (users_path_of(registration_form.users_file, users_path)) {
        hold_users_file(users_path);
        facts = users_file_facts(users_path, registration_form);
    }
    if (facts.address_found) {
        write_registered_page();
        end_program(0);
    }
    append_account(facts);
    if (request_status.added) {
        write_success_page();
        notify_sysop();
        // After the notice: a notification directory that takes no file
        // stops the program with the notice's own report.
        count_new_account();
    }
    end_program(0);
}
