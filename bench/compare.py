#!/usr/bin/env python3
"""Times the driver against the tools people would use instead, on the same
generated files in one run, and prints one table of medians and ratios.

  python3 bench/compare.py [--runs N] [--work DIR] [--pin CPU] [--no-peers]

It builds the bench preset, installs whatever it lacks of the packages it and
its peers need (scripts/install-deps bench: gawk, csvkit, python3-pandas, ...),
generates 1,000,000 records of the worked example's layout and 200,000
records of a 40-field layout, and times:
  import: the driver (every field typed, checksummed), gawk FIELDWIDTHS,
          pandas.read_fwf, lines only, 4096-byte blocks + memchr, cat;
  CSV:    sdf read --format csv (worker processes as it chooses, then alone
          with --jobs 1), pandas read_fwf + to_csv, in2csv (sampled); the
          floor of one process: blocks + memchr, and bench/csv_floor, which
          writes the same CSV straight from the columns;
  export: the driver, a C++ fprintf loop, sdf write from CSV, gawk from CSV;
  memory: the peak resident memory of an import of 1 MB and of 1 GB;
  peers:  DuckDB and Polars (bench/peers/jobs.js says what each job does)
          against sdf read (one process and workers, into a file), sdf
          write, the SQLite scan and sdfdriver.read; cat into a file; sdf
          write against sdf read --jobs 1. Their output is checked first:
          their CSV against sdf read's, DuckDB's fixed-width lines against
          the driver's file less its final 0x1A.
The peers come from npm (bench/peers/package.json, exact versions) and are
installed once, by the first run, into build/bench/bench-peers; again only
when that package.json changes. --no-peers leaves them out.
Each other tool runs in turn with the driver's command it is set against (the
driver, the tool, the driver, ...), and its ratio is the median of the pairs'
ratios: a machine whose speed drifts moves both sides of a pair alike.
With --pin every timed command runs on that one processor (taskset), which
keeps the figures of a shared machine steadier; sdf read then reads alone,
as one processor allows one worker. Not part of CI's pass/fail.
"""
import argparse
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "bench", "bin")
PEERS = os.path.join(ROOT, "build", "bench", "bench-peers")
PEER_JOBS = os.path.join(ROOT, "bench", "peers", "jobs.js")
PYTHON_PACKAGE = os.path.join(ROOT, "build", "bench", "python")
WORKED = "NAME:C:10,BIRTH:D,OK:L,AMOUNT:N:8:2"
# 40 mixed fields, about 400 bytes a line.
WIDE = ",".join(
    [f"C{i}:C:{12 + i % 9}" for i in range(16)]
    + [f"N{i}:N:{9 + i % 4}:{i % 3}" for i in range(12)]
    + [f"D{i}:D" for i in range(6)]
    + [f"L{i}:L" for i in range(6)]
)
SYSTEM_PYTHON = "/usr/bin/python3"


def fields(layout):
    result = []
    for column in layout.split(","):
        parts = column.split(":")
        kind = parts[1]
        width = int(parts[2]) if len(parts) > 2 else (8 if kind == "D" else 1)
        decimals = int(parts[3]) if len(parts) > 3 else 0
        result.append((parts[0], kind, width, decimals))
    return result


def build():
    """Brings the bench build up to date (nothing to do when it is)."""
    subprocess.run("cmake --preset bench > /dev/null && cmake --build --preset bench > /dev/null", shell=True,
                   check=True, cwd=ROOT)


def run(command, **kwargs):
    return subprocess.run(command, shell=True, check=True, stdout=subprocess.PIPE, text=True, **kwargs).stdout


PIN = ""  # "taskset -c CPU " with --pin


def once(command):
    command = f"{PIN}sh -c {shlex.quote(command)}" if PIN else command
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def timed(command, runs):
    return statistics.median(once(command) for _ in range(runs))


def paired(command, baseline, runs, scale=1.0):
    """Runs `baseline` and `command` in turn, `runs` times each; answers the
    median time of `command` (times `scale`) and the median of the ratios of
    the pairs, which stays meaningful while the machine's speed drifts."""
    times, ratios = [], []
    for _ in range(runs):
        base = once(baseline)
        took = once(command) * scale
        times.append(took)
        ratios.append(took / base)
    return statistics.median(times), statistics.median(ratios)


def install_peers():
    subprocess.run([os.path.join(ROOT, "scripts", "install-deps"), "bench"], check=True)


def install_npm_peers():
    """Installs bench/peers/package.json's packages into PEERS unless the
    same package.json was installed there before. Answers True when they are
    there; False, said on standard error, without node or npm or when npm fails."""
    with open(os.path.join(ROOT, "bench", "peers", "package.json")) as source:
        wanted = source.read()
    stamp = os.path.join(PEERS, "installed.json")  # the package.json of the last install that succeeded
    if os.path.exists(stamp):
        with open(stamp) as installed:
            if installed.read() == wanted:
                return True
    if not shutil.which("node") or not shutil.which("npm"):
        print("compare.py: no node or npm (scripts/install-deps bench); DuckDB and Polars left out", file=sys.stderr)
        return False
    os.makedirs(PEERS, exist_ok=True)
    with open(os.path.join(PEERS, "package.json"), "w") as out:
        out.write(wanted)
    print(f"installing DuckDB and Polars from npm into {PEERS}", file=sys.stderr)
    done = subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--no-package-lock", "--loglevel=error"],
                          cwd=PEERS)
    if done.returncode != 0:
        print("compare.py: npm install failed; DuckDB and Polars left out", file=sys.stderr)
        return False
    with open(stamp, "w") as out:
        out.write(wanted)
    return True


def peer(job, layout, source, target="-", threads=1):
    """The command that runs one of bench/peers/jobs.js's jobs; Polars on
    `threads` threads too."""
    polars = f"POLARS_MAX_THREADS={threads} " if job.startswith("polars") else ""
    return f"{polars}node {PEER_JOBS} {PEERS} {job} '{layout}' {source} {target} {threads}"


def first_difference(path, expected):
    """'identical' when the file at `path` holds the bytes `expected`, else
    where they first differ and how much of them is the same."""
    with open(path, "rb") as produced:
        got = produced.read()
    if got == expected:
        return "identical"
    at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
    line = expected.count(b"\n", 0, at) + 1
    return (f"DIFFERENT: {len(got):,} bytes against {len(expected):,}, first at byte {at:,} (line {line:,}); "
            f"{at / max(1, len(expected)):.1%} the same up to there")


def compare_peers(sdf, work, runs, datasets):
    """Checks the peers' output and times them against the command; answers
    the rows of the table. `datasets`: (name, layout, SDF file, its CSV as
    sdf read writes it) for the worked layout, then the 40-field one. A peer
    whose job fails (a Node.js that its package does not run on) is said and
    left out."""
    rows = []
    failed = set()  # "duckdb", "polars"

    def versus(task, tool, command, baseline):
        if tool.split(",")[0].lower() not in failed:
            rows.append((task, tool, *paired(command, baseline, runs)))

    for name, layout, data, csv in datasets:
        out = os.path.join(work, f"{name}-peer.out")
        with open(csv, "rb") as expected_csv, open(data, "rb") as expected_lines:
            csv_bytes, lines = expected_csv.read(), expected_lines.read()[:-1]  # the driver's file less its 0x1A
        for job, expected, source in (("duckdb-read", csv_bytes, data), ("polars-read", csv_bytes, data),
                                      ("duckdb-write", lines, csv)):
            if subprocess.run(peer(job, layout, source, out), shell=True).returncode != 0:
                print(f"{name}: {job} failed; left out")
                failed.add(job.split("-")[0])
                continue
            print(f"{name}: {job} against {'sdf read' if expected is csv_bytes else 'the driver'}: "
                  f"{first_difference(out, expected)}")
        del csv_bytes, lines

        into = os.path.join(work, f"{name}-sdf.out")
        read_alone = f"{sdf} read {data} --layout '{layout}' --quiet --jobs 1 > {into}"
        read = f"{sdf} read {data} --layout '{layout}' --quiet > {into}"
        write = f"{sdf} write {into}.sdf --layout '{layout}' --input {csv} --quiet"
        task = f"{name} to CSV, one process"
        rows.append((task, "sdf read --jobs 1, into a file", timed(read_alone, runs), None))
        versus(task, "DuckDB, 1 thread", peer("duckdb-read", layout, data, out, 1), read_alone)
        versus(task, "Polars, 1 thread", peer("polars-read", layout, data, out, 1), read_alone)
        task = f"{name} to CSV, workers"
        rows.append((task, "sdf read, into a file", timed(read, runs), None))
        versus(task, "DuckDB, 8 threads", peer("duckdb-read", layout, data, out, 8), read)
        rows.append((task, "cat into a file", *paired(f"cat {data} > {out}", read, runs)))
        task = f"CSV to {name} SDF"
        rows.append((task, "sdf write from CSV", timed(write, runs), None))
        versus(task, "DuckDB, 1 thread", peer("duckdb-write", layout, csv, out, 1), write)
        versus(task, "DuckDB, 8 threads", peer("duckdb-write", layout, csv, out, 8), write)
        rows.append((task, "sdf read --jobs 1 of the same data", *paired(read_alone, write, runs)))
        if name != "worked":
            continue
        # The SQLite scan and sdfdriver.read of the worked file, each against the same work of one peer.
        scan = ("sqlite3 :memory: " + shlex.quote(f".load {BIN}/sdf_sqlite") + " " +
                shlex.quote(f"CREATE VIRTUAL TABLE t USING sdf(file='{data}', layout='{layout}')") + " " +
                shlex.quote("SELECT count(*), sum(length(NAME)), sum(AMOUNT), max(BIRTH), sum(OK) FROM t") +
                " > /dev/null")
        task = f"{name} scan, 5 aggregates"
        rows.append((task, "SQLite, the sdf virtual table", timed(scan, runs), None))
        versus(task, "DuckDB, 1 thread", peer("duckdb-scan", layout, data) + " > /dev/null", scan)
        frame = (f"PYTHONPATH={PYTHON_PACKAGE} {SYSTEM_PYTHON} -c "
                 f"\"import sdfdriver; print(len(sdfdriver.read({data!r}, {layout!r}, jobs=1)))\" > /dev/null")
        task = f"{name} into a data frame"
        rows.append((task, "sdfdriver.read, jobs=1", timed(frame, runs), None))
        versus(task, "Polars, 1 thread", peer("polars-frame", layout, data, "-", 1) + " > /dev/null", frame)
    return rows


def print_rows(rows, first_column):
    print(f"{first_column:36} {'tool':40} {'median s':>9} {'ratio':>8}")
    for task, tool, seconds, ratio in rows:
        shown = (f"{ratio:7.2f}x" if ratio < 10 else f"{ratio:7.1f}x") if ratio else ""
        print(f"{task:36} {tool:40} {seconds:9.3f} {shown:>8}")
    print("(ratio: the tool's time over the driver's row above it, the median of runs made in turn with it;\n"
          " above 1 the driver is faster)")


def gawk_import(path, layout):
    widths = " ".join(str(w) for _, _, w, _ in layout)
    sums = " + ".join(f"${i + 1}" for i, f in enumerate(layout) if f[1] == "N") or "0"
    trues = " + ".join(f'(${i + 1} == "T")' for i, f in enumerate(layout) if f[1] == "L") or "0"
    script = f'BEGIN {{ FIELDWIDTHS = "{widths}" }} {{ s += {sums}; t += {trues} }} END {{ print s, t }}'
    return f"gawk '{script}' {path}"


def pandas_import(path, layout, to_csv=False):
    widths = [w for _, _, w, _ in layout]
    names = [n for n, _, _, _ in layout]
    tail = "df.to_csv('/dev/null', index=False)" if to_csv else \
        "print(df.select_dtypes('number').sum().sum(), (df.select_dtypes('object') == 'T').sum().sum())"
    code = (f"import pandas as pd; df = pd.read_fwf({path!r}, widths={widths}, names={names}, header=None, "
            f"dtype=str if {to_csv} else None, keep_default_na=False); {tail}")
    return f"{SYSTEM_PYTHON} -c \"{code}\""


def gawk_export(csv, layout):
    formats = []
    for _, kind, width, decimals in layout:
        if kind == "N":
            formats.append(f"%{width}.{decimals}f")
        elif kind == "C":
            formats.append(f"%-{width}.{width}s")
        else:
            formats.append(f"%-{width}.{width}s")
    args = ", ".join(
        (f'gensub(/-/, "", "g", ${i + 1})' if f[1] == "D" else
         f'(${i + 1} == "true" ? "T" : "F")' if f[1] == "L" else f"${i + 1}")
        for i, f in enumerate(layout))
    script = (f'BEGIN {{ FPAT = "([^,]*)|(\\"[^\\"]*\\")" }} NR > 1 {{ printf "{"".join(formats)}\\r\\n", {args} }} '
              f'END {{ printf "%c", 26 }}')
    return f"gawk '{script}' {csv} > /dev/null"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default="/tmp/sdf-compare")
    parser.add_argument("--pin", help="the one processor to run every timed command on")
    parser.add_argument("--no-peers", action="store_true", help="leave DuckDB and Polars out")
    options = parser.parse_args()
    global PIN
    if options.pin is not None:
        PIN = f"taskset -c {int(options.pin)} "
    runs = options.runs
    os.makedirs(options.work, exist_ok=True)
    build()
    install_peers()
    with_peers = not options.no_peers and install_npm_peers()
    sdf = os.path.join(BIN, "sdf")
    rows = []
    datasets = []  # (name, layout, SDF file, CSV) for the peers

    def add(task, tool, seconds, ratio=None):
        rows.append((task, tool, seconds, ratio))

    def against(task, tool, command, baseline, pairs, scale=1.0):
        add(task, tool, *paired(command, baseline, pairs, scale))

    slow = max(3, runs // 2)  # pairs with pandas and in2csv, which take seconds a run
    for name, layout, count in (("worked", WORKED, 1_000_000), ("wide", WIDE, 200_000)):
        column = fields(layout)
        data = os.path.join(options.work, f"{name}.sdf")
        csv = os.path.join(options.work, f"{name}.csv")
        sample = os.path.join(options.work, f"{name}-sample.sdf")
        schema = os.path.join(options.work, f"{name}-schema.csv")
        run(f"{BIN}/export_records {data} '{layout}' {count}")
        run(f"{sdf} read {data} --layout '{layout}' --quiet > {csv}")
        datasets.append((name, layout, data, csv))
        floor_out = os.path.join(options.work, f"{name}-floor.csv")
        run(f"{BIN}/csv_floor {data} '{layout}' > {floor_out}")
        with open(csv, "rb") as expected:
            print(f"{name}: csv_floor against sdf read: {first_difference(floor_out, expected.read())}")
        run(f"head -c {100_000 * (sum(w for _, _, w, _ in column) + 2)} {data} > {sample}")
        with open(schema, "w") as out:
            out.write("column,start,length\n")
            start = 0
            for field_name, _, width, _ in column:
                out.write(f"{field_name},{start},{width}\n")
                start += width
        task = f"{name} import ({count:,} records)"
        driver = f"{BIN}/import_checksum {data} '{layout}'"
        add(task, "driver, every field typed", timed(driver, runs))
        against(task, "gawk FIELDWIDTHS", gawk_import(data, column), driver, runs)
        against(task, "pandas.read_fwf", pandas_import(data, column), driver, slow)
        lines = f"{BIN}/import_checksum {data} '{layout}' --lines-only"
        add(task, "driver, lines only", timed(lines, runs))
        against(task, "4096-byte blocks + memchr", f"{BIN}/block_lines {data}", lines, runs)
        against(task, "cat > /dev/null", f"cat {data} > /dev/null", lines, runs)

        in2csv = f"in2csv -f fixed -s {schema} {sample} > /dev/null"
        for tool, jobs in (("sdf read --format csv", ""), ("sdf read --format csv --jobs 1", " --jobs 1")):
            task = f"{name} to CSV" + (", one process" if jobs else "")
            command = f"{sdf} read {data} --layout '{layout}' --quiet{jobs} > /dev/null"
            add(task, tool, timed(command, runs))
            against(task, "pandas read_fwf + to_csv", pandas_import(data, column, True), command, slow)
            against(task, "in2csv (100,000-record sample, scaled)", in2csv, command, slow, count / 100_000)
            if jobs:  # the floor of one process: the lines alone, and CSV written straight from the columns
                against(task, "floor: 4096-byte blocks + memchr", f"{BIN}/block_lines {data}", command, runs)
                against(task, "floor: csv_floor", f"{BIN}/csv_floor {data} '{layout}' > /dev/null", command, runs)

        task = f"{name} export"
        out = os.path.join(options.work, f"{name}-out.sdf")
        export = f"{BIN}/export_records {out} '{layout}' {count}"
        add(task, "driver (C++ table API)", timed(export, runs))
        against(task, "C++ fprintf loop", f"{BIN}/fprintf_export {out} '{layout}' {count}", export, runs)
        write = f"{sdf} write {out} --layout '{layout}' --input {csv} --quiet"
        add(task, "sdf write from CSV", timed(write, runs))
        against(task, "gawk from CSV", gawk_export(csv, column), write, runs)

    print_rows(rows, "task")
    if with_peers:
        print()
        print_rows(compare_peers(sdf, options.work, runs, datasets), "against DuckDB and Polars")
        print("(sdf read --jobs 1 of the same data: its time over sdf write's; below 1 the write is slower)")

    small = os.path.join(options.work, "small.sdf")
    large = os.path.join(options.work, "large.sdf")
    run(f"{BIN}/export_records {small} '{WORKED}' {1_000_000 // 29}")
    run(f"{BIN}/export_records {large} '{WORKED}' {1_000_000_000 // 29}")
    memory = {}
    for label, path in (("1 MB", small), ("1 GB", large)):
        words = run(f"{BIN}/import_checksum {path} '{WORKED}'").split()
        memory[label] = (int(words[words.index("peak_rss_kib") + 1]), int(words[words.index("driver_bytes") + 1]))
    for label, (kib, driver_bytes) in memory.items():
        print(f"peak resident memory, import of {label}: {kib} KiB; the driver's blocks for the open area: {driver_bytes} bytes")
    print(f"difference: {memory['1 GB'][0] - memory['1 MB'][0]} KiB")
    os.remove(large)
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "sqlite_compare.py"), "--runs", str(runs), "--work", options.work] + (["--pin", options.pin] if options.pin is not None else []), check=True)
    subprocess.run([SYSTEM_PYTHON, os.path.join(ROOT, "bench", "python_compare.py"), "--runs", str(runs), "--work", options.work] + (["--pin", options.pin] if options.pin is not None else []), check=True)


if __name__ == "__main__":
    main()
