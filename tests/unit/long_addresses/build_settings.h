// Build settings of a site whose addresses are longer than a 255-byte line
// leaves room for, for the page lines test.
#pragma once

#define CONTACT_URL                                                                                              \
    "https://www.example.org/a/contact/form/that/lies/deep/in/the/site/and/has/a/long/path/with/many/parts/" \
    "that/goes/on/and/on/and/on/until/the/line/it/stands/in/is/far/past/the/limit/contact.html"
#define SITE_URL                                                                                                  \
    "https://www.example.org/bbs/of/a/sysop/who/likes/deep/paths/very/much/indeed/and/never/stops/adding/more/" \
    "parts/to/the/path/index.html"
#define NEWS_URL "nntp://news.a-rather-long-host-name-of-the-news-server.in.a.deep.subdomain.of.a-site-with-a-long-name.example.org:5000/news"
#define VISITOR_ACCESS "AB"
#define NEWS_CHARSET "LATIN-1"
#define ACCOUNTS_PER_ADDRESS 5
#define ACCOUNTS_PER_HOUR 30
