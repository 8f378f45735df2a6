/*
 * Moves test bytes between std::string and Str255 by explicit length, without relying on a
 * terminating zero.
 */
#pragma once

#include <string>

#include "host/str255.h"

inline Str255 str(const std::string& bytes)
{
    Str255 text;
    text.length = 0;
    append_bytes(text, bytes.data(), bytes.size());
    return text;
}

inline std::string bytes_of(const Str255& text)
{
    return std::string((const char*)text.bytes, text.length);
}
