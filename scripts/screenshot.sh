#!/usr/bin/env bash
# Builds the Windows program, runs it once under Wine + Xvfb from a fresh data
# folder (the first-run risk warning is accepted), saves a PNG screenshot of
# the main window's screen and closes the program in order.
# "ladders" instead: two ladders of one symbol on a demo market of the local
# scripted exchange, with a position and orders placed by hot keys
# (tests/ladder_run.py); the picture is ladders.png.
# "order": a demo order placed by a click on a ladder's price row, then filled
# by scripted trades with the automatic stop-loss (tests/trade_run.py); the
# pictures are order.png and filled.png beside it.
# Usage: scripts/screenshot.sh [output.png]
#        scripts/screenshot.sh ladders|order [output.png]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VD_BUILD:-$root/build}
jobs=${VD_JOBS:-2}
"$root/scripts/deps.sh" "$root/build"
cmake -S "$root" -B "$build/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_DEPS="$root/build/deps/mingw" >/dev/null
if [ "${1:-}" = ladders ] || [ "${1:-}" = order ]; then
  kind=$1
  if [ "$kind" = ladders ]; then
    picture=ladders.png script=ladder_run.py only=ladders
  else
    picture=order.png script=trade_run.py only=order
  fi
  out=${2:-$build/win/journeys/$picture}
  cmake --build "$build/win" -j"$jobs" --target VantrelDovarin journey_probe
  # The scripted exchange speaks TLS with the test CA, which Wine trusts only
  # from the host's CA bundle: it goes there for this run and is removed again.
  ca_dir=$build/testca
  ca_link=/usr/local/share/ca-certificates/vantrel-test-ca-$(printf %s "$build" | md5sum | cut -c1-8).crt
  "$root/tests/servers/make_ca.sh" "$ca_dir"
  cp "$ca_dir/ca.crt" "$ca_link"
  # One rebuild of the shared bundle at a time (the test command's lock).
  flock /tmp/vantrel-ca-bundle.lock update-ca-certificates >/dev/null 2>&1
  export VD_TEST_CA=$ca_dir
  . "$root/scripts/wine_env.sh"
  cleanup() {
    vd_wine_stop
    rm -f "$ca_link"
    flock /tmp/vantrel-ca-bundle.lock update-ca-certificates >/dev/null 2>&1 || true
  }
  trap cleanup EXIT
  rm -f "$build/win/journeys/$picture"
  python3 "$root/tests/servers/harness.py" -- python3 "$root/tests/$script" --only $only \
          --probe "$build/win/journey_probe.exe" --program "$build/win/VantrelDovarin.exe" \
          --out "$build/win/journeys" || echo "${script%.py}: some checks failed (the picture is kept)"
  [ -f "$build/win/journeys/$picture" ] || { echo "no picture"; exit 1; }
  mkdir -p "$(dirname "$out")"
  [ "$out" -ef "$build/win/journeys/$picture" ] || cp "$build/win/journeys/$picture" "$out"
  echo "screenshot: $out"
  exit 0
fi
out=${1:-$build/screenshot/shell.png}
cmake --build "$build/win" -j"$jobs" --target VantrelDovarin shell_run_probe
. "$root/scripts/wine_env.sh"
trap vd_wine_stop EXIT
python3 "$root/tests/shell_run.py" --probe "$build/win/shell_run_probe.exe" \
        --program "$build/win/VantrelDovarin.exe" --out "$build/screenshot"
mkdir -p "$(dirname "$out")"
[ "$out" -ef "$build/screenshot/shell.png" ] || cp "$build/screenshot/shell.png" "$out"
echo "screenshot: $out"
