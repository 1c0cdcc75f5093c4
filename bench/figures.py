#!/usr/bin/env python3
"""Makes the performance tables of README.md and docs/PERFORMANCE.md, and
their plots, from the JSON that bench/measure_all.sh collects.

    figures.py <results>                  prints every table
    figures.py <results> --write          puts them into the documents
    figures.py <results> --check          fails when a document's table is not
                                          what the results give (a test runs it)
    figures.py <results> --plots <dir>    draws the plots (needs matplotlib:
                                          Debian's python3-matplotlib, so run it
                                          with /usr/bin/python3)

A table sits in a document between "<!-- figures:NAME -->" and
"<!-- /figures:NAME -->"; everything between the two lines is this script's.
Each figure is the median over the repetitions of a process and, where a
group ran in several processes, the median over them.
"""
import glob
import json
import os
import statistics
import sys

HEAPS = [("stock", "stock heap"), ("kept", "freed memory kept")]
RECORD_COUNTS = [10000, 100000, 1000000]
HANDLE_COUNTS = [10000, 100000, 1000000]
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLOTS = ["record-round-trip.png", "live-handles.png"]
DOCUMENTS = {"README.md": ["headline"],
             "docs/PERFORMANCE.md": ["record", "profile", "allocators", "handles", "maps", "objects", "strings", "graphs",
                                     "mixin", "threads", "stress"]}
# Drop-in allocators measured beside glibc's (bench/measure_all.sh, BENCH_PRELOAD).
ALLOCATORS = [("jemalloc", "jemalloc 5.3"), ("mimalloc", "mimalloc 2.0")]
ALLOCATOR_COUNTS = [10000, 100000]

# The aims each figure is held to (the README says where they come from).
CEREAL_AIM = 10.0      # Record round trip per record, times cereal
PICKLE_AIM = 0.5       # Record round trip per record, times pickle
SCALING_AIM = 11.0     # 1,000,000 records, times 100,000
HANDLE_AIM = 3.0       # slot 23 + slot 2, times std::unordered_map
RELEASE_AIM = 2.0      # dropping a reference and its release, times the round trip
READ_AIM = 1.25        # property read, times the bare host read
WALK_AIM = 1.5         # identifier walk, times the bare walk
SLOT6_AIM = 1.25       # slot 6, times the plain copy
SLOT38_AIM = 1.1       # slot 38, times the plain copy
GRAPH_AIM = 1.5        # serialized handle graph, times the plain graph
MIXIN_AIM = 1.5        # element-mixin round trip, times the plain one
THREADS_AIM = 1.8      # records per second on 2 threads, times 1 thread (at least)
THREADS_PROCESS_AIM = 0.95  # the same, times two one-thread processes (at least)


def seconds_scale(unit):
    return {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[unit]


def plain_name(run_name):
    """The name and arguments of a run, without the settings Google
    Benchmark appends ("/min_time:1.000", "/iterations:3", "/manual_time"),
    keeping the thread count ("/threads:2")."""
    return "/".join(part for part in run_name.split("/")
                    if (":" not in part or part.startswith("threads:")) and part not in ("manual_time", "real_time"))


def read_benchmarks(path):
    """{name: [result, ...]}: the medians of a run with repetitions, or the
    plain results of a run without."""
    with open(path) as f:
        benchmarks = json.load(f)["benchmarks"]
    medians = [b for b in benchmarks if b.get("aggregate_name") == "median"]
    chosen = medians if medians else [b for b in benchmarks if b.get("run_type", "iteration") == "iteration"]
    found = {}
    for b in chosen:
        if b.get("error_occurred"):
            sys.exit("%s in %s failed: %s" % (b["name"], path, b.get("error_message")))
        found.setdefault(plain_name(b["run_name"]), []).append(b)
    return found


class Results:
    def __init__(self, folder):
        self.folder = folder
        self.cache = {}

    def runs(self, stem):
        """Every result by run name, over the processes named stem[-k]."""
        if stem not in self.cache:
            merged = {}
            paths = sorted(glob.glob(os.path.join(self.folder, stem + ".json")) +
                           glob.glob(os.path.join(self.folder, stem + "-*.json")))
            for path in paths:
                for name, results in read_benchmarks(path).items():
                    merged.setdefault(name, []).extend(results)
            self.cache[stem] = merged
        return self.cache[stem]

    def value(self, stem, name, field):
        """Median over processes of a field (cpu_time and real_time in
        seconds); None when not measured."""
        results = [res for res in self.runs(stem).get(name, []) if field in res]
        if not results:
            return None
        if field in ("cpu_time", "real_time"):
            return statistics.median(r[field] * seconds_scale(r["time_unit"]) for r in results)
        return statistics.median(r[field] for r in results)

    def pickle(self, heap, n, field):
        values = []
        for path in sorted(glob.glob(os.path.join(self.folder, "pickle-%s-%d-*.json" % (heap, n)))):
            with open(path) as f:
                values.append(json.load(f)[field])
        return statistics.median(values) if values else None


# ---- formatting ---------------------------------------------------------------------
def num(value, form="%.2f"):
    return "—" if value is None else form % value


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def times(value, aim=None):
    if value is None:
        return "not measured"
    text = "%.2f×" % value
    return "**%s**" % text if aim is not None and value <= aim else text


def verdict(values, aim):
    values = [v for v in values if v is not None]
    if not values:
        return "not measured"
    worst = max(values)
    return "met" if worst <= aim else "missed by %.0f %%" % (100 * (worst / aim - 1))


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def count(n):
    return "{:,}".format(n)


# ---- figures --------------------------------------------------------------------------
def record_us(r, heap, n, case):
    if case == "pickle":
        return r.pickle(heap, n, "us_per_record")
    seconds = r.value("record-%s-%d" % (heap, n), "BM_%s/%d" % (case, n), "cpu_time")
    return None if seconds is None else seconds * 1e6 / n


def record_field(r, heap, n, case, field):
    if case == "pickle":
        return r.pickle(heap, n, "peak_MiB") if field == "peak_MiB" else None
    return r.value("record-%s-%d" % (heap, n), "BM_%s/%d" % (case, n), field)


def handle(r, heap, name, n, field="ns_per_handle"):
    v = r.value("handles-" + heap, "BM_%s/%d" % (name, n), field)
    return None if v is None else (v * 1e9 if field == "ns_per_handle" else v)


def objects_time(r, heap, name):
    return r.value("objects-" + heap, name, "cpu_time")


def strings(r, heap, name, field):
    return r.value("strings-" + heap, name, field)


RECORD_CASES = [("RecordRoundTrip", "Record, slots 13 + 8"), ("CerealRoundTrip", "cereal, binary"),
                ("BoostRoundTrip", "Boost.Serialization, binary"), ("PlainDeepCopy", "plain deep copy"),
                ("pickle", "pickle, protocol 5")]


def section_record(r):
    rows = []
    for heap, heap_text in HEAPS:
        for n in RECORD_COUNTS:
            cereal = record_us(r, heap, n, "CerealRoundTrip")
            pickle = record_us(r, heap, n, "pickle")
            for case, text in RECORD_CASES:
                us = record_us(r, heap, n, case)
                rows.append([heap_text, count(n), text, num(us, "%.3f"),
                             num(record_field(r, heap, n, case, "allocs_per_record"), "%.1f"),
                             num(record_field(r, heap, n, case, "peak_MiB"), "%.1f"),
                             num(ratio(us, cereal)), num(ratio(us, pickle), "%.3f")])
    return table(["Heap", "N", "Round trip", "µs per record", "Allocations per record", "Peak MiB",
                  "× cereal", "× pickle"], rows)


def read_profile(path):
    """(commit, [(percent, function)]) from bench/profile_record.sh's file."""
    if not os.path.exists(path):
        return None, []
    commit, rows = None, []
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                commit = line.rsplit("commit", 1)[-1].strip()
                continue
            percent, _, function = line.rstrip("\n").split("\t", 2)
            rows.append((float(percent), function))
    return commit, rows


def short_function(name):
    """A profile's function name without namespaces, arguments or templates."""
    for prefix in ("foundation::extdata::matrix_data::", "foundation::tesseldata::", "(anonymous namespace)::",
                   "tessel_array_helpers::", "tessel::data::impl::", "tessel::"):
        name = name.replace(prefix, "")
    depth, out = 0, []
    for ch in name:
        depth += ch == "<"
        if depth == 0:
            out.append(ch)
        depth -= ch == ">" and depth > 0
    name = "".join(out)
    if name.endswith(")") and "operator()" not in name and "{lambda" not in name:
        name = name[:name.index("(")] if "(" in name else name
    return name.replace("|", "\\|")


def section_profile(r):
    before_commit, before = read_profile(os.path.join(r.folder, "profile-before.txt"))
    after_commit, after = read_profile(os.path.join(r.folder, "profile-after.txt"))
    if not before and not after:
        return "The profile was not taken."
    rows = []
    for i in range(max(len(before), len(after))):
        cells = [str(i + 1)]
        for profile in (before, after):
            cells += ["%.1f %%" % profile[i][0], "`%s`" % short_function(profile[i][1])] if i < len(profile) else ["", ""]
        rows.append(cells)
    return table(["Rank", "Before (%s)" % before_commit, "function", "After (%s)" % after_commit, "function"], rows)


def section_allocators(r):
    rows = []
    for n in ALLOCATOR_COUNTS:
        glibc = record_us(r, "stock", n, "RecordRoundTrip")
        for folder, text in [(None, "glibc 2.36 (stock heap)")] + ALLOCATORS:
            res = r if folder is None else Results(os.path.join(r.folder, "alloc-" + folder))
            us = record_us(res, "stock", n, "RecordRoundTrip")
            cereal = record_us(res, "stock", n, "CerealRoundTrip")
            rows.append([text, count(n), num(us, "%.3f"), num(cereal, "%.3f"), times(ratio(us, cereal), CEREAL_AIM),
                         times(ratio(us, glibc))])
    return table(["Allocator", "N", "Record, µs per record", "cereal, µs per record", "Record × cereal",
                  "Record × glibc's"], rows)


def section_handles(r):
    rows = []
    for heap, heap_text in HEAPS:
        for n in HANDLE_COUNTS:
            base = handle(r, heap, "AddressMapBaseline", n)
            distinct = handle(r, heap, "HandlesDistinctObjects", n)
            one = handle(r, heap, "HandlesOneObject", n)
            release = handle(r, heap, "ReleaseRequests", n)
            rows.append([heap_text, count(n), num(base, "%.0f"), num(distinct, "%.0f"), times(ratio(distinct, base), HANDLE_AIM),
                         num(one, "%.0f"), times(ratio(one, base), HANDLE_AIM), num(release, "%.0f"),
                         times(ratio(release, distinct), RELEASE_AIM),
                         "%s / %s / %s / %s" % tuple(num(handle(r, heap, name, n, "allocs_per_handle"), "%.1f") for name in
                                                     ("AddressMapBaseline", "HandlesDistinctObjects", "HandlesOneObject",
                                                      "ReleaseRequests")),
                         "%s / %s / %s" % tuple(num(handle(r, heap, name, n, "peak_bytes_per_handle"), "%.0f") for name in
                                                ("AddressMapBaseline", "HandlesDistinctObjects", "HandlesOneObject"))])
    return table(["Heap", "N", "map, ns", "distinct, ns", "× map", "one object, ns", "× map", "release, ns",
                  "× round trip", "allocations per handle (map / distinct / one / release)",
                  "peak bytes per handle (map / distinct / one)"], rows)


# The table candidates for the handle maps (bench/maps/compare.sh): per
# heap and binary, the median ns per handle of each table by N.
def read_maps(path):
    runs, current = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                heap, binary = line[3:].strip().split(" heap, ")
                current = runs.setdefault(heap, {}).setdefault(binary, {})
            elif "_median" in line and current is not None:
                name, rest = line.split("/", 1)
                n = int(rest.split("_", 1)[0])
                value = line.rsplit("ns_per_handle=", 1)[1].strip()
                scale = 1000.0 if value.endswith("us") else 1.0
                current[(name, n)] = float(value.rstrip("nsu")) * scale
    return runs


MAP_COLUMNS = [("cmp174", "BoostMultiIndex", "Boost.MultiIndex, one node"),
               ("cmp174", "AbslFlatHashMap", "abseil `flat_hash_map` × 2"),
               ("cmp181", "BoostUnorderedFlatMap", "Boost 1.81 `unordered_flat_map` × 2")]


def section_maps(r):
    runs = read_maps(os.path.join(r.folder, "handle-maps.txt"))
    rows = []
    for heap, heap_text in HEAPS:
        for n in HANDLE_COUNTS:
            row = [heap_text, count(n), num(runs[heap]["cmp174"][("StdUnorderedMap", n)], "%.0f")]
            for binary, name, _ in MAP_COLUMNS:
                ns = runs[heap][binary][(name, n)]
                # Each binary measures std::unordered_map in its own run.
                row.append("%s (%s)" % (num(ns, "%.0f"), times(ratio(ns, runs[heap][binary][("StdUnorderedMap", n)]))))
            rows.append(row)
    return table(["Heap", "N", "`std::unordered_map` × 2, ns"] + ["%s, ns (× std)" % text for _, _, text in MAP_COLUMNS],
                 rows)


OBJECT_ROWS = [("one double property through `ValueObjectQxImpl::operator[]`", "BM_ValueObjectRead",
                "bare host read and conversion to `Array`", "BM_BareHostRead", READ_AIM),
               ("property iterator walk, 8 properties, identifiers only", "BM_PropertyIteratorWalk",
                "the class visited and the 8 identifiers made", "BM_BareHostWalk", WALK_AIM),
               ("the same walk reading every value", "BM_PropertyIteratorWalkReading",
                "bare identifiers and 8 bare reads", "BM_BareHostWalkReading", WALK_AIM)]


def section_objects(r):
    rows = []
    for text, name, base_text, base, aim in OBJECT_ROWS:
        row = [text, base_text]
        for heap, _ in HEAPS:
            row.append(times(ratio(objects_time(r, heap, name), objects_time(r, heap, base)), aim))
        row.append("%s (baseline %s)" % (num(r.value("objects-stock", name, "allocs_per_op"), "%.0f"),
                                         num(r.value("objects-stock", base, "allocs_per_op"), "%.0f")))
        rows.append(row)
    for text, name in [("debug log call, logging disabled", "BM_DebugLogDisabled"),
                       ("debug log call into a discarding sink", "BM_DebugLogIntoDiscardSink")]:
        rows.append([text, "—"] + ["%s ns" % num(ratio(objects_time(r, heap, name), 1e-9), "%.1f") for heap, _ in HEAPS] +
                    [num(r.value("objects-stock", name, "allocs_per_op"), "%.0f")])
    return table(["Measurement", "Baseline", "Stock heap", "Memory kept", "Allocations per operation"], rows)


STRING_ROWS = [("slot 6, data-array API → native", "BM_Slot6_DataArrayToNative", SLOT6_AIM),
               ("slot 38, native → data-array API (destination made in the timing)",
                "BM_Slot38_NativeToDataArray", SLOT38_AIM),
               ("slot 38, call only", "BM_Slot38_CallOnly", SLOT38_AIM)]


def section_strings(r):
    rows = []
    for text, name, aim in STRING_ROWS:
        rows.append([text] + [times(strings(r, heap, name, "vs_plain_copy"), aim) for heap, _ in HEAPS] +
                    ["%s (plain copy %s)" % (num(strings(r, "stock", name, "allocs_per_element")),
                                             num(strings(r, "stock", "BM_PlainCopy", "allocs_per_element"))),
                     "%s (plain copy %s)" % (num(strings(r, "stock", name, "peak_MiB"), "%.1f"),
                                             num(strings(r, "stock", "BM_PlainCopy", "peak_MiB"), "%.1f"))])
    rows.append(["heap one slot-6 element keeps after the rest is gone"] +
                ["%s KiB" % num(strings(r, heap, "BM_Slot6_OneSurvivorHolds", "held_KiB"), "%.1f")
                 for heap, _ in HEAPS] + ["", ""])
    return table(["1,000,000 strings of 16 UTF-16 units, 1 in 10 missing", "Stock heap × plain copy",
                  "Memory kept × plain copy", "Allocations per element", "Peak MiB"], rows)


def section_graphs(r):
    rows = []
    for heap, heap_text in HEAPS:
        name = {k: "BM_%s/100000" % k for k in ("SerializedHandleGraph", "PlainNestedGraph")}
        ns = {k: r.value("graphs-" + heap, v, "ns_per_reference") for k, v in name.items()}
        ns = {k: None if v is None else v * 1e9 for k, v in ns.items()}
        allocs = {k: r.value("graphs-" + heap, v, "allocs_per_reference") for k, v in name.items()}
        rows.append([heap_text, num(ns["SerializedHandleGraph"], "%.0f"), num(ns["PlainNestedGraph"], "%.0f"),
                     times(ratio(ns["SerializedHandleGraph"], ns["PlainNestedGraph"]), GRAPH_AIM),
                     "%s / %s" % (num(allocs["SerializedHandleGraph"], "%.1f"), num(allocs["PlainNestedGraph"], "%.1f"))])
    return table(["Heap", "handle graph, ns per reference", "plain graph, ns per reference", "ratio",
                  "allocations per reference (handle / plain)"], rows)


def mixin(r, heap, n, name, field="cpu_time"):
    v = r.value("mixin-" + heap, "BM_%s/%d" % (name, n), field)
    return None if v is None else (v * 1e6 / n if field == "cpu_time" else v)


def section_mixin(r):
    rows = []
    for heap, heap_text in HEAPS:
        for n in (10000, 100000):
            plain, mix = mixin(r, heap, n, "RecordRoundTrip"), mixin(r, heap, n, "MixinRecordRoundTrip")
            rows.append([heap_text, count(n), num(plain, "%.2f"), num(mix, "%.2f"), times(ratio(mix, plain), MIXIN_AIM),
                         "%s → %s" % (num(mixin(r, heap, n, "RecordRoundTrip", "allocs_per_record"), "%.1f"),
                                      num(mixin(r, heap, n, "MixinRecordRoundTrip", "allocs_per_record"), "%.1f"))])
    return table(["Heap", "N", "plain Record, µs per record", "MixinRecord, µs per record", "ratio",
                  "allocations per record"], rows)


def threads_rate(r, heap, threads):
    return r.value("threads-" + heap, "BM_RecordRoundTripThreads/threads:%d" % threads, "items_per_second")


def solo_rate(r, heap, idle=False):
    """Records per second of two one-thread processes side by side, summed;
    with idle, of two whose processes each also ran a thread that only waits."""
    rates = [r.value("solo-%s%s-%d" % ("idle-" if idle else "", heap, k), "BM_RecordRoundTripThreads/threads:1",
                     "items_per_second") for k in (1, 2)]
    return None if None in rates else sum(rates)


def section_threads(r):
    rows = []
    for heap, heap_text in HEAPS:
        one = threads_rate(r, heap, 1)
        solo, idle = solo_rate(r, heap), solo_rate(r, heap, idle=True)
        for threads in (1, 2, 4):
            rate = threads_rate(r, heap, threads)
            rows.append([heap_text, str(threads), num(None if rate is None else rate / 1e3, "%.0f"),
                         times(ratio(rate, one)), times(ratio(rate, solo)), times(ratio(rate, idle))])
        for text, rate in [("two one-thread processes", solo),
                           ("two one-thread processes, each with a thread that waits", idle)]:
            rows.append([heap_text, text, num(None if rate is None else rate / 1e3, "%.0f"), times(ratio(rate, one)),
                         times(ratio(rate, solo)), times(ratio(rate, idle))])
    return table(["Heap", "threads", "thousand records per second", "× one thread", "× two processes",
                  "× two processes with a waiting thread"], rows)


def section_stress(r):
    runs = r.runs("stress").get("BM_HandleStress")
    if not runs:
        return "The stress run was not measured."
    b = runs[0]
    return ("The stress run passed: %.1f s of wall time for 800,000 rounds (%.1f µs per round), "
            "no reference lost, both maps of both engines empty." %
            (b["real_time"] * seconds_scale(b["time_unit"]), b["ns_per_round"] * 1e6))


def section_headline(r):
    rows = []

    def both(f):
        return [f(heap) for heap, _ in HEAPS]

    n = 100000
    rec = lambda heap, m=n: record_us(r, heap, m, "RecordRoundTrip")
    for base, text, aim in [("CerealRoundTrip", "cereal, binary", CEREAL_AIM), ("pickle", "pickle, protocol 5", PICKLE_AIM)]:
        for m in RECORD_COUNTS:
            rows.append(["Record round trip, slots 13 + 8", text, count(m)] +
                        both(lambda heap: times(ratio(rec(heap, m), record_us(r, heap, m, base)), aim)) +
                        ["%s (%s)" % (num(record_field(r, "stock", m, "RecordRoundTrip", "allocs_per_record"), "%.1f"),
                                      "—" if base == "pickle" else
                                      num(record_field(r, "stock", m, base, "allocs_per_record"), "%.1f")),
                         "≤ %g×: %s" % (aim, verdict([ratio(rec(h, m), record_us(r, h, m, base)) for h, _ in HEAPS], aim))])
    rows.append(["Record round trip, 1,000,000 records", "the same per record at 100,000", "1,000,000"] +
                both(lambda heap: times(ratio(rec(heap, 1000000), rec(heap, 100000)),
                                        SCALING_AIM / 10)) +
                ["", "≤ %g× per record (11 × the total at 100,000): %s" % (SCALING_AIM / 10, verdict(
                    [ratio(rec(h, 1000000), rec(h, 100000)) for h, _ in HEAPS],
                    SCALING_AIM / 10))])
    m = 1000000
    for text, name in [("Live handles, slot 23 + slot 2, distinct objects", "HandlesDistinctObjects"),
                       ("Live handles, slot 23 + slot 2, one object", "HandlesOneObject")]:
        rows.append([text, "`std::unordered_map` insert and find", count(m)] +
                    both(lambda heap: times(ratio(handle(r, heap, name, m), handle(r, heap, "AddressMapBaseline", m)), HANDLE_AIM)) +
                    ["%s (%s)" % (num(handle(r, "stock", name, m, "allocs_per_handle"), "%.1f"),
                                  num(handle(r, "stock", "AddressMapBaseline", m, "allocs_per_handle"), "%.1f")),
                     "≤ %g×: %s" % (HANDLE_AIM, verdict([ratio(handle(r, h, name, m), handle(r, h, "AddressMapBaseline", m))
                                                         for h, _ in HEAPS], HANDLE_AIM))])
    rows.append(["Dropping a reference and its release", "the distinct round trip", count(m)] +
                both(lambda heap: times(ratio(handle(r, heap, "ReleaseRequests", m),
                                              handle(r, heap, "HandlesDistinctObjects", m)), RELEASE_AIM)) +
                [num(handle(r, "stock", "ReleaseRequests", m, "allocs_per_handle"), "%.1f"),
                 "≤ %g×: %s" % (RELEASE_AIM, verdict([ratio(handle(r, h, "ReleaseRequests", m),
                                                            handle(r, h, "HandlesDistinctObjects", m)) for h, _ in HEAPS],
                                                     RELEASE_AIM))])
    for text, name, base_text, base, aim in OBJECT_ROWS[:2]:
        rows.append([text, base_text, "1"] +
                    both(lambda heap: times(ratio(objects_time(r, heap, name), objects_time(r, heap, base)), aim)) +
                    ["%s (%s)" % (num(r.value("objects-stock", name, "allocs_per_op"), "%.0f"),
                                  num(r.value("objects-stock", base, "allocs_per_op"), "%.0f")),
                     "≤ %g×: %s" % (aim, verdict([ratio(objects_time(r, h, name), objects_time(r, h, base))
                                                  for h, _ in HEAPS], aim))])
    for text, name, aim in STRING_ROWS[:2]:
        rows.append([text.split(" (")[0], "plain copy of the strings", "1,000,000"] +
                    both(lambda heap: times(strings(r, heap, name, "vs_plain_copy"), aim)) +
                    ["%s (%s)" % (num(strings(r, "stock", name, "allocs_per_element")),
                                  num(strings(r, "stock", "BM_PlainCopy", "allocs_per_element"))),
                     "≤ %g×: %s" % (aim, verdict([strings(r, h, name, "vs_plain_copy") for h, _ in HEAPS], aim))])
    rows.append(["Element-mixin Record round trip", "plain Record round trip", "100,000"] +
                both(lambda heap: times(ratio(mixin(r, heap, 100000, "MixinRecordRoundTrip"),
                                              mixin(r, heap, 100000, "RecordRoundTrip")), MIXIN_AIM)) +
                ["%s (%s)" % (num(mixin(r, "stock", 100000, "MixinRecordRoundTrip", "allocs_per_record"), "%.1f"),
                              num(mixin(r, "stock", 100000, "RecordRoundTrip", "allocs_per_record"), "%.1f")),
                 "≤ %g×: %s" % (MIXIN_AIM, verdict([ratio(mixin(r, h, 100000, "MixinRecordRoundTrip"),
                                                          mixin(r, h, 100000, "RecordRoundTrip")) for h, _ in HEAPS],
                                                   MIXIN_AIM))])
    for base_text, base, aim in [("one thread", lambda heap: threads_rate(r, heap, 1), THREADS_AIM),
                                 ("two one-thread processes side by side", lambda heap: solo_rate(r, heap), THREADS_PROCESS_AIM)]:
        rows.append(["Record round trip on 2 threads, records per second", base_text, "10,000 a thread"] +
                    both(lambda heap: times(ratio(threads_rate(r, heap, 2), base(heap)))) +
                    ["", "≥ %g×: %s" % (aim, verdict([ratio(aim * base(h), threads_rate(r, h, 2))
                                                      if base(h) and threads_rate(r, h, 2) else None
                                                      for h, _ in HEAPS], 1.0))])
    rows.append(["Record round trip on 2 threads, records per second",
                 "two one-thread processes side by side, each with a thread that waits", "10,000 a thread"] +
                both(lambda heap: times(ratio(threads_rate(r, heap, 2), solo_rate(r, heap, idle=True)))) +
                ["", "none: what is left when the processes, too, have more than one thread"])
    return table(["Measurement", "Baseline", "N", "Stock heap", "Memory kept",
                  "Allocations per element (baseline)", "Aim"], rows)


SECTIONS = {name[len("section_"):]: f for name, f in globals().items() if name.startswith("section_")}


# ---- documents ------------------------------------------------------------------------
def replace_sections(text, tables):
    for name, body in tables.items():
        begin, end = "<!-- figures:%s -->" % name, "<!-- /figures:%s -->" % name
        if begin not in text or end not in text:
            continue
        head, rest = text.split(begin, 1)
        _, tail = rest.split(end, 1)
        text = head + begin + "\n" + body + "\n" + end + tail
    return text


def plot(path, title, xlabel, ylabel, counts, series):
    """One log-log figure, a panel per heap: series is [(label, f(heap, n))]."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figure, axes = plt.subplots(1, 2, figsize=(11, 4.2), sharey=True)
    for axis, (heap, heap_text) in zip(axes, HEAPS):
        for label, value in series:
            points = [(n, value(heap, n)) for n in counts]
            points = [(n, v) for n, v in points if v is not None]
            if points:
                axis.plot(*zip(*points), marker="o", label=label)
        axis.set_xscale("log")
        axis.set_yscale("log")
        axis.set_title(title + ", " + heap_text)
        axis.set_xlabel(xlabel)
        axis.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel(ylabel)
    axes[1].legend(fontsize="small")
    figure.tight_layout()
    figure.savefig(path, dpi=90)
    plt.close(figure)


def plots(r, folder):
    os.makedirs(folder, exist_ok=True)
    plot(os.path.join(folder, PLOTS[0]), "Record round trip", "records (N)", "µs per record (CPU)", RECORD_COUNTS,
         [(text, lambda heap, n, case=case: record_us(r, heap, n, case)) for case, text in RECORD_CASES])
    plot(os.path.join(folder, PLOTS[1]), "Live handles", "handles (N)", "ns per handle (CPU)", HANDLE_COUNTS,
         [(text, lambda heap, n, name=name: handle(r, heap, name, n))
          for name, text in [("HandlesDistinctObjects", "slot 23 + slot 2, distinct objects"),
                             ("HandlesOneObject", "slot 23 + slot 2, one object"),
                             ("ReleaseRequests", "drop + release request"),
                             ("AddressMapBaseline", "std::unordered_map insert + find")]])


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    r = Results(argv[1])
    tables = {name: f(r) for name, f in SECTIONS.items()}
    if "--plots" in argv:
        plots(r, argv[argv.index("--plots") + 1])
        return 0
    if "--write" not in argv and "--check" not in argv:
        for name, body in tables.items():
            print("<!-- figures:%s -->\n%s\n" % (name, body))
        return 0
    stale = []
    for document, names in DOCUMENTS.items():
        path = os.path.join(ROOT, document)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for name in names:
            if "<!-- figures:%s -->" % name not in text:
                stale.append("%s has no place for the table %s" % (document, name))
        new = replace_sections(text, {name: tables[name] for name in names})
        if new != text:
            if "--write" in argv:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(new)
            else:
                stale.append("%s: its tables are not what %s gives; run bench/figures.py %s --write" %
                             (document, argv[1], argv[1]))
    for image in PLOTS:
        if not os.path.exists(os.path.join(ROOT, "docs", "img", image)):
            stale.append("docs/img/%s is missing; run bench/figures.py %s --plots docs/img" % (image, argv[1]))
    for line in stale:
        print(line, file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
