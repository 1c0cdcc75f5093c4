#!/usr/bin/env python3
"""Prints the table of the Record benchmark from the JSON files that
bench/run_record_bench.sh collects: cpp-<heap>-<N>[-<k>].json (md_bench,
medians of the repetitions) and pickle-<heap>-<N>[-<k>].json
(bench/record_pickle.py), one pair per process k. Each figure is the median
over the processes.

    record_table.py <folder>
"""
import glob
import json
import os
import statistics
import sys

HEAPS = [("stock", "stock heap"), ("kept", "freed memory kept")]
COUNTS = [10000, 100000, 1000000]
CASES = [("BM_RecordRoundTrip", "Record, slots 13 + 8"),
         ("BM_CerealRoundTrip", "cereal, binary"),
         ("BM_BoostRoundTrip", "Boost.Serialization, binary")]

# The aims the Record round trip is held to.
PICKLE_AIM = 0.5      # at most this times pickle per record (hard)
CEREAL_AIM = 3.0      # at most this times cereal per record (stretch)
SCALING_AIM = 11.0    # 1,000,000 records at most this times 100,000


def files(folder, kind, heap, n):
    pattern = os.path.join(folder, "%s-%s-%d" % (kind, heap, n))
    return sorted(glob.glob(pattern + ".json") + glob.glob(pattern + "-*.json"))


def median_row(runs):
    if not runs:
        return None
    allocs = [r["allocs"] for r in runs if r["allocs"] is not None]
    return {"us": statistics.median(r["us"] for r in runs),
            "allocs": statistics.median(allocs) if allocs else None,
            "peak": statistics.median(r["peak"] for r in runs)}


def load(folder, heap, n):
    runs = {key: [] for key, _ in CASES}
    for path in files(folder, "cpp", heap, n):
        try:
            with open(path) as f:
                benchmarks = json.load(f)["benchmarks"]
        except (OSError, ValueError):
            continue  # stopped before it printed
        for b in benchmarks:
            if b.get("aggregate_name") != "median":
                continue
            if b.get("error_occurred"):
                sys.exit("%s failed: %s" % (b["name"], b.get("error_message")))
            name = b["run_name"].split("/")[0]
            scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b["time_unit"]]
            runs[name].append({"us": b["cpu_time"] * scale / n, "allocs": b["allocs_per_record"],
                               "peak": b["peak_MiB"]})
    pickles = []
    for path in files(folder, "pickle", heap, n):
        try:
            with open(path) as f:
                p = json.load(f)
        except (OSError, ValueError):
            continue  # stopped before it printed
        pickles.append({"us": p["us_per_record"], "allocs": None, "peak": p["peak_MiB"]})
    rows = {key: median_row(value) for key, value in runs.items()}
    rows["pickle"] = median_row(pickles)
    return rows


def number(value, form):
    return "—" if value is None else form % value


def main():
    global HEAPS
    folder = sys.argv[1]
    # Only the heap settings that were run.
    HEAPS = [h for h in HEAPS if files(folder, "cpp", h[0], COUNTS[0])]
    data = {(h, n): load(folder, h, n) for h, _ in HEAPS for n in COUNTS}
    print("| Heap | N | Round trip | µs per record | Allocations per record | Peak MiB | × cereal | × pickle |")
    print("|---|---|---|---|---|---|---|---|")
    for heap, heap_text in HEAPS:
        for n in COUNTS:
            rows = data[(heap, n)]
            pickle = rows["pickle"]["us"] if rows["pickle"] else None
            for key, text in CASES + [("pickle", "pickle, protocol 5")]:
                r = rows[key]
                if r is None or not rows["BM_CerealRoundTrip"]:
                    print("| %s | %s | %s | not measured | | | | |" % (heap_text, "{:,}".format(n), text))
                    continue
                print("| %s | %s | %s | %.3f | %s | %.1f | %.2f | %s |" % (
                    heap_text, "{:,}".format(n), text, r["us"], number(r["allocs"], "%.1f"), r["peak"],
                    r["us"] / rows["BM_CerealRoundTrip"]["us"], number(pickle and r["us"] / pickle, "%.3f")))
    print()
    print("Aims of the Record round trip:")
    for heap, heap_text in HEAPS:
        for n in COUNTS:
            rows = data[(heap, n)]
            if not rows["BM_RecordRoundTrip"] or not rows["BM_CerealRoundTrip"]:
                print("  %s, N = %s: not measured" % (heap_text, "{:,}".format(n)))
                continue
            record = rows["BM_RecordRoundTrip"]["us"]
            to_cereal = record / rows["BM_CerealRoundTrip"]["us"]
            if rows["pickle"]:
                to_pickle = record / rows["pickle"]["us"]
                pickle_text = "%.3f × pickle (aim ≤ %.1f: %s)" % (
                    to_pickle, PICKLE_AIM, "met" if to_pickle <= PICKLE_AIM else "MISSED")
            else:
                pickle_text = "pickle not measured"
            print("  %s, N = %s: %s, %.2f × cereal (stretch ≤ %.0f: %s)" % (
                heap_text, "{:,}".format(n), pickle_text, to_cereal, CEREAL_AIM,
                "met" if to_cereal <= CEREAL_AIM else "missed"))
        if not data[(heap, 1000000)]["BM_RecordRoundTrip"] or not data[(heap, 100000)]["BM_RecordRoundTrip"]:
            continue
        growth = 10 * data[(heap, 1000000)]["BM_RecordRoundTrip"]["us"] / data[(heap, 100000)]["BM_RecordRoundTrip"]["us"]
        print("  %s: 1,000,000 records cost %.2f × 100,000 (aim ≤ %.0f: %s)" % (
            heap_text, growth, SCALING_AIM, "met" if growth <= SCALING_AIM else "MISSED"))


if __name__ == "__main__":
    main()
