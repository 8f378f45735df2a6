// The response: the CGI header, the method error, the page head and the
// result pages.
#pragma once

#include "host/records.h"

void write_cgi_header();
void write_method_error();
void write_page_head();
void write_success_page();
void write_registered_page();
void write_blank_list_page();
void write_missing_config_page();
void write_refused_page(Refusal refusal);

