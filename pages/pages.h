// The response: the CGI header, the method error, the page head and the
// result pages, each written from the records it shows.
#pragma once

#include "host/records.h"

void write_cgi_header();
void write_method_error();
void write_page_head(const SiteConfig& config);
void write_success_page(const SiteConfig& config, const RequestStatus& status);
void write_registered_page(const SiteConfig& config);
void write_blank_list_page(const SiteConfig& config);
void write_missing_config_page(const SiteConfig& config);
void write_refused_page(const SiteConfig& config, Refusal refusal);
