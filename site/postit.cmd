#!/bin/sh
# postit.cmd: the sysop's notice of each new account, posted as an article to
# the sysop's group on the news server, logged in as the sysop's account, so
# that the sysop reads new users in a newsreader. The settings are in
# postit.cfg beside this file.
#
# tarnic writes the notice into tarnic.txt and runs this file through the
# COMSPEC beside it (as /bin/sh <cgi-bin>/postit.cmd, in the cgi-bin
# directory), and the visitor's page waits until it ends. So that part only
# takes the notice: it moves tarnic.txt, whole, by one rename, into the queue
# tarnic-queue/ beside it (in the notification directory), starts the poster
# apart from the web server's request (in a session of its own, holding none
# of the request's descriptors) and returns. The poster, the perl part at the
# end of this file, posts the queue oldest first, one poster at a time (a
# poster that finds the queue's lock held leaves the queue to its holder),
# and writes what it did to its log (postit.cfg's log=; by default
# tarnic-queue/postit.log). A notice it cannot post now waits in the queue
# for the next run: the next registration, or the backstop from cron.
#
#   sh postit.cmd          take tarnic.txt, start the poster, return at once
#   sh postit.cmd post     take tarnic.txt and post the queue now, then end
#                          (cron: cd <cgi-bin> && /bin/sh postit.cmd post)
#   sh postit.cmd check    one line: do the news server, the login and the
#                          group hold? Exit status 0 when they do
#
# The poster sends the sysop's login only to a news server it may trust: when
# the server is on this machine, the socket that took the connection must
# belong to root or to postit.cfg's news_user, so that no local user who
# listens on the port while the news server is down gets the password. A
# notice that the news server refuses for good is moved to
# tarnic-queue/refused/, and the queue goes on with the next one.
#
# Nothing may be written to the standard output, which is the visitor's page:
# what this part says goes to the standard error, which the web server keeps
# in its log of CGI errors (lighttpd: server.breakagelog).
[ "${1:-}" = check ] || exec 1>&2
case $0 in
  /*) here=${0%/*} ;;
  */*) here=$PWD/${0%/*} ;;
  *) here=$PWD ;;
esac
mode=${1:-take}

say() { printf 'postit: %s\n' "$*" >&2; }

# Up to the take only shell built-ins and one small program: each program
# started here is time the visitor waits. tarnic.txt lies in the directory
# that tarnic.cfg's fourth line names, used as written, as tarnic uses it.
if [ ! -r "$here/tarnic.cfg" ]; then
  say "cannot read $here/tarnic.cfg to find tarnic.txt; a new notice stays there until the next registration replaces it"
  exit 1
fi
notify_dir=
{ IFS= read -r _ && IFS= read -r _ && IFS= read -r _ && IFS= read -r notify_dir; } < "$here/tarnic.cfg"
while :; do
  case $notify_dir in
    *[[:cntrl:]]) notify_dir=${notify_dir%?} ;;  # a CR of a CR LF line
    *) break ;;
  esac
done
message=${notify_dir}tarnic.txt
case $message in
  */*) queue=${message%/*}/tarnic-queue ;;
  *) queue=$PWD/tarnic-queue ;;
esac

# The new user of the waiting tarnic.txt, for a line that says it stays there.
user_of_message() {
  first=
  IFS= read -r first < "$message" 2>/dev/null
  user=${first#*a new user }
  user=${user% with an*}
  [ "$user" != "$first" ] || user='(no user named)'
}

# tarnic.txt into the queue under a name of this process's own (the poster
# gives names of another form), never over a notice that waits there: a name
# an earlier process of this number left is passed over. util-linux's
# rename.ul starts in half the time of mv.
if command -v rename.ul > /dev/null; then
  move_into_queue() { rename.ul -o -- "$1" "$2" "$1" > /dev/null; }
else
  move_into_queue() { mv -n -- "$1" "$2"; }
fi
take() {
  [ -f "$message" ] || return 0
  if [ ! -d "$queue" ] && ! mkdir -m 770 -- "$queue" && [ ! -d "$queue" ]; then
    user_of_message
    say "cannot create the queue $queue; the notice of new user $user stays in $message until the next registration replaces it"
    return 1
  fi
  name=$$
  tries=0
  while [ -f "$message" ] && [ $tries -lt 5 ]; do
    tries=$((tries + 1))
    if [ -e "$queue/$name.txt" ]; then
      name=$$-$tries
      continue
    fi
    move_into_queue "$message" "$queue/$name.txt"
  done
  [ -f "$message" ] || return 0
  user_of_message
  say "cannot move $message into $queue; the notice of new user $user stays there until the next registration replaces it"
  return 1
}

if ! command -v perl > /dev/null; then
  [ "$mode" = check ] || take
  say "perl is missing (apt-get install perl-base): the notices wait in $queue"
  exit 1
fi
case $mode in
  take)
    take
    # Apart from the request: no descriptor of the web server's, and a
    # session of its own, so that nothing the web server does to the
    # request's processes reaches it.
    if command -v setsid > /dev/null; then
      setsid perl -x -- "$0" post "$here" < /dev/null > /dev/null 2>&1 &
    else
      perl -x -- "$0" post "$here" < /dev/null > /dev/null 2>&1 &
    fi
    exit 0 ;;
  post)
    take
    exec perl -x -- "$0" post "$here" --foreground ;;
  check)
    exec perl -x -- "$0" check "$here" ;;
  *)
    say "usage: sh postit.cmd [post|check]"
    exit 2 ;;
esac
# The poster, which perl -x reads from the line that names perl on; the shell
# never gets here, and reads it as a here-document that ends where perl ends.
: << '__END__'
#!perl
use strict;
use warnings;
use Fcntl qw(:flock);
use IO::Select;
use IO::Socket::IP;
use POSIX qw(setsid strftime);
use Socket qw(inet_pton AF_INET AF_INET6);
use Time::HiRes ();

my ($mode, $here, $foreground) = @ARGV;
$foreground = $mode eq 'check' || defined $foreground;
setsid() unless $foreground;  # fails harmlessly where setsid(1) made the session
# The notices hold the members' addresses: they are the notification
# directory's group's alone, which keeps everyone else out. Any member of the
# group (root by hand, the cron line) reads and moves what another made.
umask 007;
my $time_limit = 10;  # seconds for each step with the news server
# A connection the news server drops while the poster writes gives an error
# to log, not the end of the poster.
$SIG{PIPE} = 'IGNORE';

# name=value lines; a settings file that cannot be read leaves the notices
# queued all the same, and the reason is said when the queue is not posted.
my $settings_file = "$here/postit.cfg";
my %setting;
my $settings_fault = '';
if (open my $settings, '<', $settings_file) {
    while (my $line = <$settings>) {
        next if $line =~ /^\s*(#|$)/;
        if (my ($name, $value) = $line =~ /^\s*(\w+)\s*=\s*(.*?)\s*$/) {
            $setting{$name} = $value;
        } else {
            $settings_fault ||= "$settings_file line $.: not a name=value line";
        }
    }
    close $settings;
    for my $name (qw(server port login password group from)) {
        $settings_fault ||= "$settings_file sets no $name" unless length($setting{$name} // '');
    }
} else {
    $settings_fault = "cannot read $settings_file: $!";
}

# The message file as the shell part found it.
my $notify_dir = '';
if (open my $config, '<', "$here/tarnic.cfg") {
    my @lines = <$config>;
    close $config;
    $notify_dir = $lines[3] // '';
    $notify_dir =~ s/[\x00-\x1F]+\z//;
}
my $message_file = $notify_dir . 'tarnic.txt';
my $queue = ($message_file =~ m{\A(.*)/} ? $1 : POSIX::getcwd()) . '/tarnic-queue';
my $refused = "$queue/refused";

# The log: one line a write, so that posters never mix their lines. Past
# 1 MiB it becomes postit.log.old and a new one begins.
my $log_file = length($setting{log} // '') ? $setting{log} : "$queue/postit.log";
my $log;
sub say_line {
    my $line = join '', 'postit: ', @_;
    $line =~ s/[\x00-\x1F\x7F]/?/g;
    print STDERR "$line\n" if $foreground && $mode ne 'check';
    if (!$log) {
        rename $log_file, "$log_file.old" if (-s $log_file // 0) > 1 << 20;
        open $log, '>>', $log_file or return;
    }
    syswrite $log, strftime('%Y-%m-%d %H:%M:%S ', localtime) . "$line\n";
}

sub read_whole {
    my ($path) = @_;
    open my $file, '<:raw', $path or return;
    local $/;
    my $text = <$file>;
    close $file;
    return $text // '';
}

# tarnic's notice, parsed here alone: its eight lines, the new user in the
# first and the address in the second, the rest as tarnic writes them. Gives
# the user (shown with bytes that are no printable ASCII as \xHH, so that a
# log line is one line and the name the visitor's own) and whether the
# notice is whole, so that one cut short is still named in the log.
my @closing = ('JamNNTPD server running on your system.  If the above is all nonsense you',
               'should just kill the user by editing the jamnntpd.users file.', '', 'Thanks,',
               "Quib's Tarnic Version 1.0", '', '');
sub notice_of {
    my ($text) = @_;
    my @lines = split /\r?\n/, $text // '', -1;
    my ($user) = ($lines[0] // '') =~ /\AThis message is to let you know, a new user (.*) with an\z/s;
    my ($email) = ($lines[1] // '') =~ /\Aemail address of (.*)\.  Has joined the\z/s;
    my $whole = defined $user && defined $email && join("\n", @lines[2 .. $#lines]) eq join("\n", @closing);
    my $shown = $user // '(no user named)';
    $shown =~ s/([^\x21-\x7E])/sprintf('\\x%02X', ord $1)/ge if defined $user;
    return { user => $user, shown => $shown, whole => $whole };
}

# The waiting notices, oldest first: by the time tarnic wrote them (a rename
# keeps it), to the nanosecond, since two registrations come within a second
# and the names, process numbers, do not tell their order; then by name.
sub waiting {
    opendir my $dir, $queue or return;
    my @names = grep { /\A[^.].*\.txt\z/ && -f "$queue/$_" } readdir $dir;
    closedir $dir;
    my %written = map { $_ => (Time::HiRes::stat "$queue/$_")[9] // 0 } @names;
    return sort { $written{$a} <=> $written{$b} || $a cmp $b } @names;
}

# Notices caught in a post: renamed NAME.posting-N before it, where N was the
# group's last article then.
sub in_posting {
    opendir my $dir, $queue or return;
    my @names = grep { /\A[^.].*\.txt\.posting-\d+\z/ && -f "$queue/$_" } readdir $dir;
    closedir $dir;
    return sort @names;
}

sub users_of {  # the first ten, and how many more
    my @names = @_;
    my @rest = @names > 10 ? splice(@names, 10) : ();
    my $more = @rest ? ' and ' . @rest . ' more' : '';
    return join(', ', map { notice_of(read_whole("$queue/$_"))->{shown} } @names) . $more;
}

# Says why the waiting notices were not posted; false, for the caller to stop.
sub kept {
    my ($reason) = @_;
    my @names = (waiting(), in_posting());
    my $notices = @names == 1 ? 'the notice of new user ' : 'the notices of new users ';
    say_line("cannot post now: $reason; kept in $queue/ for the next run: ", $notices, users_of(@names)) if @names;
    return 0;
}

# The article for a notice. The values in it are the visitor's, and the news
# server decodes MIME encoded words (=?charset?q?...?=) in a Subject, as every
# newsreader does: such a word could make the notice unpostable (a charset the
# server lacks) or put words of the visitor's in the sysop's mouth. So the
# Subject gets a blank between = and ? wherever they meet (a user name holds
# no blank, so the blank is never the name's own); the body, which neither
# decodes (it is sent as 8bit), shows the name as it is.
sub subject_of {
    my ($notice) = @_;
    my $user = $notice->{user};
    $user =~ s/[^\x21-\x7E]/?/g;
    $user =~ s/=\?/= ?/g;
    $user =~ s/\?=/? =/g;
    return length $user ? "New user: $user" : 'New user';
}

# The body's lines: the form's values came as the browser sent them (UTF-8 from
# a UTF-8 page); the news server takes articles in ISO-8859-1. Control bytes
# would be read as the news server's own kludge lines: shown as ?.
sub body_of {
    my ($text) = @_;
    my $charset = 'us-ascii';
    if ($text =~ /[^\x00-\x7F]/) {
        my $characters = $text;
        if (utf8::decode($characters)) {
            $characters =~ s/[^\x00-\xFF]/?/g;
            utf8::downgrade($characters);
            $text = $characters;
        }
        $charset = 'iso-8859-1';
    }
    my @lines = split /\r?\n/, $text;
    s/[\x00-\x08\x0A-\x1F\x7F]/?/g for @lines;
    return ($charset, @lines);
}

sub article_of {
    my ($text, $notice) = @_;
    my ($charset, @lines) = body_of($text);
    return (
        "From: $setting{from}",
        "Newsgroups: $setting{group}",
        'Subject: ' . subject_of($notice),
        'MIME-Version: 1.0',
        "Content-Type: text/plain; charset=$charset",
        'Content-Transfer-Encoding: 8bit',
        '',
        @lines,
    );
}

# --- The news server: one connection, every step with its time limit. ---
my ($connection, $select, $pending, $server_name) = (undef, undef, '', '');

# A reason begins with one of these; an answer of the server with its code.
my $lost = qr/\A(no answer|the connection)/;

sub answer {
    while ($pending !~ /\n/) {
        return "no answer in $time_limit s" unless $select->can_read($time_limit);
        my $got = sysread $connection, $pending, 4096, length $pending;
        return "the connection was closed ($!)" unless defined $got;
        return 'the connection was closed' if $got == 0;
    }
    $pending =~ s/\A([^\n]*)\n//;
    my $line = $1;
    $line =~ s/\r\z//;
    return $line;
}

# '' once every line went out; otherwise why not.
sub send_lines {
    my $bytes = join '', map { "$_\r\n" } @_;
    while (length $bytes) {
        return "no answer in $time_limit s (the lines could not be sent)" unless $select->can_write($time_limit);
        my $put = syswrite $connection, $bytes;
        return "the connection was lost while the lines were sent ($!)" unless $put;
        substr($bytes, 0, $put) = '';
    }
    return '';
}

sub command {
    my ($line) = @_;
    my $fault = send_lines($line);
    return length $fault ? $fault : answer();
}

sub code_of { my ($answer) = @_; return $answer =~ /\A(\d{3})\b/ ? $1 : '' }

# The hexadecimal form /proc/net/tcp and tcp6 give an address in: each 32-bit
# word as the processor holds it.
sub proc_form {
    my ($address) = @_;
    my $packed = inet_pton(AF_INET, $address);
    return sprintf('%08X', unpack('L', $packed)) if $packed;
    $packed = inet_pton(AF_INET6, $address) or return '';
    return join '', map { sprintf '%08X', $_ } unpack('L4', $packed);
}

# Every socket of the kernel's tables: [local, remote, state, uid].
sub sockets {
    my @sockets;
    for my $table ('/proc/net/tcp', '/proc/net/tcp6') {
        open my $rows, '<', $table or next;
        <$rows>;
        while (my $row = <$rows>) {
            my @field = split ' ', $row;
            push @sockets, [@field[1, 2, 3, 7]];
        }
        close $rows;
    }
    return @sockets;
}

# The same address in both tables' forms: an IPv4 address also as an IPv6
# socket holds it (::ffff:a.b.c.d).
sub proc_forms {
    my ($address, $port) = @_;
    my @forms = (proc_form($address));
    push @forms, proc_form("::ffff:$address") if $address =~ /\A\d+\.\d+\.\d+\.\d+\z/;
    return map { sprintf '%s:%04X', $_, $port } grep { length } @forms;
}

sub user_name_of { my ($uid) = @_; my $name = getpwuid($uid); return defined $name ? "user $name (uid $uid)" : "uid $uid" }

# Whether an address is one of this machine's: it can be bound to.
sub is_local {
    my ($address) = @_;
    return 1 if $address =~ /\A127\./ || $address eq '::1' || $address =~ /\A::ffff:127\./i;
    my $probe = IO::Socket::IP->new(LocalHost => $address, LocalPort => 0, Proto => 'udp');
    return defined $probe;
}

# On this machine, the socket that took the connection must be root's or the
# news server's user's; anyone else listening on the port (the news server
# being down) would be sent the sysop's password. An empty answer: trusted.
sub holder_fault {
    my $peer = $connection->peerhost;
    return '' unless is_local($peer);
    my @trusted = (0);
    my $news_user = $setting{news_user} // '';
    if (length $news_user) {
        my $uid = getpwnam($news_user);
        return "postit.cfg's news_user $news_user is no user of this machine" unless defined $uid;
        push @trusted, $uid;
    }
    my %server_side = map { $_ => 1 } proc_forms($peer, $connection->peerport);
    my %our_side = map { $_ => 1 } proc_forms($connection->sockhost, $connection->sockport);
    for my $socket (sockets()) {
        my ($local, $remote, $state, $uid) = @$socket;
        next unless $server_side{$local} && $our_side{$remote};
        return '' if grep { $_ == $uid } @trusted;
        my $allowed = length $news_user ? "root or $news_user (postit.cfg's news_user)" : 'root (or postit.cfg\'s news_user)';
        return "port $server_name is held by " . user_name_of($uid) . ", not by $allowed: the sysop's login was not sent";
    }
    return "the socket that took the connection to $server_name is not in /proc/net/tcp: the sysop's login was not sent";
}

# Connects, checks who answers and logs in; '' or the reason it failed.
sub open_session {
    $server_name = "$setting{server}:$setting{port}";
    $connection = IO::Socket::IP->new(PeerHost => $setting{server}, PeerPort => $setting{port},
                                      Timeout => $time_limit);
    if (!$connection) {
        my $why = $@ || "$!";
        $why =~ s/\A.*?: //s if $why =~ /^IO::Socket/;
        $why = "no answer in $time_limit s" if $why =~ /timed out/i;
        return "cannot reach the news server $server_name: $why";
    }
    $select = IO::Select->new($connection);
    $pending = '';
    my $greeting = answer();
    return "the news server $server_name did not greet: $greeting" unless code_of($greeting) =~ /\A20[01]\z/;
    my $fault = holder_fault();
    return $fault if length $fault;
    my $answer = command("AUTHINFO USER $setting{login}");
    $answer = command("AUTHINFO PASS $setting{password}") if code_of($answer) eq '381';
    return "the news server refused the login $setting{login}: $answer" unless code_of($answer) eq '281';
    return '';
}

# The group's last article number, after checking the login may post there;
# (number, '') or (undef, reason).
sub group_state {
    my $answer = command('LIST');
    return (undef, "the news server would not list its groups: $answer") unless code_of($answer) eq '215';
    my $flag;
    while (1) {
        my $line = answer();
        return (undef, "the news server stopped listing its groups: $line") if $line =~ $lost;
        last if $line eq '.';
        my ($name, $high, $low, $posting) = split ' ', $line;
        $flag = $posting if defined $name && lc $name eq lc $setting{group};
    }
    return (undef, "the news server has no group $setting{group} that $setting{login} may read") unless defined $flag;
    return (undef, "$setting{login} may not post to $setting{group}") unless lc $flag eq 'y';
    $answer = command("GROUP $setting{group}");
    return (undef, "the news server cannot open the group $setting{group}: $answer") unless code_of($answer) eq '211';
    my (undef, undef, undef, $high) = split ' ', $answer;
    return ($high // 0, '');
}

# QUIT ends a session that went well; one that failed is only closed, so
# that a server that stopped answering is not waited for again.
sub close_session {
    my ($failed) = @_;
    return unless $connection;
    command('QUIT') unless $failed;
    close $connection;
    $connection = undef;
}

# Whether an article after number $after of the group is this notice: the
# same first two lines of its body (the new user and the address), read back
# as the server keeps them (in its character set, blanks at the ends of lines
# dropped). (number, '') when found, (0, '') when not, (undef, why) on a fault.
sub posted_since {
    my ($after, $text) = @_;
    my $answer = command("GROUP $setting{group}");
    return (undef, $answer) unless code_of($answer) eq '211';
    my (undef, undef, undef, $high) = split ' ', $answer;
    my $plain = sub { my ($line) = @_; $line =~ s/[^\x20-\x7E]/?/g; $line =~ s/\s+\z//; return $line };
    my (undef, @lines) = body_of($text);
    my @wanted = map { $plain->($_ // '') } @lines[0, 1];
    for my $number ($after + 1 .. $high) {
        $answer = command("BODY $number");
        next if code_of($answer) eq '423';
        return (undef, $answer) unless code_of($answer) eq '222';
        # The server wraps long lines as format=flowed: a line that ends in a
        # blank goes on in the next one (no line of a notice ends in one).
        my @body = ('');
        while ((my $line = answer()) ne '.') {
            return (undef, $line) if $line =~ $lost;
            $line =~ s/\A\.//;
            $body[-1] .= $line;
            push @body, '' unless $line =~ / \z/ && $line ne '-- ';
        }
        @body = map { $plain->($_) } @body[0 .. ($#body < 1 ? $#body : 1)];
        return ($number, '') if @body == 2 && $body[0] eq $wanted[0] && $body[1] eq $wanted[1];
    }
    return (0, '');
}

# Gives a notice back to the queue under a name of the poster's form (never
# one the shell part gives) that is free: a link never replaces a notice that
# came meanwhile.
sub put_back {
    my ($from, $name) = @_;
    my ($stem) = $name =~ /\A(.*?)(-again\d+)?\.txt\z/;
    for my $try (map { "-again$_" } 1 .. 99) {
        next unless link "$queue/$from", "$queue/$stem$try.txt";
        unlink "$queue/$from";
        return "$stem$try.txt";
    }
    say_line("cannot give $queue/$from back to the queue: $!; it stays under that name");
    return;
}

# A notice that will never be posted leaves the queue for refused/, so that
# the queue goes on; the sysop may mend it and move it back.
sub set_aside {
    my ($name, $why) = @_;
    my $user = notice_of(read_whole("$queue/$name"))->{shown};
    if (!-d $refused && !mkdir($refused, 0770) && !-d $refused) {
        say_line("cannot create $refused: $!; the notice of new user $user stays in the queue: $why");
        return;
    }
    if (rename "$queue/$name", "$refused/$name") {
        say_line("the notice of new user $user is set aside in $refused/$name: $why");
    } else {
        say_line("cannot move $queue/$name to $refused/: $!; the notice of new user $user stays in the queue: $why");
    }
}

# Posts what waits; false when it stopped for a reason the log gives.
sub post_queue {
    my ($seen) = @_;
    my @caught = in_posting();
    my @names = waiting();
    $seen->{$_} = 1 for @names;
    return 1 unless @names || @caught;
    return kept($settings_fault) if $settings_fault;
    my $fault = open_session();
    return kept($fault) if length $fault;
    my ($high, $why) = group_state();
    return kept($why) unless defined $high;

    # A notice caught between its post and its removal, or whose article the
    # server got whole but never answered, is posted again only when the
    # group does not hold it.
    for my $name (@caught) {
        my ($original, $after) = $name =~ /\A(.*)\.posting-(\d+)\z/;
        my $text = read_whole("$queue/$name") // '';
        my ($number, $trouble) = posted_since($after, $text);
        return kept("the news server could not show the group $setting{group}: $trouble") unless defined $number;
        if ($number) {
            unlink "$queue/$name";
            say_line('the notice of new user ', notice_of($text)->{shown}, " was posted already (article $number); not posted again");
            next;
        }
        my $back = put_back($name, $original) or next;
        push @names, $back;
    }

    for my $name (@names) {
        my $text = read_whole("$queue/$name");
        next unless defined $text;
        my $notice = notice_of($text);
        if (!$notice->{whole}) {
            set_aside($name, 'it is not a whole notice as tarnic writes one (empty or cut short)');
            next;
        }
        my $posting = "$name.posting-$high";
        if (!rename "$queue/$name", "$queue/$posting") {
            say_line("cannot rename $queue/$name for its post: $!; kept for the next run");
            next;
        }
        my $answer = command('POST');
        my $sent = 0;
        if (code_of($answer) eq '340') {
            my @lines = map { /\A\./ ? ".$_" : $_ } article_of($text, $notice);
            my $unsent = send_lines(@lines, '.');
            $sent = !length $unsent;
            $answer = $sent ? answer() : $unsent;
        }
        if (code_of($answer) eq '240') {
            unlink "$queue/$posting" or say_line("cannot remove the posted notice $queue/$posting: $!");
            say_line('posted the notice of new user ', $notice->{shown}, " to $setting{group}");
            next;
        }
        # The whole article went out and no answer came back: the server may
        # have taken it. It keeps its posting name, and the next run looks in
        # the group before it posts it again.
        if ($sent && $answer =~ $lost) {
            close_session('failed');
            return kept("the news server did not answer the article for $setting{group}: $answer (the next run looks whether it took it)");
        }
        $name = put_back($posting, $name) or next;
        # 441 is the answer to this article itself; anything else (no answer,
        # a local error of the server, the login's rights) is the site's, and
        # the next notice would meet it as well.
        if (code_of($answer) eq '441') {
            set_aside($name, "the news server refused it for good: $answer");
            next;
        }
        close_session($answer =~ $lost);
        return kept("the news server did not take the article for $setting{group}: $answer");
    }
    close_session();
    return 1;
}

if ($mode eq 'check') {
    if ($settings_fault) {
        print "postit: $settings_fault\n";
        exit 1;
    }
    my $fault = open_session();
    my ($high, $why) = length $fault ? (undef, $fault) : group_state();
    close_session(!defined $high);
    if (!defined $high) {
        print "postit: $why\n";
        exit 1;
    }
    print "postit: the news server $server_name takes the login $setting{login} and the group $setting{group}\n";
    exit 0;
}

# One poster at a time. A poster that finds the lock held leaves the queue to
# its holder, which looks again before it ends.
if (!-d $queue) {
    exit 0 unless -e $message_file;
    mkdir $queue, 0770 or -d $queue or do { say_line("cannot create the queue $queue: $!"); exit 1 };
}
open my $lock, '>>', "$queue/.lock" or do {
    say_line("cannot open the queue's lock $queue/.lock: $!");
    exit 1;
};
exit 0 unless flock $lock, LOCK_EX | LOCK_NB;
my %seen;
my $status = 0;
while (1) {
    my $done = eval { post_queue(\%seen) };
    if (!defined $done) {
        say_line("stopped by a fault: $@");
        $done = 0;
    }
    $status = 1 unless $done;
    flock $lock, LOCK_UN;
    last unless $done;
    # A notice taken while this poster held the lock was left to it.
    last unless grep { !$seen{$_} } waiting();
    last unless flock $lock, LOCK_EX | LOCK_NB;
}
exit $status;
__END__
