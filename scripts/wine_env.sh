# Sourced by the test and run scripts: a private Wine prefix inside the build
# folder, its server started with every standard stream detached (otherwise
# Wine's service processes inherit the caller's pipes and ctest never returns),
# and an X display for windows; vd_wine_lanes adds further displays and
# prefixes for the tests that need one to themselves.
# Needs: $build
export WINEPREFIX=$build/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# Wine's Direct3D hands every draw to a command thread that spins on a
# processor while it waits for work, and Mesa's software rasterizer wakes a
# helper thread per processor for every draw. With both off a program draws
# its frames on its own thread, as quick (a tenth quicker, measured with the
# chart benchmark) for a quarter of the processor time, which the other
# programs of a test run on a small machine get instead.
export LP_NUM_THREADS=0
# vd_wine_lean: the command thread off in the prefix WINEPREFIX names.
vd_wine_lean() {
  grep -q '^"csmt"=dword:00000000' "$WINEPREFIX/user.reg" 2>/dev/null ||
    wine reg add 'HKCU\Software\Wine\Direct3D' /v csmt /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1 || true
}
. "$(dirname "${BASH_SOURCE[0]}")/xvfb_start.sh"
vd_lane_servers=()
vd_lane_xvfbs=()
# vd_wine_lanes COUNT: lanes for the tests that need an X display and a Wine
# server to themselves (tests/x_lane.py): lane 0 is the display and prefix
# above, every further lane an X server and a prefix of its own in the build
# folder, booted side by side. Writes $build/x-lanes.txt (id, display,
# prefix), which VD_X_LANES names.
vd_wine_lanes() {
  local count=$1 i boots=() rows
  rows=$(printf '0\t%s\t%s' "$DISPLAY" "$WINEPREFIX")
  for ((i = 1; i < count; i++)); do
    vd_start_xvfb || break
    vd_lane_xvfbs+=("$vd_new_xvfb")
    local prefix=$build/wineprefix-lane$i
    mkdir -p "$prefix"
    (export WINEPREFIX=$prefix DISPLAY=:$vd_free_display
     wineserver -p </dev/null >/dev/null 2>&1 &
     wineboot -i </dev/null >/dev/null 2>&1 || true
     vd_wine_lean) &
    boots+=($!)
    vd_lane_servers+=("$prefix")
    rows+=$(printf '\n%d\t:%s\t%s' "$i" "$vd_free_display" "$prefix")
  done
  [ ${#boots[@]} -gt 0 ] && wait "${boots[@]}"
  printf '%s\n' "$rows" >"$build/x-lanes.txt"
  export VD_X_LANES=$build/x-lanes.txt
}
vd_wine_stop() {
  local p
  for p in "${vd_lane_servers[@]}"; do
    WINEPREFIX=$p wineserver -k </dev/null >/dev/null 2>&1 || true
  done
  for p in "${vd_lane_xvfbs[@]}"; do kill "$p" >/dev/null 2>&1 || true; done
  wineserver -k </dev/null >/dev/null 2>&1 || true
  [ -n "${vd_xvfb_pid:-}" ] && kill "$vd_xvfb_pid" >/dev/null 2>&1 || true
}
if [ -z "${DISPLAY:-}" ] && vd_start_xvfb; then
  vd_xvfb_pid=$vd_new_xvfb
  export DISPLAY=:$vd_free_display
fi
wineserver -p </dev/null >/dev/null 2>&1 &
wineboot -i </dev/null >/dev/null 2>&1 || true
vd_wine_lean
