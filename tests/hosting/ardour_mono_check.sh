#!/bin/sh
# Ardour itself (Debian's ardour, headless through ardour7-lua) puts the
# built plug-in on a mono track with strict I/O and plays a -18 dBFS sine
# through it: the track's output must carry the sine (the limiter leaves a
# signal under its threshold as it is), not silence.
#   ardour_mono_check.sh <Veltrane.vst3> <Veltrane.lv2>
# Exits 77 (skipped) where Ardour is not installed, and in sanitizer builds.
vst3="$1"; lv2="$2"
here=$(dirname "$0")
scanner=/usr/lib/ardour7/ardour-vst3-scanner
command -v ardour7-lua >/dev/null && [ -x "$scanner" ] || { echo "ardour7-lua not found: install ardour to run this check"; exit 77; }
[ -z "$VELTRANE_SANITIZED" ] || { echo "a sanitizer build's plug-in cannot load into Ardour, built without: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/vst3" "$work/lv2"
cp -r "$vst3" "$work/vst3/" && cp -r "$lv2" "$work/lv2/" || exit 1
# Ardour takes a cache entry no newer than the bundle for stale: date the
# copies a minute back, so the scan below is newer even within one second.
find "$work/vst3" "$work/lv2" -exec touch -d '1 minute ago' {} +
export HOME="$work/home" VST3_PATH="$work/vst3" LV2_PATH="$work/lv2:/usr/lib/lv2"
# Ardour finds VST3 plug-ins through its scanner's cache, which its first
# start in a new home clears: start it once, then scan.
echo 'print ("")' >"$work/first-start.lua"
timeout 60 ardour7-lua "$work/first-start.lua" >/dev/null 2>&1
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q -f "$work/vst3/$(basename "$vst3")" || { echo "Ardour's VST3 scanner failed"; exit 1; }

status=0
for kind in VST3 LV2; do
    out=$(timeout 120 ardour7-lua "$here/ardour_mono_track.lua" "$work/session-$kind" "$kind" 2>&1)
    echo "$out" | grep -E "plugin channels|output peak|Error" | sed "s/^/$kind: /"
    peak=$(echo "$out" | sed -n 's/^output peak dB[[:space:]]*//p')
    case "$peak" in
        ''|-inf|inf|nan) echo "$kind: no output level (silence or no run)"; status=1 ;;
        *) if [ "$(echo "$peak > -19 && $peak < -17" | bc -l)" != 1 ]; then
               echo "$kind: output peak $peak dB, expected the input's -18 dB"; status=1
           fi ;;
    esac
done
exit $status
