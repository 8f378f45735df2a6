# postit.cmd: tarnic runs this after each new account, through the COMSPEC
# beside it (as /bin/sh <cgi-bin>/postit.cmd, in the cgi-bin directory). It
# posts the message file tarnic.txt as an article to the sysop's group on the
# news server, logged in as the sysop's account, so the sysop reads new users
# in a newsreader. The settings are in postit.cfg beside this file.
#
# No notice is lost: each new tarnic.txt is first kept as a file of its own in
# the queue tarnic-queue/ beside it (in the notification directory), and the
# queue is posted oldest first, each notice removed once the news server took
# it. What cannot be posted now waits for the next run: the next registration,
# or a run with no new notice, which only posts the queue:
#   cd <cgi-bin> && /bin/sh postit.cmd      (e.g. from cron, as the web server's user)
# A lock in the queue lets one run at a time take and post notices.
#
# tarnic hands over its standard output, which is the visitor's page, and waits
# for this script to end. So nothing may be written there: all that is said
# goes to the standard error, which the web server keeps in its log of CGI
# errors (lighttpd: server.breakagelog); and the news server gets a time limit.
exec 1>&2
here=$(dirname -- "$0")
exec perl - "$here" <<'PERL'
use strict;
use warnings;
use Digest::SHA qw(sha1_hex);
use Encode qw(decode encode);
use Fcntl qw(:flock);
use File::Basename qw(dirname);
use IO::Handle;
use Net::NNTP;
use Time::HiRes qw(time sleep);

my $here = shift;
umask 077;  # the notices hold the members' addresses

sub say_line { print STDERR 'postit: ', @_, "\n" }

# name=value lines; a settings file that cannot be read leaves the new notice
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

# The message file: the setting, or tarnic.txt in tarnic.cfg's fourth line
# (the notification directory, used as written, as tarnic uses it).
my $message_file = $setting{message};
if (!defined $message_file) {
    open my $config, '<', "$here/tarnic.cfg" or do {
        say_line("cannot read $here/tarnic.cfg to find tarnic.txt: $!; a new notice stays in tarnic.txt until the next registration replaces it");
        exit 1;
    };
    my @lines = <$config>;
    close $config;
    my $notify_dir = $lines[3] // '';
    $notify_dir =~ s/[\r\n]+\z//;
    $message_file = $notify_dir . 'tarnic.txt';
}
my $queue = dirname($message_file) . '/tarnic-queue';

sub read_whole {
    my ($path) = @_;
    open my $file, '<:raw', $path or return;
    local $/;
    my $text = <$file>;
    close $file;
    return $text // '';
}

sub write_whole {  # a temporary file renamed into place: never seen half written
    my ($path, $text) = @_;
    my $temporary = dirname($path) . "/.new-$$";
    open my $file, '>:raw', $temporary or return "cannot create $temporary: $!";
    my $written = print {$file} $text;
    $written &&= $file->flush && $file->sync;
    my $fault = $written ? '' : "cannot write $temporary: $!";
    close $file or $fault ||= "cannot write $temporary: $!";
    $fault ||= "cannot rename $temporary to $path: $!" unless rename $temporary, $path;
    unlink $temporary if $fault;
    return $fault;
}

# The new user's name from a notice's first line, with bytes that are no
# printable ASCII shown as \xHH, so the log line is one line and the name's own.
sub user_of {
    my ($text) = @_;
    my ($user) = $text =~ /\Athis message is to let you know, a new user (.*) with an\r?$/mi;
    return '(no user named)' unless defined $user;
    $user =~ s/([^\x21-\x7E])/sprintf('\\x%02X', ord $1)/ge;
    return $user;
}

sub waiting {
    opendir my $dir, $queue or return;
    my @names = sort grep { /^\d+\.\d+-\d+\.txt\z/ } readdir $dir;
    closedir $dir;
    return @names;
}

sub users_of {  # the first ten, and how many more
    my @names = @_;
    my @rest = @names > 10 ? splice(@names, 10) : ();
    my $more = @rest ? ' and ' . @rest . ' more' : '';
    return join(', ', map { user_of(read_whole("$queue/$_") // '') } @names) . $more;
}

sub kept {  # says why the waiting notices were not posted, and stops
    my ($reason) = @_;
    my @names = waiting();
    my $notices = @names == 1 ? 'the notice of new user ' : 'the notices of new users ';
    say_line("cannot post now: $reason; kept in $queue/ for the next run: ", $notices, users_of(@names));
    exit 1;
}

if (!-d $queue && !mkdir($queue) && !-d $queue) {
    my $fault = "cannot create $queue: $!";
    my $text = read_whole($message_file);
    my $whose = defined $text ? 'the notice of new user ' . user_of($text) : 'new notices';
    say_line("cannot keep $whose: $fault; tarnic.txt stays until the next registration replaces it");
    exit 1;
}
# One run at a time takes tarnic.txt into the queue and posts the queue;
# another waits for it (each news server step has a time limit of its own).
open my $lock, '>>', "$queue/.lock" or do {
    say_line("cannot open the queue's lock $queue/.lock: $!");
    exit 1;
};
my $deadline = time + 120;
until (flock $lock, LOCK_EX | LOCK_NB) {
    if (time > $deadline) {
        say_line("another postit.cmd has held $queue/.lock for 120 seconds; tarnic.txt is left for the next run");
        exit 1;
    }
    sleep 0.1;
}

# A tarnic.txt not taken before is new: .taken holds the time it was written,
# its length and its digest at the last take.
my @older = waiting();
if (open my $message, '<:raw', $message_file) {
    my $text = do { local $/; <$message> } // '';
    my $written = (Time::HiRes::stat($message))[9];
    close $message;
    my $identity = sprintf "%.6f %d %s\n", $written, length $text, sha1_hex($text);
    if (length $text && $identity ne (read_whole("$queue/.taken") // '')) {
        my $name = sprintf '%017.6f-%d.txt', time, $$;
        my $fault = write_whole("$queue/$name", $text);
        $fault ||= write_whole("$queue/.taken", $identity);
        if ($fault) {
            say_line('cannot keep the notice of new user ', user_of($text), ": $fault; tarnic.txt stays until the next registration replaces it");
            exit 1;
        }
    }
} elsif (!$!{ENOENT}) {
    say_line("cannot read $message_file: $!");
}

my @names = waiting();
exit 0 unless @names;
kept($settings_fault) if $settings_fault;

# The form's values reach the message as the browser sent them (UTF-8 from a
# UTF-8 page); the news server takes articles in ISO-8859-1.
sub article {
    my ($text) = @_;
    my @body = split /^/, $text;
    s/\r?\n?\z/\n/ for @body;
    $text = join '', @body;
    my $charset = 'us-ascii';
    if ($text =~ /[^\x00-\x7F]/) {
        $text = encode('iso-8859-1', decode('UTF-8', $text), sub { '?' });
        $charset = 'iso-8859-1';
    }
    my ($user) = ($body[0] // '') =~ /a new user (.*) with an$/;
    $user = '' unless defined $user;
    $user =~ s/[^\x21-\x7E]/?/g;
    my $subject = length $user ? "New user: $user" : 'New user';
    return [
        "From: $setting{from}\n",
        "Newsgroups: $setting{group}\n",
        "Subject: $subject\n",
        "MIME-Version: 1.0\n",
        "Content-Type: text/plain; charset=$charset\n",
        "Content-Transfer-Encoding: 8bit\n",
        "\n",
        split(/^/, $text),
    ];
}

my $nntp = Net::NNTP->new($setting{server}, Port => $setting{port}, Timeout => 10)
    or kept("cannot reach the news server $setting{server}:$setting{port}: $@");
# The news server's last answer, as one line.
sub answer_of {
    my $said = join ' ', grep { length } ($nntp->code // ''), ($nntp->message // '');
    $said =~ s/\s+/ /g;
    $said =~ s/ \z//;
    return length $said ? $said : 'no answer';
}
$nntp->authinfo($setting{login}, $setting{password})
    or kept("the news server refused the login $setting{login}: " . answer_of());
my $posted_older = 0;
for my $name (@names) {
    my $text = read_whole("$queue/$name");
    next unless defined $text;
    my $taken = $nntp->post(article($text));
    kept("the news server refused the article for $setting{group}: " . answer_of()) unless $taken;
    unlink "$queue/$name" or say_line("cannot remove the posted notice $queue/$name: $!");
    $posted_older++ if grep { $_ eq $name } @older;
}
$nntp->quit;
say_line("posted $posted_older notice", ($posted_older == 1 ? '' : 's'), ' that had waited in the queue') if $posted_older;
exit 0;
PERL
