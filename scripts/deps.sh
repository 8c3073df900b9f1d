#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need, and builds zstd for
# MinGW from Debian's source package (there is no MinGW package of it).
# Usage: scripts/deps.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
mkdir -p "$build"

pkgs=(cmake make g++ python3 git pkg-config ccache lld
      g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
      wine wine64 xvfb xauth
      googletest libgtest-dev libgmock-dev libbenchmark-dev
      zlib1g-dev libzstd-dev zstd
      nlohmann-json3-dev libsimdjson-dev libssl-dev libsecp256k1-dev
      libicu-dev
      fonts-liberation2 fonts-dejavu-core fonts-symbola
      clang-14 libclang-rt-14-dev
      python3-websockets openssl ca-certificates tinyproxy dante-server
      python3-msgpack python3-pycryptodome python3-ecdsa
      imagemagick xdotool openbox x11-utils
      dpkg-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # The services that come with the proxy packages are not wanted: tests start
  # their own instances on loopback.
  for s in tinyproxy danted; do
    if command -v systemctl >/dev/null 2>&1; then systemctl stop "$s" >/dev/null 2>&1 || true; fi
    if [ -x /etc/init.d/$s ]; then /etc/init.d/$s stop >/dev/null 2>&1 || true; fi
  done
fi

# The machine's own archive for the system's release: the first enabled
# "deb" entry whose suites name the release itself (not -security, -updates
# or another vendor's suite) with the main component. Prints its URI and its
# Signed-By value (empty when the entry has none), separated by a tab.
archive_of_release() {
  local suite=$1 f hit
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    hit=$(awk -v suite="$suite" '
      { sub(/#.*/, "") }
      $1 == "deb" {
        i = 2; opts = ""
        if ($2 ~ /^\[/) { while (i <= NF) { opts = opts " " $i; if ($i ~ /\]$/) { i++; break }; i++ } }
        uri = $i; s = $(i + 1); main = 0
        for (j = i + 2; j <= NF; j++) if ($j == "main") main = 1
        if (s != suite || !main) next
        key = ""
        if (match(opts, /signed-by=[^] ]+/)) key = substr(opts, RSTART + 10, RLENGTH - 10)
        print uri "\t" key; exit
      }' "$f")
    [ -n "$hit" ] && { printf '%s\n' "$hit"; return; }
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    hit=$(awk -v suite="$suite" '
      function flush(   n, i, t, ok, m) {
        if (tolower(v["enabled"]) == "no") return
        n = split(v["types"], t, " "); ok = 0
        for (i = 1; i <= n; i++) if (t[i] == "deb") ok = 1
        if (!ok) return
        n = split(v["suites"], t, " "); ok = 0
        for (i = 1; i <= n; i++) if (t[i] == suite) ok = 1
        if (!ok) return
        n = split(v["components"], t, " "); m = 0
        for (i = 1; i <= n; i++) if (t[i] == "main") m = 1
        if (!m) return
        split(v["uris"], t, " ")
        print t[1] "\t" v["signed-by"]; found = 1; exit
      }
      /^#/ { next }
      /^[ \t]*$/ { flush(); delete v; last = ""; next }
      /^[ \t]/ { if (last != "") { sub(/^[ \t]+/, ""); v[last] = v[last] " " $0 }; next }
      {
        k = tolower(substr($0, 1, index($0, ":") - 1)); val = substr($0, index($0, ":") + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", val); v[k] = val; last = k
      }
      END { if (!found) flush() }' "$f")
    [ -n "$hit" ] && { printf '%s\n' "$hit"; return; }
  done
  return 0
}

# The source packages of the system's release, from the mirror this machine
# already uses for its binary packages: sets $suite and makes sure apt knows
# the deb-src entry of that mirror.
release_sources() {
  suite=$(. /etc/os-release && printf %s "${VERSION_CODENAME:-}")
  [ -n "$suite" ] || { echo "deps: /etc/os-release names no release (VERSION_CODENAME)"; exit 1; }
  local archive uri key src want
  archive=$(archive_of_release "$suite")
  uri=${archive%%$'\t'*}
  key=${archive#*$'\t'}
  [ -n "$uri" ] || { echo "deps: no deb entry for $suite main in the apt sources"; exit 1; }
  # Only a key file or fingerprint fits here; an inline key block is left out.
  case $key in /*|[0-9A-Fa-f]*) ;; *) key= ;; esac
  src=/etc/apt/sources.list.d/vd-deb-src.sources
  want="Types: deb-src
URIs: $uri
Suites: $suite
Components: main${key:+
Signed-By: $key}"
  if [ ! -f "$src" ] || [ "$(cat "$src")" != "$want" ]; then
    printf '%s\n' "$want" > "$src"
    apt-get update -qq
  fi
}

# Fetches the release's source package NAME (as apt-cache madison names it)
# anew into the folder WORK: src_dir is its unpacked folder, src_ver its version.
fetch_source() {
  local name=$1 work=$2
  release_sources
  src_ver=$(apt-cache madison "$name" | awk -F'|' -v s="$suite/main Sources" 'index($3, s) {gsub(/ /,"",$2); print $2; exit}')
  [ -n "$src_ver" ] || { echo "deps: no source version of $name found"; exit 1; }
  rm -rf "$work"; mkdir -p "$work"
  (cd "$work" && apt-get source -qq "$name=$src_ver" >/dev/null)
  src_dir=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name "$name*" | head -n1)
}

# zstd for MinGW, static, from the source package of the system's release,
# fetched from the mirror this machine already uses for its binary packages.
deps=$build/deps/mingw
if [ ! -f "$deps/lib/libzstd.a" ]; then
  work=$build/deps/src
  fetch_source libzstd "$work"
  cmake -S "$src_dir/build/cmake" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
        -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF \
        -DCMAKE_INSTALL_PREFIX="$deps" >/dev/null
  cmake --build "$work/build" -j"$(nproc)" >/dev/null
  cmake --install "$work/build" >/dev/null
  echo "deps: zstd $src_ver built for MinGW"
fi

# PCRE2 (the announcement readers' patterns): the host's development package,
# and for MinGW a static 8-bit library without JIT (its match and depth limits
# bound every match) from the release's source package, as zstd above.
dpkg-query -W -f='${Status}' libpcre2-dev 2>/dev/null | grep -q "install ok installed" || {
  echo "deps: installing libpcre2-dev"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libpcre2-dev >/dev/null
}
if [ ! -f "$deps/lib/libpcre2-8.a" ]; then
  work=$build/deps/src-pcre2
  fetch_source pcre2 "$work"
  cmake -S "$src_dir" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
        -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
        -DPCRE2_SUPPORT_JIT=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF \
        -DCMAKE_INSTALL_PREFIX="$deps" >/dev/null
  cmake --build "$work/build" -j"${VD_JOBS:-$(nproc)}" >/dev/null
  cmake --install "$work/build" >/dev/null
  echo "deps: pcre2 $src_ver built for MinGW"
fi

# openh264 (the video job's H.264 encoder where Windows has none): the host's
# development package, and for MinGW a static library from the release's
# source package, as zstd above, with its assembly built by nasm.
for p in libopenh264-dev nasm; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || {
    echo "deps: installing $p"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$p" >/dev/null
  }
done
if [ ! -f "$deps/lib/libopenh264.a" ]; then
  work=$build/deps/src-openh264
  fetch_source openh264 "$work"
  make -C "$src_dir" -j"${VD_JOBS:-$(nproc)}" OS=mingw_nt ARCH=x86_64 \
       CC=x86_64-w64-mingw32-gcc-posix CXX=x86_64-w64-mingw32-g++-posix AR=x86_64-w64-mingw32-ar \
       BUILDTYPE=Release libopenh264.a >/dev/null
  mkdir -p "$deps/lib" "$deps/include/wels"
  cp "$src_dir/libopenh264.a" "$deps/lib/"
  cp "$src_dir"/codec/api/wels/*.h "$deps/include/wels/"
  echo "deps: openh264 $src_ver built for MinGW"
fi
