#!/usr/bin/env bash
# End-to-end speed of veltrane-render on five minutes of 44.1 kHz stereo
# 24-bit WAV: read, limit, measure loudness before and after, write.
#   bench/render_speed.sh [build-folder [--instructions]]   (default: build)
# Prints the best of three runs as a multiple of real time (by the clock and
# by the CPU time per core), then the time to master the same file to -14
# and -8 LUFS with the number of trial renders each took. Wall and CPU times
# need a quiet machine; on a shared one compare instruction counts instead:
# with --instructions the script also counts them (valgrind's callgrind,
# from Debian's valgrind) for 30 s of the same music, plain, to
# `--target streaming`, and 12 dB down to -14 and -8 LUFS.
set -euo pipefail

build=${1:-build}
instructions=${2:-}
render=$build/tools/render/veltrane-render
[ -x "$render" ] || { echo "no $render: build it first (cmake --build $build --target veltrane-render)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The demo clip, written without limiting (0 dB threshold and gain, so only
# its overs are caught), then repeated to five minutes.
"$render" --demo --quiet --threshold 0 --ceiling 0 --bits 24 -o "$work/clip.wav"
# The demo clip repeated: repeat_clip TIMES OUTPUT.
repeat_clip()
{
    python3 - "$work/clip.wav" "$2" "$1" <<'PY'
import sys, wave
with wave.open(sys.argv[1], 'rb') as w:
    params, frames = w.getparams(), w.readframes(w.getnframes())
with wave.open(sys.argv[2], 'wb') as w:
    w.setparams(params)
    for _ in range(int(sys.argv[3])):
        w.writeframes(frames)
PY
}
repeat_clip 30 "$work/long.wav"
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

[ "$instructions" = --instructions ] || exit 0
command -v valgrind >/dev/null || { echo "no valgrind: apt-get install valgrind" >&2; exit 1; }
# 30 s of the same (the instruction counts in docs/performance.md).
repeat_clip 3 "$work/short.wav"
"$render" --quiet --threshold 0 --ceiling 0 --input-gain -12 "$work/short.wav" -o "$work/short-quiet.wav"
count() {
    local what=$1; shift
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$render" --quiet --force "$@" -o "$work/out.wav" 2>&1 \
        | sed -n "s/.*Collected : \([0-9]*\).*/\1/p" \
        | awk -v what="$what" '{ printf "instructions, 30 s, %s: %.2f G\n", what, $1 / 1e9 }'
}
count "plain, threshold -6" --threshold -6 "$work/short.wav"
count "true-peak mode, ceiling -1" --true-peak on --ceiling -1 "$work/short.wav"
count "--target streaming" --target streaming "$work/short.wav"
count "12 dB down, --target-lufs -14" --target-lufs -14 "$work/short-quiet.wav"
count "12 dB down, --target-lufs -8" --target-lufs -8 "$work/short-quiet.wav"
