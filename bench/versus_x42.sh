#!/usr/bin/env bash
# Veltrane's LV2 against x42-dpl (Debian's x42-plugins), side by side in one
# process: the same signal, rate and block size, their passes taken in turns.
# Sample-peak mode against x42-dpl's default, and true-peak mode against
# x42-dpl's true-peak mode; the bench signal peaks at 0 dBFS and both limit
# at -6 dB (Veltrane: threshold -6 dB, i.e. 0.3 of its host range, stereo
# linked, its other defaults; x42-dpl: threshold -6).
#   bench/versus_x42.sh [BUILD_DIR [RATE [BLOCK [ROUNDS]]]]   (default: build 44100 512 3)
# Needs the LV2 and the host built (cmake --build BUILD_DIR --target
# Veltrane_LV2 veltrane-lv2host) and x42-plugins (apt-get install x42-plugins).
# Prints each one's best median over ROUNDS rounds (ns per stereo frame) and
# the ratios; the rounds' figures go to stderr.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rate=${2:-44100}; block=${3:-512}; rounds=${4:-3}
host=$build/tools/lv2host/veltrane-lv2host
lv2=$build/binding/Veltrane_artefacts/Release/LV2
[ -x "$host" ] || { echo "no $host: cmake --build $build --target veltrane-lv2host" >&2; exit 1; }
[ -d "$lv2/Veltrane.lv2" ] || { echo "no $lv2/Veltrane.lv2: cmake --build $build --target Veltrane_LV2" >&2; exit 1; }
export LV2_PATH=$lv2:/usr/lib/lv2
x42='http://gareus.org/oss/lv2/dpl#stereo'
"$host" info "$x42" >/dev/null 2>&1 || { echo "x42-dpl not installed: apt-get install x42-plugins" >&2; exit 1; }

declare -a best=(999999 999999 999999 999999)
for round in $(seq "$rounds"); do
    out=$("$host" bench -r "$rate" -b "$block" -s 10 -n 15 \
        urn:ulvo:veltrane p0=0.3 "$x42" threshold=-6 \
        urn:ulvo:veltrane p0=0.3 p20=1 "$x42" threshold=-6 truepeak=1)
    echo "$out" | grep -v '^RESULT' >&2
    for i in 0 1 2 3; do
        m=$(echo "$out" | sed -n "s/^RESULT index=$i .* median_ns=\([0-9.]*\).*/\1/p")
        best[$i]=$(awk -v a="${best[$i]}" -v b="$m" 'BEGIN { print (b < a) ? b : a }')
    done
done
awk -v r="$rate" -v b="$block" -v n="$rounds" -v vs="${best[0]}" -v xs="${best[1]}" -v vt="${best[2]}" -v xt="${best[3]}" 'BEGIN {
    printf "%d Hz, blocks of %d, best median of %d rounds, ns per stereo frame:\n", r, b, n
    printf "  sample peak: Veltrane %.2f, x42-dpl %.2f: ratio %.2f\n", vs, xs, vs / xs
    printf "  true peak:   Veltrane %.2f, x42-dpl %.2f: ratio %.2f\n", vt, xt, vt / xt
}'
