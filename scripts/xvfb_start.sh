# Sourced by scripts/wine_env.sh: vd_start_xvfb starts an X server on a free
# display number from 91 on; its number in vd_free_display and its process in
# vd_new_xvfb. Runs started at the same moment (two work trees, two CI jobs)
# may both find a number free: the X server that takes the number's lock
# first keeps it, and a server that lost it has ended, so a number counts as
# ours only when its lock names our server. Otherwise the next one is tried.
vd_start_xvfb() {
  local n pid lock ready
  vd_free_display=
  for n in $(seq 91 199); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -screen 0 1920x1080x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    pid=$!
    ready=0
    for _ in $(seq 1 100); do
      lock=$({ tr -d ' \n' <"/tmp/.X$n-lock"; } 2>/dev/null || true)
      if [ "$lock" = "$pid" ] && [ -e /tmp/.X11-unix/X$n ]; then ready=1; break; fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ $ready = 1 ]; then
      vd_new_xvfb=$pid
      vd_free_display=$n
      return 0
    fi
    kill "$pid" >/dev/null 2>&1 || true
    wait "$pid" 2>/dev/null || true
  done
  return 1
}
