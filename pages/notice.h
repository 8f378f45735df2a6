// The sysop's notice of a new account: the message file tarnic.txt in the
// configuration's notify_dir, then postit.cmd started to post it. It writes
// no page.
#pragma once

#include "host/records.h"

void notify_sysop(const SiteConfig& config, const RegistrationForm& form);
