#!/bin/sh
# Profiles the Record round trip (slots 13 + 8, 10,000 records, stock heap,
# one core) with perf and keeps the ten functions that take the most time,
# for the profile table of docs/PERFORMANCE.md (bench/figures.py reads it).
#
#   bench/profile_record.sh [build-dir] [out-file] [perf.data to report instead of recording]
#
# Needs perf (Debian: linux-perf) and a RelWithDebInfo build with the
# benchmark on. A recorded perf.data given as the third argument is only
# reported, so a profile taken on older code can be written the same way
# (PROFILE_COMMIT=<commit> names the code it was taken on).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
out=${2:-$here/results/profile-after.txt}
data=${3:-}
command -v perf >/dev/null 2>&1 || { echo "perf is missing (apt-get install linux-perf)" >&2; exit 1; }
if [ -z "$data" ]; then
  data=$(mktemp)
  trap 'rm -f "$data"' EXIT
  pin=
  if command -v taskset >/dev/null 2>&1; then pin="taskset -c ${BENCH_CPU:-$(($(nproc) - 1))}"; fi
  $pin perf record -F 1999 -o "$data" "$build/bench/md_bench" \
    --benchmark_filter='^BM_RecordRoundTrip/10000$' --benchmark_min_time=3 >/dev/null 2>&1
fi
{
  echo "# perf, self time, Record round trip at 10,000 records, stock heap; commit ${PROFILE_COMMIT:-$(git -C "$here" rev-parse --short HEAD)}"
  perf report -i "$data" --no-children --sort dso,symbol --stdio 2>/dev/null |
    sed -e 's/[ -]*$//' -n -e 's/^ *\([0-9.]*\)%  *\([^ ]*\)  *\[[.k]\] \(.*\)$/\1\t\2\t\3/p' | head -10
} >"$out.part"
[ "$(grep -vc '^#' "$out.part")" -eq 10 ] || { echo "perf reported fewer than ten functions" >&2; exit 1; }
mv "$out.part" "$out"
echo "wrote $out" >&2
