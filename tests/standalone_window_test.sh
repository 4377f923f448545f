#!/bin/bash
# Opens the Standalone app on the current X display (Xvfb in CI, Mesa's
# software OpenGL), screenshots it, clicks "Advanced", checks that the plug-in
# window grows from 690 x 250 to 690 x 435, then "Loudness": the app's window
# grows by the panel's 190 rows and the plug-in window leaves OpenGL while
# the panel is open; "Loudness" again gives the 690 x 435 OpenGL window back.
# Then it closes the app cleanly.
#
# usage: standalone_window_test.sh <Standalone executable> <screenshot folder>
# Exit 77 (skipped) when there is no X display to run on.
set -u

app=$1
shots=$2
mkdir -p "$shots"

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    echo "no X display: skipped"
    exit 77
fi

# A private home: no stored window state or audio settings from earlier runs
# (the app would reopen in the advanced view), and nothing left behind.
home=$(mktemp -d)
export HOME="$home" XDG_CONFIG_HOME="$home/.config"
# No audio hardware is needed: never start a sound server on our behalf.
export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1

pid=
app_log="$shots/standalone.log"
source "$(dirname "$0")/support/standalone_app.sh"
cleanup()
{
    kill_app
    rm -rf "$home"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; xwininfo -root -tree 2>/dev/null | grep -v 'has no name' | head -40; exit 1; }

"$app" >"$shots/standalone.log" 2>&1 &
pid=$!

wait_for_editor 690x250 || fail "no 690x250 plug-in window appeared"
echo "plug-in window: $geometry"
# Absolute position of the plug-in window's top-left corner.
origin=$(xwininfo -root -tree | grep -m1 " 690x250+" | grep -o '  +[-0-9]*+[-0-9]*' | tr -d ' ')
x0=$(echo "$origin" | cut -d+ -f2)
y0=$(echo "$origin" | cut -d+ -f3)
[ -n "$x0" ] && [ -n "$y0" ] || fail "could not locate the plug-in window"
sleep 1
import -window root "$shots/standalone-compact.png" || fail "screenshot failed"

# "Advanced" sits at (600, 150, 80, 40) in the window.
xdotool mousemove $((x0 + 640)) $((y0 + 170)) click 1
wait_for_editor 690x435 || fail "the window did not grow to 690x435 after clicking Advanced"
echo "advanced window: $geometry"
sleep 1
import -window root "$shots/standalone-advanced.png" || fail "screenshot failed"

# The app's own window (title bar and border around the plug-in window).
app_height()
{
    local id
    id=$(xdotool search --onlyvisible --name '^Veltrane$' 2>/dev/null | head -1)
    [ -n "$id" ] && xwininfo -id "$id" | awk '/^ *Height:/ { print $2 }'
}

# "Loudness" sits at (360, 203, 80, 40): the panel adds 190 rows below, and
# the window draws without OpenGL while it is open, so the OpenGL surface
# goes and the app's window is what grows.
# The app's window's corner on the screen.
app_corner()
{
    local id
    id=$(xdotool search --onlyvisible --name '^Veltrane$' 2>/dev/null | head -1)
    [ -n "$id" ] && xwininfo -id "$id" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }'
}
read -r ax ay <<<"$(app_corner)"
dx=$((x0 - ax)) dy=$((y0 - ay))

before=$(app_height)
[ -n "$before" ] || fail "could not find the app's window"
xdotool mousemove $((x0 + 400)) $((y0 + 223)) click 1
deadline=$((SECONDS + 20))
while [ "$(app_height)" != $((before + 190)) ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
[ "$(app_height)" = $((before + 190)) ] || fail "the app's window did not grow by 190 rows after clicking Loudness"
[ -z "$(editor_geometry 690x435)" ] && [ -z "$(editor_geometry 690x625)" ] \
    || fail "an OpenGL surface is still over the window with the panel open"
echo "loudness panel open: the app's window $before -> $(app_height) rows high, no OpenGL surface"
sleep 1
import -window root "$shots/standalone-loudness.png" || fail "screenshot failed"

# Grown by the panel, the app's window may have moved up to stay on the
# screen: the plug-in window is found from the app's window again.
read -r ax ay <<<"$(app_corner)"
x0=$((ax + dx)) y0=$((ay + dy))
xdotool mousemove $((x0 + 400)) $((y0 + 223)) click 1
wait_for_editor 690x435 || fail "no 690x435 OpenGL window after closing the panel"
echo "loudness panel closed: $geometry"

# Interrupt asks the app to quit the ordinary way.
stop_app INT
echo "PASS"
