# tarnic: every 10 minutes postit.cmd posts the sysop's notices of new
# members that waited in its queue because the news server did not take
# them (each registration posts them too); what it did is in the poster's
# log, /var/lib/tarnic/notify/tarnic-queue/postit.log. It runs as the web
# server's user with the group tarnic, as the posters of the registrations
# do: only root can give a user a group it is not in, so the line is root's
# and runuser drops to them before postit.cmd starts. Comment it out to do
# without.
*/10 * * * * root [ -x /usr/lib/tarnic/tarnic ] && cd /usr/lib/tarnic && /sbin/runuser -u www-data -g tarnic -- /bin/sh postit.cmd post > /dev/null 2>&1
