#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while, several at once.
#   fuzz/run.sh <build dir> <seconds per target> <targets at once> <memory limit in MB> [names...]
# Each target keeps its corpus in <build>/corpus/<name> (seeded from the
# committed seeds and regression inputs), its log in <build>/logs/<name>.log
# and what it finds in <build>/findings/<name>/. Prints libFuzzer's final
# figures per target; fails when anything was found.
set -euo pipefail

build=${1:?build dir}
seconds=${2:-60}
jobs=${3:-$(nproc)}
rss=${4:-2048}
shift $(($# < 4 ? $# : 4))
here=$(cd "$(dirname "$0")" && pwd)

targets=()
if (($#)); then
  for name in "$@"; do targets+=("fuzz_$name"); done
else
  for exe in "$build"/fuzz/fuzz_*; do
    [ -x "$exe" ] && targets+=("$(basename "$exe")")
  done
fi
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets under $build/fuzz" >&2
  exit 1
fi

run_one() {
  local build=$1 seconds=$2 rss=$3 here=$4 exe=$5
  local name=${exe#fuzz_}
  local corpus=$build/corpus/$name findings=$build/findings/$name log=$build/logs/$name.log
  mkdir -p "$corpus" "$findings" "$build/logs"
  local args=(-max_total_time="$seconds" -rss_limit_mb="$rss" -timeout=25 -print_final_stats=1
    -artifact_prefix="$findings/")
  [ -f "$here/dict/$name.dict" ] && args+=(-dict="$here/dict/$name.dict")
  local seeds=()
  for d in "$here/corpus/$name" "$here/regressions/$name"; do [ -d "$d" ] && seeds+=("$d"); done
  # New inputs go to the first folder, the build's own corpus.
  "$build/fuzz/$exe" "${args[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1 || true
}
export -f run_one

echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs at once"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ "$build" "$seconds" "$rss" "$here" {}

status=0
for exe in "${targets[@]}"; do
  name=${exe#fuzz_}
  log=$build/logs/$name.log
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  runs=$(grep -E '^stat::number_of_executed_units:' "$log" | awk '{print $2}' | tail -1 || true)
  found=$(find "$build/findings/$name" -type f | wc -l)
  printf '%-18s executions %-12s %s\n' "$name" "${runs:-?}" "${done_line:-no final line (see $log)}"
  if ((found > 0)) || [ -z "$done_line" ]; then
    echo "  FOUND: $(find "$build/findings/$name" -type f | tr '\n' ' ')"
    status=1
  fi
done
exit $status
