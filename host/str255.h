// Str255: the one text type of the program. A length and up to 255 bytes; no
// byte is special, zero bytes included. Every join goes through append_bytes,
// which keeps the first 255 bytes and silently drops the rest. Its helpers
// are here too: the one set of letter-case helpers, which fold only the 26
// ASCII letters, the digits and decimals.
#pragma once

#include <stdint.h>
#include <string.h>

struct Str255 {
    uint8_t length;
    uint8_t bytes[255];
};

// The helpers of every join, in host/str255.cpp: called from everywhere, so
// each lies once in the program rather than inline at every call.
void append_bytes(Str255& text, const void* bytes, size_t count);
void append(Str255& text, const Str255& tail);
void append(Str255& text, const char* zero_terminated);
void append_byte(Str255& text, uint8_t byte);
Str255 text_of(const char* zero_terminated);
Str255 join(const Str255& head, const Str255& tail);

// The 26 ASCII letters in capitals; every other byte stays as it is.
inline uint8_t upper_ascii(uint8_t byte)
{
    return (byte >= 'a' && byte <= 'z') ? (uint8_t)(byte - 32) : byte;
}

// The value of a digit of base (at most 16; letters in either case), or -1
// for a byte that is none.
inline int digit_value(uint8_t byte, int base)
{
    int value = byte >= '0' && byte <= '9'   ? byte - '0'
                : byte >= 'a' && byte <= 'f' ? byte - 'a' + 10
                : byte >= 'A' && byte <= 'F' ? byte - 'A' + 10
                                             : 99;
    return value < base ? value : -1;
}

// Whether count bytes at bytes and at other are the same, ASCII letters in
// either case.
inline bool same_span_ignoring_case(const uint8_t* bytes, const uint8_t* other, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (upper_ascii(bytes[i]) != upper_ascii(other[i]))
            return false;
    }
    return true;
}

// The text with its 26 ASCII letters in capitals, or in small letters; every
// other byte, 0x80 and up included, stays as it is (host/str255.cpp).
Str255 upper_case(const Str255& text);
Str255 lower_case(const Str255& text);
// The same length and bytes, ASCII letters in either case.
bool same_text_ignoring_case(const Str255& first, const Str255& second);
// The same for text and bytes that lie elsewhere, such as in a read buffer.
bool same_bytes_ignoring_case(const Str255& text, const uint8_t* bytes, size_t length);
// No byte from 0x80 on.
bool is_ascii(const Str255& text);

// Writes number in decimal into the bytes that end at end (20 at most);
// returns where its first digit lies (host/str255.cpp).
char* decimal_text(char* end, uint64_t number);

inline bool holds_byte(const Str255& text, uint8_t byte)
{
    return memchr(text.bytes, byte, text.length) != nullptr;
}

// The bytes up to the first zero byte as a zero-terminated string, the form in
// which a name is handed to a host.
void copy_to_zero_terminated(const Str255& text, char (&out)[256]);
