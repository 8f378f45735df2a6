# What scripts/install and scripts/check-site both read from the system: the
# news server's settings, whether systemd runs, and whether a program runs.
# Sourced, not run.

# Where scripts/install keeps what it added (manifest) and the settings it
# used (settings), so that a second run and --uninstall know them.
install_state=/var/lib/tarnic-install
news_defaults=/etc/default/jamnntpd
news_config=/etc/jamnntpd.config
news_program=/usr/sbin/jamnntpd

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
news_groups_file() { news_option groups g /etc/jamnntpd.groups; }
news_allow_file() { news_option allow a /etc/jamnntpd.allow; }
news_port() { news_option port p 5000; }

# True where systemd manages the services of this root (its own test: a
# chroot or a container without it has no /run/systemd/system).
systemd_runs() { [ -d /run/systemd/system ]; }

# True when some process runs this very program file (same device and inode,
# so a program of another root with the same path does not count).
program_runs() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    [ "$exe" -ef "$1" ] 2>/dev/null && return 0
  done
  return 1
}

# A groups file's line for a group: its tag without the netmail (!) or local
# ($) mark, then access, address and path, as "tag access aka path".
group_line() {
  local tag access aka path rest
  while read -r tag access aka path rest; do
    case $tag in '' | '#'*) continue ;; esac
    case $tag in '!'* | '$'*) tag=${tag:1} ;; esac
    if [ "$tag" = "$2" ]; then
      printf '%s %s %s %s\n' "$tag" "$access" "$aka" "$path"
      return 0
    fi
  done < "$1"
  return 1
}
