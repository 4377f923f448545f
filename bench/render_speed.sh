#!/usr/bin/env bash
# End-to-end speed of veltrane-render on five minutes of 44.1 kHz stereo
# 24-bit WAV: read, limit, measure loudness before and after, write.
#   bench/render_speed.sh [build-folder]      (default: build)
# Prints the best of three runs as a multiple of real time (by the clock and
# by the CPU time per core), then the time to master the same file to -14
# and -8 LUFS with the number of trial renders each took. Wall and CPU times
# need a quiet machine; on a shared one compare instruction counts instead
# (valgrind --tool=callgrind, see README).
set -euo pipefail

build=${1:-build}
render=$build/tools/render/veltrane-render
[ -x "$render" ] || { echo "no $render: build it first (cmake --build $build --target veltrane-render)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The demo clip, written without limiting (0 dB threshold and gain, so only
# its overs are caught), then repeated to five minutes.
"$render" --demo --quiet --threshold 0 --ceiling 0 --bits 24 -o "$work/clip.wav"
python3 - "$work/clip.wav" "$work/long.wav" <<'PY'
import sys, wave
with wave.open(sys.argv[1], 'rb') as w:
    params, frames = w.getparams(), w.readframes(w.getnframes())
with wave.open(sys.argv[2], 'wb') as w:
    w.setparams(params)
    for _ in range(30):
        w.writeframes(frames)
PY
seconds=300

# Wall-clock time is what the target is about; the CPU time beside it says
# how much of that a busy machine took away.
TIMEFORMAT='%R %U %S'
best= cpu=
for run in 1 2 3; do
    read -r wall user sys < <({ time "$render" --quiet --force --threshold -6 "$work/long.wav" -o "$work/out.wav" 2>/dev/null; } 2>&1)
    if [ -z "$best" ] || [ "$(echo "$wall < $best" | bc -l)" = 1 ]; then
        best=$wall
        cpu=$(echo "$user + $sys" | bc -l)
    fi
done
printf 'veltrane-render: %d s of 44.1 kHz stereo 24-bit WAV in %.3f s = %.0fx real time (best of 3; %.2f s CPU on %s cores = %.0fx real time per core)\n' \
    "$seconds" "$best" "$(echo "$seconds / $best" | bc -l)" "$cpu" "$(nproc)" "$(echo "$seconds / $cpu" | bc -l)"

# The same music 12 dB down (-22.7 LUFS, peaks at -12 dBFS): -14 LUFS is
# gain alone for this dense clip, -8 LUFS takes limiting and a real search.
"$render" --quiet --threshold 0 --ceiling 0 --input-gain -12 "$work/long.wav" -o "$work/quiet.wav"
for target in -14 -8; do
    best= cpu=
    for run in 1 2 3; do
        read -r wall user sys < <({ time "$render" --quiet --force --target-lufs $target "$work/quiet.wav" -o "$work/master.wav" 2>/dev/null; } 2>&1)
        if [ -z "$best" ] || [ "$(echo "$wall < $best" | bc -l)" = 1 ]; then
            best=$wall
            cpu=$(echo "$user + $sys" | bc -l)
        fi
    done
    passes=$("$render" --force --json --target-lufs $target "$work/quiet.wav" -o "$work/master.wav" | sed -n 's/.*"passes" : "\([0-9]*\)".*/\1/p')
    printf 'veltrane-render --target-lufs %s: %d s of 44.1 kHz stereo in %.2f s, %s trial renders (best of 3; %.2f s CPU on %s cores = %.0fx real time per core)\n' \
        "$target" "$seconds" "$best" "$passes" "$cpu" "$(nproc)" "$(echo "$seconds / $cpu" | bc -l)"
done
