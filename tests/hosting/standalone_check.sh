#!/bin/sh
# Starts the Standalone app on the test display with no audio hardware
# configured and waits for its window; fails if it exits or shows none.
#   standalone_check.sh <path to the Standalone executable>
app="$1"
command -v xdotool >/dev/null || { echo "xdotool not found: install xdotool"; exit 1; }
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$home"' EXIT
# An empty home: no saved device settings, nothing written to the user's.
HOME="$home" "$app" >"$home/log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "the app exited early:"; cat "$home/log"; exit 1
    fi
    if xdotool search --onlyvisible --name '^Veltrane$' >/dev/null 2>&1; then
        echo "window open"; exit 0
    fi
    sleep 0.1
done
echo "no window after 10 s:"; cat "$home/log"; exit 1
