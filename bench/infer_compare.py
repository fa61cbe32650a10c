#!/usr/bin/env python3
"""Sets `sdf layout --infer` against pandas' read_fwf(colspecs='infer') on
the same generated files, and prints for each file whether each finds its
fields.

  python3 bench/infer_compare.py [--sdf build/default/bin/sdf] [--work DIR]

The files: one written by `sdf write`, a DataFrame.to_string report, printf
output of the shape gawk's printf gives, an export with a header line, and
files made to mislead (a field blank in the first 100 records, a code of
digits with leading zeros, a date with a wrong day). Ours finds a file's
layout when it gives one field for each and its type; pandas' when it gives
one column for each field (it cuts at blank columns and gives no widths of its own): each
found field must hold every column that holds data of its field and none of
another's (where blank columns go between them is left free). pandas
looks at its first 100 rows (infer_nrows, its default); ours at every
record. Not part of CI's pass/fail.
"""
import argparse
import csv
import datetime
import io
import os
import random
import subprocess
import sys
import tempfile

from pandas.io.parsers.python_parser import FixedWidthReader  # the colspecs read_fwf infers


def fixed(rows, formats):
    return "".join("".join(form % value for form, value in zip(formats, row)) + "\r\n" for row in rows)


def people(rng, count):
    """Rows of NAME C 10, BIRTH D, OK L, AMOUNT N 8.2 (a negative and a full-width name among them)."""
    rows = [("Okafor-Ade", datetime.date(1999, 7, 4), True, -9999.99)]
    for n in range(1, count):
        name = "".join(rng.choice("abcdefghij") for _ in range(rng.randint(2, 10))).capitalize()
        rows.append((name, datetime.date(1950, 1, 1) + datetime.timedelta(days=rng.randrange(25000)),
                     rng.random() < 0.5, round(rng.uniform(-9999, 99999), 2)))
    return rows


def cases(sdf, work, rng):
    """(name, path, header, the true layout as [(width, type)]) of every file."""
    made = []

    layout = "NAME:C:10,BIRTH:D,OK:L,AMOUNT:N:8:2"
    source = os.path.join(work, "people.csv")
    with open(source, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["NAME", "BIRTH", "OK", "AMOUNT"])
        for name, day, ok, amount in people(rng, 2000):
            writer.writerow([name, day.isoformat(), "T" if ok else "F", f"{amount:.2f}"])
    path = os.path.join(work, "written.sdf")
    subprocess.run([sdf, "write", path, "--layout", layout, "--input", source, "--quiet"], check=True)
    made.append(("sdf write, worked layout", path, False, [(10, "C"), (8, "D"), (1, "L"), (8, "N 8.2")]))

    import pandas as pd
    frame = pd.DataFrame({"city": [rng.choice(["Oslo", "Lagos", "Lima", "Kyoto", "Perth"]) for _ in range(500)],
                          "count": [rng.randint(-500, 100000) for _ in range(500)],
                          "price": [round(rng.uniform(0, 999), 2) for _ in range(500)]})
    path = os.path.join(work, "to_string.txt")
    with open(path, "w") as out:
        out.write(frame.to_string(index=False) + "\n")
    with open(path) as text:
        head = text.readline()
    widths = [len(head) - len(head.lstrip()) + len("city")]
    widths.append(head.index("count") + len("count") - widths[0])
    widths.append(len(head.rstrip("\n")) - sum(widths))
    made.append(("DataFrame.to_string, header", path, True, [(widths[0], "C"), (widths[1], "N"), (widths[2], "N")]))

    rows = [(f"item{n}", rng.randint(0, 9999), round(rng.uniform(-1000, 1000), 3)) for n in range(1000)]
    rows[0] = ("item0", 9999, -999.999)
    path = os.path.join(work, "printf.txt")
    with open(path, "w") as out:
        out.write(fixed(rows, ["%-12s", "%6d", "%10.3f"]))
    made.append(("printf %-12s%6d%10.3f", path, False, [(12, "C"), (6, "N"), (10, "N")]))

    path = os.path.join(work, "export.txt")
    rows = [(f"{rng.randrange(10**4):06d}", f"{20200101 + rng.randrange(28):d}", rng.choice("YN"),
             rng.randint(-99, 999)) for _ in range(800)]
    with open(path, "w") as out:
        out.write("CODE       DAYF QTY\r\n" + fixed(rows, ["%-6s", "%s", "%s", "%4d"]))
    made.append(("export with header, zero-padded code", path, True, [(6, "C"), (8, "D"), (1, "L"), (4, "N")]))

    rows = [(name, day, ok, amount) for name, day, ok, amount in people(rng, 1000)]
    path = os.path.join(work, "late_field.txt")
    with open(path, "w") as out:
        for n, (name, day, _, amount) in enumerate(rows):
            note = "" if n < 150 else rng.choice(["urgent", "late", "ok"])
            out.write(f"{name:<10} {day:%Y%m%d} {amount:9.2f}{note:<6}\r\n")
    made.append(("a field blank in the first 150 records", path, False,
                 [(11, "C"), (8, "D"), (10, "N 10.2"), (6, "C")]))

    path = os.path.join(work, "bad_day.txt")
    with open(path, "w") as out:
        for n in range(300):
            day = "20230230" if n == 7 else f"2023{1 + n % 12:02d}{1 + n % 28:02d}"
            out.write(f"{'P' + str(n):<6}{day}{'TF'[n % 2]}\r\n")
    made.append(("a date with a wrong day", path, False, [(6, "C"), (8, "D"), (1, "L")]))
    return made


def ours(sdf, path, header):
    """[(width, type)] of the layout `sdf layout --infer` prints."""
    command = [sdf, "layout", "--infer", path] + (["--header"] if header else [])
    printed = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    found = []
    for line in printed.split():
        _, kind, *numbers = line.split(":")
        width = {"D": 8, "L": 1}.get(kind) or int(numbers[0])
        decimals = f".{numbers[1]}" if len(numbers) > 1 else ""
        found.append((width, kind if kind in "CDL" else f"N {width}{decimals}"))
    return found


def data_extents(path, header, truth):
    """[(first, last + 1)] of the columns that hold anything in each true field, over every record."""
    extents = [[None, None] for _ in truth]
    with open(path, encoding="utf-8") as text:
        lines = text.read().split("\n")[1 if header else 0:]
    for line in lines:
        at = 0
        for extent, (width, _) in zip(extents, truth):
            for column in range(at, min(at + width, len(line.rstrip("\r")))):
                if line[column] != " ":
                    extent[0] = column if extent[0] is None else min(extent[0], column)
                    extent[1] = column + 1 if extent[1] is None else max(extent[1], column + 1)
            at += width
    return extents


def cuts_right(intervals, extents):
    """One interval a field, each holding its field's columns of data and no other field's."""
    return len(intervals) == len(extents) and all(
        low <= first and last <= high and (i == 0 or extents[i - 1][1] <= low) and
        (i + 1 == len(extents) or high <= extents[i + 1][0])
        for i, ((low, high), (first, last)) in enumerate(zip(intervals, extents)))


def matches_ours(found, truth, extents):
    intervals, at = [], 0
    for width, _ in found:
        intervals.append((at, at + width))
        at += width
    return cuts_right(intervals, extents) and all(
        kind == true_kind or (true_kind == "N" and kind.startswith("N")) for (_, kind), (_, true_kind) in
        zip(found, truth))


def pandas_colspecs(path, header):
    with open(path, encoding="utf-8") as text:
        return FixedWidthReader(text, "infer", None, None, [0] if header else None, 100).colspecs


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sdf", default=os.path.join(os.path.dirname(__file__), "..", "build", "default", "bin", "sdf"))
    parser.add_argument("--work", default=None)
    arguments = parser.parse_args()
    work = arguments.work or tempfile.mkdtemp(prefix="sdf_infer_compare_")
    rng = random.Random(27)
    print(f"{'file':40} {'fields':>6}  {'ours':8} {'pandas':8}  pandas' colspecs")
    for name, path, header, truth in cases(arguments.sdf, work, rng):
        found = ours(arguments.sdf, path, header)
        colspecs = pandas_colspecs(path, header)
        extents = data_extents(path, header, truth)
        print(f"{name:40} {len(truth):>6}  {'found' if matches_ours(found, truth, extents) else 'not':8} "
              f"{'found' if cuts_right(colspecs, extents) else 'not':8}  {colspecs}")
        if not matches_ours(found, truth, extents):
            print(f"{'':40} ours: {found}", file=sys.stderr)


if __name__ == "__main__":
    main()
