#!/usr/bin/perl
# Runs a command with standard output a non-blocking pipe that has room for
# 1000 bytes only, as when a reader falls behind, then prints what the
# command wrote to it, and exits with the command's status.
#
# usage: nonblocking.pl COMMAND [ARGUMENT ...]
use strict;
use warnings;
use Fcntl;

use constant F_GETPIPE_SZ => 1032;    # Linux's, which Fcntl does not name
pipe(my $reader, my $writer) or die "pipe: $!";
my $size = fcntl($writer, F_GETPIPE_SZ, 0) or die "F_GETPIPE_SZ: $!";
my $filler = $size - 1000;
my $written = 0;
while ($written < $filler) {
    my $n = syswrite($writer, 'f' x ($filler - $written)) // die "write: $!";
    $written += $n;
}
fcntl($writer, F_SETFL, fcntl($writer, F_GETFL, 0) | O_NONBLOCK) or die "F_SETFL: $!";

my $pid = fork // die "fork: $!";
if ($pid == 0) {
    close $reader;
    open(STDOUT, '>&', $writer) or die "dup: $!";
    exec { $ARGV[0] } @ARGV or die "exec $ARGV[0]: $!";
}
close $writer;

# The reader lets the command be until it exits. A command still running
# after 10 seconds is taken to wait for room, as wine does: it is given it.
my $all = '';
my $drain = sub { my $n; do { $n = sysread($reader, $all, 65536, length $all) } while $n };
local $SIG{ALRM} = sub { fcntl($reader, F_SETFL, O_NONBLOCK); $drain->(); alarm 1 };
alarm 10;
while (waitpid($pid, 0) == -1 && $!{EINTR}) { }
my $status = $? & 127 ? 128 + ($? & 127) : $? >> 8;
alarm 0;
fcntl($reader, F_SETFL, 0);
$drain->();
binmode STDOUT;
print substr($all, $filler);
exit $status;
