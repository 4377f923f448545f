#!/bin/bash
# The Standalone app keeps what was changed in its window when a signal ends
# it: for SIGINT, SIGTERM and SIGHUP in turn, a fresh app is opened, its
# "Advanced" button clicked (the window grows to 690 x 435), the signal sent;
# the app must exit normally, and a second start with the same settings must
# open in the advanced view again.
#
# usage: standalone_signals_check.sh <Standalone executable>
# Exit 77 (skipped) when there is no X display to run on.
set -u
app=$1

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    echo "no X display: skipped"
    exit 77
fi
command -v xdotool >/dev/null || { echo "xdotool not found: install xdotool"; exit 1; }

export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
home=
pid=
source "$(dirname "$0")/../support/standalone_app.sh"
cleanup()
{
    kill_app
    [ -n "$home" ] && rm -rf "$home"
}
trap cleanup EXIT

fail() { echo "FAIL ($signal): $*"; [ -n "$home" ] && cat "$home/log" 2>/dev/null; exit 1; }

start_app()
{
    HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" >>"$home/log" 2>&1 &
    pid=$!
}

for signal in INT TERM HUP; do
    home=$(mktemp -d)
    start_app
    wait_for_editor 690x250 || fail "no 690x250 plug-in window appeared"
    x0=$(echo "$origin" | cut -d+ -f2)
    y0=$(echo "$origin" | cut -d+ -f3)
    sleep 0.5
    # "Advanced" sits at (600, 150, 80, 40) in the window.
    xdotool mousemove $((x0 + 640)) $((y0 + 170)) click 1
    wait_for_editor 690x435 || fail "the window did not grow after clicking Advanced"
    stop_app "$signal"
    grep -rqs filterState "$home" || fail "no state saved"

    start_app
    wait_for_editor 690x435 || fail "the advanced view was not restored"
    stop_app TERM
    rm -rf "$home"
    home=
    echo "SIG$signal: state saved and restored"
done
echo "PASS"
