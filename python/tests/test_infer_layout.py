"""sdfdriver.infer_layout: the layout a file's records show, ready for read,
and how well each field fits them."""
import datetime

import pandas as pd
import pytest

import sdfdriver
from sdfdriver import DataError


def test_a_written_frame_comes_back_up_to_names(tmp_path):
    frame = pd.DataFrame({
        "NAME": ["Smith", "Jones", "Ng Li", "Okafor Ade"],
        "BORN": pd.to_datetime(["1980-05-17", "2000-12-31", None, "1999-07-04"]),
        "OK": [True, False, False, True],
        "AMOUNT": [1234.5, -3.0, 0.0, -99999.99],
        "COUNT": [12, -1, 7, 99999],
    })
    layout = [("NAME", "C", 10), ("BORN", "D"), ("OK", "L"), ("AMOUNT", "N", 9, 2), ("COUNT", "N", 6)]
    path = tmp_path / "written.sdf"
    sdfdriver.write(path, frame, layout)

    inferred = sdfdriver.infer_layout(path)

    written = sdfdriver.parse_layout(layout)
    assert [field[1:] for field in inferred.layout] == [field[1:] for field in written]
    assert [field[0] for field in inferred.layout] == ["F1", "F2", "F3", "F4", "F5"]
    assert inferred.records == 4
    assert [(fit.start, fit.share, fit.misfits) for fit in inferred.fit] == [
        (1, 1.0, 0), (11, 1.0, 0), (19, 1.0, 0), (20, 1.0, 0), (29, 1.0, 0)]
    assert inferred.fit[1].blank == 1
    assert inferred.longer == (0, [])
    read = sdfdriver.read(path, inferred.layout)
    read.columns = frame.columns
    pd.testing.assert_frame_equal(read, frame, check_dtype=False)


def test_misfits_are_named_by_record_and_text_and_strict_refuses_them(make_file):
    lines = [f"{n:<6d}2023{1 + n % 12:02d}{1 + n % 28:02d}{n * 1.5:8.2f}" for n in range(1, 40)]
    lines[16] = lines[16][:6] + "20230230" + lines[16][14:]   # record 17: February has no 30th
    lines[30] = lines[30][:14] + "  12,5.0"                  # record 31: no number
    lines.append(lines[0] + "Grüße")                          # record 40: past the layout
    path = make_file(lines)

    inferred = sdfdriver.infer_layout(path, misfits=1)

    assert [field[1:] for field in inferred.layout] == [("C", 6, 0), ("D", 8, 0), ("N", 8, 2)]
    date, number = inferred.fit[1], inferred.fit[2]
    assert (date.fits, date.misfits, date.first_misfits) == (39, 1, [(17, "20230230")])
    assert date.share == pytest.approx(39 / 40)
    assert (number.misfits, number.first_misfits) == (1, [(31, "  12,5.0")])
    assert inferred.longer == (1, [(40, "Grüße")])
    assert "record 17 '20230230'" in inferred.report

    with pytest.raises(DataError, match=r"strict=True(.|\n)*record 17 '20230230'"):
        sdfdriver.infer_layout(path, strict=True)


def test_names_from_a_header_line_and_texts_in_the_charset(make_file):
    path = make_file([
        "CITY      DAY     ",
        "Cologne   20240131",
        "Gavle     20240229",
        "Aarhus            ",
    ])
    named = sdfdriver.infer_layout(path, header=True)
    assert named.layout == [("CITY", "C", 10, 0), ("DAY", "D", 8, 0)]
    assert (named.records, named.fit[1].blank) == (3, 1)
    frame = sdfdriver.read(path, named.layout, first=2)
    assert list(frame["DAY"][:2]) == [pd.Timestamp(2024, 1, 31), pd.Timestamp(2024, 2, 29)]

    legacy = make_file([b"A\xe4  %2d" % n for n in range(10, 20)] + [b"B\xe4  1x", b"C\xe4  20\xe9t\xe9"],
                       name="legacy.sdf")
    found = sdfdriver.infer_layout(legacy, charset="windows-1252")
    assert found.layout == [("F1", "C", 2, 0), ("F2", "N", 4, 0)]
    assert found.fit[1].first_misfits == [(11, "  1x")]
    assert found.longer == (1, [(12, "été")])
    assert "record 12 'été'" in found.report


def test_workers_and_samples_agree_with_one_reading(make_file):
    lines = [f"{n:08d} {datetime.date(2000, 1, 1) + datetime.timedelta(days=n % 9000):%Y%m%d} {n % 1000 - 500:5d}"
             for n in range(1, 60001)]
    lines[55554] = lines[55554][:9] + "19991332" + lines[55554][17:]
    path = make_file(lines)

    alone = sdfdriver.infer_layout(path, jobs=1)
    together = sdfdriver.infer_layout(path, jobs=4)
    assert together == alone
    assert alone.fit[1].first_misfits == [(55555, "19991332")]
    sampled = sdfdriver.infer_layout(path, sample=500)
    assert sampled.layout == alone.layout
    assert sampled.records <= 500


@pytest.mark.parametrize("arguments, error, message", [
    ({"sample": 0}, ValueError, "sample must be 1 or more"),
    ({"jobs": 0}, ValueError, "jobs must be 1 to 64"),
    ({"charset": "ebcdic"}, ValueError, "ebcdic"),
])
def test_arguments_are_checked(worked_file, arguments, error, message):
    with pytest.raises(error, match=message):
        sdfdriver.infer_layout(worked_file, **arguments)


def test_a_file_with_no_record_or_none_at_all_is_refused(make_file, tmp_path):
    with pytest.raises(DataError, match="holds no record"):
        sdfdriver.infer_layout(make_file([]))
    with pytest.raises(DataError, match="missing.sdf"):
        sdfdriver.infer_layout(tmp_path / "missing.sdf")
