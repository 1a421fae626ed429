#!/usr/bin/env bash
# Runs the demo against this build and checks what it must show.
set -euo pipefail
out="$(HORAVO_BUILD_DIR="$2" bash "$1/scripts/demo.sh" 2>&1)" || { printf '%s\n' "$out"; echo "demo failed"; exit 1; }
printf '%s\n' "$out"
for expected in '"dialog":"Started ' "\"dialog\":\"You're tracking " '"dialog":"Stopped."'; do
  grep -qF -- "$expected" <<<"$out" || { echo "demo output lacks $expected"; exit 1; }
done
