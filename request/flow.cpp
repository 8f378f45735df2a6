// The program entry and the fixed order of a request. The flow alone decides
// which page answers: the store reports what the configuration and the users
// file hold and what it did, the pages and the notice write what they are
// given.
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
    if (!load_site_config(site_config)) {
        write_cgi_header();
        write_missing_config_page(site_config);
        end_program(0);
    }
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
    fill_registration_form(form_body, registration_form);
    const RegistrationForm& form = registration_form;
    write_page_head(site_config);

    // One request at a time from the duplicate check to the notification.
    Str255 users_path;
    bool usable = users_path_of(site_config, form.users_file, users_path);
    UsersFileFacts facts = {false, false, false};
    if (usable) {
        hold_users_file(users_path);
        facts = users_file_facts(site_config, users_path, form);
    }
    if (facts.address_found) {
        write_registered_page(site_config);
        end_program(0);
    }
    if (!usable) {
        log_unusable_users_name(site_config, form.users_file);
        write_blank_list_page(site_config);
        end_program(0);
    }
    Str255 date_text = date_stamp();
    Refusal refusal = account_refusal(site_config, form, raw_body, facts, date_text);
    if (refusal != refusal_none) {
        write_refused_page(site_config, refusal);
        end_program(0);
    }
    if (!append_account(site_config, users_path, form, date_text)) {
        write_blank_list_page(site_config);
        end_program(0);
    }
    request_status.status_text = text_of("SUBSCRIBED");
    write_success_page(site_config, request_status);
    notify_sysop(site_config, form);
    // After the notice: a notification directory that takes no file stops
    // the program with the notice's own report.
    count_new_account(site_config);
    end_program(0);
}
