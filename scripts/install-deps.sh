#!/bin/sh
# Installs what building and testing need on Debian 12 (run as root).
set -e
packages="g++ cmake ninja-build libboost-log-dev libboost-thread-dev libboost-serialization-dev libboost-system-dev libboost-locale-dev libgtest-dev libbenchmark-dev libcereal-dev python3"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi
