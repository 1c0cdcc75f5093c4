#!/bin/sh
# Installs what building and testing need on Debian 12 (run as root).
set -e
# clang-14 and its runtimes build the fuzz targets (.ci/run); cereal and python3
# run the Record benchmark's baselines.
packages="g++ cmake ninja-build libboost-log-dev libboost-thread-dev libboost-serialization-dev libboost-system-dev libboost-locale-dev libgtest-dev libbenchmark-dev clang-14 libclang-rt-14-dev libcereal-dev python3"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi
