#!/usr/bin/env bash
# Builds the Windows program, runs it once under Wine + Xvfb from a fresh data
# folder (the first-run risk warning is accepted), saves a PNG screenshot of
# the main window's screen and closes the program in order.
# Usage: scripts/screenshot.sh [output.png]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VD_BUILD:-$root/build}
jobs=${VD_JOBS:-2}
out=${1:-$build/screenshot/shell.png}
"$root/scripts/deps.sh" "$root/build"
cmake -S "$root" -B "$build/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_DEPS="$root/build/deps/mingw" >/dev/null
cmake --build "$build/win" -j"$jobs" --target VantrelDovarin shell_run_probe
. "$root/scripts/wine_env.sh"
trap vd_wine_stop EXIT
python3 "$root/tests/shell_run.py" --probe "$build/win/shell_run_probe.exe" \
        --program "$build/win/VantrelDovarin.exe" --out "$build/screenshot"
mkdir -p "$(dirname "$out")"
[ "$out" -ef "$build/screenshot/shell.png" ] || cp "$build/screenshot/shell.png" "$out"
echo "screenshot: $out"
