#!/usr/bin/env bash
# Runs the demo against this build and checks what it must show. Its pictures
# go to a folder of the test's own, and no window opens (no DISPLAY).
set -euo pipefail
pictures="$(mktemp -d "${TMPDIR:-/tmp}/horavo-demo-test-XXXXXX")"
trap 'rm -rf "$pictures"' EXIT
out="$(env -u DISPLAY HORAVO_BUILD_DIR="$2" HORAVO_DEMO_DIR="$pictures" bash "$1/scripts/demo.sh" 2>&1)" ||
  { printf '%s\n' "$out"; echo "demo failed"; exit 1; }
printf '%s\n' "$out"
for expected in '"dialog":"Started ' "\"dialog\":\"You're tracking " '"dialog":"Stopped."'; do
  grep -qF -- "$expected" <<<"$out" || { echo "demo output lacks $expected"; exit 1; }
done
for picture in contact-sheet HoravoTimer-small HoravoTimer-medium HoravoTimer-large HoravoTimer-extraLarge \
               HoravoTeam-small HoravoTeam-medium HoravoTeam-large; do
  grep -qxF -- "$pictures/$picture.png" <<<"$out" || { echo "demo did not print $picture.png"; exit 1; }
  [ "$(head -c 8 "$pictures/$picture.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    { echo "$picture.png is not a PNG"; exit 1; }
done
[ ! -e "$pictures/HoravoTeam-extraLarge.png" ] || { echo "the team widget has no extra-large form"; exit 1; }
