#!/usr/bin/env python3
"""Times the Python module sdfdriver against pandas.read_fwf on the layouts
of compare.py, and the Dask read with 1, 2 and 4 worker processes.

  python3 bench/python_compare.py [--runs N] [--work DIR] [--records N] [--pin CPU]

Every import is a whole process of the system's interpreter, start-up and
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
    for name, layout, count in (("worked", WORKED, 1_000_000), ("wide", WIDE, 200_000)):
        data = os.path.join(options.work, f"{name}.sdf")
        run(f"{BIN}/export_records {data} '{layout}' {count}")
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

    print(f"{'task':36} {'tool':40} {'median s':>9} {'ratio':>8}")
    for task, tool, seconds, ratio in rows:
        shown = f"{ratio:7.1f}x" if ratio else ""
        print(f"{task:36} {tool:40} {seconds:9.3f} {shown:>8}")
    print("(ratio: pandas' time over sdfdriver.read's, the median of runs made in turn with it; whole processes)")


if __name__ == "__main__":
    main()
