# postit.cmd for tarnic4 under the DOSCALLS stand-in: COMSPEC runs it with
# /bin/sh after each new account, in the directory the web server started
# tarnic4 in, and tarnic4 waits for it. The message for the sysop is
# tarnic.txt in the notify_dir of tarnic.cfg (an OS/2 name such as
# C:\srv\news\; the Linux file is /srv/news/tarnic.txt). Anything written to
# the standard output here is added to the page the visitor sees, so send
# output to a file or to /dev/null.
#
# Post the message with the news tool of your choice here.
exit 0
