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

# Wall time, and the CPU time of this program and its children: on a busy
# machine the CPU time says what the work itself costs.
timed() {
    local TIMEFORMAT='%R %U %S'
    { time "$@" >/dev/null 2>&1; } 2>"$work/time"
    cat "$work/time"
}

"$maker" "$work/music" 60 4
read -r wall user sys < <(timed "$render" catalogue "$work/music/manifest.csv" --work "$work/music/work" --target streaming -j 1 -q)
python3 - "$work/music/work/report.json" "$wall" "$user" "$sys" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
wall, cpu = float(sys.argv[2]), float(sys.argv[3]) + float(sys.argv[4])
tracks, hours = report["summary"]["tracks_done"], report["summary"]["audio_hours"]
print(f"throughput, one core, --target streaming: {tracks} tracks ({hours * 60:.1f} min of audio),"
      f" {wall:.1f} s wall, {cpu:.1f} s CPU:")
print(f"  {tracks / cpu * 3600:.0f} tracks/h per core of CPU ({hours * 3600 / cpu:.1f}x real time);"
      f" by the wall clock {tracks / wall * 3600:.0f} tracks/h ({hours * 3600 / wall:.1f}x)")
PY

overhead() {
    local engine=$1; shift
    rm -rf "$work/tiny"
    "$maker" "$work/tiny" 0.05 0.02
    read -r wall user sys < <(timed "$render" catalogue "$work/tiny/manifest.csv" --work "$work/tiny/work" --engine "$engine" "$@" -q)
    python3 -c "import sys; w, c = float(sys.argv[2]), float(sys.argv[3]) + float(sys.argv[4]); \
print(f'  {sys.argv[1]:<9} {w / 14 * 1000:7.1f} ms wall, {c / 14 * 1000:7.1f} ms CPU per unit (14 units, one at a time)')" \
        "$engine" "$wall" "$user" "$sys"
}
echo "per-unit overhead (tracks of a few hundredths of a second, no target; Slurm's CPU is the daemons' and not counted):"
overhead local -j 1
command -v parallel >/dev/null && overhead parallel --jobs 1
if [ -n "${SLURM_CONF:-}" ] && sinfo >/dev/null 2>&1; then
    overhead slurm --throttle 1 --shard 1 --wait
fi
