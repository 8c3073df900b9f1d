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
"$root/scripts/deps.sh" "$root/build"
deps=$root/build/deps/mingw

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

if [[ $skip != *" host "* ]]; then
echo "== host build (ASan, UBSan, LSan)"
cmake -S "$root" -B "$build/host" -DCMAKE_BUILD_TYPE=Debug -DVD_SANITIZE=ON -DVD_BENCH=OFF >/dev/null
cmake --build "$build/host" -j"$jobs"
(cd "$build/host" &&
  ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs") || status=1
fi

if [[ $skip != *" tsan "* ]]; then
echo "== host build (TSan)"
cmake -S "$root" -B "$build/tsan" -DCMAKE_BUILD_TYPE=Debug -DVD_SANITIZE=thread -DVD_BENCH=OFF >/dev/null
cmake --build "$build/tsan" -j"$jobs"
# The tests go on after a report, so one run shows every race; a program that
# reported anything ends with exit code 66 whatever its tests said, and ctest
# fails it.
(cd "$build/tsan" &&
  TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 history_size=4" \
  ctest --output-on-failure -j"$jobs") || status=1
fi

if [[ $skip != *" win "* ]]; then
echo "== Windows build"
cmake -S "$root" -B "$build/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_DEPS="$deps" >/dev/null
cmake --build "$build/win" -j"$jobs"
. "$root/scripts/wine_env.sh"
(cd "$build/win" && ctest --output-on-failure -j"$jobs") || status=1
fi

echo "== fuzz smoke run"
if [[ $skip != *" fuzz "* ]] && ls "$root"/fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build/fuzz" -DVD_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build/fuzz" -j"$jobs"
  for f in "$build"/fuzz/*_fuzz; do
    # The corpus and data folders of a target end in its name too.
    [ -f "$f" ] && [ -x "$f" ] || continue
    corpus=$build/fuzz/corpus-$(basename "$f"); mkdir -p "$corpus"
    seeds=$root/fuzz/seeds/$(basename "$f")
    [ -d "$seeds" ] || seeds=
    # Like the test programs, a fuzz target keeps to a data folder in the build folder.
    mkdir -p "$build/fuzz/data-$(basename "$f")"
    VD_DATA_DIR=$build/fuzz/data-$(basename "$f") "$f" -artifact_prefix="$build/fuzz/$(basename "$f")-" -max_total_time=10 -timeout=5 -rss_limit_mb=2048 "$corpus" $seeds >"$build/fuzz/$(basename "$f").log" 2>&1 \
      && echo "$(basename "$f"): clean" || { echo "$(basename "$f"): FAILED"; tail -40 "$build/fuzz/$(basename "$f").log"; status=1; }
  done
fi

if [[ $skip != *" bench "* ]]; then
echo "== benchmarks"
cmake -S "$root" -B "$build/bench" -DCMAKE_BUILD_TYPE=Release -DVD_SANITIZE=OFF -DVD_BENCH=ON >/dev/null
# Only the benchmark programs: the tests were built and run above.
bench_targets=()
for f in "$root"/bench/*_bench.cpp; do bench_targets+=("$(basename "$f" .cpp)"); done
cmake --build "$build/bench" -j"$jobs" --target "${bench_targets[@]}"
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  "$b" --benchmark_min_time=0.3 2>&1 | tail -40 || true
done
fi

[ $status -eq 0 ] && echo "all tests passed" || echo "some tests FAILED"
exit $status
