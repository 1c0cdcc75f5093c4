#!/usr/bin/env python3
"""Round trip of N "Record" objects through pickle (protocol 5): the baseline
that the Record benchmark of md_bench is held against.

The records are ordinary objects with a __dict__, made with the same values
as the benchmark program's records (bench/PlainRecord.cpp). One round trip is
dumps of the list of N records followed by loads into a new list, and the
freeing of everything it made.

Prints one JSON object: N, the median CPU time of one round trip in
microseconds per record, and the peak of memory traced (tracemalloc) during a
separate, untimed round trip, above what was traced before it.

    record_pickle.py N [repetitions]
"""
import json
import pickle
import sys
import time
import tracemalloc


class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y


class Record:
    def __init__(self, id, x, y, z, label, tags, values, origin):
        self.id = id
        self.x = x
        self.y = y
        self.z = z
        self.label = label
        self.tags = tags
        self.values = values
        self.origin = origin


def make_record(i):
    return Record(
        i,
        i * 0.5,
        i * 0.25,
        -float(i),
        "record-%07d" % i,
        ["alpha-%d" % (i % 7), "beta-%d" % (i % 11), "gamma-%d" % (i % 13)],
        [i + k / 16.0 for k in range(16)],
        Point(i * 0.125, -i * 0.125),
    )


def round_trip(records):
    return pickle.loads(pickle.dumps(records, protocol=5))


def same(a, b):
    return (a.id, a.x, a.y, a.z, a.label, a.tags, a.values, a.origin.x, a.origin.y) == (
        b.id, b.x, b.y, b.z, b.label, b.tags, b.values, b.origin.x, b.origin.y)


def main():
    n = int(sys.argv[1])
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    records = [make_record(i) for i in range(n)]

    # The untimed pass checks the copy and measures memory.
    tracemalloc.start()
    before, _ = tracemalloc.get_traced_memory()
    tracemalloc.reset_peak()
    back = round_trip(records)
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    if len(back) != n or not all(same(a, b) for a, b in zip(records, back)):
        sys.exit("pickle round trip lost data")
    del back

    times = []
    for _ in range(repetitions):
        start = time.process_time()
        back = round_trip(records)
        del back
        times.append(time.process_time() - start)
    times.sort()
    median = times[len(times) // 2]
    print(json.dumps({
        "n": n,
        "us_per_record": median * 1e6 / n,
        "peak_MiB": (peak - before) / (1024.0 * 1024.0),
        "python": sys.version.split()[0],
    }))


if __name__ == "__main__":
    main()
