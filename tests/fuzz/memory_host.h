// A host that lives in memory, for running the request logic many times in
// one process: a few named files, the standard streams as byte strings, a
// fixed clock, and the program's end (end_program and the run-time error
// stop) turned into a jump back to the caller of run_program.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/host.h"

struct MemoryFile {
    std::string bytes;
    bool read_only = false;       // an open for update fails with EACCES
    long write_budget = -1;       // bytes writable before ENOSPC; -1 without limit
};

struct MemoryHost {
    std::map<std::string, MemoryFile> files;
    std::vector<std::string> environment;  // NAME=value
    std::string program_path = "/cgi/tarnic";
    std::string input;                     // standard input
    size_t input_taken = 0;
    int read_chunk = 1 << 20;              // at most this many bytes per read
    std::string output, error;
    std::vector<std::pair<std::string, std::string>> started;  // program name, command line
    int exit_status = -1;
    // The local clock: one reading for each local_date_time, the last one
    // again once they are all taken; none: Sunday 5 January 2025, 09:03:07.
    std::vector<LocalDateTime> clock_readings;
    size_t clock_readings_taken = 0;
};

extern MemoryHost memory_host;

// The limits' files in notify_dir (ending in "/"), as the install makes
// them: an empty rate file and a key.
void add_limit_files(const std::string& notify_dir);

// Clears the request's records and the host's streams, then runs body (the
// request flow, or any use of the host) until it ends the program. Returns
// the exit status, or -1 when body returned without ending the program.
int run_program(void (*body)());
