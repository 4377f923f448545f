#!/usr/bin/env bash
# The LV2 host against the project's own plug-in:
#   check.sh HOST LV2_FOLDER WORK_FOLDER
# It must load the plug-in, pass a patch parameter (the threshold), limit
# the bench signal under the ceiling, report the latency and drop it from
# the front (a click comes out where it went in), time it, and refuse bad
# requests with one line and a non-zero status, leaving no output behind.
set -euo pipefail
host=$1
export LV2_PATH=$2
work=$3
rm -rf "$work" && mkdir -p "$work"
uri=urn:ulvo:veltrane
fail() { echo "FAIL: $*" >&2; exit 1; }

"$host" info $uri >"$work/info" || fail "info"
grep -q 'param p0 .*"Threshold"' "$work/info" || fail "info lists no threshold parameter"
grep -q 'port .*out control latency' "$work/info" || fail "info lists no latency port"

# Threshold -6 dB (0.3 of the host range) with auto-gain off: the peaks
# land at -6 dBFS (at the default -0.1 dB ceiling they would without the
# threshold reaching the plug-in).
"$host" gen -s 3 "$work/signal.wav"
"$host" render --compensate "$work/signal.wav" "$work/out.wav" $uri p0=0.3 p7=0 >"$work/render" || fail "render"
cat "$work/render"
grep -q '^latency: 220 samples, 220 dropped' "$work/render" || fail "latency not reported or not compensated"
out=$(sed -n 's/.*out \([-0-9.]*\) dBFS.*/\1/p' "$work/render")
awk -v p="$out" 'BEGIN { exit !(p <= -5.98 && p > -6.1) }' || fail "output peak $out dBFS, not at the -6 dB threshold"
# Unlimited (threshold 0, ceiling 0), the host's compensation lines a
# click up with the input.
python3 - "$work/click.wav" <<'PY'
import struct, sys, wave
n, at = 4096, 1000
with wave.open(sys.argv[1], 'wb') as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(b''.join(struct.pack('<hh', 3277 if i == at else 0, 0) for i in range(n)))
PY
"$host" render --compensate "$work/click.wav" "$work/click-out.wav" $uri p0=0 p15=0 p7=0 p8=0 >/dev/null || fail "render click"
python3 - "$work/click-out.wav" <<'PY' || fail "click not where it went in"
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos = data.find(b'data') + 8
left = [struct.unpack_from('<f', data, pos + 8 * i)[0] for i in range((len(data) - pos) // 8)]
peak = max(range(len(left)), key=lambda i: abs(left[i]))
print('click at', peak, 'of', len(left))
sys.exit(0 if peak == 1000 and len(left) == 4096 else 1)
PY

"$host" bench -s 1 -n 3 $uri p0=0.3 $uri p0=0.3 p20=1 >"$work/bench" || fail "bench"
cat "$work/bench"
[ "$(grep -c '^RESULT .*median_ns=[0-9.]* out_peak_db=-0.' "$work/bench")" = 2 ] || fail "bench gives no RESULT for both"

# Refusals: one line, status not 0, nothing written.
for args in "render $work/signal.wav $work/bad.wav urn:nothing:here" \
            "render $work/signal.wav $work/bad.wav $uri nosuchparameter=1" \
            "render $work/missing.wav $work/bad.wav $uri" \
            "render -b 0 $work/signal.wav $work/bad.wav $uri" \
            "bench -r 100 $uri" \
            "bench $uri p0=loud"; do
    if "$host" $args >"$work/refused" 2>&1; then fail "accepted: $args"; fi
    [ "$(grep -c . "$work/refused" | head -1)" -ge 1 ] || fail "no message for: $args"
    head -1 "$work/refused" | grep -q '^veltrane-lv2host: ' || fail "message not on its first line: $args"
    [ ! -e "$work/bad.wav" ] || fail "output left behind by: $args"
    ls "$work" | grep -q '\.part' && fail "temporary file left behind by: $args"
done
echo "lv2host: all checks passed"
