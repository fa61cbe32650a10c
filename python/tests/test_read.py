"""Reading SDF files into pandas frames and numpy arrays."""
import datetime
import os
import subprocess
import sys
import threading
import time
import warnings

import numpy as np
import pandas as pd
import pytest

import sdfdriver
from sdfdriver import _sdfdriver
from conftest import WORKED, interrupted_after


def test_worked_file_reads_with_the_documented_dtypes(worked_file):
    frame = sdfdriver.read(worked_file, WORKED)
    assert list(frame.columns) == ["NAME", "BIRTH", "OK", "AMOUNT"]
    assert [str(t) for t in frame.dtypes] == ["object", "datetime64[ns]", "boolean", "float64"]
    assert frame["NAME"].tolist() == ["Smith", "Jones", "Ng, Li", "Müller", "Okafor"]
    assert frame["BIRTH"].tolist()[:2] == [pd.Timestamp("1980-05-17"), pd.Timestamp("2000-12-31")]
    assert pd.isna(frame["BIRTH"][2])  # the empty date
    assert frame["OK"].tolist() == [True, False, False, True, True]
    assert frame["AMOUNT"].tolist() == [1234.5, -3.0, 0.0, 99999.99, -250.75]
    assert list(frame.index) == [0, 1, 2, 3, 4]


def test_blank_numbers_and_logicals_are_missing_not_zero(make_file):
    layout = "A:N:5:2,B:N:4,C:L,D:D"
    path = make_file(["       1 ", "00.00   0F00000000"], name="blanks.sdf")
    with pytest.warns(sdfdriver.DataWarning, match=r"D 1\b"):  # 00000000 is no date
        frame = sdfdriver.read(path, layout)
    assert str(frame["B"].dtype) == "Int64"
    assert pd.isna(frame["A"][0]) and frame["A"][1] == 0.0
    assert frame["B"][0] == 1 and frame["B"][1] == 0
    assert frame["C"][0] is pd.NA and frame["C"][1] == False  # noqa: E712
    assert pd.isna(frame["D"][0]) and pd.isna(frame["D"][1])  # a blank date and a text that is no date
    with pytest.warns(sdfdriver.DataWarning):
        arrays = sdfdriver.read_numpy(path, layout)
    assert arrays["A"].mask.tolist() == [True, False]
    assert arrays["B"].dtype == np.int64 and arrays["B"].mask.tolist() == [False, False]
    assert arrays["C"].mask.tolist() == [True, False]
    assert np.isnat(arrays["D"]).all()


# The texts of no value of their type: the raw Table reads what the driver
# reads (the leading digits, the empty date, false); read gives a missing value
# with one warning that counts them by column, or refuses the first.
NOT_ITS_TYPE = ["     N/A     120240229T", "1,234.56 12abc20230229X", "   1e+05    --2024 229?",
                "   12 34    -7        1", "     abc     0        n", "   -1.50     3199912310"]
NOT_ITS_TYPE_LAYOUT = "AMOUNT:N:8:2,COUNT:N:6,DAY:D,OK:L"


def test_texts_of_no_value_of_their_type_are_missing_with_one_warning(make_file):
    path = make_file(NOT_ITS_TYPE)
    with pytest.warns(sdfdriver.DataWarning) as warned:
        frame = sdfdriver.read(path, NOT_ITS_TYPE_LAYOUT)
    assert len(warned) == 1 and warned[0].filename == __file__
    assert warned[0].message.counts == {"AMOUNT": 5, "COUNT": 2, "DAY": 2, "OK": 4}
    assert "AMOUNT 5, COUNT 2, DAY 2, OK 4" in str(warned[0].message)
    assert frame["AMOUNT"].isna().tolist() == [True] * 5 + [False] and frame["AMOUNT"][5] == -1.5
    assert frame["COUNT"].tolist() == [1, pd.NA, pd.NA, -7, 0, 3]
    assert frame["DAY"].isna().tolist() == [False, True, True, True, True, False]
    assert frame["OK"].tolist() == [True, pd.NA, pd.NA, pd.NA, False, pd.NA]
    with pytest.warns(sdfdriver.DataWarning):
        arrays = sdfdriver.read_numpy(path, NOT_ITS_TYPE_LAYOUT)
    assert arrays["COUNT"].mask.tolist() == [False, True, True, False, False, False]
    assert np.isnat(arrays["DAY"]).tolist() == [False, True, True, True, True, False]
    with sdfdriver.Table.open(path, NOT_ITS_TYPE_LAYOUT) as table:
        table.goto(2)
        assert (table.get("AMOUNT"), table.get("COUNT"), table.get("DAY"), table.get("OK")) == (1.0, 12, None, False)


@pytest.mark.parametrize("columns, row, column, text", [
    (None, 0, "AMOUNT", "'     N/A' is not a number (N 8.2)"),
    (["COUNT"], 1, "COUNT", "' 12abc' is not a number (N 6)"),
    (["DAY"], 1, "DAY", "'20230229' is not a date (D)"),
    (["OK", "DAY"], 1, "OK", "'X' is not a logical (L)"),
])
def test_errors_raise_names_the_row_column_and_text_of_the_first(make_file, columns, row, column, text):
    path = make_file(NOT_ITS_TYPE)
    with pytest.raises(sdfdriver.DataError, match=rf"row {row} \(record {row + 1}\), column {column}: ") as refused:
        sdfdriver.read(path, NOT_ITS_TYPE_LAYOUT, columns=columns, errors="raise")
    assert text in str(refused.value)
    assert (refused.value.row, refused.value.column) == (row, column)
    with pytest.raises(sdfdriver.DataError):
        sdfdriver.read_numpy(path, NOT_ITS_TYPE_LAYOUT, columns=columns, errors="raise")
    with pytest.raises(ValueError, match="errors is 'coerce' or 'raise'"):
        sdfdriver.read(path, NOT_ITS_TYPE_LAYOUT, errors="ignore")


# The fields are read a batch of 4,096 records at a time, a wide number by
# the driver as the batch is copied and the others from the copies after;
# the refusal is still of the first text in record order, then layout order.
@pytest.mark.parametrize("big_bad, small_bad, row, column", [
    (5000, 4200, 4200, "SMALL"),
    (10, 4200, 10, "BIG"),
    (4200, 4200, 4200, "BIG"),
    (None, 8191, 8191, "SMALL"),
])
def test_errors_raise_refuses_the_first_in_record_order_across_batches(make_file, big_bad, small_bad, row, column):
    records = [f"{n:17}{n % 1000:4}" for n in range(9000)]
    if big_bad is not None:
        records[big_bad] = "          12x4567" + records[big_bad][17:]
    records[small_bad] = records[small_bad][:17] + " 1-2"
    path = make_file(records)
    with pytest.raises(sdfdriver.DataError, match=rf"row {row} \(record {row + 1}\), column {column}: ") as refused:
        sdfdriver.read(path, "BIG:N:17,SMALL:N:4", jobs=1, errors="raise")
    assert (refused.value.row, refused.value.column) == (row, column)


def test_a_clean_file_reads_alike_under_raise_without_a_warning(worked_file):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pd.testing.assert_frame_equal(sdfdriver.read(worked_file, WORKED, errors="raise"),
                                      sdfdriver.read(worked_file, WORKED))


def test_worker_threads_count_and_refuse_as_reading_alone(make_file):
    records = [f"{n:6}{n * 1.25:9.2f}" for n in range(3000)]
    records[10] = records[10][:6] + "     12ab"
    records[2500] = " 12 34" + records[2500][6:]
    path = make_file(records)
    layout = "ID:N:6,AMOUNT:N:9:2"
    with pytest.warns(sdfdriver.DataWarning) as warned:
        shared = sdfdriver.read(path, layout, jobs=4)
    assert warned[0].message.counts == {"ID": 1, "AMOUNT": 1}
    with pytest.warns(sdfdriver.DataWarning):
        pd.testing.assert_frame_equal(shared, sdfdriver.read(path, layout, jobs=1))
    with pytest.raises(sdfdriver.DataError, match=r"row 10 \(record 11\), column AMOUNT"):
        sdfdriver.read(path, layout, jobs=4, errors="raise")


def test_equals_pandas_read_fwf_on_a_clean_file(tmp_path):
    layout = [("CODE", "C", 6), ("COUNT", "N", 5), ("PRICE", "N", 9, 3), ("DAY", "D"), ("FLAG", "L")]
    rows = [("ab", 12, -1.5, "20240229", "T"), ("xyz123", -4567, 12345.125, "19991231", "F"),
            ("q", 0, 0.001, "00010101", "T")]
    lines = [f"{c:<6}{n:>5}{p:>9.3f}{d}{f}" for c, n, p, d, f in rows]
    path = tmp_path / "clean.sdf"
    path.write_bytes(("\r\n".join(lines) + "\r\n").encode())
    expected = pd.read_fwf(path, widths=[6, 5, 9, 8, 1], names=[f[0] for f in layout], header=None,
                           dtype={"DAY": str, "FLAG": str})
    frame = sdfdriver.read(path, layout, columns=["CODE", "COUNT", "PRICE", "FLAG"])
    assert frame["CODE"].tolist() == expected["CODE"].tolist()
    assert frame["COUNT"].astype("int64").tolist() == expected["COUNT"].tolist()
    assert frame["PRICE"].tolist() == expected["PRICE"].tolist()
    arrays = sdfdriver.read_numpy(path, layout)  # the year 1 is beyond datetime64[ns]
    assert [str(d).replace("-", "") for d in arrays["DAY"]] == expected["DAY"].tolist()
    assert frame["FLAG"].tolist() == (expected["FLAG"] == "T").tolist()
    with pytest.raises(sdfdriver.DataError, match=r"row 2, column DAY: 0001-01-01 is outside") as refused:
        sdfdriver.read(path, layout, columns=["DAY"], errors="raise")
    assert (refused.value.row, refused.value.column) == (2, "DAY")


@pytest.mark.parametrize("layout", [
    "NAME:C:10,BIRTH:D,OK:L,AMOUNT:N:8:2",
    [("NAME", "C", 10), ("BIRTH", "D"), ("OK", "L"), ("AMOUNT", "N", 8, 2)],
    [("NAME", "C", 10, 0), ("BIRTH", "D", 8, 0), ("OK", "L", 1, 0), ("AMOUNT", "N", 8, 2)],
    "@layout",
])
def test_every_layout_form_reads_alike(worked_file, tmp_path, layout):
    if layout == "@layout":
        (tmp_path / "people.layout").write_text("NAME:C:10  # name\nBIRTH:D\nOK:L\nAMOUNT:N:8:2\n")
        layout = f"@{tmp_path / 'people.layout'}"
    pd.testing.assert_frame_equal(sdfdriver.read(worked_file, layout), sdfdriver.read(worked_file, WORKED))


# A blank character field: "" by default, missing with keep_blanks=False,
# its blanks with True; in every path of the texts (UTF-8 from the records,
# a code page through its conversion, worker threads).
@pytest.mark.parametrize("charset, jobs", [("utf-8", 1), ("cp1252", 1), ("utf-8", 4)])
def test_keep_blanks_reads_a_blank_text_as_empty_missing_or_its_blanks(make_file, charset, jobs):
    records = [f"{'x' + str(n) if n % 3 else '':6}{n:4}" for n in range(3000)]
    path = make_file(records)
    layout = "TEXT:C:6,N:N:4"
    default = sdfdriver.read(path, layout, charset=charset, jobs=jobs)
    missing = sdfdriver.read(path, layout, charset=charset, jobs=jobs, keep_blanks=False)
    kept = sdfdriver.read(path, layout, charset=charset, jobs=jobs, keep_blanks=True)
    assert default["TEXT"][:3].tolist() == ["", "x1", "x2"]
    assert missing["TEXT"][:3].tolist() == [None, "x1", "x2"]
    assert missing["TEXT"].isna().sum() == 1000 and (default["TEXT"] == "").sum() == 1000
    assert kept["TEXT"][:2].tolist() == ["      ", "x1    "]
    as_strings = sdfdriver.read(path, layout, charset=charset, jobs=jobs, keep_blanks=False, strings="string")
    assert as_strings["TEXT"][0] is pd.NA
    with pytest.raises(ValueError, match="keep_blanks is None"):
        sdfdriver.read(path, layout, keep_blanks="no")


def test_na_values_as_pandas_takes_them(make_file):
    path = make_file([f"{'n/a':10}{'-999.00':>8}{'-999':>6}19000101?", f"{'Smith':10}{'1.50':>8}{'12':>6}{'':8}T",
                      f"{'   -999':10}{'12.25':>8}{'-999.0':>6}20240229F"])
    layout = "NAME:C:10,AMOUNT:N:8:2,COUNT:N:6,DAY:D,OK:L"
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a text given as missing is not counted as unreadable
        frame = sdfdriver.read(path, layout, na_values=["n/a", -999, "?", "19000101"])
    assert frame["NAME"].tolist() == [None, "Smith", None]  # "   -999" matches without its blanks
    assert frame["AMOUNT"].isna().tolist() == [True, False, False]
    assert frame["COUNT"].tolist() == [pd.NA, 12, pd.NA]  # -999 by value, "-999.0" too
    assert frame["DAY"].isna().tolist() == [True, True, False]
    assert frame["OK"].tolist() == [pd.NA, True, False]
    by_column = sdfdriver.read(path, layout, na_values={"amount": [-999], "NAME": "n/a"}, columns=["NAME", "AMOUNT"])
    assert by_column["NAME"].tolist() == [None, "Smith", "   -999"]
    assert by_column["AMOUNT"].isna().tolist() == [True, False, False]
    with pytest.warns(sdfdriver.DataWarning, match="OK 1"):
        assert sdfdriver.read(path, layout, na_values="n/a")["AMOUNT"][0] == -999.0
    arrays = sdfdriver.read_numpy(path, layout, na_values={"COUNT": "-999", "OK": "?"})
    assert arrays["COUNT"].mask.tolist() == [True, False, True] and arrays["OK"].mask.tolist() == [True, False, False]
    with pytest.raises(KeyError, match="no field PRICE"):
        sdfdriver.read(path, layout, na_values={"PRICE": 0})


def test_repeated_texts_that_differ_in_one_byte_keep_their_own_values(make_file):
    # Texts of every length to 24 that differ from each other in their
    # first, a middle or their last byte, each many times, so that they
    # meet in the texts that a column shares.
    texts = []
    for length in range(1, 25):
        base = "".join(chr(ord("a") + i % 26) for i in range(length))
        for place in {0, length // 2, length - 1}:
            texts.append(base[:place] + "Z" + base[place + 1:])
        texts.append(base)
    lines = [texts[(n * 7) % len(texts)].ljust(24) for n in range(40 * len(texts))]
    frame = sdfdriver.read(make_file(lines), "T:C:24", jobs=1)
    assert frame["T"].tolist() == [line.rstrip() for line in lines]


# The texts' array is made for the records the size leads to expect; lines
# ended by LF alone hold more records than that, long lines fewer. The
# frame holds what the table gives record by record.
@pytest.mark.parametrize("data", [
    b"".join(b"ab%04d\r\n" % n for n in range(5000)),
    b"".join(b"ab%04d\n" % n for n in range(4000)),
    b"".join(b"ab%04d%s\r\n" % (n, b"  extra" if n % 2 else b"") for n in range(3000)),
])
def test_texts_read_whole_whatever_the_size_leads_to_expect(tmp_path, data):
    path = tmp_path / "lines.sdf"
    path.write_bytes(data + b"\x1a")
    frame = sdfdriver.read(path, "T:C:6", jobs=1)
    with sdfdriver.Table.open(path, "T:C:6") as table:
        expected = [record["T"] for record in table]
    assert frame["T"].tolist() == expected and len(expected) >= 3000 and expected[1] == "ab0001"
    assert sdfdriver.read(path, "T:C:6", jobs=1, count=2500)["T"].tolist() == expected[:2500]


def test_columns_first_count_and_keep_blanks(worked_file):
    frame = sdfdriver.read(worked_file, WORKED, columns=["amount", "NAME"], first=2, count=2, keep_blanks=True)
    assert list(frame.columns) == ["AMOUNT", "NAME"]
    assert frame["NAME"].tolist() == ["Jones     ", "Ng, Li    "]
    assert list(frame.index) == [1, 2]
    assert len(sdfdriver.read(worked_file, WORKED, first=6)) == 0
    assert len(sdfdriver.read(worked_file, WORKED, first=4, count=10)) == 2
    assert sdfdriver.read(worked_file, WORKED, strings="string")["NAME"].dtype == "string"


def test_from_a_record_of_an_irregular_file_reads_the_right_one(make_file):
    # The first line ends in LF alone: line offsets no longer lead to the records.
    path = make_file([b"one  \n" + b"two  ", b"three", b"four "])
    frame = sdfdriver.read(path, "W:C:5", first=3)
    assert frame["W"].tolist() == ["three", "four"]


@pytest.mark.parametrize("first, count, expected", [
    (1, None, ["a", "b", "c"]),
    (2, None, ["b", "c"]),
    (3, 1, ["c"]),
    (4, None, []),
])
def test_a_file_smaller_than_one_line_has_its_records_read(tmp_path, first, count, expected):
    # 6 bytes of a 12-byte layout: the size counts no record.
    path = tmp_path / "abc.sdf"
    path.write_bytes(b"a\nb\nc\n")
    frame = sdfdriver.read(path, "A:C:4,B:C:6", first=first, count=count)
    assert frame["A"].tolist() == expected
    assert list(frame.index) == list(range(first - 1, first - 1 + len(expected)))


def test_a_name_without_extension_is_the_file_of_that_name(tmp_path):
    sdfdriver.write(tmp_path / "outnoext", pd.DataFrame({"A": ["mine"]}))
    assert (tmp_path / "outnoext").read_bytes() == b"mine\r\n\x1a"
    (tmp_path / "outnoext.SDF").write_bytes(b"zzzz\r\n\x1a")
    assert sdfdriver.read(tmp_path / "outnoext", "A:C:4")["A"].tolist() == ["mine"]
    (tmp_path / "outnoext").unlink()
    assert sdfdriver.read(tmp_path / "outnoext", "A:C:4")["A"].tolist() == ["zzzz"]


@pytest.mark.parametrize("call, error, message", [
    (lambda path: sdfdriver.read(path.parent / "missing.sdf", WORKED), sdfdriver.DriverError, "missing.sdf"),
    (lambda path: sdfdriver.read(path, "NAME:X:3"), ValueError, "NAME"),
    (lambda path: sdfdriver.read(path, "A:C:3,a:N:2"), ValueError, "twice"),
    (lambda path: sdfdriver.read(path, WORKED, columns=["NOPE"]), KeyError, "NOPE"),
    (lambda path: sdfdriver.read(path, WORKED, charset="latin-9"), ValueError, "character set"),
    (lambda path: sdfdriver.read(path, WORKED, first=0), ValueError, "first"),
])
def test_refusals(worked_file, call, error, message):
    with pytest.raises(error, match=message):
        call(worked_file)


@pytest.mark.parametrize("name, cause", [
    ("missing.sdf", FileNotFoundError),
    ("folder", IsADirectoryError),
    ("data.sdf/inside.sdf", NotADirectoryError),
])
def test_files_that_cannot_be_opened_raise_the_oserror_of_their_cause(worked_file, name, cause):
    (worked_file.parent / "folder").mkdir()
    path = worked_file.parent / name
    with pytest.raises(cause) as failed:
        sdfdriver.read(path, WORKED)
    assert isinstance(failed.value, sdfdriver.DriverError) and isinstance(failed.value, sdfdriver.FileError)
    assert failed.value.filename.startswith(str(path)) and failed.value.subcode == 1101
    assert str(failed.value).startswith(str(path))


@pytest.mark.skipif(os.geteuid() == 0, reason="root may read any file")
def test_a_file_without_read_permission_raises_permission_error(worked_file):
    worked_file.chmod(0)
    with pytest.raises(PermissionError):
        sdfdriver.read(worked_file, WORKED)


@pytest.mark.parametrize("columns, expected", [
    ([0, 3], ["NAME", "AMOUNT"]),
    ([-1, "name"], ["AMOUNT", "NAME"]),
    (np.array([1]), ["BIRTH"]),
    (2, ["OK"]),
])
def test_columns_are_chosen_by_name_or_position(worked_file, columns, expected):
    assert list(sdfdriver.read(worked_file, WORKED, columns=columns).columns) == expected


@pytest.mark.parametrize("columns, error, message", [
    ([0.5], TypeError, "by name .str. or position .int., not float"),
    ([True], TypeError, "not bool"),
    ([4], IndexError, "the layout has 4 fields"),
    ([0, "NAME"], ValueError, "NAME is asked for twice"),
])
def test_columns_that_choose_no_field_are_refused_plainly(worked_file, columns, error, message):
    with pytest.raises(error, match=message):
        sdfdriver.read(worked_file, WORKED, columns=columns)


@pytest.mark.parametrize("charset, expected", [
    ("UTF-8", "Müller"), ("utf_8", "Müller"), ("ASCII", "Müller"),
    ("CP1252", "MÃ¼ller"), ("Windows-1252", "MÃ¼ller"), ("cp437", "M├╝ller"), ("CP850", "M├╝ller"),
])
def test_charsets_are_named_as_python_names_them(worked_file, charset, expected):
    assert sdfdriver.read(worked_file, WORKED, charset=charset)["NAME"][3].startswith(expected)


@pytest.mark.parametrize("charset", ["latin-1", "Latin_1", "ISO-8859-1", "latin1"])
def test_latin_1_is_refused_with_the_reason(worked_file, charset):
    with pytest.raises(ValueError, match="latin-1 .ISO-8859-1. is not windows-1252.*give 'cp1252'"):
        sdfdriver.read(worked_file, WORKED, charset=charset)


def test_paths_are_str_pathlib_or_under_home(worked_file, monkeypatch):
    monkeypatch.setenv("HOME", str(worked_file.parent))
    for path in (str(worked_file), worked_file, "~/data.sdf"):
        assert len(sdfdriver.read(path, WORKED)) == 5
    sdfdriver.write("~/copy.sdf", sdfdriver.read(worked_file, WORKED), WORKED)
    assert (worked_file.parent / "copy.sdf").read_bytes() == worked_file.read_bytes()


def test_a_failed_read_raises_and_returns_no_short_frame(make_file):
    path = make_file([f"line {n:05}" for n in range(5000)])  # 60,000 bytes: many reads of 4096
    _sdfdriver.faults.fail_call("HostFileRead", 3)
    try:
        with pytest.raises(sdfdriver.DriverError) as failed:
            sdfdriver.read(path, "TEXT:C:10")
    finally:
        _sdfdriver.faults.clear()
    assert failed.value.subsystem == "SDF" and failed.value.subcode == 1105
    assert len(sdfdriver.read(path, "TEXT:C:10")) == 5000


def test_threads_read_files_at_once(make_file):
    # Each read holds the runtime's lock only to copy a batch of records:
    # texts and numbers, numbers alone (without the GIL) and a number only
    # the driver reads (17 columns), side by side.
    layout = "K:C:1,N:N:8,WIDE:N:17"
    files = [make_file([f"{k}{n:08}{n * 1000003:17}" for n in range(20000)], name=f"t{k}.sdf") for k in range(4)]
    numbers = ["N", "WIDE"]
    alone = [sdfdriver.read(path, layout, columns=numbers) for path in files]
    results = {}

    def read(k):
        results[k] = sdfdriver.read(files[k % 4], layout, columns=None if k < 4 else numbers)

    threads = [threading.Thread(target=read, args=(k,)) for k in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for k in range(4):
        pd.testing.assert_frame_equal(results[4 + k], alone[k])
        assert results[k]["WIDE"][19999] == 19999 * 1000003
        assert results[k]["K"].eq(str(k)).all()
        assert results[k]["N"].tolist() == list(range(20000))


def test_table_reads_records_one_by_one(worked_file):
    with sdfdriver.Table.open(worked_file, WORKED) as table:
        assert table.reccount == 5 and table.recno == 1
        records = list(table)
        assert records[3] == {"NAME": "Müller", "BIRTH": datetime.date(1955, 2, 28), "OK": True,
                              "AMOUNT": 99999.99}
        assert records[2]["BIRTH"] is None
        table.goto(2)
        assert (table.get("name"), table.get(3), table.recno) == ("Jones", -3.0, 2)
        table.go_bottom()
        assert table.get("NAME") == "Okafor"
        with pytest.raises(KeyError):
            table.get("NOPE")
        with pytest.raises(IndexError):
            table.get(4)
    assert not table.is_open
    with pytest.raises(sdfdriver.TableClosedError):
        table.skip()


@pytest.mark.parametrize("charset, damage", [
    ("utf-8", None),
    ("utf-8", "a line a byte short and the next a byte long"),
    ("windows-1252", None),
    ("cp850", None),
    ("utf-8", "a line of LF alone"),
])
def test_worker_threads_read_what_reading_alone_reads(make_file, charset, damage):
    layout = "ID:N:6,NAME:C:8,DAY:D,OK:L,AMOUNT:N:9:2"
    encoding = {"utf-8": "utf-8", "windows-1252": "cp1252", "cp850": "cp850"}[charset]
    # Padded by bytes: whole lines of the layout, which workers read.
    records = [f"{n:6}".encode() + f"Zoë{n % 50}".encode(encoding).ljust(8) +
               f"{19000101 + n % 28:8}{' TF'[n % 3]}{n * 1.25:9.2f}".encode() for n in range(3000)]
    if damage == "a line a byte short and the next a byte long":
        records[1700], records[1701] = records[1700][:-1], records[1701] + b"x"
    elif damage == "a line of LF alone":
        records[2200] = records[2200][:-1] + b"\n"  # then CR LF: an empty line more
    path = make_file(records)
    alone = sdfdriver.read(path, layout, charset=charset, jobs=1)
    shared = sdfdriver.read(path, layout, charset=charset, jobs=4)
    pd.testing.assert_frame_equal(shared, alone)
    assert len(alone) == 3000 + (damage == "a line of LF alone")


@pytest.mark.parametrize("jobs", [2, 4])
@pytest.mark.parametrize("damaged", [None, 50000])
def test_workers_of_several_parts_each_read_what_reading_alone_reads(make_file, damaged, jobs):
    # 24-byte lines: parts of 10,922 records, eight of them, so that the
    # workers take two rounds or more and two workers' parts come round
    # to the slots of parts already placed; a damaged line in part 5.
    layout = "ID:N:6,NAME:C:8,AMOUNT:N:8:2"
    records = [f"{n:6}".encode() + f"Zoë{n % 50}".encode().ljust(8) + f"{n * 1.25:8.2f}".encode()
               for n in range(80000)]
    if damaged:
        records[damaged], records[damaged + 1] = records[damaged][:-1], records[damaged + 1] + b"x"
    path = make_file(records)
    alone = sdfdriver.read(path, layout, jobs=1)
    shared = sdfdriver.read(path, layout, jobs=jobs)
    pd.testing.assert_frame_equal(shared, alone)
    assert len(alone) == 80000


@pytest.mark.parametrize("width, text, value", [
    (5, " 12.7", 13),
    (5, " 12.5", 13),
    (5, " 12.4", 12),
    (5, "-12.5", -13),
    (5, " -0.7", -1),
    (5, "  0.4", 0),
    (15, "12345678901.5  ", 12345678902),
    (15, "-1234567890.51 ", -1234567891),
    (16, "123456789012.5  ", 123456789013),
    (18, "-12345678901234.5", -12345678901235),
    (18, "12345678901234.49", 12345678901234),
])
def test_numbers_without_decimals_round_half_away_from_zero(make_file, width, text, value):
    layout = f"N:N:{width}"
    path = make_file([text.ljust(width)])
    assert sdfdriver.read(path, layout)["N"].tolist() == [value]
    assert sdfdriver.read_numpy(path, layout)["N"].tolist() == [value]
    with sdfdriver.Table.open(path, layout) as table:
        assert table.get("N") == value


@pytest.mark.parametrize("jobs", [1, 2])
def test_numbers_without_decimals_wider_than_18_are_integers_never_floats(make_file, jobs):
    lines = ["-123456789012345678".rjust(25), "".rjust(25), "99999999999999999999999".rjust(25), "7".rjust(25)]
    path = make_file(lines * 3)
    fits = sdfdriver.read(path, "N:N:25", count=2, jobs=jobs)["N"]
    assert str(fits.dtype) == "Int64" and fits.tolist() == [-123456789012345678, pd.NA]
    wide = sdfdriver.read(path, "N:N:25", jobs=jobs)["N"]
    assert wide.dtype == object
    assert wide.tolist() == [-123456789012345678, None, 99999999999999999999999, 7] * 3
    arrays = sdfdriver.read_numpy(path, "N:N:25", jobs=jobs)
    assert arrays["N"].mask.tolist() == [False, True, False, False] * 3
    assert arrays["N"][2] == 99999999999999999999999


DATES_BEYOND_NANOSECONDS = ["15000101", "20000101", "99991231", "        ", "16770921", "16770922"]


def test_dates_beyond_datetime64_ns_are_nat_with_a_warning_or_refused(make_file):
    path = make_file(DATES_BEYOND_NANOSECONDS)
    with pytest.warns(sdfdriver.DataWarning, match=r"dates outside .* were read as NaT: DAY 3") as warned:
        frame = sdfdriver.read(path, "DAY:D")
    assert len(warned) == 1 and warned[0].filename == __file__
    assert warned[0].message.counts == {"DAY": 3}
    assert frame["DAY"].isna().tolist() == [True, False, True, True, True, False]
    assert frame["DAY"][5] == pd.Timestamp("1677-09-22")
    with pytest.raises(sdfdriver.DataError, match="row 0, column DAY: 1500-01-01 is outside") as refused:
        sdfdriver.read(path, "DAY:D", errors="raise")
    assert (refused.value.row, refused.value.column) == (0, "DAY")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert str(sdfdriver.read_numpy(path, "DAY:D")["DAY"][0]) == "1500-01-01"


def test_signals_during_a_read_by_workers_leave_no_child_behind(make_file):
    # Apart, so that the only children are the read's workers.
    path = make_file([f"{n:8}{'x' * 24}" for n in range(200000)])
    script = f"""
import os, signal
import pandas as pd
import sdfdriver
alone = sdfdriver.read({str(path)!r}, "N:N:8,T:C:24", jobs=1)
caught = []
signal.signal(signal.SIGALRM, lambda number, frame: caught.append(number))  # no SA_RESTART
signal.setitimer(signal.ITIMER_REAL, 0.0005, 0.0005)
shared = sdfdriver.read({str(path)!r}, "N:N:8,T:C:24", jobs=4)
signal.setitimer(signal.ITIMER_REAL, 0)
pd.testing.assert_frame_equal(shared, alone)
try:
    print("signals", bool(caught), "child", os.waitpid(-1, os.WNOHANG))
except ChildProcessError:  # every worker was waited for
    print("signals", bool(caught), "no child")
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.stdout.strip() == "signals True no child", done.stderr


@pytest.mark.parametrize("jobs", [1, 2])
def test_ctrl_c_stops_a_read_at_once(tmp_path, jobs):
    path = tmp_path / "wide.sdf"
    path.write_bytes((b"12345.67" * 20 + b"\r\n") * 250_000 + b"\x1a")
    layout = ",".join(f"F{i}:N:8:2" for i in range(20))
    started = time.perf_counter()
    sdfdriver.read(path, layout, jobs=jobs)
    whole = time.perf_counter() - started
    # Interrupted a quarter of the way in, it stops well before the read would
    # have ended (how soon is the benchmarks' to say).
    after = interrupted_after(lambda: sdfdriver.read(path, layout, jobs=jobs), whole / 4)
    assert after is not None and after < whole * 3 / 8, (after, whole)
    assert len(sdfdriver.read(path, layout, count=3, jobs=jobs)) == 3  # the module reads on afterwards


def test_a_read_of_fields_without_text_does_not_wait_for_busy_python_threads(make_file):
    # A busy thread keeps the GIL for the switch interval each time it gets it: a read
    # that took the GIL back once a batch of 4,096 records would wait that long for each.
    path = make_file(["19991231T 1234.50"] * 200_000)
    script = f"""
import sys, threading, time
import pandas, sdfdriver
busy = threading.Event()
def spin():
    busy.set()
    while busy.is_set():
        pass
sys.setswitchinterval(0.1)
spinner = threading.Thread(target=spin)
spinner.start()
busy.wait()
started = time.perf_counter()
frame = sdfdriver.read({str(path)!r}, "BIRTH:D,OK:L,AMOUNT:N:8:2", jobs=1)
elapsed = time.perf_counter() - started
busy.clear()
spinner.join()
print(len(frame), frame["AMOUNT"].sum(), elapsed)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    records, total, elapsed = done.stdout.split()
    assert (int(records), float(total)) == (200_000, 200_000 * 1234.5), done.stderr
    assert float(elapsed) < 2.0  # 49 batches would wait 4.9 s


# pandas' names for read's options, and what they give.
PANDAS_OPTIONS = {
    "usecols": ({"usecols": ["AMOUNT", 0]}, {"columns": ["AMOUNT", "NAME"]}),
    "nrows": ({"nrows": 2}, {"count": 2}),
    "skiprows": ({"skiprows": 3}, {"first": 4}),
    "skiprows and nrows": ({"skiprows": 1, "nrows": 2}, {"first": 2, "count": 2}),
    "encoding": ({"encoding": "CP850"}, {"charset": "cp850"}),
}


@pytest.mark.parametrize("name", PANDAS_OPTIONS)
def test_pandas_names_of_the_options_read_alike(worked_file, name):
    given, own = PANDAS_OPTIONS[name]
    pd.testing.assert_frame_equal(sdfdriver.read(worked_file, WORKED, **given), sdfdriver.read(worked_file, WORKED,
                                                                                                **own))


@pytest.mark.parametrize("options, error, message", [
    ({"usecols": ["NAME"], "columns": ["OK"]}, ValueError, "give columns or usecols, not both"),
    ({"nrows": 1, "count": 2}, ValueError, "give count or nrows, not both"),
    ({"skiprows": [1, 2]}, TypeError, "skiprows is a number of records"),
    ({"skiprows": 1, "first": 3}, ValueError, "give first or skiprows"),
    ({"chunksize": 0}, ValueError, "chunksize is a number of records"),
])
def test_pandas_options_that_contradict_are_refused(worked_file, options, error, message):
    with pytest.raises(error, match=message):
        sdfdriver.read(worked_file, WORKED, **options)


def test_dtype_converts_the_columns_read(worked_file):
    frame = sdfdriver.read(worked_file, WORKED, dtype={"NAME": "string", "AMOUNT": "float32"})
    assert (str(frame["NAME"].dtype), str(frame["AMOUNT"].dtype), str(frame["OK"].dtype)) == \
        ("string", "float32", "boolean")


def test_chunks_and_iterators_give_the_records_in_order(worked_file):
    whole = sdfdriver.read(worked_file, WORKED)
    chunks = list(sdfdriver.read(worked_file, WORKED, chunksize=2))
    assert [len(chunk) for chunk in chunks] == [2, 2, 1]
    pd.testing.assert_frame_equal(pd.concat(chunks), whole)
    with sdfdriver.read(worked_file, WORKED, iterator=True, skiprows=1, nrows=3) as reader:
        first = reader.get_chunk(2)
        assert list(first.index) == [1, 2]
        assert list(reader.get_chunk().index) == [3]
        assert list(reader) == []


@pytest.mark.parametrize("opened", ["bytesio", "file"])
def test_binary_file_objects_are_read_through_a_copy(worked_file, opened):
    import io
    source = io.BytesIO(worked_file.read_bytes()) if opened == "bytesio" else open(worked_file, "rb")
    with source:
        frame = sdfdriver.read(source, WORKED)
    pd.testing.assert_frame_equal(frame, sdfdriver.read(worked_file, WORKED))
    with open(worked_file, encoding="utf-8") as text, pytest.raises(TypeError, match="binary mode"):
        sdfdriver.read(text, WORKED)
    reader = sdfdriver.read(io.BytesIO(worked_file.read_bytes()), WORKED, chunksize=3)
    copy = reader._path
    assert len(next(reader)) == 3 and os.path.exists(copy)
    reader.close()
    assert not os.path.exists(copy)
