#!/bin/bash
# Screenshots of the Standalone app for the README: on 100 %, 150 % and
# 200 % desktops (Xft.dpi 96, 144, 192) and at the window's smallest and
# largest sizes (the corner handle dragged as far as it goes), each compact
# and with the loudness panel open. Runs its own X server (Xvfb, 2800 x 1800).
#   tools/screenshots/window_sizes.sh [build-folder] [output folder]
#   (default: build, docs/screenshots)
set -euo pipefail

build=${1:-build}
out=${2:-docs/screenshots}
app=$build/binding/Veltrane_artefacts/Release/Standalone/Veltrane
[ -x "$app" ] || { echo "no $app: build it first" >&2; exit 1; }
mkdir -p "$out"

if [ -z "${VELTRANE_SHOTS_INNER:-}" ]; then
    VELTRANE_SHOTS_INNER=1 exec xvfb-run -a -s "-screen 0 2800x1800x24 -noreset" "$0" "$@"
fi

export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
home=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$home"; }
trap cleanup EXIT

app_window() { xdotool search --onlyvisible --name '^Veltrane$' 2>/dev/null | head -1; }
# x y w h of the app's window on the screen.
app_geometry()
{
    xwininfo -id "$(app_window)" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
                                       /^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print x, y, w, h }'
}
# The plug-in window's corner: the app's window less its title bar, which is
# as tall as the difference between the two heights.
shoot()
{
    sleep 5
    read -r x y w h <<<"$(app_geometry)"
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/$1.png"
    echo "$1.png: ${w} x ${h}"
}
start()
{
    [ "${2:-}" = keep ] || rm -rf "$home/.config"
    xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$1"
    HOME="$home" "$app" >"$home/log" 2>&1 &
    pid=$!
    for _ in $(seq 1 100); do [ -n "$(app_window)" ] && break; sleep 0.1; done
    sleep 1
}
stop() { kill -INT "$pid"; wait "$pid" || true; pid=; }
# Clicks at (cx, cy) in content coordinates, for a window whose content is
# drawn at `scale` (physical pixels per content pixel) below its title bar.
click()
{
    local cx=$1 cy=$2 scale=$3
    read -r x y w h <<<"$(app_geometry)"
    local title=$(( h - $(printf '%.0f' "$(echo "$4 * $scale" | bc -l)") ))
    xdotool mousemove "$(printf '%.0f' "$(echo "$x + $cx * $scale" | bc -l)")" \
                      "$(printf '%.0f' "$(echo "$y + $title + $cy * $scale" | bc -l)")" sleep 0.5 click 1
    # The pointer off the window again, so no button shows it hovering.
    sleep 0.3; xdotool mousemove 1 1
}
# Drags the corner handle by (dx, dy) physical pixels; $1 the content's height.
drag_corner()
{
    read -r x y w h <<<"$(app_geometry)"
    xdotool mousemove $((x + w - 5)) $((y + h - 5)) sleep 0.3 mousedown 1 sleep 0.2 \
        mousemove $((x + w - 5 + $1 / 2)) $((y + h - 5 + $2 / 2)) sleep 0.2 \
        mousemove $((x + w - 5 + $1)) $((y + h - 5 + $2)) sleep 0.3 mouseup 1 sleep 0.3 mousemove 1 1
    sleep 1
}

for dpi in 96 144 192; do
    scale=$(echo "$dpi / 96" | bc -l)
    pct=$((dpi * 100 / 96))
    start "$dpi"
    shoot "desktop-$pct-compact"
    click 400 223 "$scale" 250
    shoot "desktop-$pct-panel"
    stop
done

# On a 100 % desktop, dragged to the smallest and the largest size.
start 96
drag_corner -600 -300
shoot "size-smallest-compact"
click 400 223 0.75 250
shoot "size-smallest-panel"
stop
start 96 keep   # reopens at the smallest, with the panel: its state was saved
drag_corner 1400 1400
shoot "size-largest-panel"
click 400 223 2 440
shoot "size-largest-compact"
stop
