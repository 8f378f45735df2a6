// The response: the CGI header, the method error, the page head, the result
// pages, and the sysop's notification after a new account.
#pragma once

#include "host/host.h"
#include "store/store.h"

void write_cgi_header();
void write_method_error();
void write_page_head();
void write_success_page();
void write_registered_page();
void write_blank_list_page();
void write_missing_config_page();
void write_refused_page(Refusal refusal);

void notify_sysop();

// A line of the web server's error log, built from its pieces.
struct LogLine {
    uint8_t bytes[1024];
    size_t length;
};
void log_begin(LogLine& line, const char* text);  // "tarnic: " and the text
void log_add(LogLine& line, const char* text);
void log_add_value(LogLine& line, const Str255& value);  // quoted, control bytes escaped
void log_add_number(LogLine& line, int64_t number);
void log_add_error(LogLine& line, IoCode code);  // ": " the host's words " (" the number ")"
void log_end(const LogLine& line);
