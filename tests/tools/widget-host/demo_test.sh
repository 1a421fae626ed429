#!/usr/bin/env bash
# Runs the demo against this build and checks what it must show: one short
# line per step, the full JSON in the log it names, the pictures' paths, and
# none of the session bus's own notes. Its pictures go to a folder of the
# test's own, and no window opens (no DISPLAY).
set -euo pipefail
pictures="$(mktemp -d "${TMPDIR:-/tmp}/horavo-demo-test-XXXXXX")"
trap 'rm -rf "$pictures"' EXIT
out="$(env -u DISPLAY HORAVO_BUILD_DIR="$2" HORAVO_DEMO_DIR="$pictures" bash "$1/scripts/demo.sh" 2>&1)" ||
  { printf '%s\n' "$out"; echo "demo failed"; exit 1; }
printf '%s\n' "$out"
for expected in '^times are in [^ ]+ \(set TZ' '^1\. signed in to http://127\.0\.0\.1:[0-9]* as demo@example\.com: [0-9]* tasks$' \
                '^2\. timeline large: (no timer running|.* running since [0-2][0-9]:[0-5][0-9]), today [0-9]' \
                '^3\. StartTaskIntent: Started ' \
                '^4\. timeline small: .* running since [0-2][0-9]:[0-5][0-9], today .*, next reload [0-2][0-9]:[0-5][0-9]$' \
                "^6\\. CurrentTimerIntent: You're tracking " '^7\. StopTimerIntent: Stopped\.$' \
                '^8\. timeline medium: no timer running, today ' "^the steps' full JSON: $pictures/steps.jsonl\$"; do
  grep -qE -- "$expected" <<<"$out" || { echo "demo output lacks $expected"; exit 1; }
done
# Short lines only: no JSON on the terminal, and nothing of the bus daemon.
long="$(awk 'length > 160' <<<"$out")"
[ -z "$long" ] || { echo "demo printed long lines: $long"; exit 1; }
! grep -qiE 'fd limit|dbus|AccessDenied|"entries"' <<<"$out" || { echo "demo printed the bus's or the host's raw output"; exit 1; }
# The log holds each step's full output.
for expected in '"dialog":"Started ' "\"dialog\":\"You're tracking " '"dialog":"Stopped."' '"heatDays":\['; do
  grep -qE -- "$expected" "$pictures/steps.jsonl" || { echo "steps.jsonl lacks $expected"; exit 1; }
done
for picture in contact-sheet HoravoTimer-small HoravoTimer-medium HoravoTimer-large HoravoTimer-extraLarge \
               HoravoTeam-small HoravoTeam-medium HoravoTeam-large; do
  grep -qxF -- "$pictures/$picture.png" <<<"$out" || { echo "demo did not print $picture.png"; exit 1; }
  [ "$(head -c 8 "$pictures/$picture.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    { echo "$picture.png is not a PNG"; exit 1; }
done
[ ! -e "$pictures/HoravoTeam-extraLarge.png" ] || { echo "the team widget has no extra-large form"; exit 1; }
