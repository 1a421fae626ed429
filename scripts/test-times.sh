#!/usr/bin/env bash
# Runs the process-level tests (the window's, the host's, the demo's and the
# widgets', by their ctest labels) with the clock of every process they
# start moved to each of a list of instants, to show that the suite does not
# lean on the hour, the weekday or the date it runs at.
#   scripts/test-times.sh [INSTANT...]    (default: the list below; or TIMES="..." in the environment)
# Each instant is anything `date -d` reads; the dev build (build/dev, or
# HORAVO_BUILD_DIR) must be built. libfaketime (scripts/deps.sh installs it)
# is preloaded in its offset form, FAKETIME="+N" seconds from now to the
# instant: every process, the X server, the keyring daemon and the Node
# peers included, then shares one clock that runs on from there ("start at"
# would restart it in each process). The steady clocks are left alone, so
# the tests' waits and bounds stay real. Each instant's wall time is
# printed; all are run, and the script fails if any did.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${HORAVO_BUILD_DIR:-build/dev}"
jobs="${JOBS:-$(nproc)}"
labels='^(tools_widget-window|tools_widget-host|tools_demo|widgets.*)$'
# Less the two soaks of eight hosts at once (minutes each): they compare
# spans with spans and with the run's own length, never a day or an hour.
skip='EightHostsAtOnceSendEachOperationOnce'
# A weekday (a Monday, the first day of the week) across the day, around
# 09:00 UTC when the sample data's today begins; a Saturday; the last half
# hour of the year in UTC (already the new year in Europe/Prague, the zone
# the tests use); and the two nights Europe/Prague changes its clocks
# (01:00 UTC), a few minutes before, so that runs cross the change.
default_times="2027-01-11T00:30:00Z 2027-01-11T08:59:00Z 2027-01-11T09:01:00Z 2027-01-11T14:00:00Z
2027-01-11T23:30:00Z 2026-12-19T12:00:00Z 2026-12-31T23:30:00Z 2027-03-28T00:55:00Z 2027-10-31T00:55:00Z"
if (($#)); then
  times=("$@")
else
  read -r -a times <<<"$(echo ${TIMES:-$default_times})"
fi

lib="$(dpkg -L libfaketime 2>/dev/null | grep '/libfaketimeMT\.so\.1$' | head -n 1 || true)"
[ -n "$lib" ] && [ -f "$lib" ] || { echo "test-times: libfaketime is missing; run scripts/deps.sh" >&2; exit 2; }
[ -f "$build/CTestTestfile.cmake" ] || { echo "test-times: $build is not built; run make build" >&2; exit 2; }
logs="$build/test-times"
mkdir -p "$logs"

summary=()
failed=0
total_start=$(date +%s.%N)
for instant in "${times[@]}"; do
  target="$(date -u -d "$instant" +%s)" || { echo "test-times: not an instant: $instant" >&2; exit 2; }
  offset=$((target - $(date +%s)))
  faketime="$( ((offset < 0)) && echo "$offset" || echo "+$offset")"
  # ASan must not insist on coming first among the preloaded libraries.
  fake=(env LD_PRELOAD="$lib${LD_PRELOAD:+:$LD_PRELOAD}" FAKETIME="$faketime" FAKETIME_DONT_FAKE_MONOTONIC=1
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
  # A run whose clock did not move proves nothing.
  seen="$("${fake[@]}" date -u +%s)"
  if ((seen < target - 5 || seen > target + 60)); then
    echo "test-times: the faked clock reads $(date -u -d "@$seen") instead of $instant" >&2
    exit 1
  fi
  label="$(date -u -d "@$target" +%Y-%m-%dT%H:%MZ)"
  echo "test-times: $label ($(TZ=Europe/Prague date -d "@$target" '+%a %Y-%m-%d %H:%M %Z') in Europe/Prague), FAKETIME=$faketime"
  start=$(date +%s.%N)
  status=0
  "${fake[@]}" ctest --test-dir "$build" -L "$labels" -E "$skip" -j "$jobs" --output-on-failure --no-tests=error \
    > "$logs/$label.log" 2>&1 || status=$?
  wall=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }')
  grep -E '^[0-9]+% tests passed|^The following tests FAILED|^[[:space:]]+[0-9]+ - .*\((Failed|Timeout|Not Run|SEGFAULT|Subprocess aborted|Exception)' \
    "$logs/$label.log" || true
  if [ "$status" != 0 ]; then
    failed=$((failed + 1))
    echo "test-times: $label failed (status $status); its log: $logs/$label.log"
  fi
  summary+=("$label ${wall}s status $status")
done
total=$(awk -v a="$total_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }')
echo "test-times: wall times:"
printf '  %s\n' "${summary[@]}"
echo "test-times: ${#times[@]} instants in ${total}s"
echo "test-times: $((${#times[@]} - failed)) passed, $failed failed"
((failed == 0))
