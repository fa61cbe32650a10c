"""Writing frames into SDF files: round trips, derived layouts, refusals,
character sets and the replacement of the target."""
import datetime
import decimal
import io
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd
import pytest

import sdfdriver
from conftest import WORKED, interrupted_after, sdf_bytes

LAYOUT = "NAME:C:8,BORN:D,OK:L,AMOUNT:N:9:2,COUNT:N:6"


def sample_frame():
    return pd.DataFrame({
        "NAME": ["Smith", None, "Ng, Li", "Müller"],
        "BORN": pd.to_datetime(["1980-05-17", None, "2262-04-11", "1677-09-22"]),
        "OK": pd.array([True, None, False, True], dtype="boolean"),
        "AMOUNT": [1234.5, np.nan, -0.01, 999999.99],
        "COUNT": pd.array([1, None, -99999, 0], dtype="Int64"),
    })


def test_every_type_and_blank_round_trips(tmp_path):
    path = tmp_path / "out.sdf"
    frame = sample_frame()
    sdfdriver.write(path, frame, LAYOUT)
    assert path.read_bytes() == sdf_bytes([
        "Smith   19800517T  1234.50     1",
        " " * 32,
        "Ng, Li  22620411F    -0.01-99999",
        "Müller 16770922T999999.99     0",
    ])
    pd.testing.assert_frame_equal(sdfdriver.read(path, LAYOUT), frame.assign(NAME=frame["NAME"].fillna("")))


def test_the_derived_layout_fits_the_data(tmp_path):
    frame = pd.DataFrame({"ID": np.array([7, -120, 3]), "RATE": [0.5, 12.125, -3.0], "WHO": ["a", "Größe", None],
                          "DAY": pd.to_datetime(["2024-01-02", "2024-03-04", None]), "OK": [True, False, True]})
    layout = sdfdriver.layout_of(frame)
    assert layout == [("ID", "N", 4, 0), ("RATE", "N", 6, 3), ("WHO", "C", 7, 0), ("DAY", "D", 8, 0),
                      ("OK", "L", 1, 0)]
    path = tmp_path / "derived.sdf"
    sdfdriver.write(path, frame)
    back = sdfdriver.read(path, layout)
    assert back["ID"].tolist() == [7, -120, 3]
    assert back["RATE"].tolist() == [0.5, 12.125, -3.0]
    assert back["WHO"].tolist() == ["a", "Größe", ""]
    assert back["DAY"].tolist()[:2] == frame["DAY"].tolist()[:2] and pd.isna(back["DAY"][2])
    assert back["OK"].tolist() == [True, False, True]


# Frames whose derived layout must give them back as they were: integers of
# every width keep every digit, floats stay floats with their sign of zero.
INT64 = np.iinfo(np.int64)
ROUND_TRIPS = {
    "negative 18-digit int64": (pd.Series([-123456789012345678, 5]), 19, 0, None),
    "int64 extremes": (pd.Series([INT64.min, INT64.max, 0]), 20, 0, None),
    "uint64 beyond int64": (pd.Series([2**64 - 1, 0], dtype="uint64"), 20, 0, [2**64 - 1, 0]),
    "float32 0.1": (pd.Series([0.1, -2.5], dtype="float32"), 4, 1, None),
    "0.1 + 0.2 at 15 decimals": (pd.Series([0.1 + 0.2]), 17, 15, [0.3]),
    "whole floats and -0.0": (pd.Series([0.0, -0.0, 1.0]), 4, 1, None),
    "floats with missing": (pd.Series([np.nan, 1e-3, -12.5]), 7, 3, None),
}


@pytest.mark.parametrize("name", ROUND_TRIPS)
def test_derived_layouts_give_numbers_back_as_they_were(tmp_path, name):
    column, width, decimals, expected = ROUND_TRIPS[name]
    frame = pd.DataFrame({"V": column})
    assert sdfdriver.layout_of(frame) == [("V", "N", width, decimals)]
    path = tmp_path / "numbers.sdf"
    sdfdriver.write(path, frame)
    back = sdfdriver.read(path, sdfdriver.layout_of(frame))["V"]
    if expected is not None:
        assert back.tolist() == expected
    elif column.dtype.kind == "f":
        assert back.dtype == np.float64
        values = back.to_numpy().astype(column.dtype)
        np.testing.assert_array_equal(values, column.to_numpy())
        assert np.signbit(values).tolist() == np.signbit(column.to_numpy()).tolist()
    else:
        assert str(back.dtype) == "Int64" and back.tolist() == column.tolist()


def test_a_float_column_that_cannot_be_written_is_refused_by_name():
    with pytest.raises(sdfdriver.DataError, match="column F: inf is not a finite number"):
        sdfdriver.layout_of(pd.DataFrame({"F": [1.0, np.inf]}))


@pytest.mark.parametrize("layout, column, values, row, message", [
    ("A:N:8:2", "A", [1.0, 123456789.0], 1, "123456789 does not fit N 8.2"),
    ("A:N:8:2", "A", [decimal.Decimal("1.234")], 0, "'1.234' has more than 2 decimals for N 8.2"),
    ("A:N:8:2", "A", ["1.234"], 0, "'1.234' has more than 2 decimals for N 8.2"),
    ("A:N:8", "A", [float("-inf")], 0, "'-inf' is not a number"),
    ("A:N:8", "A", [float("inf")], 0, "not a number"),
    ("A:N:8", "A", ["12x"], 0, "number"),
    ("A:C:4", "A", ["ok", "toolong"], 1, "'toolong' takes 7 bytes, more than C 4"),
    ("A:C:9", "A", ["two\r\nlines"], 0, "CR, LF, NUL or 0x1A"),
    ("A:C:9", "A", ["nul\0"], 0, "CR, LF, NUL or 0x1A"),
    ("A:C:9", "A", [5], 0, "not text"),
    ("A:D", "A", ["2024-13-01"], 0, "not a date"),
    ("A:D", "A", [datetime.datetime(2024, 1, 2, 10, 30)], 0, "time of day"),
    ("A:D", "A", pd.to_datetime(["2024-01-02", "2024-01-02 00:00:01"]), 1, "time of day"),
    ("A:D", "A", [datetime.datetime(2024, 1, 2, tzinfo=datetime.timezone.utc)], 0, "has a time zone"),
    ("A:D", "A", pd.to_datetime([None, "2024-01-02"]).tz_localize("Asia/Tokyo"), 1, r"time zone \(Asia/Tokyo\)"),
    ("A:L", "A", ["maybe"], 0, "not a logical"),
    ("A:L", "A", [2], 0, "not a logical"),
])
def test_refusals_name_row_and_column(tmp_path, layout, column, values, row, message):
    target = tmp_path / "refused.sdf"
    target.write_bytes(b"before")
    with pytest.raises(sdfdriver.DataError, match=message) as refused:
        sdfdriver.write(target, pd.DataFrame({column: values}), layout)
    assert (refused.value.row, refused.value.column) == (row, column)
    assert str(refused.value).startswith(f"{target}: row {row}, column {column}: ")
    assert target.read_bytes() == b"before"  # the target is untouched
    assert os.listdir(tmp_path) == ["refused.sdf"]  # and no temporary file is left


class Unprintable:
    def __str__(self):
        raise ValueError("no text")


# Texts and Python objects are checked apart from the arrays of numbers,
# dates and logicals, a batch of rows at a time; what stops the write is
# still the first fault in the order of the rows and, in a row, of the
# layout's fields.
@pytest.mark.parametrize("layout, text_row, number_row, fault", [
    ("T:C:4,F:N:4", 5000, 5000, ("T", 5000)),
    ("F:N:4,T:C:4", 5000, 5000, ("F", 5000)),
    ("T:C:4,F:N:4", 5001, 5000, ("F", 5000)),
    ("T:C:4,F:N:4", 4095, 4096, ("T", 4095)),
    ("T:C:4,F:N:4", 4096, 4095, ("F", 4095)),
    ("O:N:4,F:N:4", 7, 8, ValueError),
    ("O:N:4,F:N:4", 8, 7, ("F", 7)),
    ("F:N:4,O:N:4", 7, 7, ("F", 7)),
])
def test_the_first_fault_in_row_order_stops_the_write(tmp_path, layout, text_row, number_row, fault):
    rows = 9000
    texts = np.array(["ab" if "T:" in layout else "1"] * rows, dtype=object)
    texts[text_row] = "toolong" if "T:" in layout else Unprintable()
    numbers = np.full(rows, 1.5)
    numbers[number_row] = 123456.0
    frame = pd.DataFrame({"T" if "T:" in layout else "O": texts, "F": numbers})
    target = tmp_path / "faulty.sdf"
    if fault is ValueError:
        with pytest.raises(ValueError, match="no text"):
            sdfdriver.write(target, frame, layout)
    else:
        with pytest.raises(sdfdriver.DataError) as refused:
            sdfdriver.write(target, frame, layout)
        assert (refused.value.column, refused.value.row) == fault
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("value", ["1.230", decimal.Decimal("1.230"), 1.230])
def test_zeros_beyond_the_fields_decimals_are_accepted(tmp_path, value):
    path = tmp_path / "zeros.sdf"
    sdfdriver.write(path, pd.DataFrame({"A": [value]}), "A:N:8:2")
    assert path.read_bytes() == sdf_bytes(["    1.23"])
    with sdfdriver.Table.create(path, "A:N:8:2") as table:
        table.append()
        table.put("A", value)
    assert path.read_bytes() == sdf_bytes(["    1.23"])


def test_floats_go_in_as_doubles_rounded_to_the_fields_decimals(tmp_path):
    path = tmp_path / "floats.sdf"
    values = [0.1 + 0.2, 123456789012345.67, -0.0, 12.5, 1.234, 2.675]
    sdfdriver.write(path, pd.DataFrame({"A": values}), "A:N:20:2")
    expected = sdf_bytes(["0.30".rjust(20), "123456789012345.67".rjust(20), "-0.00".rjust(20), "12.50".rjust(20),
                          "1.23".rjust(20), "2.67".rjust(20)])
    assert path.read_bytes() == expected
    sdfdriver.write(path, pd.DataFrame({"A": pd.Series(values, dtype=object)}), "A:N:20:2")
    assert path.read_bytes() == expected


def test_numbers_beyond_a_doubles_digits_are_written_and_read_exactly(tmp_path):
    path = tmp_path / "exact.sdf"
    layout = "ID:N:18,SUM:N:20:2"
    frame = pd.DataFrame({"ID": [12345678901234567, -99999999999999999],
                          "SUM": [decimal.Decimal("12345678901234567.89"), None]})
    sdfdriver.write(path, frame, layout)
    assert path.read_bytes() == sdf_bytes([" 12345678901234567" + "12345678901234567.89",
                                           "-99999999999999999" + " " * 20])
    assert sdfdriver.read(path, layout)["ID"].tolist() == [12345678901234567, -99999999999999999]
    with sdfdriver.Table.open(path, layout) as table:
        assert table.get("ID") == 12345678901234567


def test_truncate_cuts_at_a_character_boundary(tmp_path):
    path = tmp_path / "cut.sdf"
    sdfdriver.write(path, pd.DataFrame({"A": ["héllo"]}), "A:C:2", truncate=True)
    assert path.read_bytes() == sdf_bytes(["h "])


def test_columns_are_matched_to_the_layout_by_name(tmp_path):
    path = tmp_path / "named.sdf"
    sdfdriver.write(path, pd.DataFrame({"amount": [decimal.Decimal("12.30")], "Name": ["x"]}), "NAME:C:2,AMOUNT:N:6:2")
    assert path.read_bytes() == sdf_bytes(["x  12.30"])
    for frame, message in ((pd.DataFrame({"NAME": ["x"], "OTHER": [1]}), "OTHER is not in the layout"),
                           (pd.DataFrame({"NAME": ["x"]}), "AMOUNT has no column")):
        with pytest.raises(sdfdriver.DataError, match=message):
            sdfdriver.write(path, frame, "NAME:C:2,AMOUNT:N:6:2")


def test_replacing_a_file_keeps_its_mode(tmp_path):
    path = tmp_path / "kept.sdf"
    path.write_bytes(b"old")
    os.chmod(path, 0o640)
    sdfdriver.write(path, pd.DataFrame({"A": ["new"]}), "A:C:3")
    assert path.read_bytes() == sdf_bytes(["new"])
    assert os.stat(path).st_mode & 0o777 == 0o640


def test_a_failed_write_leaves_the_target_as_it_was(tmp_path):
    from sdfdriver import _sdfdriver
    path = tmp_path / "target.sdf"
    path.write_bytes(b"old")
    frame = pd.DataFrame({"A": ["x" * 100] * 200})  # 20,000 bytes: several blocks of 4096
    _sdfdriver.faults.fail_call("HostFileWrite", 2)
    try:
        with pytest.raises(sdfdriver.DriverError) as failed:
            sdfdriver.write(path, frame, "A:C:100")
    finally:
        _sdfdriver.faults.clear()
    assert str(path) in str(failed.value) and ".sdf-" not in str(failed.value)
    assert path.read_bytes() == b"old"
    assert os.listdir(tmp_path) == ["target.sdf"]


@pytest.mark.parametrize("target, cause", [
    ("no-folder/out.sdf", FileNotFoundError),
    ("file/out.sdf", NotADirectoryError),
])
def test_a_target_that_cannot_be_made_raises_the_oserror_of_its_cause(tmp_path, target, cause):
    (tmp_path / "file").write_bytes(b"")
    with pytest.raises(cause) as failed:
        sdfdriver.write(tmp_path / target, pd.DataFrame({"A": ["x"]}))
    assert isinstance(failed.value, sdfdriver.FileError) and not isinstance(failed.value, sdfdriver.DataError)
    assert failed.value.filename == str(tmp_path / target) and str(tmp_path / target) in str(failed.value)


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write into any folder")
def test_a_folder_without_write_permission_raises_permission_error(tmp_path):
    (tmp_path / "locked").mkdir(mode=0o555)
    with pytest.raises(PermissionError):
        sdfdriver.write(tmp_path / "locked" / "out.sdf", pd.DataFrame({"A": ["x"]}))


@pytest.mark.parametrize("charset, text, encoded", [
    ("utf-8", "Grüße, 日本", "Grüße, 日本".encode()),
    ("windows-1252", "€Šœ…ÿ", "€Šœ…ÿ".encode("cp1252")),
    ("cp437", "Müñé£─║░αΣ√", "Müñé£─║░αΣ√".encode("cp437")),
    ("cp850", "ÀÉõø×╬▓ı", "ÀÉõø×╬▓ı".encode("cp850")),
])
def test_non_ascii_round_trips_in_every_charset(tmp_path, charset, text, encoded):
    path = tmp_path / "text.sdf"
    layout = f"T:C:{len(encoded)}"
    sdfdriver.write(path, pd.DataFrame({"T": [text]}), layout, charset=charset)
    assert path.read_bytes() == encoded + b"\r\n\x1a"
    assert sdfdriver.read(path, layout, charset=charset)["T"].tolist() == [text]
    with sdfdriver.Table.open(path, layout, charset=charset) as table:
        assert table.get("T") == text


def test_characters_a_charset_lacks_are_refused(tmp_path):
    with pytest.raises(sdfdriver.DataError, match="not in windows-1252") as refused:
        sdfdriver.write(tmp_path / "x.sdf", pd.DataFrame({"T": ["ok", "日本"]}), "T:C:9", charset="windows-1252")
    assert refused.value.row == 1


def test_bytes_that_are_not_utf8_survive_a_round_trip(make_file, tmp_path):
    source = make_file([b"caf\xe9 \xff"], name="latin.sdf")
    frame = sdfdriver.read(source, "T:C:6")
    assert frame["T"][0] == "caf\udce9 \udcff"
    copy = tmp_path / "copy.sdf"
    sdfdriver.write(copy, frame, "T:C:6")
    assert copy.read_bytes() == source.read_bytes()


def test_table_writes_records_one_by_one(tmp_path):
    path = tmp_path / "table.sdf"
    with sdfdriver.Table.create(path, WORKED) as table:
        table.append()
        table.put("NAME", "Smith")
        table.put("BIRTH", datetime.date(1980, 5, 17))
        table.put("OK", True)
        table.put("AMOUNT", 1234.5)
        table.append()
        table.put("AMOUNT", "-3")
        table.put("BIRTH", "2000-12-31")
        with pytest.raises(sdfdriver.DataError, match="column AMOUNT: 123456789 does not fit") as refused:
            table.put("AMOUNT", 123456789)
        assert refused.value.column == "AMOUNT" and refused.value.row is None
        table.append()
        table.put("NAME", None)  # puts nothing: a record of blanks
    assert path.read_bytes() == sdf_bytes(["Smith     19800517T 1234.50", "          20001231    -3.00",
                                           " " * 27])


def test_a_file_being_read_is_not_created_again(worked_file):
    with sdfdriver.Table.open(worked_file, WORKED):
        with pytest.raises(sdfdriver.Error, match="is open in another table"):
            sdfdriver.Table.create(worked_file, WORKED)
    assert sdfdriver.read(worked_file, WORKED)["NAME"][0] == "Smith"


def test_a_frame_of_python_numbers_is_written_while_another_thread_uses_a_table(worked_file, tmp_path):
    # Fraction's str is Python code, during which the interpreter may hand the
    # GIL to the thread that polls the table. Run apart, so that a hang ends
    # as a failure when the timeout kills it.
    script = f"""
import fractions, sys, threading
import pandas as pd
import sdfdriver
sys.setswitchinterval(1e-6)
stop = threading.Event()
def poll():
    with sdfdriver.Table.open({str(worked_file)!r}, {WORKED!r}) as table:
        while not stop.is_set():
            table.eof
            table.skip(0)
poller = threading.Thread(target=poll)
poller.start()
try:
    frame = pd.DataFrame({{"A": [fractions.Fraction(n) for n in range(20000)]}})
    sdfdriver.write({str(tmp_path / "fractions.sdf")!r}, frame, "A:N:10")
    with sdfdriver.Table.create({str(tmp_path / "put.sdf")!r}, "A:N:10") as table:
        for n in range(5000):
            table.append()
            table.put("A", fractions.Fraction(n))
finally:
    stop.set()
    poller.join()
print("written")
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=30)
    assert (done.returncode, done.stdout.strip()) == (0, "written"), done.stderr
    assert sdfdriver.read(tmp_path / "fractions.sdf", "A:N:10")["A"].tolist() == list(range(20000))
    assert sdfdriver.read(tmp_path / "put.sdf", "A:N:10")["A"].tolist() == list(range(5000))


def test_a_link_stays_a_link_and_the_file_it_leads_to_is_replaced(tmp_path):
    real = tmp_path / "real.sdf"
    real.write_bytes(b"old")
    os.chmod(real, 0o640)
    link = tmp_path / "link.sdf"
    link.symlink_to(real.name)
    sdfdriver.write(link, pd.DataFrame({"A": ["new"]}), "A:C:3")
    assert os.readlink(link) == real.name
    assert real.read_bytes() == sdf_bytes(["new"])
    assert os.stat(real).st_mode & 0o777 == 0o640
    assert sorted(os.listdir(tmp_path)) == ["link.sdf", "real.sdf"]


def loaded_files(*names):
    """The paths of this process's mapped files whose names are `names`, by name."""
    with open("/proc/self/maps") as maps:
        paths = {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6}
    return {os.path.basename(path): path for path in paths if os.path.basename(path) in names}


def module_for_another_user(folder):
    """The environment in which a child of another user imports a copy of sdfdriver made in `folder`,
    with the module and the runtime it loads: the build tree may sit where that user cannot reach
    (a checkout under /root). None, with the reason, when `folder` itself is out of that user's reach."""
    for parent in [folder, *pathlib.Path(folder).parents]:
        if os.stat(parent).st_mode & 0o001 == 0:
            return None, f"{parent} is closed to other users"
    package = pathlib.Path(sdfdriver.__file__).parent
    sdfdriver.read(io.BytesIO(b"x\r\n\x1a"), "A:C:1")  # the module is loaded from its first use on
    loaded = loaded_files("SDF.rdd", "libQUENDA20.so")
    copy = pathlib.Path(folder) / "python" / "sdfdriver"
    shutil.copytree(package, copy, ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(loaded["SDF.rdd"], copy / "SDF.rdd")
    shutil.copy(loaded["libQUENDA20.so"], copy / "libQUENDA20.so")
    for path in [folder, *pathlib.Path(folder).rglob("*")]:
        os.chmod(path, 0o755 if os.path.isdir(path) or os.access(path, os.X_OK) else 0o644)
    os.chmod(folder, 0o777)
    return dict(os.environ, PYTHONPATH=str(copy.parent), LD_LIBRARY_PATH=str(copy)), None


def test_a_read_only_file_is_replaced_by_its_owner_and_stays_read_only():
    # As root the write runs as another user, whom the permission bits bind.
    folder = tempfile.mkdtemp(prefix="sdfdriver-")
    try:
        os.chmod(folder, 0o777)
        environment, closed = module_for_another_user(folder) if os.geteuid() == 0 else (None, None)
        if closed:
            pytest.skip(f"no folder that another user reaches: {closed}")
        script = f"""
import os, pandas as pd, sdfdriver
target = os.path.join({folder!r}, "fixed.sdf")
with open(target, "wb") as old:
    old.write(b"old")
os.chmod(target, 0o444)
sdfdriver.write(target, pd.DataFrame({{"A": ["new"]}}), "A:C:3")
print(oct(os.stat(target).st_mode & 0o777), open(target, "rb").read())
"""
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60,
                              user=65534 if os.geteuid() == 0 else None, env=environment, cwd=folder)
        assert done.stdout.strip() == "0o444 " + repr(sdf_bytes(["new"])), done.stderr
    finally:
        shutil.rmtree(folder)


@pytest.mark.skipif(os.geteuid() != 0, reason="only root gives a file to another owner")
def test_replacing_a_file_keeps_its_owner_and_group(tmp_path):
    path = tmp_path / "owned.sdf"
    path.write_bytes(b"old")
    os.chown(path, 1234, 5678)
    sdfdriver.write(path, pd.DataFrame({"A": ["new"]}), "A:C:3")
    assert (os.stat(path).st_uid, os.stat(path).st_gid) == (1234, 5678)
    assert path.read_bytes() == sdf_bytes(["new"])


def test_ctrl_c_stops_a_write_and_leaves_the_target_as_it_was(tmp_path):
    target = tmp_path / "target.sdf"
    target.write_bytes(b"before")
    frame = pd.DataFrame({"A": np.arange(2_000_000)})
    started = time.perf_counter()
    sdfdriver.write(tmp_path / "whole.sdf", frame, "A:N:8")
    whole = time.perf_counter() - started
    os.remove(tmp_path / "whole.sdf")
    # Interrupted a quarter of the way in, it stops well before the write would
    # have ended (how soon is the benchmarks' to say).
    after = interrupted_after(lambda: sdfdriver.write(target, frame, "A:N:8"), whole / 4)
    assert after is not None and after < whole * 3 / 8, (after, whole)
    assert target.read_bytes() == b"before"
    assert os.listdir(tmp_path) == ["target.sdf"]


def test_write_takes_columns_and_float_format_as_to_csv_does(tmp_path):
    path = tmp_path / "formatted.sdf"
    frame = pd.DataFrame({"A": [1.0, 2.345, np.nan], "B": ["x", "y", "z"], "C": [1, 2, 3]})
    sdfdriver.write(path, frame, columns=["C", "A"], float_format="%.2f")
    assert path.read_bytes() == sdf_bytes(["11.00", "22.35", "3    "])
    assert sdfdriver.read(path, "C:N:1,A:N:4:2")["A"].tolist()[:2] == [1.0, 2.35]
    sdfdriver.write(path, frame[["A"]], "A:N:6:1", float_format=lambda value: f"{value:.1f}")
    assert path.read_bytes() == sdf_bytes(["   1.0", "   2.3", "      "])
    with pytest.raises(sdfdriver.DataError, match="'2.345' has more than 1 decimals"):
        sdfdriver.write(path, frame[["A"]], "A:N:6:1", float_format="%.3f")
