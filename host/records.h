// The request's records, which the flow fills and the store and the pages
// read, and the refusals that the store finds and the pages answer with.
// They lie here, beside Str255 and below every module that shares them, so
// that neither the store nor the pages reach the other, or the flow, for
// them. No host file includes this header.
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
    // Lines 9 to 11, which a site may leave out as well: the limits on new
    // accounts and the character set of the full names. An empty one stands
    // for the build's value; load_site_config empties one that breaks the
    // build's rule, and logs why. The store reads them through its
    // accessors (store.h), which give the value that holds.
    Str255 accounts_per_address;
    Str255 accounts_per_hour;
    Str255 news_charset;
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
    Str255 status_text;  // "SUBSCRIBED" once the entry is written
};

// Why a form's values cannot be written as an entry. The checks run in this
// order but for the cut body's too_long, which comes right after the trap;
// the rate limits come after the values (not_kept where their files cannot
// be used), and busy, the users file's lock held elsewhere, last. not_kept
// also answers an entry, count or notice that could not be written.
enum Refusal : uint8_t {
    refusal_none,
    refusal_percent_or_ampersand,
    refusal_trap,
    refusal_user_name,
    refusal_user_name_not_ascii,
    refusal_login_taken,
    refusal_password,
    refusal_password_not_ascii,
    refusal_access,
    refusal_email,
    refusal_real_name,
    refusal_real_name_charset,
    refusal_real_name_taken,
    refusal_too_long,
    refusal_address_limit,
    refusal_hour_limit,
    refusal_not_kept,
    refusal_busy,
    refusal_count,  // how many there are, for the tables that have one line each
};
