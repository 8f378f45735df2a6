// What the unit and host tests share: Str255 to and from std::string, and
// the end test of a file open for reading, which the program itself never needs.
#pragma once

#include <string>

#include "host/str255.h"
#include "host/text_file_impl.h"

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

// Whether a file open for reading is at its end: no byte left, or a Ctrl-Z
// next. It takes nothing.
inline bool at_end(TextFile& file)
{
    int byte = peek_byte(file, nullptr);
    return byte < 0 || byte == end_of_file_mark;
}
