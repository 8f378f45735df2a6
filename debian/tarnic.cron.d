# tarnic: every 10 minutes, as the web server's user, postit.cmd posts the
# sysop's notices of new members that waited in its queue because the news
# server did not take them (each registration posts them too); what it did
# is in the poster's log, /var/lib/tarnic/notify/tarnic-queue/postit.log.
# Comment the line out to do without.
*/10 * * * * www-data [ -x /usr/lib/tarnic/tarnic ] && cd /usr/lib/tarnic && /bin/sh postit.cmd post > /dev/null 2>&1
