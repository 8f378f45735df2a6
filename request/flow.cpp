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

// The looks at a users file that an editor keeps renaming new files over.
static const int most_rounds = 8;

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

    // One request at a time from the duplicate check to the notification. An
    // editor's rename between the lock and the open for the entry puts
    // another file under the name, whose lock the next request may hold: the
    // check runs again under that one.
    Str255 users_path;
    bool usable = users_path_of(site_config, form.users_file, users_path);
    Str255 date_text;
    TextFile users;
    for (int round = 0;; round++) {
        UsersFileFacts facts = {false, false, false, false};
        if (usable) {
            LockOutcome lock = hold_users_file(users_path);
            facts = users_file_facts(site_config, users_path, form);
            facts.locked_elsewhere = lock == lock_busy;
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
        date_text = date_stamp();
        Refusal refusal = account_refusal(site_config, form, raw_body, facts, date_text);
        if (refusal != refusal_none) {
            write_refused_page(site_config, refusal);
            end_program(0);
        }
        UsersOpening opening = open_users_file(users_path, users);
        if (opening == users_not_opened) {
            write_blank_list_page(site_config);
            end_program(0);
        }
        refusal = limits_refusal(site_config, form, facts, users_path);
        if (refusal != refusal_none) {
            write_refused_page(site_config, refusal);
            end_program(0);
        }
        if (opening == users_opened || round == most_rounds)
            break;
    }
    // The account, its count and its notice as one: each written before the
    // page, the count and the notice before the entry, and taken back where
    // a later one cannot be written, so that the page says what was kept.
    if (!count_new_account(site_config, form)) {
        write_refused_page(site_config, refusal_not_kept);
        end_program(0);
    }
    if (!write_notice(site_config, form)) {
        take_back_count(site_config);
        write_refused_page(site_config, refusal_not_kept);
        end_program(0);
    }
    if (!write_entry(site_config, users, form, date_text)) {
        take_back_notice(site_config);
        take_back_count(site_config);
        write_refused_page(site_config, refusal_not_kept);
        end_program(0);
    }
    keep_entry_where_named(site_config, users_path, form, date_text);
    request_status.status_text = text_of("SUBSCRIBED");
    write_success_page(site_config, request_status);
    post_notice(form);
    // A rename that came after the entry and its first look, with a copy
    // made before it: a second look, as late as can be.
    keep_entry_where_named(site_config, users_path, form, date_text);
    end_program(0);
}
