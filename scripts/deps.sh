#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need, and builds zstd for
# MinGW from Debian's source package (there is no MinGW package of it).
# Usage: scripts/deps.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
mkdir -p "$build"

pkgs=(cmake make g++ python3 git pkg-config
      g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
      wine wine64 xvfb xauth
      googletest libgtest-dev libgmock-dev libbenchmark-dev
      zlib1g-dev libzstd-dev zstd
      nlohmann-json3-dev libsimdjson-dev libssl-dev libsecp256k1-dev
      libicu-dev
      clang-14 libclang-rt-14-dev
      python3-websockets openssl ca-certificates tinyproxy dante-server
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

# zstd for MinGW, static, from the source package of Debian's main archive.
deps=$build/deps/mingw
if [ ! -f "$deps/lib/libzstd.a" ]; then
  src=/etc/apt/sources.list.d/vd-deb-src.sources
  if [ ! -f "$src" ]; then
    cat > "$src" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    apt-get update -qq
  fi
  ver=$(apt-cache madison libzstd | awk -F'|' '/bookworm\/main Sources/ {gsub(/ /,"",$2); print $2; exit}')
  [ -n "$ver" ] || { echo "deps: no source version of libzstd found"; exit 1; }
  work=$build/deps/src
  rm -rf "$work"; mkdir -p "$work"
  (cd "$work" && apt-get source -qq "libzstd=$ver" >/dev/null)
  zdir=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'libzstd*' | head -n1)
  cmake -S "$zdir/build/cmake" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
        -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF \
        -DCMAKE_INSTALL_PREFIX="$deps" >/dev/null
  cmake --build "$work/build" -j"$(nproc)" >/dev/null
  cmake --install "$work/build" >/dev/null
  echo "deps: zstd $ver built for MinGW"
fi
