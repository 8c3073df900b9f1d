#!/usr/bin/env bash
# Four runs pick their X displays at the same moment: each gets a server of
# its own, on a display no other run got.
set -u
. "$(dirname "$0")/../scripts/xvfb_start.sh"
out=$(mktemp -d)
trap 'for f in "$out"/*.pid; do kill "$(cat "$f")" 2>/dev/null; done; rm -rf "$out"' EXIT
for i in 1 2 3 4; do
  (vd_start_xvfb && echo "$vd_free_display" >"$out/$i.display" && echo "$vd_new_xvfb" >"$out/$i.pid") &
done
wait
fail=0
for i in 1 2 3 4; do
  if [ ! -s "$out/$i.display" ]; then echo "run $i got no display"; fail=1; continue; fi
  d=$(cat "$out/$i.display") p=$(cat "$out/$i.pid")
  [ "$(tr -d ' \n' <"/tmp/.X$d-lock")" = "$p" ] || { echo "run $i: display :$d is not its server's"; fail=1; }
done
n=$(cat "$out"/*.display 2>/dev/null | sort -u | wc -l)
[ "$n" = 4 ] || { echo "the four runs share displays: $(cat "$out"/*.display | tr '\n' ' ')"; fail=1; }
[ $fail = 0 ] && echo "four displays: $(cat "$out"/*.display | tr '\n' ' ')"
exit $fail
