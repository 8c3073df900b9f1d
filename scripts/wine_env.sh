# Sourced by the test and run scripts: a private Wine prefix inside the build
# folder, its server started with every standard stream detached (otherwise
# Wine's service processes inherit the caller's pipes and ctest never returns),
# and an X display for windows.
# Needs: $build
export WINEPREFIX=$build/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 91 199); do
    if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then
      Xvfb :$n -screen 0 1920x1080x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
      vd_xvfb_pid=$!
      export DISPLAY=:$n
      for _ in $(seq 1 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
      break
    fi
  done
fi
wineserver -p </dev/null >/dev/null 2>&1 &
wineboot -i </dev/null >/dev/null 2>&1 || true
vd_wine_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  [ -n "${vd_xvfb_pid:-}" ] && kill "$vd_xvfb_pid" >/dev/null 2>&1 || true
}
