#!/bin/bash
# The catalogue through a real Slurm cluster of one node on localhost:
# munged, slurmctld and slurmd started here with their configuration and
# state in a temporary folder, a task killed in the middle of an album, a
# rerun that redoes only what was unfinished, and outputs and report
# byte-identical to the local engine's. Every daemon started here is
# stopped by its PID, also when a check fails.
#   slurm_test.sh VELTRANE_RENDER MAKE_CATALOGUE
set -u
render=$1 maker=$2
for program in munged slurmctld slurmd sbatch scontrol; do
    command -v "$program" >/dev/null || { echo "$program is not installed (slurm-wlm, munge): skipped"; exit 77; }
done
[ "$(id -u)" = 0 ] || { echo "slurmd needs root: skipped"; exit 77; }

tmp=$(mktemp -d /tmp/veltrane-catalogue-slurm.XXXXXX)
chmod 755 "$tmp"
daemons=()
engine_pid=""
stop_daemons() {
    [ -n "$engine_pid" ] && kill "$engine_pid" 2>/dev/null
    if [ -f "$tmp/slurm.conf" ] && [ ${#daemons[@]} -gt 1 ]; then
        SLURM_CONF="$tmp/slurm.conf" timeout 10 scancel --quiet --name=veltrane-catalogue 2>/dev/null
        SLURM_CONF="$tmp/slurm.conf" timeout 10 scancel --quiet --name=veltrane-catalogue-report 2>/dev/null
    fi
    # Newest first: slurmd, slurmctld, then munged.
    for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
        pid=${daemons[$i]}
        kill "$pid" 2>/dev/null
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null
    done
}
cleanup() {
    stop_daemons
    if [ "${keep_logs:-0}" = 1 ]; then
        for log in "$tmp"/*.log "$tmp"/engine/work/slurm/logs/*; do [ -f "$log" ] && { echo "== $log"; tail -20 "$log"; }; done
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
. "$(dirname "$0")/engine_test_common.sh"
fail() { echo "FAIL: $*" >&2; keep_logs=1; exit 1; }

# munge: its own key, socket and files.
mkdir -p "$tmp/munge" "$tmp/state" "$tmp/spool"
chmod 700 "$tmp/munge"
dd if=/dev/urandom of="$tmp/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$tmp/munge/munge.key"
socket="$tmp/munge/munge.socket"
munged --foreground --force --socket="$socket" --key-file="$tmp/munge/munge.key" \
    --pid-file="$tmp/munge/munged.pid" --log-file="$tmp/munged.log" --seed-file="$tmp/munge/munged.seed" \
    >"$tmp/munged.out" 2>&1 &
daemons+=($!)
for _ in $(seq 1 50); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || fail "munged did not start"

port=$((20000 + RANDOM % 20000))
cat > "$tmp/slurm.conf" <<CONF
ClusterName=veltranetest
SlurmctldHost=localhost(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
MpiDefault=none
SwitchType=switch/none
MinJobAge=300
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=catalogue Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$tmp/slurm.conf"
slurmctld -D -i -f "$SLURM_CONF" >"$tmp/slurmctld.out" 2>&1 &
daemons+=($!)
slurmd -D -N localhost -f "$SLURM_CONF" >"$tmp/slurmd.out" 2>&1 &
daemons+=($!)
for _ in $(seq 1 100); do
    sinfo -h -o %T 2>/dev/null | grep -Eq '^(idle|mixed|allocated)' && break
    sleep 0.2
done
sinfo -h -o %T 2>/dev/null | grep -Eq '^(idle|mixed|allocated)' || fail "the node did not come up"

make_catalogues
work="$tmp/engine/work"
"$render" catalogue "$tmp/engine/manifest.csv" --work "$work" --target streaming --engine slurm \
    --shard 2 --throttle 2 --retries 0 --wait -q >"$tmp/first.out" 2>"$tmp/first.err" &
engine_pid=$!
killed=$(kill_long_album "$work")
wait "$engine_pid"; code=$?; engine_pid=""
[ "$code" -ne 0 ] || fail "the run with a killed task said it succeeded"
grep -q "not finished" "$tmp/first.err" || { cat "$tmp/first.out" "$tmp/first.err"; fail "the report does not name the unfinished unit"; }
check_visible_outputs_whole
snapshot_records "$work" "$tmp/records.before"

"$render" catalogue "$tmp/engine/manifest.csv" --work "$work" --target streaming --engine slurm \
    --shard 2 --throttle 2 --wait -q >"$tmp/second.out" 2>"$tmp/second.err" || { cat "$tmp/second.out" "$tmp/second.err"; fail "the rerun failed"; }
grep -q "array job" "$tmp/second.out" || fail "no array job was submitted"
check_only_unfinished_redone "$tmp/records.before" "$work" "$killed"
check_same_as_reference
echo "slurm engine: outputs and report identical to the local engine's; only unfinished units redone"
