"""SDF files as a Dask DataFrame: one partition per range of records.

    import sdfdriver.dask
    frame = sdfdriver.dask.read_sdf(["a.sdf", "b.sdf"], layout, records_per_partition=1_000_000)

Each partition opens its file, goes to its first record by the record's line
offset and reads its count through the driver, wherever Dask runs it. A file
is cut into ranges only when its size is a whole number of lines (with or
without the final 0x1A) and the first record of each range and the last
record stand as whole lines at their line offsets (lines ended by LF alone
fail that even where their sizes add up); each range then checks that all of
its own lines are whole and refuses to answer otherwise, so that a partition
never holds the records of other line offsets. Any other file is one partition, read line by line
from its start.
"""
import glob
import os

import sdfdriver
from . import _sdfdriver


def _paths_of(paths):
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    found = []
    for path in map(os.fspath, paths):
        matches = sorted(glob.glob(path)) if glob.has_magic(path) else [path]
        if not matches:
            raise FileNotFoundError(path)
        found.extend(os.path.abspath(match) for match in matches)
    return found


def _read_part(part):
    """One partition: `count` records from record `first` of `path` (count None: to
    the end), indexed from `start`."""
    import pandas as pd
    path, layout, options, first, count, start = part
    frame = sdfdriver._read(path, layout, options["charset"], options["columns"], first, count,
                            options["keep_blanks"], options["strings"], whole_lines=count is not None, jobs=1,
                            errors=options["errors"])
    if count is not None and len(frame) != count:
        raise sdfdriver.DataError(f"{path}: records {first} to {first + count - 1} were asked for, "
                                  f"{len(frame)} were read; the file changed")
    frame.index = pd.RangeIndex(start, start + len(frame))
    return frame


def read_sdf(paths, layout, *, records_per_partition=1_000_000, charset="utf-8", columns=None, keep_blanks=False,
             strings="object", errors="coerce"):
    """A dask.dataframe.DataFrame of the records of the files in `paths` (a
    path, a glob pattern or a list of them), in order, with the columns and
    dtypes of sdfdriver.read; `errors` is read's, for each partition.

    The index is each record's position among all the files' records, from 0,
    and the divisions are known, when every file is cut into ranges of
    `records_per_partition` records. When a file is read as one partition
    (records_per_partition=None, or a file whose size is not a whole number
    of lines), its records count only once read: the index is then each
    record's position in its own file and the divisions are unknown."""
    import dask.dataframe as dd
    if records_per_partition is not None and records_per_partition < 1:
        raise ValueError("records_per_partition must be 1 or more (or None)")
    layout = sdfdriver.parse_layout(layout)
    sdfdriver._check_errors(errors)
    options = {"charset": charset, "columns": columns, "keep_blanks": keep_blanks, "strings": strings,
               "errors": errors}
    parts = []
    ranged = records_per_partition is not None
    position = 0
    for path in _paths_of(paths):
        records = _sdfdriver.count_records(path, layout) if records_per_partition is not None else 0
        firsts = list(range(1, records + 1, records_per_partition or 1))
        if (records_per_partition is not None and _sdfdriver.size_holds_whole_lines(path, layout)
                and _sdfdriver.records_start_whole_lines(path, layout, firsts + [records] if records else [])):
            for first in firsts:
                count = min(records_per_partition, records - first + 1)
                parts.append((path, layout, options, first, count, position + first - 1))
            position += records
        else:
            ranged = False
            parts.append((path, layout, options, 1, None, 0))
    meta = sdfdriver._empty_frame(layout, columns, strings)
    if not parts:
        return dd.from_pandas(meta, npartitions=1)
    if ranged:
        divisions = [part[5] for part in parts] + [position - 1]
    else:
        parts = [part[:5] + (part[3] - 1,) for part in parts]
        divisions = None
    return dd.from_map(_read_part, parts, meta=meta, divisions=divisions, label="read-sdf",
                       enforce_metadata=False)
