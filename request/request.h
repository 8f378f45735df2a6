// The request: its process-wide records, which the flow owns and hands to
// the store and the pages; the flow; and the form decoder.
#pragma once

#include "host/records.h"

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
// The form's values from the decoded body, taken by position; the body
// loses them from its front.
void fill_registration_form(Str255& body, RegistrationForm& form);
