#!/usr/bin/env python3
"""Prints the table of the Record benchmark from the JSON files that
bench/run_record_bench.sh collects: cpp-<heap>-<N>.json (md_bench, medians of
the repetitions) and pickle-<heap>-<N>.json (bench/record_pickle.py).

    record_table.py <folder>
"""
import json
import os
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


def load(folder, heap, n):
    rows = {}
    with open(os.path.join(folder, "cpp-%s-%d.json" % (heap, n))) as f:
        for b in json.load(f)["benchmarks"]:
            if b.get("aggregate_name") != "median":
                continue
            if b.get("error_occurred"):
                sys.exit("%s failed: %s" % (b["name"], b.get("error_message")))
            name = b["run_name"].split("/")[0]
            scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b["time_unit"]]
            rows[name] = {"us": b["cpu_time"] * scale / n, "allocs": b["allocs_per_record"],
                          "peak": b["peak_MiB"]}
    with open(os.path.join(folder, "pickle-%s-%d.json" % (heap, n))) as f:
        p = json.load(f)
    rows["pickle"] = {"us": p["us_per_record"], "allocs": None, "peak": p["peak_MiB"]}
    return rows


def main():
    folder = sys.argv[1]
    data = {(h, n): load(folder, h, n) for h, _ in HEAPS for n in COUNTS}
    print("| Heap | N | Round trip | µs per record | Allocations per record | Peak MiB | × cereal | × pickle |")
    print("|---|---|---|---|---|---|---|---|")
    for heap, heap_text in HEAPS:
        for n in COUNTS:
            rows = data[(heap, n)]
            for key, text in CASES + [("pickle", "pickle, protocol 5")]:
                r = rows[key]
                allocs = "—" if r["allocs"] is None else "%.1f" % r["allocs"]
                print("| %s | %s | %s | %.3f | %s | %.1f | %.2f | %.3f |" % (
                    heap_text, "{:,}".format(n), text, r["us"], allocs, r["peak"],
                    r["us"] / rows["BM_CerealRoundTrip"]["us"], r["us"] / rows["pickle"]["us"]))
    print()
    print("Aims of the Record round trip:")
    for heap, heap_text in HEAPS:
        for n in COUNTS:
            rows = data[(heap, n)]
            record = rows["BM_RecordRoundTrip"]["us"]
            to_pickle = record / rows["pickle"]["us"]
            to_cereal = record / rows["BM_CerealRoundTrip"]["us"]
            print("  %s, N = %s: %.3f × pickle (aim ≤ %.1f: %s), %.2f × cereal (stretch ≤ %.0f: %s)" % (
                heap_text, "{:,}".format(n), to_pickle, PICKLE_AIM, "met" if to_pickle <= PICKLE_AIM else "MISSED",
                to_cereal, CEREAL_AIM, "met" if to_cereal <= CEREAL_AIM else "missed"))
        growth = 10 * data[(heap, 1000000)]["BM_RecordRoundTrip"]["us"] / data[(heap, 100000)]["BM_RecordRoundTrip"]["us"]
        print("  %s: 1,000,000 records cost %.2f × 100,000 (aim ≤ %.0f: %s)" % (
            heap_text, growth, SCALING_AIM, "met" if growth <= SCALING_AIM else "MISSED"))


if __name__ == "__main__":
    main()
