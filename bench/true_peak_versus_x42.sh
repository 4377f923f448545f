#!/usr/bin/env bash
# Veltrane's true-peak mode against x42-dpl's (Debian's x42-plugins) on the
# same full-band material, both outputs measured by the same two yardsticks:
# libebur128's BS.1770 meter and an ideal band-limited reconstruction.
#   bench/true_peak_versus_x42.sh [BUILD_DIR [RATE...]]   (default: build, 44100 96000)
# Needs: x42-plugins, liblilv-dev (for lv2bench, ../shared/tools/lv2bench).
# Both at ceiling -1 dBTP, 5 dB of drive into it: Veltrane at threshold -6,
# ceiling -1, auto-gain on; x42-dpl with +5 dB of gain into threshold -1.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd); shift || true
rates=${*:-44100 96000}
render=$build/tools/render/veltrane-render
measure=$build/tools/truepeak/veltrane-truepeak
# The small LV2 host beside the project (LV2BENCH=... to point elsewhere).
lv2bench_src=${LV2BENCH:-}
for d in "$here/../shared/tools/lv2bench" "$here/../../shared/tools/lv2bench"; do
    [ -z "$lv2bench_src" ] && [ -f "$d/lv2bench.c" ] && lv2bench_src=$d
done
[ -n "$lv2bench_src" ] || { echo "lv2bench not found: set LV2BENCH" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tp-versus.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -r "$lv2bench_src"/. "$work/lv2bench" && chmod -R u+w "$work/lv2bench"
make -s -C "$work/lv2bench" lv2bench >/dev/null
export LV2_PATH=/usr/lib/lv2

for rate in $rates; do
    mkdir -p "$work/$rate"
    "$measure" material "$work/$rate" "$rate" >"$work/$rate/list"
    while read -r in; do
        base=${in%.wav}
        "$render" --quiet --true-peak on --threshold -6 --ceiling -1 "$in" -o "$base.veltrane.wav" >/dev/null
        "$work/lv2bench/lv2bench" render --compensate --set gain=5 --set threshold=-1 --set truepeak=1 \
            'http://gareus.org/oss/lv2/dpl#stereo' "$in" "$base.x42.wav" >/dev/null
    done <"$work/$rate/list"
    (cd "$work/$rate" && "$measure" measure ./*.veltrane.wav ./*.x42.wav)
done
