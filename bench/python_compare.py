#!/usr/bin/env python3
"""Times the Python module sdfdriver against pandas on the layouts of
compare.py, and the Dask read with 1, 2 and 4 worker processes.

  python3 bench/python_compare.py [--runs N] [--work DIR] [--records N] [--pin CPU]

In one process, start-up excluded, the table of in-process figures times
sdfdriver.read against pandas.read_fwf (colspecs and dtype given) of the
same file and pandas.read_csv (dtype given) of the same data as CSV, and
sdfdriver.write against DataFrame.to_csv of the frame read: the runs of
each pair are interleaved and the ratio is the median of the pairs'
ratios. Beside them, the peak memory of a read: a fresh process's
ru_maxrss after the read minus its resident memory before, against what
the frame keeps resident once read, with the default workers and with jobs=1.

Then every import is a whole process of the system's interpreter, start-up and
the import of pandas included, run in turn with pandas.read_fwf of the same
file; the ratio is the median of the pairs' ratios (as in compare.py). The
Dask read starts a LocalCluster of N worker processes, reads every field of
the file in partitions of 1,000,000 records and sums a column on the
workers; its time is the whole process too, cluster start-up included, and
beside it the time of the read alone. Brings the bench build up to date
first. With --pin the sdfdriver and pandas imports run on that one
processor; the Dask reads never are (their workers need processors of their
own). Not part of CI's pass/fail.
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402
from compare import BIN, SYSTEM_PYTHON, WIDE, WORKED, fields, once, paired, pandas_import, run, timed  # noqa: E402

PACKAGE = os.path.join(compare.ROOT, "build", "bench", "python")


def sdfdriver_import(path, layout):
    code = (f"import sdfdriver; df = sdfdriver.read({path!r}, {layout!r}); "
            "print(df.select_dtypes('number').sum().sum(), df.select_dtypes('boolean').sum().sum())")
    return f"PYTHONPATH={PACKAGE} {SYSTEM_PYTHON} -c \"{code}\""


# Run by the system's interpreter: prints the in-process figures of one
# layout as JSON.
IN_PROCESS = r"""
import json, statistics, sys, time
import pandas as pd
import sdfdriver
path, csv, layout, fields, runs = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4]), int(sys.argv[5])
names = [f[0] for f in fields]
spans, at = [], 0
for name, kind, width, decimals in fields:
    spans.append((at, at + width))
    at += width
dtype = {name: (str if kind in "CDL" else "float64") for name, kind, width, decimals in fields}
def clock(call):
    start = time.perf_counter()
    result = call()
    seconds = time.perf_counter() - start
    del result
    return seconds
ours = lambda: sdfdriver.read(path, layout)
tasks = {
    "read_fwf": (ours, lambda: pd.read_fwf(path, colspecs=spans, names=names, header=None, dtype=dtype)),
    "read_csv": (ours, lambda: pd.read_csv(csv, dtype=dtype)),
}
frame = sdfdriver.read(path, layout)
out = path + ".out"
tasks["to_csv"] = (lambda: sdfdriver.write(out, frame, layout, truncate=True),
                   lambda: frame.to_csv(out + ".csv", index=False))
clock(ours)
result = {}
for task, (mine, theirs) in tasks.items():
    pairs = [(clock(mine), clock(theirs)) for _ in range(runs)]
    result[task] = (statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs),
                    statistics.median(p[1] / p[0] for p in pairs))
print(json.dumps(result))
"""

# Run by the system's interpreter: prints the peak memory of one read, in
# bytes over the process's resident memory before it, and the resident
# memory that the frame keeps once read (what it holds; memory_usage(deep=
# True) counts a str shared by many rows once a row).
PEAK = r"""
import os, resource, sys
import pandas, sdfdriver
def resident():
    with open("/proc/self/statm") as status:
        return int(status.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
sdfdriver.read(sys.argv[1], sys.argv[2], count=10)
before = resident()
assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 <= before + (64 << 20)
frame = sdfdriver.read(sys.argv[1], sys.argv[2], jobs=None if sys.argv[3] == "default" else int(sys.argv[3]))
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(peak - before, resident() - before)
"""


def in_process(data, csv, layout, runs):
    """The in-process figures of a layout: {task: (ours, theirs, ratio)}."""
    import json
    output = subprocess.run([SYSTEM_PYTHON, "-c", IN_PROCESS, data, csv, layout, json.dumps(fields(layout)),
                             str(runs)], check=True, capture_output=True, text=True,
                            env=dict(os.environ, PYTHONPATH=PACKAGE)).stdout
    return json.loads(output)


def peak_memory(data, layout, jobs):
    """(bytes of the read's peak over the process's resident memory before
    it, the resident bytes the frame keeps)."""
    output = subprocess.run([SYSTEM_PYTHON, "-c", PEAK, data, layout, jobs], check=True, capture_output=True,
                            text=True, env=dict(os.environ, PYTHONPATH=PACKAGE)).stdout
    peak, frame = output.split()
    return int(peak), int(frame)


def dask_read(path, layout, workers):
    code = f"""
import time, distributed, sdfdriver.dask
with distributed.LocalCluster(n_workers={workers}, threads_per_worker=1, processes=True,
                              dashboard_address=None) as cluster, distributed.Client(cluster):
    start = time.perf_counter()
    frame = sdfdriver.dask.read_sdf({path!r}, {layout!r}, records_per_partition=1_000_000)
    total = frame['AMOUNT'].sum().compute()
    print('read', time.perf_counter() - start, total)
"""
    started = time.perf_counter()
    output = subprocess.run([SYSTEM_PYTHON, "-c", code], check=True, capture_output=True, text=True,
                            env=dict(os.environ, PYTHONPATH=PACKAGE)).stdout
    whole = time.perf_counter() - started
    words = output.split()
    return whole, float(words[words.index("read") + 1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default="/tmp/sdf-compare")
    parser.add_argument("--records", type=int, default=10_000_000, help="records of the Dask file")
    parser.add_argument("--pin", help="the one processor to run the imports on")
    options = parser.parse_args()
    if options.pin is not None:
        compare.PIN = f"taskset -c {int(options.pin)} "
    os.makedirs(options.work, exist_ok=True)
    compare.build()
    rows = []
    pairs = max(3, options.runs // 2)
    print(f"{'in one process':36} {'against':10} {'sdfdriver s':>11} {'pandas s':>9} {'ratio':>7}")
    for name, layout, count in (("worked", WORKED, 1_000_000), ("wide", WIDE, 200_000)):
        data = os.path.join(options.work, f"{name}.sdf")
        csv = os.path.join(options.work, f"{name}.csv")
        run(f"{BIN}/export_records {data} '{layout}' {count}")
        run(f"{BIN}/sdf read {data} --layout '{layout}' --quiet --output {csv}")
        figures = in_process(data, csv, layout, max(5, options.runs))
        for task, (ours, theirs, ratio) in figures.items():
            tool = "write" if task == "to_csv" else "read"
            print(f"{name + ' ' + tool + f' ({count:,} records)':36} {task:10} {ours:11.3f} {theirs:9.3f} "
                  f"{ratio:6.1f}x")
        for jobs in ("default", "1"):
            peak, frame = peak_memory(data, layout, jobs)
            print(f"{name + ' read peak memory, jobs=' + jobs:36} {'frame':10} {peak / 2**20:9.1f}MB "
                  f"{frame / 2**20:7.1f}MB {peak / frame:6.2f}x")
        driver = sdfdriver_import(data, layout)
        once(driver)  # warms the page cache and the interpreter's files
        rows.append((f"{name} import ({count:,} records)", "sdfdriver.read", timed(driver, options.runs), None))
        seconds, ratio = paired(pandas_import(data, fields(layout)), driver, pairs)
        rows.append((f"{name} import ({count:,} records)", "pandas.read_fwf", seconds, ratio))

    large = os.path.join(options.work, "dask.sdf")
    run(f"{BIN}/export_records {large} '{WORKED}' {options.records}")
    task = f"Dask read ({options.records:,} records, worked)"
    for workers in (1, 2, 4):
        results = [dask_read(large, WORKED, workers) for _ in range(max(1, options.runs // 2))]
        whole = sorted(r[0] for r in results)[len(results) // 2]
        alone = sorted(r[1] for r in results)[len(results) // 2]
        rows.append((task, f"{workers} worker{'s' if workers > 1 else ''} (read alone {alone:.2f} s)", whole, None))
    os.remove(large)

    print()
    print(f"{'task':36} {'tool':40} {'median s':>9} {'ratio':>8}")
    for task, tool, seconds, ratio in rows:
        shown = f"{ratio:7.1f}x" if ratio else ""
        print(f"{task:36} {tool:40} {seconds:9.3f} {shown:>8}")
    print("(ratio: pandas' time over sdfdriver.read's, the median of runs made in turn with it; whole processes)")


if __name__ == "__main__":
    main()
