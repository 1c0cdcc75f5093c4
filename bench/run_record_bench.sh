#!/bin/sh
# Runs the Record round trip of md_bench (with its cereal and
# Boost.Serialization baselines) and the pickle baseline, for N = 10,000,
# 100,000 and 1,000,000, on the stock heap and with freed memory kept in the
# process, and prints one table.
#
#   bench/run_record_bench.sh [build-dir]     (default: build)
#
# RECORD_HEAPS="stock kept" picks the heap settings to run (both by default);
# RECORD_OUT=<folder> keeps the JSON files there, so runs made separately can
# be tabled together with bench/record_table.py <folder>.
#
# The build must have the benchmark on (-DMD_BUILD_BENCH=ON) and be a
# Release or RelWithDebInfo build. Each N and heap setting runs in its own
# processes, so every measurement starts from a fresh heap.
#
# Each N of 10,000 and 100,000 runs in RECORD_PROCESSES (3) pairs of
# processes, 1,000,000 in one pair; the table takes the median over the
# processes: a process now and then runs far slower than its neighbours.
#
# Every process runs on the same core (the last one, or RECORD_CPU=<n>), when
# taskset is there: on a virtual machine one core may run a process much
# slower than another (the first often takes the interrupts), and the ratios
# compare processes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
bench="$build/bench/md_bench"
[ -x "$bench" ] || { echo "no $bench: configure with -DMD_BUILD_BENCH=ON and build md_bench" >&2; exit 1; }
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
case "$type" in
  Release|RelWithDebInfo) ;;
  *) echo "$build is a '$type' build; measure a Release or RelWithDebInfo build" >&2; exit 1 ;;
esac

kept="glibc.malloc.trim_threshold=17179869184:glibc.malloc.mmap_max=0:glibc.malloc.top_pad=67108864"
pin=
if command -v taskset >/dev/null 2>&1; then
  cpu=${RECORD_CPU:-$(($(nproc) - 1))}
  pin="taskset -c $cpu"
  echo "every process runs on CPU $cpu" >&2
fi
if [ -n "${RECORD_OUT:-}" ]; then
  out=$RECORD_OUT
  mkdir -p "$out"
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi

for heap in ${RECORD_HEAPS:-stock kept}; do
  if [ "$heap" = kept ]; then tunables=$kept; else tunables=; fi
  for n in 10000 100000 1000000; do
    if [ "$n" -ge 1000000 ]; then reps=2; procs=1; else reps=5; procs=${RECORD_PROCESSES:-3}; fi
    p=1
    while [ "$p" -le "$procs" ]; do
      echo "running: $heap heap, N = $n, process $p of $procs" >&2
      $pin env GLIBC_TUNABLES="$tunables" "$bench" \
        --benchmark_filter="^BM_(Record|Cereal|Boost)RoundTrip/$n\$" \
        --benchmark_repetitions=$reps --benchmark_report_aggregates_only=true \
        --benchmark_format=json >"$out/cpp-$heap-$n-$p.json"
      $pin env GLIBC_TUNABLES="$tunables" python3 "$here/record_pickle.py" "$n" "$reps" >"$out/pickle-$heap-$n-$p.json"
      p=$((p + 1))
    done
  done
done

python3 "$here/record_table.py" "$out"
