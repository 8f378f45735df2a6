# What the package's maintainer scripts and the doctor (tarnic-check) read
# from the system: where tarnic's files are, the news server's settings,
# which processes run and listen, and the rules for the sysop's answers.
# Sourced, not run; installed as /usr/share/tarnic/sysop.sh.

# The table of the site's files (site_file below), beside this file.
site_files=$(dirname "${BASH_SOURCE[0]}")/site-files
tarnic_dir=/usr/lib/tarnic
tarnic_etc=/etc/tarnic
tarnic_share=/usr/share/tarnic
tarnic_state=/var/lib/tarnic
# What the postinst did to the news server's files, for a later run and the purge.
setup_record=$tarnic_state/setup
notify_dir=$tarnic_state/notify/
form_dir=$tarnic_state/www
# What the postinst recorded under a name.
recorded() { sed -n "s/^$1=//p" "$setup_record" 2>/dev/null | tail -n 1; }
# The three Debian web servers (and fcgiwrap) run CGI programs as this user.
web_user=www-data
# The group that alone reads and adds to the users file and reads postit.cfg
# and the notices: tarnic runs setgid to it, the web server's user is not in it.
site_group=tarnic
site_program=$tarnic_dir/tarnic
# The poster of the sysop's notices: the service tarnic, running as a system
# user of its own (not in the group) that alone, with root, reads postit.cfg
# and the queue tarnic-queue/ of the notification directory; the group only
# drops notices into the queue (its owner the poster's user, its group
# tarnic), which it may neither list nor read, and the sticky bit keeps it
# from moving them. The poster sets aside what it cannot post in refused/.
poster_user=tarnic-poster
poster_service=tarnic
postit_cfg=$tarnic_etc/postit.cfg
refused_mode=700
# A notice waiting longer than this (seconds) is said by tarnic-check: the
# poster tries a waiting one every minute.
queue_wait_limit=600
users_default=/var/lib/jamnntpd/jamnntpd.users
# The message bases tarnic makes: the notice group's, the members' groups'.
jam_dir=/var/lib/jamnntpd/jam
notice_group=sysop.registrations
notice_access=S
notice_base_default=$jam_dir/$notice_group

news_defaults=/etc/default/jamnntpd
news_config=/etc/jamnntpd.config
news_program=/usr/sbin/jamnntpd
nntp_port=119

# The news server's arguments as its init script passes them: DAEMON_ARGS of
# /etc/default/jamnntpd, split at blanks as the script's unquoted use splits it.
news_server_args() {
  (
    set +eu
    DAEMON_ARGS=
    # shellcheck disable=SC1090
    [ -r "$news_defaults" ] && . "$news_defaults" >/dev/null 2>&1
    printf '%s' "$DAEMON_ARGS"
  )
}

# The options of a configuration file, one word per line: each line is an
# option (its dash may be left out) and its value.
news_config_words() {
  local name value
  while read -r name value; do
    case $name in '' | '#'*) continue ;; esac
    printf '%s\n' "-${name#-}"
    [ -n "$value" ] && printf '%s\n' "$value"
  done < "$1"
}

# The news server's options in the order it reads them, one word per line.
# Without any argument it reads /etc/jamnntpd.config when there is one.
news_server_words() {
  local args word config=no
  args=$(news_server_args)
  if [ -z "${args// /}" ]; then
    [ -r "$news_config" ] && news_config_words "$news_config"
    return 0
  fi
  set -f
  for word in $args; do
    if [ $config = yes ]; then
      [ -r "$word" ] && news_config_words "$word"
      config=no
    elif [ "$word" = -config ]; then
      config=yes
    else
      printf '%s\n' "$word"
    fi
  done
  set +f
}

# news_option LONG SHORT DEFAULT: the value the news server uses for that
# option; the last one given wins.
news_option() {
  local value=$3 word want=no
  while read -r word; do
    if [ $want = yes ]; then
      value=$word
      want=no
    elif [ "$word" = "-$1" ] || [ "$word" = "-$2" ]; then
      want=yes
    fi
  done < <(news_server_words)
  printf '%s\n' "$value"
}

news_users_file() { news_option users u /etc/jamnntpd.users; }
# Debian's init script names this pid file, but its start writes none.
news_pid_file=/var/run/jamnntpd.pid
news_groups_file() { news_option groups g /etc/jamnntpd.groups; }
news_allow_file() { news_option allow a /etc/jamnntpd.allow; }
news_port() { news_option port p 5000; }

# Whether FILE is, byte for byte, the one the jamnntpd package shipped
# (its sample accounts and groups).
shipped_by_jamnntpd() {
  local sum
  [ -f "$1" ] || return 1
  sum=$(md5sum < "$1" | cut -d' ' -f1)
  dpkg-query -W -f='${Conffiles}\n' jamnntpd 2>/dev/null | grep -qxF " $1 $sum"
}

# A news server as its package left it: no arguments, no configuration file,
# only the sample accounts. It is then moved to the NNTP port.
news_server_is_fresh() {
  [ -z "$(news_server_args | tr -d ' \t')" ] && [ ! -e "$news_config" ] &&
    { [ ! -e /etc/jamnntpd.users ] || shipped_by_jamnntpd /etc/jamnntpd.users; }
}

# Whether a program is a 64-bit build (its ELF class): jamnntpd's 64-bit
# builds size the JAM index records with a 64-bit type and count no messages.
is_64_bit() {
  [ "$(od -An -j4 -N1 -tu1 "$1" 2>/dev/null | tr -d ' ')" = 2 ]
}
# The 32-bit build of jamnntpd for this machine's processor.
news_32_bit_arch() {
  case $(dpkg --print-architecture) in
    arm64) echo armhf ;;
    *) echo i386 ;;
  esac
}

# The processes that listen on a TCP port of this machine (IPv4 or IPv6).
listeners() {
  local hex inodes pid fd target
  hex=$(printf '%04X' "$1")
  inodes=$(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
    awk -v port=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == port { print "socket:[" $10 "]" }')
  [ -n "$inodes" ] || return 0
  for pid in /proc/[0-9]*; do
    for fd in "$pid"/fd/*; do
      target=$(readlink "$fd" 2>/dev/null) || continue
      case " ${inodes//$'\n'/ } " in
        *" $target "*) echo "${pid#/proc/}"; break ;;
      esac
    done
  done
}
# Whether a process runs this very file now (not one it replaced since).
runs_program() { [ /proc/"$1"/exe -ef "$2" ] 2>/dev/null; }
# The processes started from a program's path: the file there now, or one
# that a package upgrade or swap has since replaced (" (deleted)").
processes_of() {
  local exe target
  for exe in /proc/[0-9]*/exe; do
    target=$(readlink "$exe" 2>/dev/null) || continue
    case $target in
      "$1" | "$1 (deleted)") exe=${exe%/exe}; echo "${exe#/proc/}" ;;
    esac
  done
}
# The processes that run a script with an argument, as its interpreter
# shows them (perl PROGRAM serve ...): by their command lines.
processes_running() {
  local cmdline words pid
  for cmdline in /proc/[0-9]*/cmdline; do
    mapfile -d '' -t words < "$cmdline" 2> /dev/null || continue
    [ "${words[1]:-}" = "$1" ] && [ "${words[2]:-}" = "$2" ] || continue
    pid=${cmdline#/proc/}
    echo "${pid%/cmdline}"
  done
}
# True when some process runs this very program file.
program_runs() {
  local pid
  for pid in $(processes_of "$1"); do
    runs_program "$pid" "$1" && return 0
  done
  return 1
}
# The news server of this machine holds PORT: a process of the program at
# /usr/sbin/jamnntpd as it is now.
news_server_listens() {
  local pid
  for pid in $(listeners "$1"); do
    runs_program "$pid" "$news_program" && return 0
  done
  return 1
}

# The ports the running news server listens on (the program at
# /usr/sbin/jamnntpd as it is now), one a line.
news_server_ports() {
  local pid fd target sockets="" hex
  for pid in $(processes_of "$news_program"); do
    runs_program "$pid" "$news_program" || continue
    for fd in /proc/"$pid"/fd/*; do
      target=$(readlink "$fd" 2>/dev/null) || continue
      case $target in socket:*) sockets="$sockets $target" ;; esac
    done
  done
  [ -n "$sockets" ] || return 0
  for hex in $(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | SOCKETS="$sockets " awk '
      $4 == "0A" && index(ENVIRON["SOCKETS"], " socket:[" $10 "] ") { sub(/.*:/, "", $2); print $2 }'); do
    echo $((16#$hex))
  done | sort -nu
}

# The web servers that serve tarnic's form now, as "apache2 lighttpd nginx"
# or fewer: their enabled snippet, or for nginx a site that includes it.
serving_servers() {
  local site found=""
  [ -e /etc/apache2/conf-enabled/tarnic.conf ] && found="$found apache2"
  [ -e /etc/lighttpd/conf-enabled/50-tarnic.conf ] && found="$found lighttpd"
  for site in /etc/nginx/sites-enabled/*; do
    if [ -f "$site" ] && grep -qs '^[^#]*include[[:space:]]\+\(/etc/nginx/\)\?snippets/tarnic' "$site"; then
      found="$found nginx"
      break
    fi
  done
  echo "${found# }"
}

# --- the site's files, as the table site-files has them ---------------------

# site_file NAME: its row of the table, as "type path owner group mode".
site_file() {
  awk -v name="$1" '!/^#/ && $1 == name { print $2, $3, $4, $5, $6; found = 1; exit }
    END { exit !found }' "$site_files"
}
# site_mode NAME: its owner, group and mode as stat -c '%U:%G %a' prints them.
site_mode() {
  local type path owner group mode
  read -r type path owner group mode < <(site_file "$1")
  echo "$owner:$group $mode"
}
# site_fix NAME PATH: the commands that give PATH the table's owner and mode.
site_fix() {
  local type path owner group mode
  read -r type path owner group mode < <(site_file "$1")
  echo "chown $owner:$group $2 && chmod $mode $2"
}

# mend_mode TYPE PATH OWNER GROUP MODE: PATH given them as root, through a
# descriptor: each directory on the way and PATH itself are opened without
# following a link, so that no link that someone put in a tree they may
# change leads the change elsewhere; a link, or a PATH not of TYPE (file or
# dir), is refused with a line. OWNER - keeps the owner.
mend_mode() {
  perl -MFcntl -e '
    my ($type, $path, $owner, $group, $mode) = @ARGV;
    my @names = grep { length } split m{/}, $path;
    my $last = pop @names;
    sub refuse { print STDERR "tarnic: $path: $_[0]\n"; exit 1 }
    chdir "/" or refuse("cannot change to /: $!");
    for my $name (@names) {
      sysopen(my $dir, $name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW) or refuse("$name is no directory (a link?): $!");
      chdir $dir or refuse("cannot change into $name: $!");
    }
    my $flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | ($type eq "dir" ? O_DIRECTORY : 0);
    sysopen(my $fh, $last, $flags) or refuse("not mended: it is no $type of its own (a link?): $!");
    my @info = stat $fh;
    refuse("not mended: it is no $type") unless $type eq "dir" ? -d _ : -f _;
    my $uid = $owner eq "-" ? $info[4] : getpwnam($owner);
    my $gid = getgrnam($group);
    refuse("no user $owner or group $group") unless defined $uid && defined $gid;
    chown $uid, $gid, $fh or refuse("chown: $!");
    chmod oct($mode), $fh or refuse("chmod: $!");
  ' "$@"
}
# site_mend NAME [PATH [keep]]: the site's file NAME (at PATH where the table
# has none) given the table's owner, group and mode; with keep, an owner
# other than the web server's user (which could change its mode) stays.
# Prints what it was where that differs. A link of the sysop's own is
# followed first; one that appears on the way meanwhile is refused.
site_mend() {
  local type path owner group mode was
  read -r type path owner group mode < <(site_file "$1")
  path=$(readlink -f -- "${2:-$path}")
  was=$(stat -c '%U:%G %a' "$path")
  [ "${3:-}" != keep ] || [ "$(stat -c %U "$path")" = "$web_user" ] || owner=-
  mend_mode "$type" "$path" "$owner" "$group" "$mode" || return 1
  [ "$was" = "$(stat -c '%U:%G %a' "$path")" ] || echo "$was"
}

# --- the site's settings files, each read here alone ------------------------

# config_line FILE N: line N of tarnic.cfg as tarnic reads it (a line ends at
# a line feed, its CR bytes dropped, its first 255 bytes kept; a Ctrl-Z ends
# the text); empty past the end, or where the file cannot be read.
config_line() {
  [ -r "$1" ] || return 0
  LC_ALL=C awk -v n="$2" '{ gsub(/\r/, "") }
    index($0, "\032") { $0 = substr($0, 1, index($0, "\032") - 1); stop = 1 }
    NR == n { print substr($0, 1, 255); exit }
    stop { exit }' "$1"
}

# postit_setting FILE NAME: the value of postit.cfg's last NAME= line, without
# the blanks around it, as the poster reads it; empty where there is none.
postit_setting() {
  [ -r "$1" ] || return 0
  NAME=$2 LC_ALL=C awk '
    /^[ \t\r\v\f]*(#|$)/ { next }
    match($0, /^[ \t\r\v\f]*[A-Za-z0-9_]+[ \t\v\f]*=/) {
      name = substr($0, 1, RLENGTH - 1); gsub(/[ \t\r\v\f=]/, "", name)
      if (name != ENVIRON["NAME"]) next
      value = substr($0, RLENGTH + 1)
      sub(/^[ \t\r\v\f]+/, "", value); sub(/[ \t\r\v\f]+$/, "", value)
      found = value
    }
    END { printf "%s", found }' "$1"
  echo
}
# postit_set FILE NAME VALUE: postit.cfg's NAME= lines made NAME=VALUE, in
# place; the rest as the sysop left it.
postit_set() {
  NAME=$2 VALUE=$3 rewrite "$1" awk '
    match($0, /^[ \t\r\v\f]*[A-Za-z0-9_]+[ \t\v\f]*=/) {
      name = substr($0, 1, RLENGTH - 1); gsub(/[ \t\r\v\f=]/, "", name)
      if (name == ENVIRON["NAME"]) { print ENVIRON["NAME"] "=" ENVIRON["VALUE"]; next }
    }
    { print }'
}

# The form's hidden fields: form_field FILE NAME reads one, fill_form NAME=VALUE
# ... writes them into the page on standard input (a value of letters, digits,
# dots, dashes and underscores, which the page carries as it is).
form_field() {
  sed -n "s/.*name=\"$2\" value=\"\([^\"]*\)\".*/\1/p" "$1" | head -n 1
}
fill_form() {
  local pair script=""
  for pair; do
    script="$script;s/\(name=\"${pair%%=*}\" value=\"\)[^\"]*\"/\1${pair#*=}\"/"
  done
  sed -e "${script#;}"
}

# True where systemd manages the services of this root (its own test: a
# chroot or a container without it has no /run/systemd/system).
systemd_runs() { [ -d /run/systemd/system ]; }

# The groups of a groups file, a line each: its tag without the netmail (!)
# or local ($) mark, then access, address and path, as "tag access aka path".
groups_of() {
  local tag access aka path rest
  while read -r tag access aka path rest; do
    case $tag in '' | '#'*) continue ;; esac
    case $tag in '!'* | '$'*) tag=${tag:1} ;; esac
    printf '%s %s %s %s\n' "$tag" "$access" "$aka" "$path"
  done < "$1"
}
# The groups file's line for one group.
group_line() {
  groups_of "$1" | TAG=$2 awk '$1 == ENVIRON["TAG"] { print; found = 1; exit } END { exit !found }'
}
# The groups a member with these access letters reads (the news server
# ignores their case) and whose message base can open: one of an absolute
# path (Debian's samples name c:\fido paths).
groups_for_letters() {
  groups_of "$1" | LETTERS=$2 awk 'length($2) == 1 && index(toupper(ENVIRON["LETTERS"]), toupper($2)) && $4 ~ /^\// { print $1 }'
}

# The members' groups to make where the sysop names none: a general one,
# where no group of the groups file gives the members' letters yet.
member_groups_default() {
  if [ -f "$1" ] && [ -n "$(groups_for_letters "$1" "$2")" ]; then echo none; else echo bbs.general; fi
}

# The allow file's address patterns, one a line.
allow_patterns() { awk '!/^[ \t]*(#|$)/ { print $1 }' "$1"; }
# The allow file's lines that give a group to read or post before the
# login, to every process that connects from their addresses.
allow_lines_with_groups() {
  awk '!/^[ \t]*(#|$)/ && (($2 != "" && $2 != "-") || ($3 != "" && $3 != "-"))' "$1"
}
# The allow file's line as Debian's jamnntpd ships it, 127.0.0.1 AX A: every
# process of this machine reads the groups A and X and posts to A without
# a login.
debians_local_line() {
  awk '$1 == "127.0.0.1" && $2 == "AX" && $3 == "A" && NF == 3 { print; found = 1; exit } END { exit !found }' "$1"
}

# The users file's lines as the news server reads them (measured with
# jamnntpd 1.3): a line's first 998 bytes (it reads the rest as a line of its
# own) up to a zero byte, words split at blanks, tabs, CRs, vertical tabs and
# form feeds, a word that begins with a quote running to the next quote (or
# the line's end), other quotes part of their word; a line that begins with #
# is a comment, and one of fewer than four words no account. For each line
# with a word or a zero byte, one line of the line's number, its count of
# words, what keeps the news server from reading it as an account (empty
# where nothing does), then login, password, read access, post access and
# real names, split by the byte 0x1F.
account_lines() {
  LC_ALL=C awk '
    BEGIN {
      split("", word)
      blanks = " \t\r" sprintf("%c%c", 11, 12)
      sep = sprintf("%c", 31)
      zero = sprintf("%c", 0)
    }
    /^#/ { next }
    {
      rest = substr($0, 1, 998)
      cut = index(rest, zero)
      if (cut) rest = substr(rest, 1, cut - 1)
      count = 0
      open = 0
      for (;;) {
        sub("^[" blanks "]+", "", rest)
        if (rest == "") break
        if (substr(rest, 1, 1) == "\"") {
          rest = substr(rest, 2)
          end = index(rest, "\"")
          if (end == 0) { end = length(rest) + 1; open = 1 }
        } else {
          match(rest, "[" blanks "]|$")
          end = RSTART
        }
        word[++count] = substr(rest, 1, end - 1)
        rest = substr(rest, end + 1)
      }
      if (count == 0 && !cut) next
      for (n = count + 1; n <= 5; n++) word[n] = ""
      fault = ""
      if (length($0) > 998)
        fault = "it is longer than the 998 bytes the news server reads of a line, which reads the rest as a line of its own"
      else if (cut)
        fault = "it holds a zero byte, where the news server stops reading it"
      else if (substr(word[1], 1, 1) == "#")
        fault = "blanks come before its #, so the news server reads it as an account, not a comment"
      else if (open)
        fault = "a quote opens a word that no quote closes"
      else if (count < 4)
        fault = "it has " count (count == 1 ? " word" : " words") " where an account has four or five (login, password, read access, post access, real names)"
      else if (count > 5)
        fault = "it has " count " words where an account has at most five: the news server ignores what follows the fifth"
      else if (index(word[1], "\""))
        fault = "its login holds a quote"
      else if (index(word[2], "\""))
        fault = "its password holds a quote"
      else if (length(word[1]) > 99)
        fault = "its login passes the 99 bytes the news server reads of one"
      else if (length(word[2]) > 99)
        fault = "its password passes the 99 bytes the news server reads of one"
      else if (length(word[5]) > 35)
        fault = "its real names pass 35 bytes, and the news server stops when the account logs in"
      print NR sep count sep fault sep word[1] sep word[2] sep word[3] sep word[4] sep word[5]
    }' "$1"
}

# The users file's account with this login (case ignored, as the news server
# compares logins) as "password readgroups postgroups"; nothing when there is
# none. The news server takes the first line that is an account.
account_fields() {
  account_lines "$1" | LOGIN=$2 awk -F '\037' '$2 >= 4 && tolower($4) == tolower(ENVIRON["LOGIN"]) {
    print $5, $6, $7; exit }'
}
account_password() { account_fields "$1" "$2" | cut -d' ' -f1; }
# Whether access letters (a users file's column) give the group of LETTER:
# "*" gives every group; the news server ignores the letters' case.
letters_give() { case ${1^^} in *'*'* | *"${2^^}"*) return 0 ;; esac; return 1; }
# The letters with LETTER added, where they do not give it yet ("-" is none).
letters_with() {
  if letters_give "$1" "$2"; then echo "$1"; elif [ "$1" = - ]; then echo "$2"; else echo "$1$2"; fi
}

# The users file's lock, which tarnic takes (flock) before it reads the file
# for a new account and holds while it appends: the maintainer scripts and
# tarnic-check wait as long as tarnic itself waits for it, no longer, so a
# stopped holder cannot hang them.
users_lock_wait=5
# The processes that hold a lock on FILE, one a line as "pid N (its command
# line, stopped)". /proc/locks names the process that took the lock; where
# that one has ended (a flock command whose caller keeps the file open), the
# processes that have the file open.
lock_holders() {
  local id pids pid fd command state
  id=$(stat -L -c '%Hd %Ld %i' "$1" | awk '{ printf "%02x:%02x:%s", $1, $2, $3 }')
  pids=""
  for pid in $(awk -v id="$id" '$2 != "->" && $6 == id && $5 > 0 { print $5 }' /proc/locks | sort -nu); do
    [ ! -d /proc/"$pid" ] || pids="$pids $pid"
  done
  if [ -z "$pids" ]; then
    for fd in /proc/[0-9]*/fd/*; do
      [ "$fd" -ef "$1" ] 2> /dev/null || continue
      pid=${fd#/proc/}
      case " $pids " in *" ${pid%%/*} "*) ;; *) pids="$pids ${pid%%/*}" ;; esac
    done
  fi
  for pid in $pids; do
    command=$(tr '\0' ' ' 2> /dev/null < /proc/"$pid"/cmdline) || continue
    state=$(sed 's/.*) //' /proc/"$pid"/stat 2> /dev/null | cut -d' ' -f1) || true
    printf 'pid %s (%s%s)\n' "$pid" "${command% }" "$([ "$state" != T ] || echo ", stopped")"
  done
}
# Why FILE's lock could not be had, and what to do about it.
lock_fault() {
  local holders
  holders=$(lock_holders "$1" | awk 'NR > 1 { printf "; " } { printf "%s", $0 }')
  echo "the users file $1 stayed locked for $users_lock_wait seconds, by ${holders:-a process this machine does not show}: while it holds the lock, no member registers"
}
lock_fix() {
  local pids
  pids=$(lock_holders "$1" | cut -d' ' -f2 | paste -sd' ' -)
  if [ -n "$pids" ]; then
    echo "kill -CONT $pids to let it go on, or kill $pids to end it"
  else
    echo "fuser -v $1 finds it"
  fi
}

# The rules for the sysop's answers; each says why an answer cannot be used.
address_fault() {
  case $1 in
    '') echo "it is empty" ;;
    *[[:space:]\"\<\>[:cntrl:]]*) echo "an address may hold no blank, quote, < or >" ;;
    *) [ ${#1} -le 255 ] || echo "tarnic.cfg's lines keep 255 bytes" ;;
  esac
}
# The rules below agree with tarnic's own checks of the same values (the
# test tests/rules runs both over one table); they match bytes in the C
# locale, whatever the caller's, so that no letter of another set passes.
access_fault() (
  LC_ALL=C
  case $1 in
    '') echo "it is empty" ;;
    *[!A-Za-z0-9]*) echo "only letters and digits name the news server's groups" ;;
    *[Ss]*) echo "S is the letter of the sysop's notice group" ;;
  esac
)
# The members' addresses, as allow file patterns separated by blanks.
addresses_fault() (
  set -f
  for word in $1; do
    case $word in
      *[!0-9.*]* | .*) echo "an address is digits, dots and * as the allow file writes it (192.168.1.*), not $word"; return ;;
    esac
  done
)
# The members' groups to make: names separated by blanks, or none.
group_names_fault() (
  set -f
  [ "$1" != none ] || return 0
  for word in $1; do
    case $word in
      "$notice_group") echo "$notice_group is the group of the sysop's notices"; return ;;
      [A-Za-z0-9]*[!A-Za-z0-9._-]* | [!A-Za-z0-9]*) echo "a group's name is letters, digits, dots, dashes and underscores, not $word"; return ;;
    esac
  done
)
password_fault() (
  LC_ALL=C
  case $1 in
    '') echo "it is empty" ;;
    change-me) echo "it is the sample's" ;;
    *[[:space:]\"[:cntrl:]]*) echo "the news server splits its accounts at blanks and quotes" ;;
    *[\<\>]*) echo "tarnic's duplicate check reads the text between < and > as an address" ;;
    *[!\ -~]*) echo "newsreaders send bytes outside ASCII in their own character sets" ;;
    *) [ ${#1} -le 99 ] || echo "the news server reads only 99 bytes of a password" ;;
  esac
)
# users_name_fault NAME [DIR]: the users file's name as the form gives it to
# tarnic, a plain name ending in .users (in any case), which alone tarnic
# appends to; with DIR, tarnic.cfg's line 1, the path must fit in its 255 bytes.
users_name_fault() (
  LC_ALL=C
  case $1 in
    '' | */* | *\\* | *:*) echo "is not a plain file name" ;;
    *.[Uu][Ss][Ee][Rr][Ss]) [ $((${#2} + ${#1})) -le 255 ] || echo "with the users directory passes 255 bytes" ;;
    *) echo "does not end in .users" ;;
  esac
)

# tarnic.cfg's lines 9 to 11 as tarnic takes them: empty for the build's
# value, else a number of accounts from 0 to 1000000, or a character set
# as written.
limit_fault() {
  case $1 in
    '') ;;
    *[!0-9]*) echo "a limit is a number of accounts, 0 for none" ;;
    *) [ "$(printf '%s' "$1" | sed 's/^0*//' | wc -c)" -le 7 ] && [ "$((10#$1))" -le 1000000 ] ||
         echo "tarnic takes at most 1000000" ;;
  esac
}
charset_fault() {
  case $1 in
    '' | LATIN-1 | CP437 | UTF-8) ;;
    *) echo "tarnic knows LATIN-1, CP437 and UTF-8, written so" ;;
  esac
}

# The port a newsreader's address names: after the host, else NNTP's 119.
url_port() {
  local rest=${1#*://}
  rest=${rest%%/*}
  case $rest in
    \[*\]:*) echo "${rest##*:}" ;;
    \[*) echo $nntp_port ;;
    *:*) echo "${rest##*:}" ;;
    *) echo $nntp_port ;;
  esac
}
# The host a newsreader's address names, without its port.
url_host() {
  local rest=${1#*://}
  rest=${rest%%/*}
  case $rest in
    \[*\]*) echo "${rest%%]*}]" ;;
    *) echo "${rest%%:*}" ;;
  esac
}

# The form page's help for members, from the page on the standard input:
# the stand-ins news.example.org and 119 of its section on newsreaders
# become HOST and PORT (written for HTML), and only there, since the rest
# of a page may hold either.
fill_help() {
  HOST=${1//&/&amp;} PORT=$2 awk '
    function swap(text, from, to,   out, at, next_byte) {
      out = ""
      while ((at = index(text, from)) > 0) {
        next_byte = substr(text, at + length(from), 1)
        out = out substr(text, 1, at - 1)
        # A port is a number of its own, not digits of a longer one.
        if (from ~ /^[0-9]+$/ && (substr(out, length(out), 1) ~ /[0-9]/ || next_byte ~ /[0-9]/)) out = out from
        else out = out to
        text = substr(text, at + length(from))
      }
      return out text
    }
    /<section aria-labelledby="connect">/ { help = 1 }
    # The port first: a host may hold the digits 119.
    help { $0 = swap(swap($0, "119", ENVIRON["PORT"]), "news.example.org", ENVIRON["HOST"]) }
    /<\/section>/ { help = 0 }
    { print }'
}

# This machine's name as visitors may know it.
host_name() {
  hostname --fqdn 2>/dev/null | grep -v '^localhost' || hostname 2>/dev/null || echo localhost
}

# The users file tarnic writes: the news server's (its -u), its default one
# where that holds the sysop's own accounts, else one of tarnic's own (the
# default one holds Debian's sample accounts).
planned_users_file() {
  local given
  given=$(news_option users u "")
  if [ -n "$given" ]; then
    echo "$given"
  elif [ -x "$news_program" ] && [ -f /etc/jamnntpd.users ] && ! shipped_by_jamnntpd /etc/jamnntpd.users; then
    echo /etc/jamnntpd.users
  else
    echo "$users_default"
  fi
}
# The port the news server is to listen on: NNTP's own for a fresh one, where
# no other program holds it; else the one it has.
planned_news_port() {
  local pid
  if [ -x "$news_program" ] && news_server_is_fresh; then
    for pid in $(listeners $nntp_port); do
      case $(readlink /proc/"$pid"/exe 2>/dev/null) in
        "$news_program" | "$news_program (deleted)") ;;
        *) news_port; return 0 ;;
      esac
    done
    echo $nntp_port
  else
    news_port
  fi
}

# --- the news server's files, as the postinst changes them -------------------

# FILE's text replaced in place (its inode, owner and mode kept: tarnic and
# the news server hold it open by name) by COMMAND's output from it.
rewrite() {
  local file=$1 out
  shift
  # Beside it: the caller's TMPDIR may name anything.
  out=$(mktemp "$file.XXXXXX")
  "$@" < "$file" > "$out"
  cat "$out" > "$file"
  rm -f "$out"
}

# Each change of a line of the news server's files is a line of this record:
# what it is for (args, allow, group, notice, samples), the file, the line
# before (empty where tarnic added it) and tarnic's line, split by the byte
# 0x1F, which none of them holds. A message base tarnic made is a line too
# (group-base, notice-base): its path and its four parts' checksums. The
# purge takes back each change whose line is still tarnic's; the file as it
# was before tarnic's first change is kept beside it.
changes_record=$tarnic_state/changes
change_sep=$'\037'
original_of() { printf '%s.tarnic-orig\n' "$1"; }

# The lines tarnic wrote into FILE for KIND, one a line.
tarnics_lines() {
  [ -f "$changes_record" ] || return 0
  KIND=$1 FILE=$2 awk -F "$change_sep" '$1 == ENVIRON["KIND"] && $2 == ENVIRON["FILE"] && $4 != "" { print $4 }' "$changes_record"
}

# record_change KIND FILE BEFORE AFTER. A change of a line tarnic wrote
# replaces the change that wrote it: the record keeps each line as it was
# before tarnic and as tarnic last left it, and forgets one it put back.
record_change() {
  local kind=$1 file=$2 before=$3 after=$4 earlier fold=no
  install -d -m 755 "$tarnic_state"
  touch "$changes_record"
  if [ -n "$before" ] && earlier=$(FILE=$file LINE=$before awk -F "$change_sep" '
      $2 == ENVIRON["FILE"] && $4 == ENVIRON["LINE"] { print $3; found = 1; exit } END { exit !found }' "$changes_record"); then
    fold=yes
  fi
  FILE=$file LINE=$before FOLD=$fold awk -F "$change_sep" '
    ENVIRON["FOLD"] == "yes" && !done && $2 == ENVIRON["FILE"] && $4 == ENVIRON["LINE"] { done = 1; next }
    { print }' "$changes_record" > "$changes_record.new"
  [ $fold = no ] || before=$earlier
  [ "$before" = "$after" ] || printf '%s\037%s\037%s\037%s\n' "$kind" "$file" "$before" "$after" >> "$changes_record.new"
  chmod 600 "$changes_record.new"
  mv "$changes_record.new" "$changes_record"
}

# change_line KIND FILE BEFORE AFTER: FILE's first line BEFORE becomes AFTER
# (BEFORE empty: AFTER is added at its end; AFTER empty: the line goes),
# recorded, and the file as it was first kept beside it.
change_line() {
  [ -e "$(original_of "$2")" ] || cp -p "$2" "$(original_of "$2")"
  BEFORE=$3 AFTER=$4 rewrite "$2" awk '
    BEGIN { before = ENVIRON["BEFORE"]; after = ENVIRON["AFTER"] }
    !done && before != "" && $0 == before { done = 1; if (after != "") print after; next }
    { print }
    END { if (before == "" && after != "") print after }'
  record_change "$@"
}
