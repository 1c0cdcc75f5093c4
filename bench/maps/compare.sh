#!/bin/sh
# Builds and runs compare_handle_maps.cpp twice: against the system's Boost
# 1.74 with abseil (std::unordered_map, abseil's flat_hash_map,
# Boost.MultiIndex) and against Boost 1.81's headers, unpacked from Debian's
# package into a temporary directory (std::unordered_map,
# boost::unordered_flat_map). Each run measures with freed memory kept and
# stock; the results go to bench/results/handle-maps.txt. Needs libabsl-dev
# and apt-get (run as root on Debian 12). Not part of the build.
set -e
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../results/handle-maps.txt}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-query -W -f='${Status}' libabsl-dev 2>/dev/null | grep -q "install ok installed" ||
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libabsl-dev
(cd "$work" && apt-get download libboost1.81-dev >/dev/null && dpkg -x libboost1.81-dev_*.deb b181)
g++ -O2 -std=c++20 "$here/compare_handle_maps.cpp" -o "$work/cmp174" -lbenchmark -lpthread \
  $(pkg-config --libs absl_flat_hash_map)
g++ -O2 -std=c++20 -isystem "$work/b181/usr/include" "$here/compare_handle_maps.cpp" -o "$work/cmp181" \
  -lbenchmark -lpthread
kept=glibc.malloc.trim_threshold=17179869184:glibc.malloc.mmap_max=0:glibc.malloc.top_pad=67108864
{
  for heap in stock kept; do
    for binary in cmp174 cmp181; do
      echo "## $heap heap, $binary"
      if [ "$heap" = kept ]; then tunables=$kept; else tunables=; fi
      GLIBC_TUNABLES=$tunables taskset -c 1 "$work/$binary" --benchmark_repetitions=3 \
        --benchmark_report_aggregates_only=true 2>/dev/null | grep median
    done
  done
} | tee "$out"
