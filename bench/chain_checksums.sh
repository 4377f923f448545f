#!/usr/bin/env bash
# Checksums of the chain's output in every mode it has, for checking that a
# change to its speed leaves every output bit where it was:
#   bench/chain_checksums.sh [BUILD_DIR]   > before.txt   (then again after; diff)
# Renders through the LV2 (veltrane-lv2host: sample peak and true peak,
# linked and unlinked, dither, short and odd blocks, 44.1 and 96 kHz, mono)
# and through veltrane-render (the demo with its report, several settings).
# Needs the targets Veltrane_LV2, veltrane-lv2host and veltrane-render.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
host=$build/tools/lv2host/veltrane-lv2host
render=$build/tools/render/veltrane-render
export LV2_PATH=$build/binding/Veltrane_artefacts/Release/LV2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
uri=urn:ulvo:veltrane
# The samples alone: a float WAV's header holds a time stamp (its PEAK chunk).
samples() { python3 -c 'import hashlib,sys; d=open(sys.argv[1],"rb").read(); print(hashlib.md5(d[d.index(b"data"):]).hexdigest())' "$1"; }

"$host" gen -r 44100 -s 6 "$work/s44.wav"
"$host" gen -r 96000 -s 4 "$work/s96.wav"
# A mono signal: the left channel of the bench signal, louder.
python3 - "$work/s44.wav" "$work/mono.wav" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
i = data.index(b'data'); n = struct.unpack('<I', data[i+4:i+8])[0]
fl = struct.unpack('<%df' % (n // 4), data[i+8:i+8+n])
mono = [2.0 * x for x in fl[0::2]]
body = struct.pack('<%df' % len(mono), *mono)
fmt = struct.pack('<HHIIHH', 3, 1, 44100, 44100 * 4, 4, 32)
out = b'RIFF' + struct.pack('<I', 4 + 8 + len(fmt) + 8 + len(body)) + b'WAVE' \
    + b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(body)) + body
open(sys.argv[2], 'wb').write(out)
PY

lv2() { # NAME BLOCK INPUT SETTINGS...
    local name=$1 block=$2 in=$3; shift 3
    "$host" render -b "$block" "$in" "$work/$name.wav" $uri "$@" >/dev/null
    echo "lv2 $name $(samples "$work/$name.wav")"
}
lv2 sp-linked         512  "$work/s44.wav" p0=0.3
lv2 sp-linked-b64     64   "$work/s44.wav" p0=0.3
lv2 sp-linked-b1      1    "$work/s44.wav" p0=0.5 p18=0.3
lv2 sp-linked-b333    333  "$work/s44.wav" p0=0.5 p13=0 p14=1
lv2 sp-unlinked       512  "$work/s44.wav" p0=0.3 p17=0
lv2 sp-dither16       512  "$work/s44.wav" p0=0.3 p8=0.2
lv2 sp-dither24-unl   256  "$work/s44.wav" p0=0.4 p8=1 p17=0
lv2 sp-96k            512  "$work/s96.wav" p0=0.3 p13=1 p14=0
lv2 sp-hot            512  "$work/s44.wav" p0=1 p15=0.5 p7=0
lv2 sp-mono           512  "$work/mono.wav" p0=0.4
lv2 sp-mono-b77       77   "$work/mono.wav" p0=0.6 p8=0.2
lv2 tp-linked         512  "$work/s44.wav" p0=0.3 p20=1
lv2 tp-unlinked       128  "$work/s44.wav" p0=0.3 p20=1 p17=0
lv2 tp-96k            512  "$work/s96.wav" p0=0.5 p20=1
lv2 tp-mono           300  "$work/mono.wav" p0=0.3 p20=1

# The report names the (temporary) output file: its folder is left out.
rendered() { # NAME OPTIONS...  (the options give the input and the word length)
    local name=$1; shift
    "$render" --force -q --json -o "$work/out-$name.wav" "$@" 2>/dev/null | sed "s#$work##g" > "$work/$name.json"
    echo "render $name $(samples "$work/out-$name.wav") report $(md5sum < "$work/$name.json" | cut -c1-32)"
}
rendered plain      --demo --bits 32
rendered tp         --demo --bits 32 --threshold -6 --ceiling -1 --true-peak on
rendered unlinked   --demo --bits 32 --threshold -9 --stereo-link off --attack 0.22 --release 1801
rendered dither     --demo --threshold -4 --dither 16
rendered target     --demo --bits 32 --target streaming
rendered mono       --bits 32 --threshold -8 "$work/mono.wav"
rendered mono-tp    --bits 32 --threshold -8 --true-peak on "$work/mono.wav"
