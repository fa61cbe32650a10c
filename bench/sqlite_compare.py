#!/usr/bin/env python3
"""Times SQL over the 1,000,000-record file of the worked layout: the
extension's sdf virtual table against SQLite's own csv virtual table on the
same data as CSV, against .import of the CSV into a table and the same
query, and against gawk; 1,000 rowid lookups in separate statements on
the same records with lines ended by LF alone. Then the export: INSERT
INTO an sdf table of the million records against building a native table
from the csv table (or from .import without it), and 50 INSERTs in
autocommit appended to a 29 MB target.

  python3 bench/sqlite_compare.py [--runs N] [--work DIR] [--pin CPU] [--csv-source csv.c]

The csv virtual table is SQLite's ext/misc/csv.c, which Debian does not ship
built: the script builds it from --csv-source, or from the sqlite3 source
package that it downloads with `apt-get source` into DIR (through lists of
its own, so the machine's apt sources stay as they are). Without either it
leaves the csv rows out and says so. Every time is a whole sqlite3 (or gawk)
process; each other tool runs in turn with the sdf table's command, and its
ratio is the median of the pairs' ratios, as in compare.py.
"""
import argparse
import glob
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402  the timing helpers and the build

LAYOUT = compare.WORKED
COUNT = 1_000_000
LOOKUP = 999_999


def sqlite_source(work):
    """The path of csv.c from Debian's sqlite3 source package, or None."""
    found = glob.glob(os.path.join(work, "sqlite-source", "sqlite3-*", "ext", "misc", "csv.c"))
    if found:
        return found[0]
    folder = os.path.join(work, "sqlite-source")
    lists = os.path.join(folder, "lists")
    os.makedirs(os.path.join(lists, "partial"), exist_ok=True)
    sources = os.path.join(folder, "sources.list")
    with open(sources, "w") as out:
        out.write("deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
                  "http://deb.debian.org/debian bookworm main\n"
                  "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
                  "http://deb.debian.org/debian-security bookworm-security main\n")
    apt = (f"apt-get -qq -o Dir::Etc::SourceList={sources} -o Dir::Etc::SourceParts=/nonexistent "
           f"-o Dir::State::Lists={lists} -o Dir::Cache={folder}/cache")
    fetched = subprocess.run(f"{apt} update && {apt} source --download-only sqlite3", shell=True, cwd=folder,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tarballs = glob.glob(os.path.join(folder, "sqlite3_*.orig.tar.*"))
    if fetched.returncode != 0 or not tarballs:
        return None
    subprocess.run(["tar", "xf", tarballs[0], "--wildcards", "*/ext/misc/csv.c"], cwd=folder, check=True)
    found = glob.glob(os.path.join(folder, "sqlite3-*", "ext", "misc", "csv.c"))
    return found[0] if found else None


def build_csv_extension(source, work):
    library = os.path.join(work, "csv.so")
    subprocess.run(["gcc", "-O2", "-fPIC", "-shared", source, "-o", library], check=True)
    return library


def sqlite(statements):
    """A sqlite3 command that runs `statements` (one string each) on an empty database."""
    return "sqlite3 :memory: " + " ".join(compare.shlex.quote(s) for s in statements) + " > /dev/null"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default="/tmp/sdf-compare")
    parser.add_argument("--pin", help="the one processor to run every timed command on")
    parser.add_argument("--csv-source", help="SQLite's ext/misc/csv.c")
    options = parser.parse_args()
    if options.pin is not None:
        compare.PIN = f"taskset -c {int(options.pin)} "
    runs = options.runs
    os.makedirs(options.work, exist_ok=True)
    compare.build()
    compare.install_peers()
    extension = os.path.join(compare.BIN, "sdf_sqlite")
    if not os.path.exists(extension + ".so"):
        sys.exit("sdf_sqlite.so was not built (libsqlite3-dev missing?)")
    data = os.path.join(options.work, "sql-worked.sdf")
    csv = os.path.join(options.work, "sql-worked.csv")
    compare.run(f"{compare.BIN}/export_records {data} '{LAYOUT}' {COUNT}")
    compare.run(f"{compare.BIN}/sdf read {data} --layout '{LAYOUT}' --quiet > {csv}")

    source = options.csv_source or sqlite_source(options.work)
    csv_extension = build_csv_extension(source, options.work) if source else None
    sdf_table = [f".load {extension}",
                 f"CREATE VIRTUAL TABLE t USING sdf(file='{data}', layout='{LAYOUT}')"]
    csv_table = [f".load {csv_extension}",
                 f"CREATE VIRTUAL TABLE t USING csv(filename='{csv}', header=true)"] if csv_extension else None
    imported = [".mode csv", f".import {csv} t"]

    rows = []
    queries = (("count(*)", "SELECT count(*) FROM t"),
               ("sum(AMOUNT)", "SELECT sum(AMOUNT) FROM t"),
               (f"rowid = {LOOKUP:,}", f"SELECT * FROM t WHERE rowid = {LOOKUP}"))
    for label, query in queries:
        ours = sqlite(sdf_table + [query])
        rows.append((label, "sdf virtual table", compare.timed(ours, runs), None))
        if csv_table:
            rows.append((label, "csv virtual table (ext/misc/csv.c)", *compare.paired(sqlite(csv_table + [query]), ours, runs)))
        rows.append((label, ".import of the CSV, then the query", *compare.paired(sqlite(imported + [query]), ours, runs)))
        if not query.startswith("SELECT *"):
            widths = " ".join(str(width) for _, _, width, _ in compare.fields(LAYOUT))
            gawk = f"gawk 'BEGIN {{ FIELDWIDTHS = \"{widths}\" }} {{ n++; s += $4 }} END {{ print n, s }}' {data}"
            rows.append((label, "gawk FIELDWIDTHS", *compare.paired(gawk + " > /dev/null", ours, runs)))
        else:
            gawk = f"gawk 'NR == {LOOKUP} {{ print; exit }}' {data}"
            rows.append((label, "gawk NR ==", *compare.paired(gawk + " > /dev/null", ours, runs)))

    # Rowid lookups in separate statements on the same records with lines
    # ended by LF alone: each starts from a line beginning remembered for the file.
    lf_data = os.path.join(options.work, "sql-worked-lf.sdf")
    with open(data, "rb") as source, open(lf_data, "wb") as out:
        out.write(source.read().replace(b"\r\n", b"\n"))
    lookups = os.path.join(options.work, "sql-lf-lookups.sql")
    with open(lookups, "w") as out:
        out.write(f".load {extension}\nCREATE VIRTUAL TABLE t USING sdf(file='{lf_data}', layout='{LAYOUT}');\n")
        for k in range(1000):
            out.write(f"SELECT * FROM t WHERE rowid = {(k * 7919) % COUNT + 1};\n")
    rows.append(("1,000 rowid lookups, LF only", "sdf virtual table, one statement each",
                 compare.timed(f"sqlite3 :memory: < {lookups} > /dev/null", runs), None))

    # The export, and appending commits: each a whole sqlite3 process.
    out = os.path.join(options.work, "sql-out.sdf")
    export = sqlite(sdf_table + [f"CREATE VIRTUAL TABLE o USING sdf(file='{out}', layout='{LAYOUT}', mode='replace')",
                                 "INSERT INTO o SELECT * FROM t"])
    rows.append(("INSERT INTO o SELECT * FROM t", "sdf virtual table into sdf", compare.timed(export, runs), None))
    if csv_table:
        native = sqlite(csv_table + ["CREATE TABLE n AS SELECT * FROM t"])
        rows.append(("INSERT INTO o SELECT * FROM t", "native table from the csv table", *compare.paired(native, export, runs)))
    rows.append(("INSERT INTO o SELECT * FROM t", ".import of the CSV into a table", *compare.paired(sqlite(imported), export, runs)))
    target = os.path.join(options.work, "sql-append.sdf")
    inserts = [f"CREATE VIRTUAL TABLE o USING sdf(file='{target}', layout='{LAYOUT}', mode='append')"] + [
        f"INSERT INTO o VALUES ('P{n}', '2001-02-03', 1, {n}.5)" for n in range(50)]
    compare.run(f"cp {data} {target}")  # each run appends its 50 records behind the others'
    appends = sqlite([f".load {extension}"] + inserts)
    rows.append(("50 INSERTs, autocommit, 29 MB", "sdf virtual table, mode='append'", compare.timed(appends, runs), None))

    print(f"\n{'SQL query (1,000,000 records)':32} {'tool':40} {'median s':>9} {'ratio':>8}")
    for label, tool, seconds, ratio in rows:
        shown = (f"{ratio:7.2f}x" if ratio < 10 else f"{ratio:7.1f}x") if ratio else ""
        print(f"{label:32} {tool:40} {seconds:9.3f} {shown:>8}")
    if not csv_table:
        print("(no csv virtual table: csv.c was neither given nor fetched with apt-get source)")
    print("(ratio: the tool's time over the sdf table's, the median of runs made in turn with it)")


if __name__ == "__main__":
    main()
