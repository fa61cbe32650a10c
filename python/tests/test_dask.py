"""Reading SDF files with Dask under a cluster of worker processes."""
import pandas as pd
import pytest

import sdfdriver
import sdfdriver.dask

distributed = pytest.importorskip("distributed")

LAYOUT = "ID:N:6,NAME:C:7,DAY:D,OK:L"


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None,
                                  death_timeout=30) as cluster, distributed.Client(cluster, timeout=30) as connected:
        yield connected


def lines(first, count):
    return [f"{n:6}{'n' + str(n):7}{20240101 + n % 28:8}{'TF'[n % 2]}" for n in range(first, first + count)]


def test_ranges_of_several_files_equal_the_single_process_read(client, make_file):
    files = [make_file(lines(0, 1000), "a.sdf"), make_file(lines(1000, 10), "b.sdf"),
             make_file(lines(2000, 555), "c.sdf", end=b"\r\n")]  # the last one without its 0x1A
    frame = sdfdriver.dask.read_sdf([str(path) for path in files], LAYOUT, records_per_partition=200)
    assert frame.npartitions == 5 + 1 + 3
    assert frame.known_divisions and frame.divisions[:2] == (0, 200) and frame.divisions[-1] == 1564
    result = frame.compute()
    expected = pd.concat([sdfdriver.read(path, LAYOUT) for path in files], ignore_index=True)
    pd.testing.assert_frame_equal(result, expected)
    assert frame.loc[1000:1001, "NAME"].compute().tolist() == ["n1000", "n1001"]


def test_a_file_of_irregular_size_is_one_partition(client, make_file, tmp_path):
    regular = make_file(lines(0, 300), "regular.sdf")
    irregular = make_file([b"     1short\n"] + [line.encode() for line in lines(2, 100)], "irregular.sdf")
    frame = sdfdriver.dask.read_sdf(str(tmp_path / "*regular.sdf"), LAYOUT, records_per_partition=100,
                                    columns=["NAME", "ID"])
    assert frame.npartitions == 1 + 3 and not frame.known_divisions
    expected = pd.concat([sdfdriver.read(path, LAYOUT, columns=["NAME", "ID"]) for path in (irregular, regular)])
    pd.testing.assert_frame_equal(frame.compute(), expected)


def test_lines_ended_by_lf_alone_whose_size_is_whole_lines_are_one_partition(client, tmp_path):
    # 48 lines of 23 bytes and LF are 1104 bytes: 46 lines of CR LF by the size alone.
    path = tmp_path / "lf.sdf"
    path.write_bytes(b"".join(line.encode() + b"\n" for line in lines(0, 48)))
    frame = sdfdriver.dask.read_sdf(str(path), LAYOUT, records_per_partition=10)
    assert frame.npartitions == 1 and not frame.known_divisions
    result = frame.compute()
    assert result["ID"].tolist() == list(range(48))
    pd.testing.assert_frame_equal(result, sdfdriver.read(str(path), LAYOUT))


def test_a_range_whose_lines_are_not_whole_is_refused(client, make_file):
    # The size is a whole number of lines, but one line is a byte shorter and the next a byte longer.
    records = [line.encode() for line in lines(0, 400)]
    records[250] = records[250][:-1]
    records[251] = records[251] + b"x"
    path = make_file(records, "shifted.sdf")
    frame = sdfdriver.dask.read_sdf(str(path), LAYOUT, records_per_partition=100)
    assert frame.npartitions == 4
    assert len(frame.partitions[1].compute()) == 100
    assert frame.partitions[3].compute()["ID"].tolist() == list(range(300, 400))
    with pytest.raises(sdfdriver.DataError, match="records 201 to 300 are not whole lines"):
        frame.partitions[2].compute()


def test_errors_goes_to_every_partition(client, make_file):
    records = lines(0, 300)
    records[250] = "  12ab" + records[250][6:]
    path = make_file(records, "bad.sdf")
    frame = sdfdriver.dask.read_sdf(str(path), LAYOUT, records_per_partition=100)
    assert frame["ID"].isna().compute().tolist() == [n == 250 for n in range(300)]
    with pytest.raises(sdfdriver.DataError, match=r"row 250 \(record 251\), column ID"):
        sdfdriver.dask.read_sdf(str(path), LAYOUT, records_per_partition=100, errors="raise").compute()
    with pytest.raises(ValueError, match="errors is 'coerce' or 'raise'"):
        sdfdriver.dask.read_sdf(str(path), LAYOUT, errors="drop")
