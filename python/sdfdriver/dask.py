"""SDF files as a Dask DataFrame: one partition per range of records.

    import sdfdriver.dask
    frame = sdfdriver.dask.read_sdf(["a.sdf", "b.sdf"], layout, records_per_partition=1_000_000)

The plan is made once, where read_sdf is called: a pass over each file's
lines finds how far they are whole lines of the layout from the top, and
the file is cut into ranges of records there, each of which a partition
reads by its line offset (and checks again). The records from the first
range whose lines are not all whole (lines ended by LF alone, short or long
lines), and those past the count from the size of a file whose size is not
a whole number of lines, are one more partition, read on line by line from
the last place known to be right. So every plan computes, and a partition
never holds the records of other line offsets.

A partition's key holds its file's identity (device, inode, size and
modification time in nanoseconds): a file written again gives new keys, and
a partition whose file changed after the plan was made refuses to answer.
"""
import glob
import os

import sdfdriver
from . import _sdfdriver

try:
    from dask.dataframe.io.utils import DataFrameIOFunction
except ImportError:  # a Dask without column projection
    DataFrameIOFunction = object


def _paths_of(paths):
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    found = []
    for path in map(sdfdriver._path, paths):
        matches = sorted(glob.glob(path)) if glob.has_magic(path) else [path]
        if not matches:
            raise FileNotFoundError(path)
        found.extend(os.path.abspath(match) for match in matches)
    return found


def _identity(path):
    status = os.stat(path)
    return status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns


class _PartReader(DataFrameIOFunction):
    """Reads one partition, with the columns that Dask projects it to."""

    def __init__(self, layout, options, columns):
        self.layout = layout
        self.options = options  # read's options, and "path_column" with "paths": the column of the file's path
        self._columns = columns

    @property
    def columns(self):
        return self._columns

    def project_columns(self, columns):
        return self if list(columns) == self._columns else _PartReader(self.layout, self.options, list(columns))

    def __call__(self, part):
        """`count` records from record `first` of `path` (count None: the
        rest, read on), indexed from `start`; refused when the file is no
        longer the one planned."""
        import pandas as pd
        path, identity, first, count, start = part
        options = self.options
        if _identity(path) != identity:
            raise sdfdriver.DataError(f"{path}: the file changed after the plan was made; call read_sdf again")
        path_column = options["path_column"]
        fields = [name for name in self._columns if name != path_column]
        frame = sdfdriver._read(path, self.layout, options["charset"], fields, first, count,
                                options["keep_blanks"], options["strings"], whole_lines=count is not None, jobs=1,
                                errors=options["errors"], na_values=options["na_values"])
        if path_column in self._columns:
            frame.insert(self._columns.index(path_column), path_column,
                         pd.Categorical([path] * len(frame), categories=options["paths"]))
        if count is not None and len(frame) != count:
            raise sdfdriver.DataError(f"{path}: records {first} to {first + count - 1} were asked for, "
                                      f"{len(frame)} were read; the file changed")
        frame.index = pd.RangeIndex(start, start + len(frame))
        return frame


_RECORDS_PER_PARTITION = 1_000_000


def read_sdf(paths, layout, *, records_per_partition=_RECORDS_PER_PARTITION, charset="utf-8", columns=None, keep_blanks=None,
             strings="object", errors="coerce", blocksize=None, include_path_column=False, na_values=None):
    """A dask.dataframe.DataFrame of the records of the files in `paths` (a
    path, a glob pattern or a list of them), in order, with the columns and
    dtypes of sdfdriver.read; `columns`, `charset`, `keep_blanks`, `na_values`
    and `errors` are read's, checked here, and a selection of columns Dask makes later (frame.AMOUNT,
    frame[["A", "B"]]) reads only those fields. A partition holds
    `records_per_partition` records, or as many as `blocksize` bytes of
    lines hold (at least one); records_per_partition=None reads each file
    as one partition.
    include_path_column (True for "path", or a column name) adds a
    categorical column of each record's file, as dask.dataframe.read_csv
    does.

    The index is each record's position among all the files' records, from 0,
    and the divisions are known, when every file is cut into ranges of
    `records_per_partition` records to its end. When some file has records
    read on as one partition (records_per_partition=None, or lines that are
    not all whole, or a size that is not whole lines), their number is known
    only once read: the index is then each record's position in its own file
    and the divisions are unknown."""
    import dask.dataframe as dd
    from dask.base import tokenize
    layout = sdfdriver.parse_layout(layout)
    if blocksize is not None:
        if records_per_partition is not _RECORDS_PER_PARTITION:
            raise ValueError("give records_per_partition or blocksize, not both")
        if blocksize < 1:
            raise ValueError("blocksize is a number of bytes, 1 or more")
        records_per_partition = max(1, int(blocksize) // (sum(field[2] for field in layout) + 2))
    elif records_per_partition is not None and records_per_partition < 1:
        raise ValueError("records_per_partition must be 1 or more (or None)")
    sdfdriver._check_errors(errors)
    if strings not in ("object", "string"):
        raise ValueError("strings is 'object' or 'string'")
    meta = sdfdriver._empty_frame(layout, columns, strings)
    path_column = "path" if include_path_column is True else include_path_column or None
    if path_column is not None and path_column in meta.columns:
        raise ValueError(f"include_path_column: the layout has a field {path_column}; give another name")
    sdfdriver._check_keep_blanks(keep_blanks)
    sdfdriver._missing_values(layout, sdfdriver._charset(charset), na_values)  # refused here, not on the workers
    options = {"charset": sdfdriver._charset(charset), "keep_blanks": keep_blanks, "strings": strings,
               "errors": errors, "path_column": path_column, "na_values": na_values}
    parts = []
    ranged = True
    position = 0
    opened = []
    for path in _paths_of(paths):
        if records_per_partition is None:
            ranges, rest = [], 1
        else:
            path, ranges, rest = _sdfdriver.plan_partitions(path, layout, records_per_partition)
        opened.append(path)
        identity = _identity(path)
        for first, count in ranges:
            parts.append((path, identity, first, count, position + first - 1))
        if rest:
            ranged = False
            parts.append((path, identity, rest, None, rest - 1))
        position += sum(count for _, count in ranges)
    if path_column is not None:
        import pandas as pd
        options["paths"] = opened
        meta[path_column] = pd.Categorical([], categories=opened)
    if not parts:
        return dd.from_pandas(meta, npartitions=1)
    if ranged:
        divisions = [part[4] for part in parts] + [position - 1]
    else:
        parts = [part[:4] + (part[2] - 1,) for part in parts]
        divisions = None
    reader = _PartReader(layout, options, list(meta.columns))
    return dd.from_map(reader, parts, meta=meta, divisions=divisions, label="read-sdf", enforce_metadata=False,
                       token=tokenize(layout, options, list(meta.columns), parts, divisions))
