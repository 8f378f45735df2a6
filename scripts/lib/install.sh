# The postinst's steps, in the order the postinst takes them, and what they
# share. Every answer and every file a step depends on is checked before the
# first change: the answers by check_answers, the news server's side by
# plan_news_server, and a run that refuses has changed nothing. Sourced by
# the postinst after debconf's confmodule and sysop.sh, once it has read
# debconf's answers; installed as /usr/share/tarnic/install.sh.

say() { printf 'tarnic: %s\n' "$*" >&2; }
fail() {
  say "$*"
  exit 1
}
# NAME=VALUE lines of what this script did to files that are not tarnic's,
# and the answers it last wrote into tarnic.cfg.
record() {
  local kept
  install -d -m 755 "$tarnic_state"
  kept=$(grep -v "^$1=" "$setup_record" 2>/dev/null || true)
  { [ -z "$kept" ] || printf '%s\n' "$kept"; printf '%s=%s\n' "$1" "$2"; } > "$setup_record.new"
  chmod 600 "$setup_record.new"
  mv "$setup_record.new" "$setup_record"
}
forget() {
  local name
  [ -f "$setup_record" ] || return 0
  for name; do
    grep -v "^$name=" "$setup_record" > "$setup_record.new" || true
    chmod 600 "$setup_record.new"
    mv "$setup_record.new" "$setup_record"
  done
}
checksum() { sha256sum < "$1" | cut -d' ' -f1; }
ends_with_newline() { [ ! -s "$1" ] || [ "$(tail -c 1 "$1" | od -An -c | tr -d ' ')" = '\n' ]; }
append_lines() {
  ends_with_newline "$1" || echo >> "$1"
  printf '%s\n' "${@:2}" >> "$1"
}

# --- the answers, each checked ----------------------------------------------

refuse() {
  fail "the answer to tarnic/$1 cannot be used: $2. Give another with dpkg-reconfigure tarnic (or preseed it), then: dpkg --configure -a"
}

# Each answer by its rule (sysop.sh); a web server among those tarnic
# configures.
check_answers() {
  for pair in news-url="$news_url" contact-url="$contact_url" site-url="$site_url"; do
    fault=$(address_fault "${pair#*=}")
    [ -z "$fault" ] || refuse "${pair%%=*}" "\"${pair#*=}\": $fault"
  done
  fault=$(access_fault "$access")
  [ -z "$fault" ] || refuse access "\"$access\": $fault"
  if [ -n "$password" ]; then
    fault=$(password_fault "$password")
    [ -z "$fault" ] || refuse sysop-password "$fault"
  fi
  fault=$(addresses_fault "$member_addresses")
  [ -z "$fault" ] || refuse member-addresses "\"$member_addresses\": $fault"
  fault=$(group_names_fault "$member_groups")
  [ -z "$fault" ] || refuse member-groups "\"$member_groups\": $fault"
  for pair in accounts-per-address="$per_address" accounts-per-hour="$per_hour"; do
    fault=$(limit_fault "${pair#*=}")
    [ -z "$fault" ] || refuse "${pair%%=*}" "\"${pair#*=}\": $fault"
  done
  fault=$(charset_fault "$news_charset")
  [ -z "$fault" ] || refuse news-charset "\"$news_charset\": $fault"
  for server in $webservers; do
    case $server in
      apache2 | lighttpd | nginx) ;;
      *) refuse webservers "tarnic configures apache2, lighttpd and nginx, not $server" ;;
    esac
  done
  # No server chosen where some are installed (a text frontend's empty
  # answer): the form stays where it is.
  installed_servers=""
  [ -e /usr/share/apache2/apache2-maintscript-helper ] && installed_servers="$installed_servers apache2"
  command -v lighty-enable-mod > /dev/null && installed_servers="$installed_servers lighttpd"
  command -v nginx > /dev/null && installed_servers="$installed_servers nginx"
  if [ -z "${webservers// /}" ] && [ -n "$installed_servers" ]; then
    webservers=$(serving_servers)
    say "no web server was chosen (tarnic/webservers): the form stays where it was (${webservers:-on none of them}); dpkg-reconfigure tarnic chooses among${installed_servers}"
    db_set tarnic/webservers "${webservers// /, }"
  fi
}

# --- the news server's side, worked out before anything changes -------------

# The users file, the port and the arguments the news server is to have, and
# its groups and allow files, each checked.
plan_news_server() {
  news_installed=no
  notice_letter=$notice_access
  [ -x "$news_program" ] && news_installed=yes
  users_file=$(planned_users_file)
  # The form's hidden field carries the name as it is written into the page.
  case ${users_file##*/} in
    *[!A-Za-z0-9._-]*) fail "the news server's users file $users_file needs a name of letters, digits, dots, dashes or underscores ending in .users: tarnic appends only to such a file, which the form names. Point jamnntpd's -u in $news_defaults at one, then: dpkg --configure -a" ;;
  esac
  [ -z "$(users_name_fault "${users_file##*/}" "${users_file%/*}/")" ] ||
    fail "the news server's users file $users_file needs a name ending in .users: tarnic appends only to such a file, which the form names. Point jamnntpd's -u in $news_defaults at one, then: dpkg --configure -a"
  case $users_file in
    /*) ;;
    *) fail "the news server's users file $users_file is not an absolute path (the news server runs in /): give it one in $news_defaults, then: dpkg --configure -a" ;;
  esac
  port=$(planned_news_port)
  args=$(news_server_args)
  new_args=$args
  if [ $news_installed = yes ]; then
    # Where the news server reads the sample accounts, it is pointed at
    # tarnic's users file; a fresh one moves to the NNTP port.
    if [ -z "$(news_option users u "")" ] && [ "$users_file" != /etc/jamnntpd.users ]; then
      new_args="$new_args -u $users_file"
    fi
    [ "$port" != "$(news_port)" ] && new_args="$new_args -p $port"
    # Its configuration file is read only when no argument is given.
    if [ -z "${args// /}" ] && [ "$new_args" != "$args" ] && [ -r "$news_config" ]; then
      new_args=" -config $news_config$new_args"
    fi
    new_args=${new_args# }
    groups_file=$(news_groups_file)
    [ -f "$groups_file" ] ||
      fail "the news server's groups file $groups_file is missing; make it (or mend jamnntpd's -g in $news_defaults), then: dpkg --configure -a"
    notice_base=$notice_base_default
    if line=$(group_line "$groups_file" "$notice_group"); then
      notice_base=$(cut -d' ' -f4 <<< "$line")
      notice_letter=$(cut -d' ' -f2 <<< "$line")
      case $notice_base in
        /*) ;;
        *) fail "$groups_file names the message base of $notice_group as $notice_base: give it an absolute path (the news server runs in /), then: dpkg --configure -a" ;;
      esac
    fi
    allow_file=$(news_allow_file)
    if [ ! -f "$allow_file" ] && [ "$configure_news" = true ]; then
      fail "the news server's allow file $allow_file is missing; make it (or mend jamnntpd's -a in $news_defaults), then: dpkg --configure -a"
    fi
    [ -n "$member_groups" ] || member_groups=$(member_groups_default "$groups_file" "$access")
  fi
}

# The sysop's password: the answer, else the account's own, else made up.
take_password() {
  existing=""
  [ -f "$users_file" ] && existing=$(account_password "$users_file" sysop)
  [ "$existing" = change-me ] && existing=""
  made_up=no
  if [ -z "$password" ]; then
    password=$existing
    if [ -z "$password" ]; then
      password=$(head -c 64 /dev/urandom | base64 -w0 | tr -dc 'A-Za-z0-9' | head -c 20)
      made_up=yes
    fi
  fi
  # Used from here on; debconf's database does not keep it.
  db_set tarnic/sysop-password ""
  db_stop
}

# --- the group that alone reads the passwords -------------------------------

make_users() {
  # tarnic runs setgid to a group of its own, as Postfix's postdrop does to
  # write its queue: with it alone it adds to the users file and drops the
  # notices into the queue, so that no other program of the web server's user
  # (a forum, a wiki, what an attacker makes of one) reads a password.
  if ! getent group "$site_group" > /dev/null; then
    addgroup --system --quiet "$site_group"
    say "made the system group $site_group: tarnic runs setgid to it, and it alone reads the members' passwords"
  fi
  case " $(id -nG "$web_user" 2> /dev/null) " in
    *" $site_group "*) say "$web_user is in the group $site_group, so every program it runs reads the members' passwords: gpasswd -d $web_user $site_group" ;;
  esac

  # The poster of the notices, the service $poster_service, runs as a system
  # user of its own, as postfix's pickup does: no process of the web server's
  # user or of the group can signal, trace or stop it, and it alone reads
  # postit.cfg, with the sysop's password. It is not in the group, which reads
  # the users file.
  if ! getent passwd "$poster_user" > /dev/null; then
    adduser --system --group --quiet --home /nonexistent --no-create-home "$poster_user"
    say "made the system user $poster_user: the service $poster_service posts the sysop's notices as it, and it alone reads postit.cfg"
  fi
  case " $(id -nG "$poster_user" 2> /dev/null) " in
    *" $site_group "*) say "$poster_user is in the group $site_group, so a program it runs may read the members' passwords: gpasswd -d $poster_user $site_group" ;;
  esac
}

# give_to_group NAME FILE WHY [keep]: the site's file NAME given the owner,
# group and mode of the table (site-files); with keep, an owner other than
# the web server's user stays; a line says what it was.
give_to_group() {
  local was
  was=$(site_mend "$1" "$2" "${4:-}")
  [ -z "$was" ] || say "$2 was $was ($3); it is now $(stat -c '%U:%G %a' "$2")"
}

# --- the users file ---------------------------------------------------------

# The news server reads it as root; tarnic, with the group, appends to it; no
# one else reads it.
users_mode() {
  give_to_group users "$1" "others than root and the group $site_group could read the members' passwords, or tarnic could not add to it" keep
}
# The first sysop account line, the one the news server reads, given the
# password in PASSWORD and the access letters in READ and POST where they are
# set; the rest of the line as it was.
set_sysop_account='
  done || /^[ \t]*#/ { print; next }
  { name = $1; gsub(/"/, "", name) }
  tolower(name) == "sysop" {
    rest = $0
    line = ""
    for (field = 1; field <= 4 && match(rest, /^[ \t]*[^ \t]+/); field++) {
      word = substr(rest, 1, RLENGTH)
      rest = substr(rest, RLENGTH + 1)
      value = field == 2 ? ENVIRON["PASSWORD"] : field == 3 ? ENVIRON["READ"] : field == 4 ? ENVIRON["POST"] : ""
      if (value != "") { match(word, /^[ \t]*/); word = substr(word, 1, RLENGTH) value }
      line = line word
    }
    print line rest
    done = 1
    next
  }
  { print }'
# The users file: made with the sysop's account, or the account mended
# where the sysop lets tarnic; its mode.
users_file_step() {
  if [ ! -e "$users_file" ]; then
    if [ ! -d "${users_file%/*}" ]; then
      install -d -m 755 "${users_file%/*}"
      record users_dir_made "${users_file%/*}"
    fi
    new=$(mktemp "$users_file.XXXXXX")
    PASSWORD=$password awk "$set_sysop_account" "$tarnic_share/jamnntpd.users" > "$new"
    site_mend users "$new" > /dev/null
    mv "$new" "$users_file"
    record users_made "$users_file"
    say "made the users file $users_file with the sysop's account"
  else
    # The sysop's own users file changes where the sysop lets tarnic configure
    # the news server; else the install says what to change. The lines never
    # show the password, which apt's log would keep.
    ours=$configure_news
    [ "$(recorded users_made)" != "$users_file" ] || ours=true
    # Under the lock tarnic takes before it appends an entry.
    exec 9< "$users_file"
    if ! flock -w $users_lock_wait 9; then
      exec 9<&-
      fail "$(lock_fault "$users_file"). Fix: $(lock_fix "$users_file"), then: dpkg --configure -a"
    fi
    read -r had_password read_letters post_letters < <(account_fields "$users_file" sysop) || true
    if [ -z "$had_password" ] && [ "$ours" = true ]; then
      append_lines "$users_file" "" "# The sysop's own account, with which tarnic's poster posts the notices of new members." \
        "sysop $password * * \"Sysop\""
      say "added the sysop's account to $users_file"
    elif [ -z "$had_password" ]; then
      say "add to $users_file: sysop PASSWORD * * \"Sysop\", with postit.cfg's password= ($tarnic_etc/postit.cfg) for PASSWORD"
    else
      if [ "$had_password" != "$password" ] && [ "$ours" = true ]; then
        PASSWORD=$password rewrite "$users_file" awk "$set_sysop_account"
        say "set the sysop's new password in $users_file"
      elif [ "$had_password" != "$password" ]; then
        say "set the password of the account sysop in $users_file to postit.cfg's password= ($tarnic_etc/postit.cfg)"
      fi
      # The account that posts the notices reads and posts their group.
      read_wanted=$(letters_with "$read_letters" "$notice_letter")
      post_wanted=$(letters_with "$post_letters" "$notice_letter")
      if [ "$read_wanted $post_wanted" = "$read_letters $post_letters" ]; then
        :
      elif [ "$ours" = true ]; then
        READ=$read_wanted POST=$post_wanted rewrite "$users_file" awk "$set_sysop_account"
        say "gave the sysop's account in $users_file the letter $notice_letter of the notice group $notice_group: it had $read_letters $post_letters, it has $read_wanted $post_wanted"
      else
        say "give the account sysop in $users_file the letter $notice_letter of the notice group $notice_group: make its access columns $read_wanted $post_wanted (they are $read_letters $post_letters)"
      fi
    fi
    exec 9<&-
    users_mode "$users_file"
  fi
  record users_file "$users_file"
}

# --- the news server's groups, addresses and arguments ----------------------

# The package before recorded its changes of the news server's files under
# names of their own; they become lines of the change record, which the
# purge takes back.
migrate_record() {
  local added line before file
  added=$(recorded args_added)
  if [ -n "$added" ] && line=$(grep '^[[:space:]]*DAEMON_ARGS="[^"]*"[[:space:]]*$' "$news_defaults" | tail -n 1); then
    before=" $(sed 's/^[[:space:]]*DAEMON_ARGS="\([^"]*\)".*/\1/' <<< "$line") "
    set -f
    # shellcheck disable=SC2086
    set -- $added
    while [ $# -ge 2 ]; do before=${before/" $1 $2 "/ }; shift 2; done
    # shellcheck disable=SC2086
    before=$(echo $before)
    set +f
    record_change args "$news_defaults" "DAEMON_ARGS=\"$before\"" "$line"
  fi
  file=$(recorded group_added)
  if [ -n "$file" ] && [ -f "$file" ]; then
    grep -e "^# tarnic: the sysop's notices of new members" -e "^\\\$$notice_group[[:space:]]" "$file" |
      while IFS= read -r line; do record_change notice "$file" "" "$line"; done
  fi
  file=$(recorded samples_off)
  if [ -n "$file" ] && [ -f "$file" ]; then
    grep '^#tarnic# ' "$file" | while IFS= read -r line; do record_change samples "$file" "${line#\#tarnic\# }" "$line"; done
  fi
  [ -z "$(recorded base_made)" ] || record_change notice-base "$(recorded base_made)" "" "$(recorded base_sums)"
  forget args_added group_added samples_off base_made base_sums
}

# A change of the news server's files is made where the sysop lets tarnic
# configure the news server; else the sysop is told the line to add. tell
# says the one or the other.
made_originals=""
news_change() {
  [ "$configure_news" = true ] || return 0
  [ -e "$(original_of "$2")" ] || made_originals="$made_originals $(original_of "$2")"
  change_line "$@"
}
tell() {
  if [ "$configure_news" = true ]; then
    say "$1"
  elif [ -n "$2" ]; then
    say "$2"
  fi
}
make_base() {
  local sums="" part
  if [ ! -d "${2%/*}" ]; then
    install -d -m 700 "${2%/*}"
    record base_dir_made "${2%/*}"
  fi
  (umask 077 && sh "$tarnic_share/make-message-base" "$2")
  for part in jhr jdt jdx jlr; do sums="$sums$(checksum "$2.$part") "; done
  record_change "$1-base" "$2" "" "$sums"
  say "made the message base $2"
}

# The sysop's notices: a group for the sysop's account alone.
notice_group_step() {
  local line="\$$notice_group $notice_access 0:0/0 $notice_base"
  # In the 64-bit build's layout its notices would be written so that no
  # build reads them back: they wait in the queue until the 32-bit build runs.
  [ $news_64_bit = no ] || return 0
  if ! group_line "$groups_file" "$notice_group" > /dev/null; then
    news_change notice "$groups_file" "" "# tarnic: the sysop's notices of new members, for the sysop's account alone (removed when tarnic is purged)"
    news_change notice "$groups_file" "" "$line"
    tell "added the group $notice_group to $groups_file" "add to $groups_file: $line"
  fi
  [ -e "$notice_base.jhr" ] || make_base notice "$notice_base"
}

# The members' groups, with the first of a new member's letters, which every
# member has; a group the file has already stays as it is.
member_groups_step() {
  local name line letter=${access:0:1} planned=""
  [ $news_64_bit = no ] || return 0
  for name in $member_groups; do
    [ "$name" != none ] || continue
    group_line "$groups_file" "$name" > /dev/null && continue
    line="\$$name $letter 0:0/0 $jam_dir/$name"
    [ -e "$jam_dir/$name.jhr" ] || make_base group "$jam_dir/$name"
    news_change group "$groups_file" "" "$line"
    tell "added the members' group $name to $groups_file, with the letter $letter every new member has" \
      "add to $groups_file: $line"
    planned="$planned $name"
  done
  if [ -z "$planned" ] && [ -z "$(groups_for_letters "$groups_file" "$access")" ]; then
    say "no group of $groups_file gives the members' letters $access: a member logs in and finds no group. Add one, e.g. the line \$bbs.general $letter 0:0/0 $jam_dir/bbs.general and its base (sh $tarnic_share/make-message-base $jam_dir/bbs.general), or name it in tarnic/member-groups: dpkg-reconfigure tarnic"
  fi
}

# Debian's sample groups name c:\fido paths: every member would list them.
sample_groups_step() {
  local line lines
  if [ "$keep_samples" = true ]; then
    mapfile -t lines < <(tarnics_lines samples "$groups_file")
    for line in "${lines[@]}"; do news_change samples "$groups_file" "$line" "${line#\#tarnic\# }"; done
    [ ${#lines[@]} = 0 ] || tell "put back the sample groups in $groups_file" ""
  else
    mapfile -t lines < <(grep '^[^#].*[[:space:]]c:\\fido\\areas\\' "$groups_file")
    for line in "${lines[@]}"; do news_change samples "$groups_file" "$line" "#tarnic# $line"; done
    [ ${#lines[@]} = 0 ] || tell "commented out the sample groups in $groups_file (dpkg-reconfigure tarnic keeps them)" \
      "comment out the sample groups in $groups_file: their c:\\fido paths do not open"
  fi
}

# Members connect from the addresses of the answer, with no group to read
# or post before the login; the news server takes an allow file's first
# matching line, so the sysop's own lines above stay in force.
allow_step() {
  local pattern line lines patterns
  read -ra patterns <<< "$member_addresses"
  mapfile -t lines < <(tarnics_lines allow "$allow_file")
  for line in "${lines[@]}"; do
    case " ${patterns[*]} " in *" ${line%% *} "*) continue ;; esac
    news_change allow "$allow_file" "$line" ""
    tell "took out of $allow_file: $line (tarnic/member-addresses no longer names it)" ""
  done
  for pattern in "${patterns[@]}"; do
    [ -f "$allow_file" ] && allow_patterns "$allow_file" | grep -qxF -- "$pattern" && continue
    news_change allow "$allow_file" "" "$pattern - -"
    tell "added to $allow_file: $pattern - - (members connect from there, and read and post only once logged in)" \
      "add to $allow_file: $pattern - -"
  done
}

# Debian's line for this machine opens the groups A and X, the members'
# group among them, to any local user and every program of the web server
# without a login: this machine connects as members do, reading and posting
# only once logged in (the sysop's notices are posted so).
local_allow_step() {
  local line
  [ -f "$allow_file" ] && line=$(debians_local_line "$allow_file") || return 0
  news_change local "$allow_file" "$line" "127.0.0.1 - -"
  tell "changed in $allow_file: $line to 127.0.0.1 - - (this machine's programs read and post only once logged in)" \
    "set in $allow_file: 127.0.0.1 - -, in place of $line"
}

# The users file and the port, where they change.
args_step() {
  local line before
  args_changed=no
  [ "$new_args" != "$args" ] || return 0
  line="DAEMON_ARGS=\"$new_args\""
  [ -e "$news_defaults" ] || [ "$configure_news" != true ] || : > "$news_defaults"
  before=$(grep '^[[:space:]]*DAEMON_ARGS=' "$news_defaults" | tail -n 1 || true)
  news_change args "$news_defaults" "$before" "$line"
  tell "set in $news_defaults: $line" "set in $news_defaults: $line${before:+, in place of $before}"
  args_changed=yes
}

# The news server's files, where it is installed.
news_server_step() {
  news_64_bit=no
  args_changed=no
  migrate_record
  if [ $news_installed = yes ]; then
    is_64_bit "$news_program" && news_64_bit=yes
    notice_group_step
    member_groups_step
    sample_groups_step
    local_allow_step
    allow_step
    args_step
  fi
  record member_addresses "$member_addresses"
}

# --- tarnic's own files -----------------------------------------------------

# tarnic.cfg: lines 2 to 4 stay as the sysop left them; lines 9 to 11 empty
# or missing keep the build's values.
config_step() {
  config=$tarnic_etc/tarnic.cfg
  back_url=$(config_line "$config" 2)
  page_head=$(config_line "$config" 3)
  message_dir=$(config_line "$config" 4)
  [ -n "$back_url" ] || back_url=/tarnic/
  [ -n "$page_head" ] || page_head=$(config_line "$tarnic_share/tarnic.cfg" 3 | sed 's|HREF="/tarnic.css"|HREF="/tarnic/tarnic.css"|')
  [ -n "$message_dir" ] || message_dir=$notify_dir
  install -d -m 755 "$tarnic_etc"
  # Lines 9 to 11 as far as one of them is set: a site that sets none keeps
  # its eight lines.
  settings=("$per_address" "$per_hour" "$news_charset")
  while [ ${#settings[@]} -gt 0 ] && [ -z "${settings[-1]}" ]; do unset 'settings[-1]'; done
  printf '%s\n' "${users_file%/*}/" "$back_url" "$page_head" "$message_dir" "$news_url" "$contact_url" "$site_url" \
    "$access" "${settings[@]}" > "$config.new"
  site_mend tarnic.cfg "$config.new" > /dev/null
  if cmp -s "$config.new" "$config"; then rm "$config.new"; else mv "$config.new" "$config"; fi
  record line5 "$news_url"
  # An address of the sysop's own stays, and is named where its port is not
  # the news server's (the config makes tarnic's own default follow it).
  if [ $news_installed = yes ] && [ "$(url_port "$news_url")" != "$port" ]; then
    say "kept the news server's address $news_url of tarnic/news-url, line 5 of $config, though it names port $(url_port "$news_url") and the news server's is $port: the pages send members there (dpkg-reconfigure tarnic changes it)"
  fi
  record line6 "$contact_url"
  record line7 "$site_url"
  record line8 "$access"
  record line9 "$per_address"
  record line10 "$per_hour"
  record line11 "$news_charset"
}

# The notification directory is the group's alone. Where it is not, the
# directory alone is mended, as root and through a descriptor (site_mend):
# what it holds was made there with the group, and no path in a tree that
# the group may change is followed.
notify_mode() {
  local dir=${notify_dir%/} was owner group mode
  if [ ! -d "$dir" ]; then
    read -r _ _ owner group mode < <(site_file notify)
    install -d -m "$mode" -o "$owner" -g "$group" "$dir"
    return 0
  fi
  was=$(site_mend notify "$dir")
  [ -z "$was" ] ||
    say "$dir was $was (every program of the web server's user could read the notices); it is now the group $site_group's: $(site_mode notify)"
}

# The limits' rate file and its key, beside the notices (tarnic.cfg's line
# 4), as the table has them: root's, the group's to change the rate file in
# place and to read the key. tarnic makes neither, so that no caller of it
# owns one. One of root's with other modes is mended (site_mend: through no
# link), keeping its counts and its key; one that is not root's, or no
# file, is made anew in its place, by a rename that follows no link there:
# its counts or its key could be another's.
limit_file() {
  local name=$1 file=$2 new was
  if [ -f "$file" ] && [ ! -L "$file" ] && [ "$(stat -c %U "$file")" = root ]; then
    was=$(site_mend "$name" "$file") || return 1
    [ -z "$was" ] || say "$file was $was; it is now $(site_mode "$name")"
    return 0
  fi
  new=$(mktemp "$file.XXXXXX")
  [ "$name" != tarnic.key ] || { od -An -N16 -tx1 /dev/urandom | tr -d ' \n'; echo; } > "$new"
  site_mend "$name" "$new" > /dev/null
  mv -fT "$new" "$file"
  say "made $file for the limits on new accounts: $(site_mode "$name")"
}
limit_files_step() {
  if [ -d "$message_dir" ] && [ ! -L "${message_dir%/}" ]; then
    limit_file tarnic.rate "${message_dir}tarnic.rate"
    limit_file tarnic.key "${message_dir}tarnic.key"
  fi
}

# postit.cfg: the password, and the news server's port where it is this
# machine's; the rest as the sysop left it. The poster reads it, as its own
# user; the group no longer does (the package before the poster's service
# gave it the file).
postit_step() {
  postit=$postit_cfg
  if [ -f "$postit" ]; then
    give_to_group postit.cfg "$postit" "it holds the sysop's password, which only the poster of the notices, $poster_user, reads"
  else
    (umask 077 && cp "$tarnic_share/postit.cfg" "$postit.new")
    site_mend postit.cfg "$postit.new" > /dev/null
    mv "$postit.new" "$postit"
  fi
  postit_set "$postit" password "$password"
  case $(postit_setting "$postit" server) in
    127.0.0.1 | localhost | ::1) [ $news_installed = no ] || postit_set "$postit" port "$port" ;;
  esac
  if [ $made_up = yes ]; then
    say "made up the sysop's password: it is kept in $postit (password=) and in $users_file"
  fi
}

# tarnic setgid to the group, through dpkg-statoverride so that each upgrade
# unpacks it so; a sysop's own override stays.
override_step() {
  read -r _ _ owner group mode < <(site_file tarnic)
  override=$(dpkg-statoverride --list "$site_program" || true)
  if [ -z "$override" ]; then
    dpkg-statoverride --update --add "$owner" "$group" "$mode" "$site_program"
    record override_added "$site_program"
    say "$site_program runs setgid to the group $site_group (dpkg-statoverride: $owner $group $mode)"
  elif [ "$override" != "$owner $group $mode $site_program" ]; then
    say "kept your dpkg-statoverride of $site_program, $override; tarnic-check says what it needs: $owner $group $mode"
  fi

  # What the package before the poster's service left that a sysop edited:
  # dpkg keeps their postit.cmd, which still takes each notice into the queue
  # (the poster it starts as well can no longer read postit.cfg, and ends),
  # and dpkg-maintscript-helper sets their cron line aside.
  if grep -qs 'perl -x' "$tarnic_etc/postit.cmd"; then
    new_cmd=""
    [ ! -e "$tarnic_etc/postit.cmd.dpkg-dist" ] || new_cmd="; the package's own, which only takes the notice, is $tarnic_etc/postit.cmd.dpkg-dist: carry your edits over to it"
    say "kept your $tarnic_etc/postit.cmd, the one with its own poster: it still takes each notice into the queue, where the service $poster_service posts it, and the poster it starts besides can no longer read postit.cfg and posts nothing$new_cmd"
  fi
  if [ -e /etc/cron.d/tarnic.dpkg-backup ]; then
    say "set aside your edited /etc/cron.d/tarnic as /etc/cron.d/tarnic.dpkg-bak, which cron does not run: the service $poster_service posts each notice as it comes, and tries one that waits again every minute"
  fi
}

fill_page() { fill_form "${fields[@]}" | fill_help "$(url_host "$1")" "$(url_port "$1")"; }
# The page as tarnic last wrote it is made anew from the template; a page
# the sysop changed since keeps their text, with its hidden fields and the
# help's stand-ins filled in, and is named where it is not tarnic's page.
form_page_step() {
  local form=$1 news_url=$2 made
  made=$(mktemp "$form.XXXXXX")
  sed 's|href="/tarnic.css"|href="/tarnic/tarnic.css"|' "$tarnic_share/index.html" | fill_page "$news_url" > "$made"
  chmod 644 "$made"
  if [ -f "$form" ] && [ "$(checksum "$form")" != "$(recorded form_page)" ]; then
    rewrite "$form" fill_page "$news_url"
    if ! cmp -s "$form" "$made"; then
      rm -f "$made"
      say "kept the form page $form as you changed it, with its hidden fields and the help's stand-ins set: see that its help for members names the news server as $(url_host "$news_url"), port $(url_port "$news_url")"
      return 0
    fi
  fi
  if cmp -s "$made" "$form"; then rm -f "$made"; else mv "$made" "$form"; fi
  record form_page "$(checksum "$form")"
}

# The form: its hidden fields name the users file and a member's access,
# its help the news server as members reach it.
form_step() {
  form=$form_dir/index.html
  access_b=${access:1}
  fields=(f="${users_file##*/}" a="${access:0:1}" b="${access_b:--}")
  install -d -m 755 "$form_dir"
  form_page_step "$form" "$news_url"
}

# --- the web servers --------------------------------------------------------

chosen() { case " $webservers " in *" $1 "*) return 0 ;; esac; return 1; }
reload_if_running() {
  program_runs "/usr/sbin/$1" || { say "$1 does not run: start it to serve the form"; return 0; }
  invoke-rc.d "$1" "$2" > /dev/null || say "$1 did not take the new settings ($2 failed); see its error log"
}
# The chosen web servers serve the form, the others no longer.
web_servers_step() {
  nginx_site=$(readlink -f /etc/nginx/sites-enabled/default 2>/dev/null || true)
  # The line the package before put into nginx's default site itself.
  nginx_include="	include snippets/tarnic.conf; # tarnic: the form and the program"
  served=""
  nginx_waits=no

  if [ -e /usr/share/apache2/apache2-maintscript-helper ]; then
    if chosen apache2; then
      # The helper reloads Apache for a configuration and restarts it for a
      # module, even one already on: it is called for what is new to Apache,
      # tarnic's configuration where it was off or may have changed (an
      # install, an upgrade; not dpkg-reconfigure), and the module where no CGI
      # module is on.
      if [ ! -e /etc/apache2/conf-enabled/tarnic.conf ] || [ -z "${DEBCONF_RECONFIGURE:-}" ]; then
        apache2_invoke enconf tarnic
      fi
      if [ ! -e /etc/apache2/mods-enabled/cgid.load ] && [ ! -e /etc/apache2/mods-enabled/cgi.load ]; then
        record cgi_enabled "$(recorded cgi_enabled) apache2"
        apache2_invoke enmod cgi
      fi
      served="$served apache2"
    elif [ -e /etc/apache2/conf-enabled/tarnic.conf ]; then
      # No longer chosen: the helper takes a configuration away on removal
      # only, so it is disabled here as the helper would (-m keeps its record).
      a2disconf -m -q tarnic
      APACHE2_NEED_ACTION=1
      apache2_reload
    fi
  elif chosen apache2; then
    say "apache2 is not installed: install it, then: dpkg-reconfigure tarnic"
  fi

  if command -v lighty-enable-mod > /dev/null; then
    if chosen lighttpd; then
      if [ ! -e /etc/lighttpd/conf-enabled/50-tarnic.conf ]; then
        [ -e /etc/lighttpd/conf-enabled/10-cgi.conf ] || record cgi_enabled "$(recorded cgi_enabled) lighttpd"
        lighty-enable-mod tarnic > /dev/null || [ $? = 2 ]
        if ! lighttpd -tt -f /etc/lighttpd/lighttpd.conf > /dev/null; then
          lighty-disable-mod tarnic > /dev/null || true
          fail "lighttpd does not take its configuration with tarnic's (above); mend it, then: dpkg --configure -a"
        fi
        reload_if_running lighttpd force-reload
      fi
      served="$served lighttpd"
    elif [ -e /etc/lighttpd/conf-enabled/50-tarnic.conf ]; then
      lighty-disable-mod tarnic > /dev/null || true
      reload_if_running lighttpd force-reload
    fi
  elif chosen lighttpd; then
    say "lighttpd is not installed: install it, then: dpkg-reconfigure tarnic"
  fi

  if command -v nginx > /dev/null; then
    if chosen nginx; then
      # nginx has no place where a package adds to a server block, and its
      # sites are its own: the sysop includes tarnic's snippet in theirs. The
      # pattern matches nothing once tarnic is purged, so nginx starts then.
      case " $(serving_servers) " in
        *" nginx "*)
          if ! nginx -t > /dev/null 2>&1; then
            nginx -t || true
            fail "nginx does not take its configuration with tarnic's (above); mend it, then: dpkg --configure -a"
          fi
          [ -n "${DEBCONF_RECONFIGURE:-}" ] || reload_if_running nginx reload
          served="$served nginx" ;;
        *)
          nginx_waits=yes
          say "nginx serves the form once a server block of yours includes tarnic's snippet: add the line 'include snippets/tarnic*.conf;' to it (${nginx_site:-/etc/nginx/sites-enabled/default}, after its server_name line), then: nginx -t && invoke-rc.d nginx reload" ;;
      esac
      [ -e /usr/sbin/fcgiwrap ] ||
        say "nginx runs no CGI program itself: install fcgiwrap (apt-get install fcgiwrap) to run /cgi-bin/tarnic"
    elif [ -f "$nginx_site" ] && grep -qxF -- "$nginx_include" "$nginx_site"; then
      rewrite "$nginx_site" grep -vxF -- "$nginx_include"
      reload_if_running nginx reload
    elif case " $(serving_servers) " in *" nginx "*) true ;; *) false ;; esac; then
      say "nginx is no longer chosen, but a site of yours includes tarnic's snippet and serves the form: take the line out (grep -r snippets/tarnic /etc/nginx/sites-enabled/)"
    fi
  elif chosen nginx; then
    say "nginx is not installed: install it, then: dpkg-reconfigure tarnic"
  fi
}

# --- the news server --------------------------------------------------------

# The news server is restarted through its init script. The script's start
# writes no pid file, and without one its stop waits 30 seconds before it
# kills the server; given the server's pid in the file it names, it stops it
# at once with TERM, a server whose program an upgrade replaced too.
restart_news_server() {
  local pid
  if [ ! -e "$news_pid_file" ]; then
    for pid in $(processes_of "$news_program"); do
      echo "$pid" > "$news_pid_file"
      break
    done
  fi
  invoke-rc.d jamnntpd restart > /dev/null 2>&1 || true
}
# It binds its port without SO_REUSEADDR: for up to a minute after it served
# a client, a new one cannot bind it. It is started again until it can.
# The programs that listen on the port, as "PROGRAM (pid N)".
holders() {
  local pid found=""
  for pid in $(listeners "$port"); do
    found="$found $(readlink /proc/"$pid"/exe 2>/dev/null || echo "?") (pid $pid)"
  done
  echo "${found# }"
}
wait_for_news_server() {
  local limit=${TARNIC_NEWS_SERVER_WAIT:-90} waited=0 said=no held
  until news_server_listens "$port"; do
    held=$(holders)
    if [ $waited -ge "$limit" ]; then
      fail "the news server did not start on port $port within $limit seconds${held:+; the port is held by $held}. Mend that, then: dpkg --configure -a"
    fi
    if ! program_runs "$news_program"; then
      if [ $said = no ] && [ -n "$held" ]; then
        say "port $port is held by $held: waiting up to $limit seconds for the news server to take it"
      elif [ $said = no ]; then
        say "the news server cannot take port $port yet (the connections of the one before linger there for up to a minute): waiting up to $limit seconds"
      fi
      said=yes
      invoke-rc.d jamnntpd start > /dev/null 2>&1 || true
    fi
    sleep 1
    waited=$((waited + 1))
  done
  [ $said = no ] || say "the news server listens on port $port after $waited seconds"
}

# The news server restarted where its arguments changed or it does not run
# the program and port it should.
news_restart_step() {
  if [ $news_installed = yes ] && [ "$configure_news" = true ]; then
    restart=$args_changed
    for pid in $(processes_of "$news_program"); do
      runs_program "$pid" "$news_program" || restart=yes
    done
    news_server_listens "$port" || restart=yes
    if [ $restart = yes ]; then
      query=0
      invoke-rc.d --query jamnntpd restart > /dev/null 2>&1 || query=$?
      case $query in
        104 | 106)
          say "restarting the news server onto $news_program on port $port"
          restart_news_server
          wait_for_news_server ;;
        *) say "the news server is not restarted here (invoke-rc.d's policy): restart jamnntpd yourself" ;;
      esac
    fi
  fi
}

# What the sysop is to do yet, and where the form is.
closing_lines() {
  if [ $news_64_bit = yes ]; then
    arch=$(news_32_bit_arch)
    meet="members see empty groups"
    [ -n "$(groups_of "$groups_file")" ] ||
      meet="every client gets \"503 Failed to read group configuration file\", as its groups file has no group left"
    say "$news_program is jamnntpd's 64-bit build, which counts no messages in a JAM base and writes none that a build reads back: tarnic leaves the notice group and the members' groups out, and $meet. The notices wait in ${notify_dir}tarnic-queue/ until the 32-bit build runs: dpkg --add-architecture $arch && apt-get update && apt-get install jamnntpd:$arch && dpkg-reconfigure tarnic"
  elif [ $news_installed = no ]; then
    arch=$(news_32_bit_arch)
    say "jamnntpd is not installed: install its 32-bit build (dpkg --add-architecture $arch && apt-get update && apt-get install jamnntpd:$arch), then: dpkg-reconfigure tarnic"
  fi
  if [ -n "$made_originals" ]; then
    say "the news server's files as they were before tarnic are kept beside them:$made_originals"
  fi
  if [ $news_installed = yes ] && [ "$configure_news" != true ]; then
    say "the news server's files are yours (tarnic/configure-news-server): tarnic changed none of them. Make the changes above, then: invoke-rc.d jamnntpd restart; tarnic-check checks them"
  fi

  if [ -n "$served" ]; then
    say "the form is at /tarnic/ on your web site (${served# }); tarnic-check checks the whole site"
  elif [ $nginx_waits = yes ]; then
    say "the form is at /tarnic/ on your web site once nginx's site includes tarnic's snippet (above); tarnic-check checks the whole site"
  elif [ -n "$installed_servers" ]; then
    say "no web server serves the form yet: dpkg-reconfigure tarnic chooses among${installed_servers}"
  else
    say "no web server serves the form: install apache2, lighttpd or nginx, then: dpkg-reconfigure tarnic"
  fi
}
