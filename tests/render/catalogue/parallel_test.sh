#!/bin/bash
# The catalogue through GNU parallel with local slots: a task killed in the
# middle of an album, a rerun that redoes only what was unfinished, and
# outputs and report byte-identical to the local engine's.
#   parallel_test.sh VELTRANE_RENDER MAKE_CATALOGUE
set -u
render=$1 maker=$2
command -v parallel >/dev/null || { echo "GNU parallel is not installed: skipped"; exit 77; }
tmp=$(mktemp -d /tmp/veltrane-catalogue-parallel.XXXXXX)
engine_pid=""
cleanup() {
    [ -n "$engine_pid" ] && kill "$engine_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
. "$(dirname "$0")/engine_test_common.sh"

make_catalogues
work="$tmp/engine/work"
"$render" catalogue "$tmp/engine/manifest.csv" --work "$work" --target streaming --engine parallel \
    --shard 3 --jobs 2 --retries 0 -q >"$tmp/first.out" 2>"$tmp/first.err" &
engine_pid=$!
killed=$(kill_long_album "$work")
wait "$engine_pid"; code=$?; engine_pid=""
[ "$code" -ne 0 ] || fail "the run with a killed task said it succeeded"
grep -q "not finished" "$tmp/first.err" || { cat "$tmp/first.err"; fail "the report does not name the unfinished unit"; }
check_visible_outputs_whole
"$render" catalogue status --work "$work" > "$tmp/status" || fail "status failed"
grep -q "pending" "$tmp/status" || fail "status shows no pending unit"
snapshot_records "$work" "$tmp/records.before"

"$render" catalogue "$tmp/engine/manifest.csv" --work "$work" --target streaming --engine parallel \
    --shard 3 --jobs 2 -q >"$tmp/second.out" 2>"$tmp/second.err" || { cat "$tmp/second.err"; fail "the rerun failed"; }
[ -s "$work/parallel/joblog" ] || fail "no joblog"
check_only_unfinished_redone "$tmp/records.before" "$work" "$killed"
check_same_as_reference
echo "parallel engine: outputs and report identical to the local engine's; only unfinished units redone"
