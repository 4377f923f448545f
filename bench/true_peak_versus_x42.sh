#!/usr/bin/env bash
# Veltrane's true-peak mode against x42-dpl's (Debian's x42-plugins) on the
# same full-band material, both outputs measured by the same two yardsticks:
# libebur128's BS.1770 meter and an ideal band-limited reconstruction.
#   bench/true_peak_versus_x42.sh [BUILD_DIR [RATE...]]   (default: build, 44100 96000)
# Needs: x42-plugins (apt-get install x42-plugins) and the project's LV2 host
# (cmake --build BUILD_DIR --target veltrane-lv2host).
# Both at ceiling -1 dBTP, 5 dB of drive into it: Veltrane at threshold -6,
# ceiling -1, auto-gain on; x42-dpl with +5 dB of gain into threshold -1.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd); shift || true
rates=${*:-44100 96000}
render=$build/tools/render/veltrane-render
measure=$build/tools/truepeak/veltrane-truepeak
host=$build/tools/lv2host/veltrane-lv2host
[ -x "$host" ] || { echo "no $host: cmake --build $build --target veltrane-lv2host" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tp-versus.XXXXXX")
trap 'rm -rf "$work"' EXIT
export LV2_PATH=/usr/lib/lv2
"$host" info 'http://gareus.org/oss/lv2/dpl#stereo' >/dev/null 2>&1 || { echo "x42-dpl not installed: apt-get install x42-plugins" >&2; exit 1; }

for rate in $rates; do
    mkdir -p "$work/$rate"
    "$measure" material "$work/$rate" "$rate" >"$work/$rate/list"
    while read -r in; do
        base=${in%.wav}
        "$render" --quiet --true-peak on --threshold -6 --ceiling -1 "$in" -o "$base.veltrane.wav" >/dev/null
        "$host" render --compensate "$in" "$base.x42.wav" \
            'http://gareus.org/oss/lv2/dpl#stereo' gain=5 threshold=-1 truepeak=1 >/dev/null
    done <"$work/$rate/list"
    (cd "$work/$rate" && "$measure" measure ./*.veltrane.wav ./*.x42.wav)
done
