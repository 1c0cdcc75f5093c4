#!/bin/sh
# Measures every figure the README and docs/PERFORMANCE.md show, on the stock
# heap and with freed memory kept in the process, and leaves the benchmark
# programs' JSON in one folder; bench/figures.py makes the tables and plots
# from it.
#
#   bench/measure_all.sh [build-dir] [results-dir]   (defaults: build, bench/results)
#   python3 bench/figures.py bench/results --write   (tables into the docs)
#   /usr/bin/python3 bench/figures.py bench/results --plots docs/img
#
# The build must have the benchmark on (-DMD_BUILD_BENCH=ON) and be a
# Release or RelWithDebInfo build. Every group runs in processes of its own,
# so each starts from a fresh heap:
#   record-<heap>-<N>-<k>   Record round trip and its cereal,
#                           Boost.Serialization and plain-copy baselines
#   pickle-<heap>-<N>-<k>   the pickle baseline (bench/record_pickle.py)
#   handles-<heap>-<name>   live handles against std::unordered_map, by N,
#                           a process for each benchmark
#   objects-<heap>          property reads and walks, debug log calls
#   strings-<heap>          slots 6 and 38 against a plain copy
#   graphs-<heap>           serialized handle graph against a plain one
#   mixin-<heap>            element-mixin Record round trip against the plain
#   threads-<heap>-<r>      Record round trips on 1, 2 and 4 threads at once
#                           (rounds r = 1, 2, 3)
#   solo-<heap>-<k>-<r>     two one-thread processes side by side (k = 1, 2)
#   solo-idle-<heap>-<k>-<r> the same, each process with a second thread
#                           that only waits (BENCH_IDLE_THREAD=1)
#   stress                  the handle stress run at full size (stock heap)
#
# The Record round trip runs RECORD_PROCESSES (3) processes for each N below
# 1,000,000 and one at 1,000,000; the tables take the median over processes,
# because a process on this kind of VM now and then runs far slower than its
# neighbours. Every process runs on one core (the last, or BENCH_CPU=<n>)
# when taskset is there. BENCH_HEAPS="stock kept" picks the heap settings;
# BENCH_GROUPS="record handles objects strings graphs mixin threads stress"
# the groups;
# RECORD_COUNTS="10000 100000" the Record sizes (all three by default);
# BENCH_PRELOAD=<allocator .so> runs everything with that allocator preloaded
# (to see what an allocator is worth; the library needs none) and leaves
# pickle out. The allocator table of docs/PERFORMANCE.md reads such runs from
# results/alloc-jemalloc and results/alloc-mimalloc:
#   BENCH_PRELOAD=/usr/lib/x86_64-linux-gnu/libjemalloc.so.2 BENCH_GROUPS=record \
#     BENCH_HEAPS=stock RECORD_COUNTS="10000 100000" bench/measure_all.sh build bench/results/alloc-jemalloc
# The profile table reads bench/results/profile-after.txt, which
# bench/profile_record.sh writes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
out=${2:-$here/results}
bench="$build/bench/md_bench"
[ -x "$bench" ] || { echo "no $bench: configure with -DMD_BUILD_BENCH=ON and build md_bench" >&2; exit 1; }
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
case "$type" in
  Release|RelWithDebInfo) ;;
  *) echo "$build is a '$type' build; measure a Release or RelWithDebInfo build" >&2; exit 1 ;;
esac
mkdir -p "$out"

kept="glibc.malloc.trim_threshold=17179869184:glibc.malloc.mmap_max=0:glibc.malloc.top_pad=67108864"
pin=
if command -v taskset >/dev/null 2>&1; then
  cpu=${BENCH_CPU:-$(($(nproc) - 1))}
  pin="taskset -c $cpu"
  echo "every process runs on CPU $cpu" >&2
fi
preload=${BENCH_PRELOAD:-}
groups=${BENCH_GROUPS:-record handles objects strings graphs mixin threads stress}

# run <json> <filter> <repetitions>: one md_bench process, medians only.
run() {
  echo "running: $1" >&2
  $pin env GLIBC_TUNABLES="$tunables" LD_PRELOAD="$preload" BENCH_IDLE_THREAD="${idle:-}" "$bench" --benchmark_filter="$2" \
    --benchmark_repetitions="$3" --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$out/$1.json.part"
  [ -s "$out/$1.json.part" ] || { echo "no benchmark matched $2" >&2; exit 1; }
  mv "$out/$1.json.part" "$out/$1.json"
}

for heap in ${BENCH_HEAPS:-stock kept}; do
  if [ "$heap" = kept ]; then tunables=$kept; else tunables=; fi
  for group in $groups; do
    case $group in
      record)
        for n in ${RECORD_COUNTS:-10000 100000 1000000}; do
          if [ "$n" -ge 1000000 ]; then reps=2; procs=1; else reps=5; procs=${RECORD_PROCESSES:-3}; fi
          p=1
          while [ "$p" -le "$procs" ]; do
            run "record-$heap-$n-$p" "^BM_((Record|Cereal|Boost)RoundTrip|PlainDeepCopy)/$n\$" $reps
            if [ -z "$preload" ]; then
              echo "running: pickle-$heap-$n-$p" >&2
              $pin env GLIBC_TUNABLES="$tunables" \
                python3 "$here/record_pickle.py" "$n" "$reps" >"$out/pickle-$heap-$n-$p.json"
            fi
            p=$((p + 1))
          done
        done ;;
      handles)
        # One process for each benchmark: one that ran after the others
        # would work in the holes their million objects left in the heap.
        for b in HandlesDistinctObjects HandlesOneObject AddressMapBaseline ReleaseRequests; do
          run "handles-$heap-$b" "^BM_$b/" 3
        done ;;
      objects) run "objects-$heap" '^BM_(DebugLog|ValueObjectRead|BareHostRead|PropertyIteratorWalk|BareHostWalk)' 5 ;;
      strings) run "strings-$heap" '^BM_(PlainCopy|Slot6_|Slot38_)' 3 ;;
      graphs) run "graphs-$heap" '^BM_(SerializedHandleGraph|PlainNestedGraph)/' 3 ;;
      mixin) run "mixin-$heap" '^BM_(Mixin)?RecordRoundTrip/(10000|100000)$' 3 ;;
      threads)
        # Not pinned: the threads, and the two processes run side by side,
        # need both cores. Three rounds, each the threads and then the
        # processes, so that a slow spell of the VM falls on both sides;
        # the tables take the median over rounds.
        pin_kept=$pin; pin=
        for k in 1 2 3; do
          run "threads-$heap-$k" '^BM_RecordRoundTripThreads/' 3
          for p in 1 2; do
            run "solo-$heap-$p-$k" '^BM_RecordRoundTripThreads/real_time/threads:1$' 3 &
          done
          wait
          idle=1
          for p in 1 2; do
            run "solo-idle-$heap-$p-$k" '^BM_RecordRoundTripThreads/real_time/threads:1$' 3 &
          done
          wait
          idle=
        done
        pin=$pin_kept ;;
      stress) if [ "$heap" = stock ]; then run stress '^BM_HandleStress/' 1; fi ;;
      *) echo "unknown group $group" >&2; exit 1 ;;
    esac
  done
done
echo "results in $out; tables: python3 $here/figures.py $out" >&2
