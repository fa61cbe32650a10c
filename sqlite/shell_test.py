#!/usr/bin/env python3
"""The extension through the sqlite3 shell: .load and load_extension(),
.mode csv output against `sdf read --format csv` of the same file, an
INSERT ... SELECT that rebuilds a file byte for byte, and a refused value.

Usage: shell_test.py SQLITE3 EXTENSION SDF EXAMPLES
SDF_SHELL_PRELOAD, when set, is the shell's LD_PRELOAD (the sanitizer's
runtime for an extension built with it)."""
import csv
import io
import os
import shutil
import subprocess
import sys
import tempfile

shell, extension, sdf, examples = sys.argv[1:5]
layout = "NAME:C:12,BIRTH:D,OK:L,COUNT:N:6,AMOUNT:N:9:2"
failures = []
shell_environment = dict(os.environ)
if os.environ.get("SDF_SHELL_PRELOAD"):
    shell_environment["LD_PRELOAD"] = os.environ["SDF_SHELL_PRELOAD"]


def check(what, ok, detail=""):
    if not ok:
        failures.append(f"{what}: {detail}")


def run_shell(folder, script, load=True):
    command = [shell, "-bail"] + (["-cmd", ".load " + extension] if load else []) + [":memory:"]
    done = subprocess.run(command, input=script.encode(), cwd=folder, capture_output=True, env=shell_environment)
    # Kept as the shell wrote it: its CSV lines end in CR LF.
    return subprocess.CompletedProcess(done.args, done.returncode, done.stdout.decode(errors="replace"),
                                       done.stderr.decode(errors="replace"))


def normalised(text, logical_columns):
    """CSV rows with the shell's habits taken out: its line ends, its
    quoting, logicals as 0/1, numbers by value."""
    rows = list(csv.reader(io.StringIO(text, newline="")))
    result = []
    for row in rows:
        cells = []
        for i, cell in enumerate(row):
            if i in logical_columns and cell in ("true", "false"):
                cell = "1" if cell == "true" else "0"
            try:
                cell = repr(float(cell)) if cell.strip() and not cell.isalpha() else cell
            except ValueError:
                pass
            cells.append(cell)
        result.append(cells)
    return result


with tempfile.TemporaryDirectory() as folder:
    # A file made by the command from CSV: quotes, commas, blanks and non-ASCII text.
    source = os.path.join(folder, "in.csv")
    with open(source, "w", newline="") as out:
        out.write("NAME,BIRTH,OK,COUNT,AMOUNT\r\n"
                  "Smith,1980-05-17,true,12,1234.50\r\n"
                  "\"Ng, Li\",,false,,0.00\r\n"
                  "\"say \"\"hi\"\"\",2000-12-31,,-7,-3.25\r\n"
                  "Müller,1955-02-28,yes,999999,\r\n"
                  ",,,,\r\n")
    subprocess.run([sdf, "write", "people.sdf", "--layout", layout, "--input", source], cwd=folder, check=True)

    sdf_csv = subprocess.run([sdf, "read", "people.sdf", "--layout", layout, "--format", "csv"], cwd=folder,
                             capture_output=True, text=True, check=True).stdout
    declare = f"CREATE VIRTUAL TABLE people USING sdf(file='people.sdf', layout='{layout}');\n"
    shown = run_shell(folder, declare + ".headers on\n.mode csv\nSELECT * FROM people;\n")
    check("select", shown.returncode == 0, shown.stderr)
    check("shell line ends", "\r\n" in shown.stdout, repr(shown.stdout[:80]))
    check(".mode csv equals sdf read --format csv", normalised(shown.stdout, {2}) == normalised(sdf_csv, {2}),
          f"\nshell:\n{shown.stdout}\nsdf read:\n{sdf_csv}")

    # load_extension() from SQL, a lookup by rowid and a self-join.
    script = (f"SELECT load_extension('{extension}');\n" + declare +
              "SELECT NAME FROM people WHERE rowid = 4;\n"
              "SELECT count(*) FROM people a JOIN people b ON a.rowid = b.rowid;\n")
    shown = run_shell(folder, script, load=False)
    check("load_extension", shown.returncode == 0 and shown.stdout.split("\n")[1:3] == ["Müller", "5"],
          shown.stdout + shown.stderr)

    # An export that rebuilds the file byte for byte, and one that refuses a value.
    script = (declare + f"CREATE VIRTUAL TABLE copy USING sdf(file='copy.sdf', layout='{layout}', mode='create');\n"
              "INSERT INTO copy SELECT * FROM people;\n")
    shown = run_shell(folder, script)
    with open(os.path.join(folder, "people.sdf"), "rb") as a, open(os.path.join(folder, "copy.sdf"), "rb") as b:
        check("round trip", shown.returncode == 0 and a.read() == b.read(), shown.stderr)

    shutil.copy(os.path.join(folder, "people.sdf"), os.path.join(folder, "kept.sdf"))
    script = (f"CREATE VIRTUAL TABLE kept USING sdf(file='kept.sdf', layout='{layout}', mode='create');\n"
              "INSERT INTO kept (NAME, COUNT) VALUES ('ok', 1), ('too big', 1234567);\n")
    shown = run_shell(folder, script)
    with open(os.path.join(folder, "people.sdf"), "rb") as a, open(os.path.join(folder, "kept.sdf"), "rb") as b:
        check("refusal leaves the target", a.read() == b.read())
    check("refusal message", shown.returncode != 0 and "column COUNT: 1234567 does not fit N 6" in shown.stderr,
          shown.stderr)
    # The extension finds SDF.rdd in an `sdf` folder below itself, as in lib/ beside lib/sdf/.
    below = os.path.join(folder, "lib")
    os.makedirs(os.path.join(below, "sdf"))
    shutil.copy(extension, below)
    shutil.copy(os.path.join(os.path.dirname(extension), "SDF.rdd"), os.path.join(below, "sdf"))
    moved = subprocess.run([shell, "-cmd", ".load " + os.path.join(below, os.path.basename(extension)), ":memory:",
                            declare + "SELECT count(*) FROM people;"], cwd=folder, capture_output=True,
                           env=shell_environment)
    check("SDF.rdd below the extension", moved.returncode == 0 and moved.stdout.strip() == b"5",
          moved.stdout + moved.stderr)
    os.remove(os.path.join(below, "sdf", "SDF.rdd"))
    missing = subprocess.run([shell, "-cmd", ".load " + os.path.join(below, os.path.basename(extension)),
                              ":memory:", declare], cwd=folder, capture_output=True, env=shell_environment)
    check("no SDF.rdd", missing.returncode != 0 and b"SDF.rdd is not where the extension looks" in missing.stderr,
          missing.stderr)

    leftovers = sorted(name for name in os.listdir(folder) if name.startswith("."))
    check("no temporary files", not leftovers, str(leftovers))

for failure in failures:
    print("FAILED", failure)
sys.exit(1 if failures else 0)
