#!/usr/bin/env bash
# The main job, end to end, on this machine alone: a development server with
# sample data, a private keyring and private XDG folders, the widget host
# signing in, timelines of the timer widget, and the timer started, switched,
# asked about and stopped through intents. Then the pictures: a contact sheet
# of every widget in every sample state and one PNG per widget and family of
# the live entries, in build/demo/ (HORAVO_DEMO_DIR); with DISPLAY set, the
# timer widget (large) and the team widget (medium) open in windows, and the
# demo ends when both are closed. Nothing is left running and the private
# folders are removed at the end. Each step prints one line; the host's full
# JSON goes to steps.jsonl and the session bus's own notes to bus.log, both
# beside the pictures.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HORAVO_BUILD_DIR:-$root/build/release}"
host="$build/tools/widget-host/horavo-widget-host"
server="$build/tools/dev-server/horavo-dev-server"
render="$build/tools/widget-render/widget-render"
window="$build/tools/widget-window/widget-window"
pictures="${HORAVO_DEMO_DIR:-$root/build/demo}"
for program in "$host" "$server" "$render" "$window"; do
  [ -x "$program" ] || { echo "demo: $program is missing; run make demo" >&2; exit 1; }
done
mkdir -p "$pictures"
steps="$pictures/steps.jsonl"

# A session bus of our own: the keyring daemon lives on it and ends with it.
# What the daemon says as it starts (that it may not raise its file limit, for
# one) is no news for the user: it goes to a log.
if [ -z "${HORAVO_DEMO_SESSION:-}" ]; then
  export HORAVO_DEMO_SESSION=1 HORAVO_BUS_LOG="$pictures/bus.log"
  : > "$HORAVO_BUS_LOG"
  exec dbus-run-session --dbus-daemon="$root/scripts/session-bus.sh" -- bash "$0" "$@"
fi
: > "$steps"

# The sanitizer build's leak checker reports fontconfig's and GLib's own
# caches; options already set (by a run under libfaketime, for one) are kept,
# and win over this one.
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/horavo-demo-XXXXXX")"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The X server's cookie stays where it was when HOME moves.
if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
  export XAUTHORITY="$HOME/.Xauthority"
fi
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$scratch" "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
export TZ="${TZ:-Europe/Prague}"

random_secret() { head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n'; }

# gnome-keyring reads the new login keyring's password on standard input; its
# notes (on memory it cannot lock, for one) go to the bus's log.
random_secret | gnome-keyring-daemon --unlock --components=secrets > /dev/null 2>> "$HORAVO_BUS_LOG"

password="$(random_secret)"
email="demo@example.com"
# The server prints its address as its first line, once it listens.
mkfifo "$scratch/server.out"
HORAVO_DEV_PASSWORD="$password" "$server" --email "$email" --port 0 > "$scratch/server.out" &
server_pid=$!
exec 3< "$scratch/server.out"
url=""
read -r -t 30 url <&3 || true
[ -n "$url" ] || { echo "demo: the development server did not start" >&2; exit 1; }

# One step: the host's JSON lines go to the log, one line per output to the user.
step() {
  local number="$1"
  shift
  "$@" > "$scratch/step.out"
  node "$root/scripts/demo-step.js" "$number" "$steps" < "$scratch/step.out"
}

echo "times are in $TZ (set TZ to see them in another zone)"
printf '%s\n' "$password" | step 1 "$host" sign-in --server "$url" --email "$email"
step 2 "$host" timeline HoravoTimer large

ids="$("$host" entities | grep -o '"id":"[^"]*"' | cut -d'"' -f4)"
first="$(printf '%s\n' "$ids" | sed -n 1p)"
second="$(printf '%s\n' "$ids" | sed -n 2p)"

step 3 "$host" run StartTaskIntent "task=$first"
step 4 "$host" timeline HoravoTimer small
step 5 "$host" run WidgetStartIntent "taskId=$second"
step 6 "$host" run CurrentTimerIntent
step 7 "$host" run StopTimerIntent
step 8 "$host" timeline HoravoTimer medium
echo "the steps' full JSON: $steps"

echo "9. pictures:"
"$render" contact-sheet --out "$pictures/contact-sheet.png"
echo "$pictures/contact-sheet.png"
# One per supported family of each widget, of the live entries on the stores.
"$host" widgets | while IFS= read -r line; do
  kind="$(printf '%s\n' "$line" | grep -o '"kind":"[^"]*"' | cut -d'"' -f4)"
  for family in $(printf '%s\n' "$line" | grep -o '"families":\[[^]]*\]' | grep -o '"[a-zA-Z]*"' | tr -d '"' | grep -v families); do
    "$render" --kind "$kind" --family "$family" --out "$pictures/$kind-$family.png"
    echo "$pictures/$kind-$family.png"
  done
done

if [ -n "${DISPLAY:-}" ]; then
  echo "10. windows on $DISPLAY: HoravoTimer large and HoravoTeam medium (close both to end the demo)"
  # Every paint prints a line; the demo shows the rest (what taps open or run).
  "$window" --kind HoravoTimer --family large --kind HoravoTeam --family medium |
    { grep --line-buffered -v '^painted ' || true; }
fi
