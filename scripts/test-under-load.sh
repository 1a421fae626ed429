#!/usr/bin/env bash
# Runs `make test` several times in a row while every core is kept busy, to
# show that the suite does not lean on the machine's speed.
#   scripts/test-under-load.sh [RUNS]    (default 3; or RUNS=N in the environment)
# stress-ng (scripts/deps.sh installs it) spins one CPU worker per core for
# as long as the runs take; it is stopped by its process id however the runs
# end (success, failure, Ctrl-C). Each run's wall time is printed; the script
# stops at the first failing run and exits with its status.
set -euo pipefail

runs="${1:-${RUNS:-3}}"
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "test-under-load: RUNS must be a positive number, not '$runs'" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
bash scripts/deps.sh

cores="$(nproc)"
stress_pid=""
stop_stress() {
  if [ -n "$stress_pid" ]; then
    # stress-ng's own workers end with it on SIGTERM; wait reaps it.
    kill -TERM "$stress_pid" 2>/dev/null || true
    wait "$stress_pid" 2>/dev/null || true
    echo "test-under-load: stopped stress-ng (pid $stress_pid)"
    stress_pid=""
  fi
}
trap stop_stress EXIT
trap 'exit 130' INT TERM

stress-ng --cpu "$cores" --timeout 0 --quiet &
stress_pid=$!
echo "test-under-load: stress-ng --cpu $cores running (pid $stress_pid)"

times=()
for ((i = 1; i <= runs; i++)); do
  echo "test-under-load: run $i of $runs, load $(cut -d' ' -f1-3 /proc/loadavg)"
  start=$(date +%s.%N)
  status=0
  make test || status=$?
  end=$(date +%s.%N)
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  times+=("$wall")
  echo "test-under-load: run $i: ${wall} s wall, status $status"
  if [ "$status" != 0 ]; then
    echo "test-under-load: run $i failed" >&2
    exit "$status"
  fi
done
echo "test-under-load: $runs runs passed under load; wall times: ${times[*]} s"
