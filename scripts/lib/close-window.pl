#!/usr/bin/perl
# Asks a window to close the way a window manager does when the operator clicks its close button: a
# WM_DELETE_WINDOW message. The program then ends as it would on a desktop.
# Usage: close-window.pl WINDOW-ID   (on the display in $DISPLAY)
use strict;
use warnings;
use X11::Protocol;

my $window = shift @ARGV or die "usage: close-window.pl WINDOW-ID\n";
$window = oct($window) if $window =~ /^0/;
my $x = X11::Protocol->new();
my $protocols = $x->atom('WM_PROTOCOLS');
my $delete = $x->atom('WM_DELETE_WINDOW');
my $event = $x->pack_event(
    name   => 'ClientMessage',
    window => $window,
    type   => $protocols,
    format => 32,
    data   => pack('L5', $delete, 0, 0, 0, 0),
);
$x->SendEvent($window, 0, 0, $event);
$x->GetInputFocus();    # a round trip: the message has reached the server before we go
