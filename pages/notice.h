// The sysop's notice of a new account: the message file tarnic.txt, then
// postit.cmd started to post it. It writes no page.
#pragma once

void notify_sysop();
