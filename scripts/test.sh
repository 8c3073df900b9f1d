#!/usr/bin/env bash
# Builds everything and runs every test: the host build (portable code under
# AddressSanitizer, UBSan and LeakSanitizer), the same tests once more under
# ThreadSanitizer, the Windows build under Wine, a short bounded fuzz run, and
# the benchmarks (which print their ratios; speed never fails a test run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# VD_BUILD picks another build folder (several work trees or developers on one
# machine); VD_SKIP names stages to leave out, e.g. "fuzz bench" (the stages:
# host tsan win fuzz bench).
build=${VD_BUILD:-$root/build}
skip=" ${VD_SKIP:-} "
jobs=${VD_JOBS:-$(nproc)}
# Every build compiles its sources in batches (VD_UNITY, see CMakeLists.txt)
# and through ccache when it is installed (scripts/deps.sh installs it; its
# cache in the user's cache folder makes a second run on the machine quick).
# VD_UNITY=OFF builds file by file.
# Debug information is file and line only (VD_DEBUG_INFO, see CMakeLists.txt).
build_opts="-DVD_UNITY=${VD_UNITY:-ON} -DVD_DEBUG_INFO=lines"
# Seconds per stage, printed at the end.
times=()
stage_start=$SECONDS
stage_done() { times+=("$(printf '%-28s %4ds' "$1" $((SECONDS - stage_start)))"); stage_start=$SECONDS; }
"$root/scripts/deps.sh" "$root/build"
deps=$root/build/deps/mingw
stage_done "packages"

status=0
# Test certificate authority for the local TLS servers. Wine trusts only the
# host's CA bundle, so the CA goes there for this run and is removed again
# whatever the result.
ca_dir=$build/testca
ca_link=/usr/local/share/ca-certificates/vantrel-test-ca-$(printf %s "$build" | md5sum | cut -c1-8).crt
"$root/tests/servers/make_ca.sh" "$ca_dir"
# The builds pin the scripted home server's certificates (the digests of
# their DER form), as a release build pins the real server's.
pin_of() { openssl x509 -in "$ca_dir/$1.crt" -outform der | sha256sum | cut -c1-64; }
build_opts+=" -DVD_HOME_DATA_PIN=$(pin_of home) -DVD_HOME_UPD_PIN=$(pin_of upd)"
# ... and trust the update offers that the tests' key signs (its private half
# lives in tests/servers only), as a release build trusts the real one's.
build_opts+=" -DVD_UPD_SIGN_KEY=$(python3 "$root/tests/servers/upd_sign.py" public)"
# Runs of several work trees share the host's bundle: one rebuilds it at a
# time (two at once can write it without the other's CA, and the other run's
# TLS tests then fail), and a rebuild leaves the other CAs' links in place.
ca_update() { flock /tmp/vantrel-ca-bundle.lock update-ca-certificates >/dev/null 2>&1; }
cleanup() {
  rm -f "$ca_link"
  ca_update || true
  if type vd_wine_stop >/dev/null 2>&1; then vd_wine_stop; fi
}
trap cleanup EXIT
cp "$ca_dir/ca.crt" "$ca_link"
ca_update
export VD_TEST_CA=$ca_dir

want() { [[ $skip != *" $1 "* ]]; }
# The sanitizer builds compile with clang (scripts/deps.sh installs it): about
# twice as quick as GCC there, and its AddressSanitizer build carries the
# fuzz targets too. GCC builds the product (MinGW) and the benchmarks, so both
# compilers see every source. Without clang GCC builds them, with no fuzz
# targets.
san_cc=()
if command -v clang++-14 >/dev/null 2>&1; then san_cc=(CC=clang-14 CXX=clang++-14); fi
host_build() {
  env "${san_cc[@]}" cmake -S "$root" -B "$build/host" -DCMAKE_BUILD_TYPE=Debug -DVD_SANITIZE=ON -DVD_BENCH=OFF $build_opts >/dev/null &&
    cmake --build "$build/host" -j"$jobs"
}
tsan_build() {
  env "${san_cc[@]}" cmake -S "$root" -B "$build/tsan" -DCMAKE_BUILD_TYPE=Debug -DVD_SANITIZE=thread -DVD_BENCH=OFF $build_opts >/dev/null &&
    cmake --build "$build/tsan" -j"$jobs"
}
win_build() {
  cmake -S "$root" -B "$build/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_DEPS="$deps" $build_opts >/dev/null &&
    cmake --build "$build/win" -j"$jobs"
}
bench_build() {
  cmake -S "$root" -B "$build/bench" -DCMAKE_BUILD_TYPE=Release -DVD_SANITIZE=OFF -DVD_BENCH=ON $build_opts >/dev/null || return 1
  # Only the benchmark programs: the tests were built and run above.
  local targets=() f
  for f in "$root"/bench/*_bench.cpp; do
    case $f in *_win_bench.cpp) continue ;; esac   # the Windows build's own, run there
    targets+=("$(basename "$f" .cpp)")
  done
  cmake --build "$build/bench" -j"$jobs" --target "${targets[@]}"
}
# The benchmark build after the TSan build, beside the same tests: two builds
# at once would need twice the memory for no gain.
bench_build_next() {
  if want tsan && want win; then
    while [ ! -e "$build/side-tsan.rc" ]; do sleep 5; done
  fi
  bench_build
}
# Tests leave the processors idle much of their time (they wait for sockets,
# time-outs, windows and the slowest program), so the next build compiles
# beside them: the Windows build beside the host tests and the fuzz run, the
# TSan build and then the benchmark build beside the Wine tests, the longest
# stage. Such a build runs at idle priority (SCHED_IDLE, or nice 19 where
# that is refused): it takes only the time the tests leave and never slows
# them, and whatever is left compiles after them. Its output goes to
# side-<name>.log, its result to side-<name>.rc.
side_start() {
  local name=$1 fn=$2
  rm -f "$build/side-$name.rc"
  (
    set +e
    chrt --idle -p 0 $BASHPID >/dev/null 2>&1 || renice -n 19 -p $BASHPID >/dev/null 2>&1
    $fn >"$build/side-$name.log" 2>&1
    echo $? >"$build/side-$name.rc"
  ) &
  eval "side_pid_$name=\$!"
}
# Waits for a side build and shows a failed one; 1 when it failed.
side_wait() {
  local pid_var=side_pid_$1 rc
  [ -n "${!pid_var:-}" ] && { wait "${!pid_var}" || true; }
  rc=$(cat "$build/side-$1.rc" 2>/dev/null || echo 1)
  if [ "$rc" != 0 ]; then
    echo "== $1 build FAILED"; tail -60 "$build/side-$1.log"; status=1; return 1
  fi
}
# Waits for a side build as a stage of its own; 1 when it failed.
side_stage() {
  local rc=0
  side_wait "$1" || rc=1
  stage_done "$2"
  return $rc
}
# Runs a side build's function in the foreground when the stage before it,
# which it would have run beside, is skipped.
side_or_now() {
  local name=$1 fn=$2 beside=$3
  local rc=0
  if want "$beside"; then side_start "$name" "$fn"; return; fi
  eval "side_pid_$name="
  $fn 2>&1 | tee "$build/side-$name.log" || rc=$?
  echo "$rc" >"$build/side-$name.rc"
}

# The fuzz targets of the host build, each a short bounded run from its seeds
# and the corpus of earlier runs.
fuzz_run() {
  mkdir -p "$build/fuzz"
  # As many targets run at once as there are jobs, each for 10 s on a machine
  # of eight or more and for a share of that on fewer (at least 3 s), so the
  # stage takes about the same time on any machine. VD_FUZZ_SECONDS sets the
  # time of each target. (xargs waits for them: a plain "wait" would wait for
  # the side builds too.)
  fuzz_secs=$(( jobs * 10 / 8 ))
  [ $fuzz_secs -gt 10 ] && fuzz_secs=10
  [ $fuzz_secs -lt 3 ] && fuzz_secs=3
  fuzz_secs=${VD_FUZZ_SECONDS:-$fuzz_secs}
  fuzz_one() {
    local f=$1 n rc=0
    n=$(basename "$f")
    # The corpus and data folders of a target end in its name too.
    local corpus=$build/fuzz/corpus-$n seeds=$root/fuzz/seeds/$n
    mkdir -p "$corpus"
    [ -d "$seeds" ] || seeds=
    # Like the test programs, a fuzz target keeps to a data folder in the build folder.
    mkdir -p "$build/fuzz/data-$n"
    VD_DATA_DIR=$build/fuzz/data-$n "$f" -artifact_prefix="$build/fuzz/$n-" -max_total_time="$fuzz_secs" -timeout=5 -rss_limit_mb=2048 \
      "$corpus" $seeds >"$build/fuzz/$n.log" 2>&1 || rc=$?
    echo $rc >"$build/fuzz/$n.rc"
  }
  export -f fuzz_one
  export build root fuzz_secs
  fuzzers=()
  for f in "$build"/host/*_fuzz; do
    [ -f "$f" ] && [ -x "$f" ] && fuzzers+=("$f") && rm -f "$build/fuzz/$(basename "$f").rc"
  done
  if [ ${#fuzzers[@]} -gt 0 ]; then
    printf '%s\0' "${fuzzers[@]}" | xargs -0 -n1 -P "$jobs" bash -c 'fuzz_one "$1"' fuzz_one || true
  fi
  for f in "${fuzzers[@]}"; do
    n=$(basename "$f")
    if [ "$(cat "$build/fuzz/$n.rc" 2>/dev/null)" = 0 ]; then
      echo "$n: clean"
    else
      echo "$n: FAILED"; tail -40 "$build/fuzz/$n.log"; status=1
    fi
  done
  if [ ${#fuzzers[@]} -eq 0 ]; then
    echo "no fuzz targets in the host build (they need clang-14: scripts/deps.sh installs it)"; status=1
  fi
}

# A failed stage's failures once more, gathered from ctest's log: the failed
# test cases and the lines that tell why (a journey's "FAILED: ..." and its
# verdict line too), printed together at the end of the run however long the
# stages wrote.
failures=()
note_failures() {
  local stage=$1 log=$2/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  local found
  found=$( (grep -E -A6 ': Failure$|ERROR: (AddressSanitizer|ThreadSanitizer|LeakSanitizer)|runtime error:' "$log" | head -120
           grep -E '^\[  FAILED  \]' "$log" | sort -u | head -40
           grep -E '^ *FAILED:|^[a-z_0-9]+ +FAIL|: FAIL$' "$log" | head -40) || true)
  [ -n "$found" ] && failures+=("== failures of the $stage stage" "$found")
  return 0
}

if want host; then
  echo "== host build (ASan, UBSan, LSan)"
  host_build
  stage_done "host build"
fi
want win && side_or_now win win_build host
if want host; then
  echo "== host tests"
  (cd "$build/host" &&
    ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs") || { status=1; note_failures host "$build/host"; }
  stage_done "host tests"
fi
if want host && want fuzz; then
  echo "== fuzz smoke run"
  fuzz_run
  stage_done "fuzz run"
fi

win_ok=0
want win && side_stage win "Windows build (rest)" && win_ok=1
want tsan && side_or_now tsan tsan_build win
want bench && side_or_now bench bench_build_next win
if want win && [ $win_ok = 1 ]; then
  echo "== Windows tests (Wine)"
  . "$root/scripts/wine_env.sh"
  # The tests that need an X display and a Wine server to themselves (the
  # journeys, the shell's and the widgets' tests) run on lanes side by side
  # (their lanes: vd_x_lane_of in CMakeLists.txt). Each keeps about a
  # processor busy while it draws: two lanes on a small machine, and on six
  # processors or more a third, which runs journeys only.
  lanes=2
  [ "$jobs" -ge 6 ] && lanes=3
  vd_wine_lanes $lanes
  (cd "$build/win" && ctest --output-on-failure -j"$jobs") ||
    { status=1; note_failures Windows "$build/win"; }
  stage_done "Windows tests (Wine)"
  # The Windows benchmarks draw real frames; they print ratios and never fail
  # a run. Wine's software renderer takes about a second per ladder frame, so
  # the full 300 frames of each of four kinds would run for half an hour: the
  # test run takes 12 (VD_BENCH_FRAMES=300 for the whole count). They run
  # alone (beside the idle-priority builds), as the host benchmarks do after
  # them: a benchmark beside another would measure its neighbour.
  for b in "$build"/win/*_win_bench.exe; do
    [ -f "$b" ] || continue
    (cd "$build/win" && VD_BENCH_FRAMES=${VD_BENCH_FRAMES:-12} wine "$b" 2>&1 | tail -20) || true
  done
  stage_done "Windows benchmarks (Wine)"
fi

tsan_ok=0
want tsan && side_stage tsan "tsan build (rest)" && tsan_ok=1
if want tsan && [ $tsan_ok = 1 ]; then
  echo "== TSan tests"
  # The tests go on after a report, so one run shows every race; a program
  # that reported anything ends with exit code 66 whatever its tests said,
  # and ctest fails it.
  (cd "$build/tsan" &&
    TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 history_size=4" \
    ctest --output-on-failure -j"$jobs") || { status=1; note_failures tsan "$build/tsan"; }
  stage_done "tsan tests"
fi

bench_ready=0
want bench && side_stage bench "bench build (rest)" && bench_ready=1
if want bench && [ $bench_ready = 1 ]; then
echo "== benchmarks"
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  "$b" --benchmark_min_time=0.3 2>&1 | tail -40 || true
done
stage_done "bench run"
fi

[ ${#failures[@]} -gt 0 ] && printf '%s\n' "${failures[@]}"
echo "== stage times"
printf '%s\n' "${times[@]}"
printf '%-28s %4ds\n' "all" "$SECONDS"

[ $status -eq 0 ] && echo "all tests passed" || echo "some tests FAILED"
exit $status
