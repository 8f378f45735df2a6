// The form body: "+" and %XX decoding over the whole line first, then the
// seven values taken by position, and an eighth that only a bot fills. Names
// of the pairs are never looked at.
#include "request/request.h"

// The caller must keep at + count within the length, or the unsigned subtraction wraps.
static void delete_bytes(Str255& text, size_t at, size_t count)
{
    memmove(text.bytes + at, text.bytes + at + count, text.length - at - count);
    text.length = (uint8_t)(text.length - count);
}

Str255 decode_form_body(Str255 body)
{
    for (size_t i = 0; i < body.length; i++) {
        if (body.bytes[i] == '+')
            body.bytes[i] = ' ';
    }
    // Each escape is searched for from the start again, so a "%" that decoding
    // produced starts a further escape: no "%" survives.
    for (;;) {
        const uint8_t* percent = (const uint8_t*)memchr(body.bytes, '%', body.length);
        if (!percent)
            break;
        size_t at = (size_t)(percent - body.bytes);
        size_t digits = body.length - at - 1;
        if (digits > 2)
            digits = 2;
        int value = 0;
        bool counts = digits > 0;
        for (size_t k = 0; k < digits; k++) {
            int digit = digit_value(body.bytes[at + 1 + k], 16);
            if (digit < 0)
                counts = false;
            value = value * 16 + digit;
        }
        if (counts) {
            body.bytes[at] = (uint8_t)value;
            delete_bytes(body, at + 1, digits);
        } else {
            delete_bytes(body, at, digits + 1);
        }
    }
    return body;
}

bool decimal_number(const Str255& text, uint64_t& number)
{
    if (text.length == 0)
        return false;
    number = 0;
    for (size_t i = 0; i < text.length; i++) {
        uint8_t byte = text.bytes[i];
        if (byte < '0' || byte > '9')
            return false;
        uint64_t digit = byte - '0';
        // Past UINT64_MAX, told by constants alone: no 64-bit division,
        // which a 32-bit processor does by a library call.
        if (number > UINT64_MAX / 10 || (number == UINT64_MAX / 10 && digit > UINT64_MAX % 10))
            number = UINT64_MAX;
        else
            number = number * 10 + digit;
    }
    return true;
}

// The browser sends a typed "%" as %25 and a typed "&" as %26.
bool holds_typed_percent_or_ampersand(const Str255& body)
{
    // Adding to i, not subtracting from the length, keeps bodies under two bytes from wrapping.
    for (size_t i = 0; i + 2 < body.length; i++) {
        if (body.bytes[i] == '%' && body.bytes[i + 1] == '2' && (body.bytes[i + 2] == '5' || body.bytes[i + 2] == '6'))
            return true;
    }
    return false;
}

// With no delimiter the field takes everything and text is left empty.
Str255 take_field(uint8_t delimiter, Str255& text)
{
    Str255 field;
    field.length = 0;
    const uint8_t* found = (const uint8_t*)memchr(text.bytes, delimiter, text.length);
    size_t length = found ? (size_t)(found - text.bytes) : text.length;
    append_bytes(field, text.bytes, length);
    delete_bytes(text, 0, found ? length + 1 : length);
    return field;
}

void fill_registration_form(Str255& body, RegistrationForm& form)
{
    Str255* values[] = {
        &form.users_file, &form.user_name, &form.password,  &form.access_a,
        &form.access_b,   &form.email,     &form.real_name, &form.trap,
    };
    for (Str255* value : values) {
        *value = take_field('&', body);
        take_field('=', *value);
    }
}
