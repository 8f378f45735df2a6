// The request's process-wide records, which the flow owns, and the form decoder.
#pragma once

#include "host/str255.h"

struct SiteConfig {
    Str255 users_dir;   // ends with the host's separator once read
    Str255 back_url;
    Str255 page_head;
    Str255 notify_dir;
    // Lines 5 to 8, which a site may leave out: where one is missing or
    // empty, the pages and the access check take the build's value.
    Str255 news_url;
    Str255 contact_url;
    Str255 site_url;
    Str255 visitor_access;
};

struct RegistrationForm {
    Str255 users_file;
    Str255 user_name;
    Str255 password;
    Str255 access_a;
    Str255 access_b;
    Str255 email;
    Str255 real_name;
    Str255 trap;  // the eighth value: a field that people never see or fill
};

// What the body showed before it was decoded: values that decoding would
// change from what the visitor typed, or that the 255-byte cut shortened.
struct RawBody {
    bool typed_percent_or_ampersand;  // %25 or %26: decoded again, or split anew
    bool cut;                         // its first line ran past 255 bytes
};

struct RequestStatus {
    bool added;
    Str255 status_text;
};

extern SiteConfig site_config;
extern RegistrationForm registration_form;
extern RequestStatus request_status;
extern RawBody raw_body;
extern Str255 form_body;

// Runs one request from the configuration to the program's end.
[[noreturn]] void handle_request();

// A CGI variable's decimal number: digits only, at least one. A number too
// large for 64 bits gives the largest.
bool decimal_number(const Str255& text, uint64_t& number);
// Whether the raw body holds a typed "%" or "&" as the browser sends them.
bool holds_typed_percent_or_ampersand(const Str255& body);

Str255 decode_form_body(Str255 body);
Str255 take_field(uint8_t delimiter, Str255& text);
void fill_registration_form(Str255& body);
