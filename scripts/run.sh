#!/usr/bin/env bash
# Builds the Windows program and starts it under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
"$root/scripts/deps.sh" "$build"
cmake -S "$root" -B "$build/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_DEPS="$build/deps/mingw" >/dev/null
cmake --build "$build/win" -j"$(nproc)" --target VantrelDovarin
. "$root/scripts/wine_env.sh"
trap vd_wine_stop EXIT
wine "$build/win/VantrelDovarin.exe" "$@"
