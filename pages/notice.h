// The sysop's notice of a new account: the message file tarnic.txt in the
// configuration's notify_dir, then postit.cmd started to post it. It writes
// no page.
#pragma once

#include "host/records.h"

// Writes the notice of the form's account into tarnic.txt, whole; false, with
// the sysop's line naming the member, when it cannot be written (and no new
// notice is left).
bool write_notice(const SiteConfig& config, const RegistrationForm& form);
// Removes the notice just written: its account was not kept after all.
void take_back_notice(const SiteConfig& config);
// Starts postit.cmd to post the notice.
void post_notice(const RegistrationForm& form);
