#!/usr/bin/env bash
# Installs the Debian 12 packages that the build and the tests need.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build make pkg-config git
  # the fuzz preset: clang with libFuzzer and the sanitizer runtimes
  clang-16 libclang-rt-16-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # libraries
  libboost1.81-dev libboost-url1.81-dev
  libsimdjson-dev
  libhowardhinnant-date-dev tzdata
  libabsl-dev
  libicu-dev
  libsqlite3-dev
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  uuid-dev
  libsecret-1-dev libglib2.0-dev gnome-keyring dbus dbus-bin
  libpango1.0-dev libcairo2-dev fonts-inter fonts-dejavu-core librsvg2-bin
  # the widget window (Xlib) and its tests under a virtual X server, clicking through XTest
  libx11-dev libxtst-dev xvfb
  # a CPU load beside the test runs (scripts/test-under-load.sh)
  stress-ng
  # the tests at other instants of the day and the calendar (scripts/test-times.sh)
  libfaketime
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

# Node.js runs the test peers; any installed node (Debian's or another) will do.
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs)
fi
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
