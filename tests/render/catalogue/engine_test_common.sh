# Shared by the catalogue engine tests: a generated catalogue rendered by
# the local engine as the reference, and the checks every engine must pass
# against it. Sourced; expects $render, $maker and $tmp.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Two copies of the same generated catalogue: one for the reference, one
# for the engine under test (the manifest names the outputs, beside it).
make_catalogues() {
    "$maker" "$tmp/reference" "${LONG_SECONDS:-15}" || fail "cannot generate the catalogue"
    cp -r "$tmp/reference" "$tmp/engine" || fail "cannot copy the catalogue"
    "$render" catalogue "$tmp/reference/manifest.csv" --work "$tmp/reference/work" --target streaming -q \
        >"$tmp/reference.out" 2>"$tmp/reference.err" || { cat "$tmp/reference.err"; fail "the local engine failed"; }
}

# Waits for the long album's unit to be under way and kills its process
# outright (as the OOM killer or a lost node would); prints the unit's id.
kill_long_album() {
    local work=$1 id="" mark pid
    for _ in $(seq 1 1200); do
        id=$(grep -B1 '"album": "Long Nights"' "$work/plan.json" 2>/dev/null | sed -n 's/.*"id": "\([0-9a-f]*\)".*/\1/p')
        mark="$work/running/$id"
        if [ -n "$id" ] && [ -s "$mark" ]; then
            sleep 0.2
            pid=$(awk '{print $2}' "$mark")
            kill -9 "$pid" 2>/dev/null && { echo "$id"; return 0; }
        fi
        sleep 0.05
    done
    fail "the long album never started"
}

# Every output visible after the kill is whole: byte-identical to the
# reference's (renders are deterministic), never a part of one.
check_visible_outputs_whole() {
    local f
    while IFS= read -r f; do
        cmp -s "$tmp/engine/out/$f" "$tmp/reference/out/$f" || fail "out/$f is visible but not the finished file"
    done < <(cd "$tmp/engine/out" && find . -type f ! -name '.*' | sed 's|^\./||')
}

snapshot_records() { (cd "$1/units" && for f in *.json; do echo "$f $(sha256sum < "$f")"; done) | sort > "$2"; }

# After the rerun: every record that was there before the rerun is
# unchanged (those units were not redone), the killed unit's is new.
check_only_unfinished_redone() {
    local before=$1 work=$2 killed=$3
    snapshot_records "$work" "$tmp/records.after"
    grep -q "^$killed.json " "$before" && fail "the killed unit had a record before the rerun"
    grep -q "^$killed.json " "$tmp/records.after" || fail "the killed unit has no record after the rerun"
    comm -23 "$before" "$tmp/records.after" | grep . && fail "a finished unit was redone (its record above changed)"
    return 0
}

# Byte-identical outputs and the same report as the local engine's.
check_same_as_reference() {
    diff -r "$tmp/reference/out" "$tmp/engine/out" || fail "outputs differ from the local engine's"
    for r in report.csv report.json; do
        sed "s|$tmp/engine|ROOT|g" "$tmp/engine/work/$r" > "$tmp/engine.$r"
        sed "s|$tmp/reference|ROOT|g" "$tmp/reference/work/$r" > "$tmp/reference.$r"
        diff "$tmp/reference.$r" "$tmp/engine.$r" || fail "$r differs from the local engine's"
    done
    grep -q '"units_done": 14' "$tmp/engine/work/report.json" || fail "not every unit is done"
}
