#!/bin/sh
# postit.cmd: takes the sysop's notice of a new account into the queue, from
# which the poster (the package's /usr/lib/tarnic/poster, a service of its
# own user) posts it to the sysop's group on the news server within a second.
#
# tarnic writes the notice into tarnic.txt in the directory that tarnic.cfg's
# fourth line names and runs this file through the COMSPEC beside it, in
# tarnic's directory; the visitor's page waits until it ends. So it only
# moves tarnic.txt, whole, by one rename, into tarnic-queue/ there, under a
# name of its own, never over a notice that waits, and returns. It runs with
# tarnic's group, which may drop notices into the queue but not list or read
# it, nor read postit.cfg.
#
# Edit it to do more with each notice: what it starts the visitor waits for,
# and it may write nothing to the standard output, which is the visitor's
# page. What it says goes to the standard error, which the web server keeps
# in its log of CGI errors (lighttpd: server.breakagelog).
exec 1>&2
case $0 in
  /*) here=${0%/*} ;;
  */*) here=$PWD/${0%/*} ;;
  *) here=$PWD ;;
esac
say() { printf 'postit: %s\n' "$*"; }

if [ ! -r "$here/tarnic.cfg" ]; then
  say "cannot read $here/tarnic.cfg to find tarnic.txt; a new notice stays there until the next registration takes it into the queue"
  exit 1
fi
notify_dir=
{ IFS= read -r _ && IFS= read -r _ && IFS= read -r _ && IFS= read -r notify_dir; } < "$here/tarnic.cfg"
notify_dir=${notify_dir%"${notify_dir##*[![:cntrl:]]}"}  # a CR of a CR LF line
message=${notify_dir}tarnic.txt
case $message in
  */*) queue=${message%/*}/tarnic-queue ;;
  *) queue=$PWD/tarnic-queue ;;
esac
[ -f "$message" ] || exit 0

# util-linux's rename.ul starts in half the time of mv.
if command -v rename.ul > /dev/null; then
  move_into_queue() { rename.ul -o -- "$1" "$2" "$1" > /dev/null; }
else
  move_into_queue() { mv -n -- "$1" "$2"; }
fi
name=$$
tries=0
while [ -d "$queue" ] && [ -f "$message" ] && [ $tries -lt 5 ]; do
  tries=$((tries + 1))
  if [ -e "$queue/$name.txt" ]; then
    name=$$-$tries  # an earlier process of this number left one
    continue
  fi
  move_into_queue "$message" "$queue/$name.txt"
done
[ -f "$message" ] || exit 0
IFS= read -r first < "$message"
user=${first#*a new user }
user=${user% with an*}
[ "$user" != "$first" ] || user='(no user named)'
[ -d "$queue" ] || say "the queue $queue is missing (the poster makes it when it starts: is it running?)"
say "cannot move $message into $queue; the notice of new user $user stays there until the next registration takes it into the queue"
exit 1
