// A failed invariant in a fuzz target: say which, show the values, and abort,
// which libFuzzer reports as a crash and keeps the input for.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

[[noreturn]] inline void invariant_failed(const char* what, const std::string& got, const std::string& wanted)
{
    auto show = [](const std::string& bytes) {
        std::string shown;
        for (unsigned char c : bytes) {
            char escape[8];
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                shown += (char)c;
            } else {
                snprintf(escape, sizeof escape, "\\x%02X", c);
                shown += escape;
            }
        }
        return shown;
    };
    fprintf(stderr, "invariant failed: %s\n  got:    %s\n  wanted: %s\n", what, show(got).c_str(),
            show(wanted).c_str());
    abort();
}

#define CHECK_EQUAL(got, wanted, what)                     \
    do {                                                   \
        if ((got) != (wanted))                             \
            invariant_failed((what), (got), (wanted));     \
    } while (0)

#define CHECK_THAT(condition, what)                        \
    do {                                                   \
        if (!(condition))                                  \
            invariant_failed((what), #condition, "true");  \
    } while (0)
