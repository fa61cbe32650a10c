"""Reading SDF files with Dask under a cluster of worker processes."""
import os

import pandas as pd
import pytest

import sdfdriver
import sdfdriver.dask

distributed = pytest.importorskip("distributed")

LAYOUT = "ID:N:6,NAME:C:7,DAY:D,OK:L"


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    # The workers' own files (dask-worker-space) go to the tests' temporary folder.
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None,
                                  death_timeout=30, local_directory=str(tmp_path_factory.mktemp("workers"))) as cluster, distributed.Client(cluster, timeout=30) as connected:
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


# Files whose lines are not all whole lines of the layout at their offsets,
# though their sizes add up: the plan reads on from the last range it can
# place, and computes what a read of the whole file gives.
def shifted(records):
    records[250] = records[250][:-1]  # a byte shorter, the next a byte longer
    records[251] = records[251] + b"x"
    return records


def lf_then_long(records):
    records[14] = records[14] + b"\n"  # line 15 ends in LF alone, line 16 is a byte longer
    records[15] = records[15] + b"x"
    return records


@pytest.mark.parametrize("damage, count, partitions", [(shifted, 400, 3), (lf_then_long, 100, 2)])
def test_a_plan_of_lines_that_are_not_all_whole_computes(client, tmp_path, damage, count, partitions):
    records = damage([line.encode() for line in lines(0, count)])
    path = tmp_path / "damaged.sdf"
    path.write_bytes(b"".join(r if r.endswith(b"\n") else r + b"\r\n" for r in records) + b"\x1a")
    expected = sdfdriver.read(path, LAYOUT)
    assert len(expected) == count
    frame = sdfdriver.dask.read_sdf(str(path), LAYOUT, records_per_partition=100 if count == 400 else 10)
    assert frame.npartitions == partitions and not frame.known_divisions
    pd.testing.assert_frame_equal(frame.compute(), expected)


def test_a_file_written_again_gives_new_keys_and_old_plans_refuse(client, make_file):
    path = make_file(lines(0, 300), "again.sdf")
    before = sdfdriver.dask.read_sdf(str(path), LAYOUT, records_per_partition=100)
    assert before["ID"].sum().compute() == sum(range(300))
    stat = path.stat()
    path.write_bytes(path.read_bytes().replace(b"n1", b"m1"))  # the same size
    os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1_000_000))
    after = sdfdriver.dask.read_sdf(str(path), LAYOUT, records_per_partition=100)
    assert set(after.dask) != set(before.dask)
    assert after["NAME"].compute().tolist()[1:3] == ["m1", "n2"]
    with pytest.raises(sdfdriver.DataError, match="the file changed after the plan was made"):
        before.compute()


def test_a_column_selected_later_is_the_only_field_read(client, make_file):
    records = lines(0, 300)
    records[150] = records[150][:13] + "2024XX01" + records[150][21:]  # a DAY that is no date
    path = make_file(records, "projected.sdf")
    frame = sdfdriver.dask.read_sdf(str(path), LAYOUT, records_per_partition=100, errors="raise")
    assert frame.NAME.compute().tolist() == [f"n{n}" for n in range(300)]
    assert frame[["OK", "ID"]].compute()["ID"].tolist() == list(range(300))
    with pytest.raises(sdfdriver.DataError, match="column DAY"):
        frame.compute()


@pytest.mark.parametrize("options, error, message", [
    ({"columns": ["ID", "id"]}, ValueError, "ID is asked for twice"),
    ({"columns": ["NOPE"]}, KeyError, "NOPE"),
    ({"charset": "latin-1"}, ValueError, "not windows-1252"),
    ({"charset": "ebcdic"}, ValueError, "unknown character set"),
])
def test_options_that_cannot_read_fail_when_the_graph_is_built(make_file, options, error, message):
    path = make_file(lines(0, 10), "options.sdf")
    with pytest.raises(error, match=message):
        sdfdriver.dask.read_sdf(str(path), LAYOUT, **options)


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


def test_blocksize_and_the_path_column(client, make_file):
    files = [make_file(lines(0, 100), "p1.sdf"), make_file(lines(100, 30), "p2.sdf")]
    # 24 bytes a line: 480 bytes hold 20 records
    frame = sdfdriver.dask.read_sdf([str(path) for path in files], LAYOUT, blocksize=480, include_path_column=True)
    assert frame.npartitions == 5 + 2 and frame.divisions[:2] == (0, 20)
    assert list(frame.columns) == ["ID", "NAME", "DAY", "OK", "path"]
    assert list(frame.path.cat.categories) == [str(path) for path in files]
    result = frame.compute()
    assert result["path"].tolist() == [str(files[0])] * 100 + [str(files[1])] * 30
    assert frame[["path", "ID"]].compute()["ID"].tolist() == list(range(130))
    named = sdfdriver.dask.read_sdf(str(files[0]), LAYOUT, columns=["ID"], include_path_column="file")
    assert list(named.compute().columns) == ["ID", "file"]
    with pytest.raises(ValueError, match="not both"):
        sdfdriver.dask.read_sdf(str(files[0]), LAYOUT, blocksize=480, records_per_partition=10)
    with pytest.raises(ValueError, match="has a field ID"):
        sdfdriver.dask.read_sdf(str(files[0]), LAYOUT, include_path_column="ID")


def test_na_values_and_keep_blanks_reach_the_partitions(client, make_file):
    records = [f"{n % 7:6}{'' if n % 5 == 0 else 'n' + str(n):7}{20240101 + n % 28:8}{'TF'[n % 2]}" for n in range(500)]
    path = make_file(records)
    options = {"keep_blanks": False, "na_values": {"ID": 3, "DAY": "20240102"}}
    frame = sdfdriver.dask.read_sdf(str(path), LAYOUT, records_per_partition=100, **options).compute()
    pd.testing.assert_frame_equal(frame, sdfdriver.read(path, LAYOUT, **options))
    assert frame["NAME"].isna().sum() == 100 and frame["ID"].isna().sum() == 71 and frame["DAY"].isna().sum() == 18
    with pytest.raises(KeyError, match="no field PRICE"):
        sdfdriver.dask.read_sdf(str(path), LAYOUT, na_values={"PRICE": 0})
