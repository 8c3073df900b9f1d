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
cleanup() {
  rm -f "$ca_link"
  update-ca-certificates --fresh >/dev/null 2>&1 || true
  if type vd_wine_stop >/dev/null 2>&1; then vd_wine_stop; fi
}
trap cleanup EXIT
cp "$ca_dir/ca.crt" "$ca_link"
update-ca-certificates >/dev/null 2>&1
export VD_TEST_CA=$ca_dir

want() { [[ $skip != *" $1 "* ]]; }
have_fuzz() { want fuzz && ls "$root"/fuzz/*_fuzz.cpp >/dev/null 2>&1; }
fuzz_build() {
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build/fuzz" -DVD_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo $build_opts >/dev/null &&
    cmake --build "$build/fuzz" -j"$jobs"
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
# The fuzz and benchmark builds compile beside the Wine tests, which leave the
# processors idle most of their time (they wait for windows, sockets and
# time-outs). The builds run at idle priority (SCHED_IDLE, or nice 19 where
# that is refused), so they take only the time the tests leave and never slow
# them; whatever is left compiles after the tests. side_rc holds each build's
# result.
side_pid=
start_side_builds() {
  rm -f "$build/side-fuzz.rc" "$build/side-bench.rc"
  (
    set +e
    chrt --idle -p 0 $BASHPID >/dev/null 2>&1 || renice -n 19 -p $BASHPID >/dev/null 2>&1
    if have_fuzz; then fuzz_build >"$build/side-fuzz.log" 2>&1; echo $? >"$build/side-fuzz.rc"; fi
    if want bench; then bench_build >"$build/side-bench.log" 2>&1; echo $? >"$build/side-bench.rc"; fi
  ) &
  side_pid=$!
}
# After the Wine tests: waits for the side builds and shows a failed one.
side_ok() {
  local rc
  rc=$(cat "$build/side-$1.rc" 2>/dev/null || echo 1)
  if [ "$rc" != 0 ]; then
    echo "== $1 build FAILED"; tail -60 "$build/side-$1.log"; status=1; return 1
  fi
}

if [[ $skip != *" host "* ]]; then
echo "== host build (ASan, UBSan, LSan)"
cmake -S "$root" -B "$build/host" -DCMAKE_BUILD_TYPE=Debug -DVD_SANITIZE=ON -DVD_BENCH=OFF $build_opts >/dev/null
cmake --build "$build/host" -j"$jobs"
stage_done "host build"
(cd "$build/host" &&
  ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs") || status=1
stage_done "host tests"
fi

if [[ $skip != *" tsan "* ]]; then
echo "== host build (TSan)"
cmake -S "$root" -B "$build/tsan" -DCMAKE_BUILD_TYPE=Debug -DVD_SANITIZE=thread -DVD_BENCH=OFF $build_opts >/dev/null
cmake --build "$build/tsan" -j"$jobs"
stage_done "tsan build"
# The tests go on after a report, so one run shows every race; a program that
# reported anything ends with exit code 66 whatever its tests said, and ctest
# fails it.
(cd "$build/tsan" &&
  TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 history_size=4" \
  ctest --output-on-failure -j"$jobs") || status=1
stage_done "tsan tests"
fi

if [[ $skip != *" win "* ]]; then
echo "== Windows build"
cmake -S "$root" -B "$build/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_DEPS="$deps" $build_opts >/dev/null
cmake --build "$build/win" -j"$jobs"
stage_done "Windows build"
. "$root/scripts/wine_env.sh"
start_side_builds
(cd "$build/win" && ctest --output-on-failure -j"$jobs") || status=1
stage_done "Windows tests (Wine)"
wait "$side_pid" || true
stage_done "fuzz and bench builds (rest)"
# The Windows benchmarks draw real frames; they print ratios and never fail a
# run. Wine's software renderer takes about a second per ladder frame, so the
# full 300 frames of each of four kinds would run for half an hour: the test
# run takes 12 (VD_BENCH_FRAMES=300 for the whole count).
for b in "$build"/win/*_win_bench.exe; do
  [ -f "$b" ] || continue
  (cd "$build/win" && VD_BENCH_FRAMES=${VD_BENCH_FRAMES:-12} wine "$b" 2>&1 | tail -20) || true
done
stage_done "Windows benchmarks (Wine)"
fi

fuzz_ready=1
if have_fuzz; then
  if [ -n "$side_pid" ]; then
    side_ok fuzz || fuzz_ready=0
  else
    fuzz_build
    stage_done "fuzz build"
  fi
fi
if have_fuzz && [ $fuzz_ready = 1 ]; then
  echo "== fuzz smoke run"
  # One target runs 10 s; as many run at once as there are jobs. (A plain
  # "wait" here would wait for the X server that wine_env.sh started too.)
  fuzz_one() {
    local f=$1 n rc=0
    n=$(basename "$f")
    # The corpus and data folders of a target end in its name too.
    local corpus=$build/fuzz/corpus-$n seeds=$root/fuzz/seeds/$n
    mkdir -p "$corpus"
    [ -d "$seeds" ] || seeds=
    # Like the test programs, a fuzz target keeps to a data folder in the build folder.
    mkdir -p "$build/fuzz/data-$n"
    VD_DATA_DIR=$build/fuzz/data-$n "$f" -artifact_prefix="$build/fuzz/$n-" -max_total_time=10 -timeout=5 -rss_limit_mb=2048 \
      "$corpus" $seeds >"$build/fuzz/$n.log" 2>&1 || rc=$?
    echo $rc >"$build/fuzz/$n.rc"
  }
  export -f fuzz_one
  export build root
  fuzzers=()
  for f in "$build"/fuzz/*_fuzz; do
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
  stage_done "fuzz run"
fi

bench_ready=1
if want bench; then
  if [ -n "$side_pid" ]; then
    side_ok bench || bench_ready=0
  else
    bench_build
    stage_done "bench build"
  fi
fi
if want bench && [ $bench_ready = 1 ]; then
echo "== benchmarks"
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  "$b" --benchmark_min_time=0.3 2>&1 | tail -40 || true
done
stage_done "bench run"
fi

echo "== stage times"
printf '%s\n' "${times[@]}"
printf '%-28s %4ds\n' "all" "$SECONDS"

[ $status -eq 0 ] && echo "all tests passed" || echo "some tests FAILED"
exit $status
