#!/usr/bin/env bash
# Builds the Windows program and starts it under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
"$root/scripts/deps.sh" "$build"
cmake -S "$root" -B "$build/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_DEPS="$build/deps/mingw" >/dev/null
cmake --build "$build/win" -j"$(nproc)" --target VantrelDovarin
had_display=${DISPLAY:-}
. "$root/scripts/wine_env.sh"
trap vd_wine_stop EXIT
if [ -z "$had_display" ]; then
  # No screen here: the window opens on the virtual display that wine_env.sh
  # started, where nobody sees it. Say so rather than wait without a word.
  cat <<EOT
run: this machine has no display; the program runs on the virtual X display $DISPLAY.
run: to see it, take a screenshot of that display from another terminal:
       DISPLAY=$DISPLAY import -window root shot.png
     or run scripts/screenshot.sh, which starts the program once on a display
     of its own and saves a PNG of the main window.
run: Ctrl+C stops the program.
EOT
fi
wine "$build/win/VantrelDovarin.exe" "$@"
