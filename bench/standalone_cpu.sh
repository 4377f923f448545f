#!/usr/bin/env bash
# CPU taken by the Standalone app with its window open, on a virtual display
# (Xvfb) with Mesa's software OpenGL, as a share of one core:
#   idle     no audio device at all: the window's timer runs, nothing moves;
#   playing  a JACK server on its dummy driver (48 kHz, blocks of 256) and
#            jack_metro clicking into the app's input, so the processor runs
#            and both needles keep moving.
# Each with the loudness panel closed and open (the script clicks its
# button), taken in turns, closed then open, `runs` times over, so that a
# machine whose load drifts weighs on both alike; printed as the median and
# the range of the runs, with the load average before and after.
# With scale 2 the X server says Xft.dpi 192 (a 200 % desktop) and the
# window opens at 1380 x 500, drawn from the 2x artwork.
#   bench/standalone_cpu.sh [build-folder] [seconds] [runs] [scale]   (default: build, 20, 3, 1)
# Needs xvfb-run, xdotool, xwininfo and, for the figures with audio, jackd2.
set -euo pipefail

build=${1:-build}
seconds=${2:-20}
runs=${3:-3}
scale=${4:-1}
case $scale in 1|2) ;; *) echo "scale must be 1 or 2" >&2; exit 1 ;; esac
app=$build/binding/Veltrane_artefacts/Release/Standalone/Veltrane
[ -x "$app" ] || { echo "no $app: build it first (cmake --build $build --target Veltrane_Standalone)" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool not found: install xdotool" >&2; exit 1; }

# A display of our own unless one is given.
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 $((1280 * scale))x$((1024 * scale))x24 -noreset" "$0" "$@"
fi
[ "$scale" = 2 ] && xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	192"
editor_size=$((690 * scale))x$((250 * scale))
export LIBGL_ALWAYS_SOFTWARE=1

work=$(mktemp -d)
pids=()
# Stopped last started first, each gone before the next: a JACK server
# stopped while its clients are still connected can leave its entry in
# JACK's shared registry behind, and after eight such entries no JACK server
# starts on the machine. (The app is started from a command substitution, so
# it is no child of this shell to wait for.)
stop() {
    kill "$1" 2>/dev/null || return 0
    for _ in $(seq 1 100); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    wait "$1" 2>/dev/null || true
}
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
    rm -rf "$work"
}
trap cleanup EXIT

load() { cut -d' ' -f1-3 /proc/loadavg; }

# CPU time (user + system) of a process over the given seconds, in % of one core.
cpu_share() {
    local pid=$1 span=$2 before after
    before=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
    sleep "$span"
    after=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
    echo "scale=1; ($after - $before) * 100 / $(getconf CLK_TCK) / $span" | bc -l
}

# "median (lowest to highest)" of the numbers given.
summary() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.1f %% (%.1f to %.1f, %d runs)", m, v[1], v[NR], NR }'
}

# Starts the app with $1 as its home and waits for its window; prints the pid.
start_app() {
    HOME="$1" "$app" >"$1/log" 2>&1 &
    local pid=$!
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || { echo "the app exited:" >&2; cat "$1/log" >&2; exit 1; }
        if xdotool search --onlyvisible --name '^Veltrane$' >/dev/null 2>&1; then
            echo "$pid"
            return
        fi
        sleep 0.1
    done
    echo "no window after 10 s" >&2
    exit 1
}

# The height of the app's window, title bar included.
app_height() {
    local id
    id=$(xdotool search --onlyvisible --name '^Veltrane$' 2>/dev/null | head -1)
    [ -n "$id" ] && xwininfo -id "$id" | awk '/^ *Height:/ { print $2 }'
}

# Clicks "Loudness" (360, 203, 80, 40 in the plug-in window) and waits for
# the app's window to grow by the panel's 190 rows ($1 = open) or to shrink
# by them again ($1 = closed). With the panel closed the plug-in window is
# the OpenGL surface's X window, exactly its size, which gives its corner.
x0= y0= closed_height=
toggle_panel() {
    if [ -z "$x0" ]; then
        local origin
        origin=$(xwininfo -root -tree | grep -m1 " $editor_size+" | grep -o '  +[-0-9]*+[-0-9]*' | tr -d ' ')
        x0=$(echo "$origin" | cut -d+ -f2); y0=$(echo "$origin" | cut -d+ -f3)
        [ -n "$x0" ] && [ -n "$y0" ] || { echo "no $editor_size plug-in window to click" >&2; exit 1; }
        closed_height=$(app_height)
    fi
    local want=$closed_height
    [ "$1" = open ] && want=$((closed_height + 190 * scale))
    xdotool mousemove $((x0 + 400 * scale)) $((y0 + 223 * scale)) click 1
    for _ in $(seq 1 50); do
        [ "$(app_height)" = "$want" ] && return
        sleep 0.1
    done
    echo "the loudness panel did not $([ "$1" = open ] && echo open || echo close)" >&2
    exit 1
}

# Measures closed and open in turns; prints both summaries on two lines.
closed_and_open() {
    local pid=$1 closed=() open=()
    for _ in $(seq 1 "$runs"); do
        closed+=("$(cpu_share "$pid" "$seconds")")
        toggle_panel open
        sleep 2   # opening paints the whole window
        open+=("$(cpu_share "$pid" "$seconds")")
        toggle_panel closed
        sleep 2
    done
    echo "panel closed: $(summary "${closed[@]}")"
    echo "panel open:   $(summary "${open[@]}")"
}

echo "load average before: $(load)"

# Idle: an empty home, so no saved device, and no JACK server to find.
mkdir -p "$work/idle"
pid=$(start_app "$work/idle"); pids+=("$pid")
sleep 3   # opening paints and the needles settling
closed_and_open "$pid" | sed "s/^/Standalone at $((scale * 100)) %, idle, ${seconds} s each, /"
stop "$pid"
pids=()

if ! command -v jackd >/dev/null; then
    echo "jackd not found: install jackd2 for the figures with audio playing"
    echo "load average after: $(load)"
    exit 0
fi

# Playing: a private JACK server, the app told to use it and to hear its input.
export JACK_DEFAULT_SERVER="veltrane-bench-$$"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
sleep 1
mkdir -p "$work/playing/.config"
cat >"$work/playing/.config/Veltrane.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
XML
pid=$(start_app "$work/playing"); pids+=("$pid")
jack_metro --bpm 300 --frequency 440 --amplitude 0.9 --duration $((runs * (2 * seconds + 10) + 20)) --name metro >/dev/null 2>&1 &
pids+=($!)
sleep 1
inputs=$(jack_lsp | grep -i '^veltrane.*in' || true)
[ -n "$inputs" ] || { echo "the app has no JACK input ports:"; jack_lsp; exit 1; }
metro=$(jack_lsp | grep -m1 '^metro:')
for port in $inputs; do jack_connect "$metro" "$port"; done
sleep 3
closed_and_open "$pid" | sed "s/^/Standalone at $((scale * 100)) %, audio playing (JACK dummy, 48 kHz), ${seconds} s each, /"
echo "load average after: $(load)"
