# postit.cmd: tarnic runs this after each new account, through the COMSPEC
# beside it (as /bin/sh <cgi-bin>/postit.cmd, in the cgi-bin directory). It
# posts the message file tarnic.txt as an article to the sysop's group on the
# news server, logged in as the sysop's account, so the sysop reads new users
# in a newsreader. The settings are in postit.cfg beside this file.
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
use Encode qw(decode encode);
use Net::NNTP;

my $here = shift;
my $settings_file = "$here/postit.cfg";
my %setting;
open my $settings, '<', $settings_file or die "postit: cannot read $settings_file: $!\n";
while (my $line = <$settings>) {
    next if $line =~ /^\s*(#|$)/;
    my ($name, $value) = $line =~ /^\s*(\w+)\s*=\s*(.*?)\s*$/
        or die "postit: $settings_file line $.: not a name=value line\n";
    $setting{$name} = $value;
}
close $settings;
for my $name (qw(server port login password group from)) {
    die "postit: $settings_file sets no $name\n" unless length($setting{$name} // '');
}

# The message file: the setting, or tarnic.txt in tarnic.cfg's fourth line
# (the notification directory, used as written, as tarnic uses it).
my $message_file = $setting{message};
if (!defined $message_file) {
    open my $config, '<', "$here/tarnic.cfg" or die "postit: cannot read $here/tarnic.cfg: $!\n";
    my @lines = <$config>;
    close $config;
    my $notify_dir = $lines[3] // '';
    $notify_dir =~ s/[\r\n]+\z//;
    $message_file = $notify_dir . 'tarnic.txt';
}
open my $message, '<:raw', $message_file or die "postit: cannot read $message_file: $!\n";
my @body = <$message>;
close $message;
s/\r?\n?\z/\n/ for @body;

# The form's values reach the message as the browser sent them (UTF-8 from a
# UTF-8 page); the news server takes articles in ISO-8859-1.
my $text = join '', @body;
my $charset = 'us-ascii';
if ($text =~ /[^\x00-\x7F]/) {
    $text = encode('iso-8859-1', decode('UTF-8', $text), sub { '?' });
    $charset = 'iso-8859-1';
}
my ($user) = ($body[0] // '') =~ /a new user (.*) with an$/;
$user = '' unless defined $user;
$user =~ s/[^\x21-\x7E]/?/g;
my $subject = length $user ? "New user: $user" : 'New user';

my @article = (
    "From: $setting{from}\n",
    "Newsgroups: $setting{group}\n",
    "Subject: $subject\n",
    "MIME-Version: 1.0\n",
    "Content-Type: text/plain; charset=$charset\n",
    "Content-Transfer-Encoding: 8bit\n",
    "\n",
    split(/^/, $text),
);

my $nntp = Net::NNTP->new($setting{server}, Port => $setting{port}, Timeout => 10)
    or die "postit: cannot reach the news server $setting{server}:$setting{port}: $@\n";
$nntp->authinfo($setting{login}, $setting{password})
    or die "postit: the news server refused the login $setting{login}: ", $nntp->code, ' ', $nntp->message;
$nntp->post(\@article)
    or die "postit: the news server refused the article for $setting{group}: ", $nntp->code, ' ', $nntp->message;
$nntp->quit;
PERL
