#!/usr/bin/env bash
# CPU taken by the Standalone app with its window open, on a virtual display
# (Xvfb) with Mesa's software OpenGL, as a share of one core:
#   idle     no audio device at all: the window's timer runs, nothing moves;
#   playing  a JACK server on its dummy driver (48 kHz, blocks of 256) and
#            jack_metro clicking into the app's input, so the processor runs
#            and both needles keep moving.
# Each is measured twice: with the loudness panel closed, then open (the
# script clicks its button), where the history scrolls and the loudness is
# measured on the window's timer.
#   bench/standalone_cpu.sh [build-folder] [seconds]   (default: build, 20)
# Needs xvfb-run, xdotool and, for the second figure, jackd2.
set -euo pipefail

build=${1:-build}
seconds=${2:-20}
app=$build/binding/Veltrane_artefacts/Release/Standalone/Veltrane
[ -x "$app" ] || { echo "no $app: build it first (cmake --build $build --target Veltrane_Standalone)" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool not found: install xdotool" >&2; exit 1; }

# A display of our own unless one is given.
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
export LIBGL_ALWAYS_SOFTWARE=1

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# CPU time (user + system) of a process over the given seconds, in % of one core.
cpu_share() {
    local pid=$1 span=$2 before after
    before=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
    sleep "$span"
    after=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
    echo "scale=1; ($after - $before) * 100 / $(getconf CLK_TCK) / $span" | bc -l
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

# Clicks "Loudness" (360, 203, 80, 40 in the plug-in window) and waits for the
# window to grow by the panel's 190 rows. The plug-in window is the OpenGL
# surface's X window, exactly its size.
open_panel() {
    local origin x0 y0
    origin=$(xwininfo -root -tree | grep -m1 " 690x250+" | grep -o '  +[-0-9]*+[-0-9]*' | tr -d ' ')
    x0=$(echo "$origin" | cut -d+ -f2); y0=$(echo "$origin" | cut -d+ -f3)
    [ -n "$x0" ] && [ -n "$y0" ] || { echo "no 690x250 plug-in window to click" >&2; exit 1; }
    xdotool mousemove $((x0 + 400)) $((y0 + 223)) click 1
    for _ in $(seq 1 50); do
        xwininfo -root -tree | grep -q " 690x440+" && return
        sleep 0.1
    done
    echo "the loudness panel did not open" >&2
    exit 1
}

stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

# Idle: an empty home, so no saved device, and no JACK server to find.
mkdir -p "$work/idle"
pid=$(start_app "$work/idle"); pids+=("$pid")
sleep 3   # opening paints and the needles settling
idle=$(cpu_share "$pid" "$seconds")
echo "Standalone, window open, idle: ${idle} % of one core (${seconds} s)"
open_panel
sleep 2
idle_panel=$(cpu_share "$pid" "$seconds")
stop "$pid"
echo "Standalone, window open, idle, loudness panel open: ${idle_panel} % of one core (${seconds} s)"

command -v jackd >/dev/null || { echo "jackd not found: install jackd2 for the figure with audio playing"; exit 0; }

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
jack_metro --bpm 300 --frequency 440 --amplitude 0.9 --duration $((2 * seconds + 20)) --name metro >/dev/null 2>&1 &
pids+=($!)
sleep 1
inputs=$(jack_lsp | grep -i '^veltrane.*in' || true)
[ -n "$inputs" ] || { echo "the app has no JACK input ports:"; jack_lsp; exit 1; }
for port in $inputs; do jack_connect metro:120_bpm "$port" 2>/dev/null || jack_connect "$(jack_lsp | grep '^metro:' | head -1)" "$port"; done
sleep 3
playing=$(cpu_share "$pid" "$seconds")
echo "Standalone, window open, audio playing (JACK dummy, 48 kHz): ${playing} % of one core (${seconds} s)"
open_panel
sleep 2
playing_panel=$(cpu_share "$pid" "$seconds")
echo "Standalone, window open, audio playing, loudness panel open: ${playing_panel} % of one core (${seconds} s)"
