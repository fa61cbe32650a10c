"""One table of cases run through the three front ends: the `sdf` command
(CSV in and out), the SQLite extension (INSERT ... SELECT into an export
table, SELECT from a reading table) and the Python module (sdfdriver.write
and read). Each row names a behaviour and holds the values to write or the
file to read; every front end must leave the row's bytes, read back the
row's values and refuse what the row refuses, with the same reason.

Environment: SDF_COMMAND (the sdf command), SDF_SQLITE_EXTENSION
(sdf_sqlite.so), and sdfdriver on PYTHONPATH."""
import csv
import dataclasses
import datetime
import io
import os
import re
import sqlite3
import subprocess
import warnings
from decimal import Decimal
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import sdfdriver

COMMAND = os.environ["SDF_COMMAND"]
EXTENSION = os.environ["SDF_SQLITE_EXTENSION"]
EXAMPLES = Path(__file__).resolve().parent.parent / "examples"

# What a refusal must leave in place: a target that was there before.
KEPT = b"kept\r\n\x1a"


class Unreadable:
    """A field whose text does not read as its type: the command shows
    whatever the driver makes of it, SQL and Python give no value."""

    def __repr__(self):
        return "<does not read>"


UNREADABLE = Unreadable()


@dataclasses.dataclass
class Case:
    name: str
    layout: str
    files: dict = dataclasses.field(default_factory=dict)  # name -> bytes, there before the front end runs
    records: list = None       # written (or appended, with `append`) to `target`, one tuple a record
    target: str = "out.sdf"
    append: bool = False       # the records go after what `target` holds
    truncate: bool = False     # each front end's option that cuts a long text
    written: bytes = None      # the target's bytes after the writing
    refused: tuple = None      # (record from 0, field, words of the reason); the target stays as it was
    values: list = None        # the records read back from `source`
    source: str = None         # the name read; `target` when not given
    unreadable: str = None     # the command's closing warning; the strict options refuse the file
    writers: tuple = ("sdf", "sqlite", "python")
    pandas_dates: bool = True  # False: Python reads with read_numpy, as pandas' datetime64[ns] ends at 1677 and 2262


BAD_TEXTS = [  # A:N:8:2 then B:D
    b"     N/A20230101", b"1,234.5620230101", b"   1e+0520230101", b"   12 3420230101", b"     abc20230101",
    b"   12abc20230101", b"      --20230101", b"    1.5020230229", b"    2.00xxxxxxxx"]

CASES = [
    Case("wide number in N 20.2", "A:N:20:2",
         records=[(Decimal("12345678901234567.89"),), (Decimal("-1234567890123456.78"),)],
         written=b"12345678901234567.89\r\n-1234567890123456.78\r\n\x1a"),
    *[Case(f"{what} inside a text", "A:C:9", files={"out.sdf": KEPT}, records=[("ok",), (f"a{byte}b",)],
           refused=(1, "A", "CR, LF, NUL or 0x1A"))
      for what, byte in [("CR", "\r"), ("LF", "\n"), ("NUL", "\0"), ("0x1A", "\x1a")]],
    Case("too long a text", "A:C:4", files={"out.sdf": KEPT}, records=[("abcd",), ("abcöd",)],
         refused=(1, "A", "C 4")),
    Case("too long texts cut at a character under truncate", "A:C:4", truncate=True,
         records=[("abcöd",), ("Größe",)], written="abc \r\nGrö\r\n\x1a".encode(), values=[("abc",), ("Grö",)]),
    Case("blank cells, NULL and None", "NAME:C:4,BIRTH:D,OK:L,AMOUNT:N:8:2,COUNT:N:3",
         records=[(None, None, None, None, None), ("x", None, True, None, 7)],
         written=b" " * 24 + b"\r\nx" + b" " * 11 + b"T" + b" " * 10 + b"7\r\n\x1a",
         values=[("", None, None, None, None), ("x", None, True, None, Decimal(7))]),
    Case("first and last day", "D:D", records=[(datetime.date(1, 1, 1),), (datetime.date(9999, 12, 31),)],
         written=b"00010101\r\n99991231\r\n\x1a", pandas_dates=False),
    Case("a day that is no date", "D:D", files={"out.sdf": KEPT},
         records=[(datetime.date(2024, 2, 29),), ("2023-02-29",)], refused=(1, "D", "not a date")),
    Case("largest and smallest N 8.2, and logicals", "N:N:8:2,L:L",
         records=[(Decimal("99999.99"), True), (Decimal("-9999.99"), False)],
         written=b"99999.99T\r\n-9999.99F\r\n\x1a"),
    Case("one beyond the largest N 8.2", "N:N:8:2", files={"out.sdf": KEPT},
         records=[(Decimal("99999.99"),), (Decimal("100000"),)], refused=(1, "N", "N 8.2")),
    Case("one beyond the smallest N 8.2", "N:N:8:2", files={"out.sdf": KEPT},
         records=[(Decimal("-10000"),)], refused=(0, "N", "N 8.2")),
    Case("number and date texts that do not read", "A:N:8:2,B:D",
         files={"in.sdf": b"\r\n".join(BAD_TEXTS) + b"\r\n\x1a"}, source="in.sdf",
         values=[(UNREADABLE, datetime.date(2023, 1, 1))] * 7 +
                [(Decimal("1.5"), UNREADABLE), (Decimal(2), UNREADABLE)],
         unreadable="7 numbers that do not read as numbers, 2 dates that do not read as dates"),
    Case("a file smaller than one line", "@" + str(EXAMPLES / "people.layout"),
         files={"in.sdf": (EXAMPLES / "people.sdf").read_bytes()[:27]}, source="in.sdf",
         values=[("Smith", datetime.date(1980, 5, 17), True, Decimal("1234.50"))]),
    Case("LF-only lines smaller than one line", "A:C:4,B:C:6", files={"in.sdf": b"a\nb\nc\n"}, source="in.sdf",
         values=[("a", ""), ("b", ""), ("c", "")]),
    # Appending: the command with standard output appending to the target
    # (`sdf write - >> out.sdf`), SQLite through a table connected again
    # from a saved schema. The Python module does not append.
    Case("a last line without its line end, to append to", "A:C:3", files={"out.sdf": b"abc\r\ndefgh"},
         records=[("x2",)], append=True, refused=(0, None, ""), writers=("sdf", "sqlite")),
    Case("a line behind a 0x1A, to append to", "A:C:3", files={"out.sdf": b"abc\r\n\x1a\r\n\r\n"},
         records=[("x2",)], append=True, refused=(0, None, ""), writers=("sdf", "sqlite")),
    Case("whole lines and the final 0x1A, to append to", "A:C:3", files={"out.sdf": b"abc\r\n\x1a"},
         records=[("x2",)], append=True, written=b"abc\r\nx2 \r\n\x1a", values=[("abc",), ("x2",)],
         writers=("sdf", "sqlite")),
    Case("a name without extension", "A:C:3", target="outnoext", records=[("q",)], written=b"q  \r\n\x1a",
         writers=("sdf", "python")),
    Case("a name without extension beside NAME.SDF", "A:C:3",
         files={"noext": b"n1 \r\n\x1a", "noext.SDF": b"n2 \r\n\x1a"}, source="noext", values=[("n1",)]),
]


@dataclasses.dataclass
class Refusal:
    record: int    # from 0; 0 where the message names none
    field: str     # None where the message names none
    reason: str
    message: str


@dataclasses.dataclass
class Reading:
    records: list  # one tuple a record, in the types of the case table
    count: int
    notes: str     # what the front end said besides the records: standard error, warnings


class ReadRefused(Exception):
    pass


def fields_of(layout):
    return sdfdriver.parse_layout(layout)


def value_text(value):
    """A value as a CSV cell: the text the command's user would type."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, datetime.date):
        return value.isoformat()
    return str(value)


def canonical(field, text):
    """A value read back as a CSV cell, in the types of the case table."""
    kind = field[1]
    if kind == "C":
        return text
    if text == "":
        return None
    if kind == "N":
        return Decimal(text)
    if kind == "D":
        return datetime.date.fromisoformat(text)
    return {"true": True, "false": False}[text]


class Command:
    name = "sdf"
    # The interpreter's preload (the sanitizer's runtime) is not the command's.
    environment = {key: value for key, value in os.environ.items() if key not in ("LD_PRELOAD", "ASAN_OPTIONS")}

    def run(self, arguments, stdout=subprocess.PIPE):
        return subprocess.run([COMMAND, *arguments], stdout=stdout, stderr=subprocess.PIPE, env=self.environment)

    def csv_input(self, layout, records):
        out = io.StringIO(newline="")
        writer = csv.writer(out, lineterminator="\r\n")
        writer.writerow([field[0] for field in fields_of(layout)])
        writer.writerows([value_text(value) for value in record] for record in records)
        Path("in.csv").write_bytes(out.getvalue().encode())

    def refusal(self, done):
        message = done.stderr.decode(errors="replace").strip()
        assert done.returncode == 1, f"exit {done.returncode}: {message}"
        found = re.search(r"line (\d+), field ([^:]+): (.*)", message, re.S)
        if found is None:
            return Refusal(0, None, message, message)
        # The header is line 1.
        return Refusal(int(found.group(1)) - 2, found.group(2), found.group(3), message)

    def write(self, case):
        self.csv_input(case.layout, case.records)
        done = self.run(["write", case.target, "--layout", case.layout, "--input", "in.csv"] +
                        (["--truncate"] if case.truncate else []))
        return None if done.returncode == 0 else self.refusal(done)

    def append(self, case):
        self.csv_input(case.layout, case.records)
        with open(case.target, "ab") as target:
            done = self.run(["write", "-", "--layout", case.layout, "--input", "in.csv"], stdout=target)
        return None if done.returncode == 0 else self.refusal(done)

    def read(self, case, strict=False):
        done = self.run(["read", case.source or case.target, "--layout", case.layout, "--format", "csv"] +
                        (["--strict"] if strict else []))
        notes = done.stderr.decode(errors="replace")
        if done.returncode != 0:
            raise ReadRefused(f"exit {done.returncode}: {notes}")
        rows = list(csv.reader(io.StringIO(done.stdout.decode(), newline="")))[1:]
        fields = fields_of(case.layout)
        records = [tuple(canonical(field, cell) for field, cell in zip(fields, row)) for row in rows]
        return Reading(records, len(records), notes)


def sql_text(text):
    return "'" + text.replace("'", "''") + "'"


def sql_value(value):
    """A value as SQLite's user would give it: numbers as REAL or INTEGER
    where those hold them exactly, the rest as text."""
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, Decimal):
        if value == value.to_integral_value() and abs(value) < 2 ** 63:
            return int(value)
        return float(value) if Decimal(repr(float(value))) == value else str(value)
    return value


class Sqlite:
    name = "sqlite"

    def connect(self, database=":memory:"):
        connection = sqlite3.connect(database, isolation_level=None)
        connection.enable_load_extension(True)
        connection.load_extension(EXTENSION)
        return connection

    def declare(self, connection, table, file, layout, **options):
        arguments = [f"file={sql_text(file)}", f"layout={sql_text(layout)}"]
        arguments += [f"{key}={sql_text(str(value))}" for key, value in options.items()]
        connection.execute(f"CREATE VIRTUAL TABLE {table} USING sdf({', '.join(arguments)})")

    def insert(self, connection, case):
        width = len(fields_of(case.layout))
        connection.execute(f"CREATE TEMP TABLE cases({', '.join(f'c{i}' for i in range(width))})")
        connection.executemany(f"INSERT INTO cases VALUES ({', '.join('?' * width)})",
                               [tuple(sql_value(value) for value in record) for record in case.records])
        try:
            connection.execute("INSERT INTO export SELECT * FROM cases")
        except sqlite3.Error as error:
            message = str(error)
            found = re.search(r"record (\d+), column ([^:]+): (.*)", message, re.S)
            if found is None:
                return Refusal(0, None, message, message)
            return Refusal(int(found.group(1)) - 1, found.group(2), found.group(3), message)
        return None

    def write(self, case):
        connection = self.connect()
        self.declare(connection, "export", case.target, case.layout, mode="create",
                     **({"truncate": 1} if case.truncate else {}))
        return self.insert(connection, case)

    def append(self, case):
        # A table connected again from a saved schema appends to its file.
        declared = self.connect("schema.db")
        self.declare(declared, "export", case.target, case.layout, mode="create")
        declared.close()
        return self.insert(self.connect("schema.db"), case)

    def read(self, case, strict=False):
        connection = self.connect()
        self.declare(connection, "reading", case.source or case.target, case.layout,
                     **({"strict": 1} if strict else {}))
        try:
            rows = connection.execute("SELECT * FROM reading ORDER BY rowid").fetchall()
            count = connection.execute("SELECT count(*) FROM reading").fetchone()[0]
        except sqlite3.Error as error:
            raise ReadRefused(str(error))
        fields = fields_of(case.layout)
        records = [tuple(self.canonical(field, value) for field, value in zip(fields, row)) for row in rows]
        return Reading(records, count, "")

    @staticmethod
    def canonical(field, value):
        kind = field[1]
        if kind == "C":
            return "" if value is None else value
        if value is None:
            return None
        if kind == "D":
            return datetime.date.fromisoformat(value)
        if kind == "L":
            return {0: False, 1: True}[value]
        return value


class Python:
    name = "python"

    def write(self, case):
        names = [field[0] for field in fields_of(case.layout)]
        frame = pd.DataFrame({name: [record[i] for record in case.records] for i, name in enumerate(names)})
        try:
            sdfdriver.write(case.target, frame, case.layout, truncate=case.truncate)
        except sdfdriver.DataError as error:
            reason = re.search(r"column [^:]+: (.*)", str(error), re.S)
            return Refusal(error.row, error.column, reason.group(1) if reason else str(error), str(error))
        return None

    def read(self, case, strict=False):
        name = case.source or case.target
        options = {"errors": "raise"} if strict else {}
        with warnings.catch_warnings(record=True) as given:
            warnings.simplefilter("always")
            try:
                if case.pandas_dates:
                    frame = sdfdriver.read(name, case.layout, **options)
                    columns = [frame[column].tolist() for column in frame.columns]
                else:
                    arrays = sdfdriver.read_numpy(name, case.layout, **options)
                    columns = [array.tolist() for array in arrays.values()]
            except sdfdriver.Error as error:
                raise ReadRefused(f"{type(error).__name__}: {error}")
        records = [tuple(self.canonical(value) for value in record) for record in zip(*columns)]
        return Reading(records, len(records), "; ".join(str(warning.message) for warning in given))

    @staticmethod
    def canonical(value):
        if isinstance(value, np.generic):
            value = value.item()
        if value is None or (not isinstance(value, str) and pd.isna(value)):
            return None
        if isinstance(value, pd.Timestamp):
            return value.date()
        return value


FRONT_ENDS = [Command(), Sqlite(), Python()]


def same_value(expected, got, unreadable_gives):
    if expected is UNREADABLE:
        return unreadable_gives is UNREADABLE or got is unreadable_gives
    if isinstance(expected, Decimal) and got is not None:
        # A double carries what it can: SQL's REAL and pandas' float64 the nearest double.
        return float(expected) == got if isinstance(got, float) else Decimal(got) == expected
    return type(expected) is type(got) and expected == got


def same_records(expected, got, unreadable_gives):
    return len(expected) == len(got) and all(
        len(e) == len(g) and all(same_value(x, y, unreadable_gives) for x, y in zip(e, g))
        for e, g in zip(expected, got))


def without_value(reason, value):
    """A reason without the refused value, quoted or not, wherever it
    stands: each front end shows the value as it was given it."""
    text = value_text(value)
    reason = reason.replace(f"'{text}'", "").replace(text, "")
    reason = re.sub(r"^'[^']*'", "", reason)  # a value shown with its bytes escaped
    return reason.lstrip(": ").strip()


def run_front_end(case, front, problems, reasons):
    def check(ok, what):
        if not ok:
            problems.append(f"{front.name}: {what}")

    if case.records is not None and front.name in case.writers:
        before = Path(case.target).read_bytes() if Path(case.target).exists() else None
        refusal = front.append(case) if case.append else front.write(case)
        after = Path(case.target).read_bytes() if Path(case.target).exists() else None
        if case.refused is None:
            check(refusal is None, f"refused: {refusal and refusal.message}")
            check(after == case.written, f"wrote {after!r}, not {case.written!r}")
        else:
            record, field, words = case.refused
            names = [name for name, *_ in fields_of(case.layout)]
            check(refusal is not None, f"wrote {after!r} where it should refuse")
            if refusal is not None:
                if field is not None:
                    reasons[front.name] = without_value(refusal.reason, case.records[record][names.index(field)])
                check((refusal.record, refusal.field) == (record, field),
                      f"refused record {refusal.record}, field {refusal.field}, not {record}, {field}: "
                      f"{refusal.message}")
                check(words in refusal.reason, f"the reason {refusal.reason!r} lacks {words!r}")
            check(after == before, f"left the target as {after!r}, not as it was ({before!r})")
        others = set(os.listdir()) - set(case.files) - {case.target, "in.csv", "schema.db"}
        check(not others, f"left {sorted(others)} beside the target")
    elif case.records is not None and case.written is not None:
        Path(case.target).write_bytes(case.written)  # what the front ends that write made, to read

    if case.values is not None or (case.written is not None and not case.append):
        expected = case.values if case.values is not None else case.records
        reading = front.read(case)
        unreadable_gives = UNREADABLE if front.name == "sdf" else None
        check(same_records(expected, reading.records, unreadable_gives),
              f"read {reading.records}, not {expected}")
        check(reading.count == len(expected), f"counted {reading.count} records, not {len(expected)}")
        if case.unreadable is not None:
            if front.name == "sdf":
                check(case.unreadable in reading.notes, f"closing warning {reading.notes!r}")
            if front.name == "python":
                check(reading.notes != "", "no warning for the texts that do not read")
            try:
                front.read(case, strict=True)
                check(False, "the strict reading did not refuse")
            except ReadRefused:
                pass


@pytest.mark.parametrize("case", CASES, ids=[case.name for case in CASES])
def test_front_ends_agree(case, tmp_path, monkeypatch):
    problems = []
    reasons = {}
    for front in FRONT_ENDS:
        folder = tmp_path / front.name
        folder.mkdir()
        monkeypatch.chdir(folder)
        for name, content in case.files.items():
            (folder / name).write_bytes(content)
        try:
            run_front_end(case, front, problems, reasons)
        except Exception as error:  # one front end's failure hides none of the others'
            problems.append(f"{front.name}: {type(error).__name__}: {error}")
    if len(set(reasons.values())) > 1:
        problems.append(f"the reasons differ: {reasons}")
    assert not problems, "\n".join(problems)
