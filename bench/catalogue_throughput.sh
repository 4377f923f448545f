#!/usr/bin/env bash
# The catalogue path's speed: tracks per hour per core mastered to a
# target, and each engine's overhead per unit of work.
#   bench/catalogue_throughput.sh [build-folder]      (default: build)
# Throughput: the generated test catalogue (4 albums, 10 singles, 28
# tracks of synthesised music, the long album's tracks 60 s) through the
# local engine on one core with --target streaming. Overhead: the same
# catalogue with every track cut to a few hundredths of a second and no
# target, so that what is left is the cost of a unit itself (planning,
# fingerprints, records, the engine's task start), per engine: local,
# parallel (local slots), and slurm when a cluster answers (SLURM_CONF set
# and sinfo working; tests/render/catalogue/slurm_test.sh shows how to
# start one on this machine).
set -euo pipefail

build=${1:-build}
render=$build/tools/render/veltrane-render
maker=$build/tests/render/veltrane_make_catalogue
for p in "$render" "$maker"; do
    [ -x "$p" ] || { echo "no $p: build it first (cmake --build $build --target veltrane-render veltrane_make_catalogue)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }

"$maker" "$work/music" 60 4
start=$(now)
"$render" catalogue "$work/music/manifest.csv" --work "$work/music/work" --target streaming -j 1 -q >/dev/null
end=$(now)
python3 - "$work/music/work/report.json" "$start" "$end" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
wall = float(sys.argv[3]) - float(sys.argv[2])
tracks, hours = report["summary"]["tracks_done"], report["summary"]["audio_hours"]
print(f"throughput, one core, --target streaming: {tracks} tracks ({hours * 60:.1f} min of audio) in {wall:.1f} s:")
print(f"  {tracks / wall * 3600:.0f} tracks/h per core ({hours * 3600 / wall:.1f}x real time)")
PY

overhead() {
    local engine=$1; shift
    rm -rf "$work/tiny"
    "$maker" "$work/tiny" 0.05 0.02
    local start end
    start=$(now)
    "$render" catalogue "$work/tiny/manifest.csv" --work "$work/tiny/work" --engine "$engine" "$@" -q >/dev/null
    end=$(now)
    python3 -c "import sys; print(f'  {sys.argv[1]:<9} {(float(sys.argv[3]) - float(sys.argv[2])) / 14 * 1000:7.1f} ms per unit (14 units, one at a time)')" \
        "$engine" "$start" "$end"
}
echo "per-unit overhead (tracks of a few hundredths of a second, no target):"
overhead local -j 1
command -v parallel >/dev/null && overhead parallel --jobs 1
if [ -n "${SLURM_CONF:-}" ] && sinfo >/dev/null 2>&1; then
    overhead slurm --throttle 1 --shard 1 --wait
fi
