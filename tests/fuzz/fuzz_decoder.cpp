// The form body decoder and the split into the seven values, against the
// rules written out plainly in model.h. The input is the body line.
#include <stdint.h>
#include <stddef.h>

#include "check.h"
#include "memory_host.h"
#include "model.h"
#include "request/request.h"

static std::string bytes_of(const Str255& text)
{
    // The explicit length keeps zero bytes in the fuzzed input part of the compared string instead
    // of ending it.
    return std::string((const char*)text.bytes, text.length);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 255)
        size = 255;
    std::string body((const char*)data, size);
    Str255 line;
    line.length = 0;
    append_bytes(line, data, size);

    Str255 decoded = decode_form_body(line);
    CHECK_EQUAL(bytes_of(line), body, "the argument stays as it was");
    std::string wanted = model::decode(body);
    CHECK_EQUAL(bytes_of(decoded), wanted, "decoded body");
    CHECK_THAT(!holds_byte(decoded, '%'), "no percent sign survives decoding");

    RegistrationForm form = {};
    fill_registration_form(decoded, form);
    std::array<std::string, 8> values = model::fields(wanted);
    const Str255* got[8] = {&form.users_file, &form.user_name, &form.password,  &form.access_a,
                            &form.access_b,   &form.email,     &form.real_name, &form.trap};
    for (int i = 0; i < 8; i++)
        CHECK_EQUAL(bytes_of(*got[i]), values[i], "form value by position");
    return 0;
}
