"""SDF fixed-width text files as pandas frames and numpy arrays, read and
written by the SDF driver.

    frame = sdfdriver.read("people.sdf", "NAME:C:10,BIRTH:D,OK:L,AMOUNT:N:8:2")
    sdfdriver.write("copy.sdf", frame)

A layout is the command's: "NAME:TYPE[:WIDTH[:DECIMALS]],...", "@FILE", or a
sequence of (name, type[, width[, decimals]]) tuples. Character sets:
"utf-8" (the file's bytes as they stand), "windows-1252", "cp437", "cp850".
"""
import atexit
import collections
import importlib
import os
import sys
import threading
import warnings

import numpy as np

from . import _sdfdriver
from .errors import DataError, DataWarning, DriverError, Error, FileError, TableClosedError

__all__ = ["read", "read_numpy", "write", "layout_of", "parse_layout", "infer_layout", "Reader", "Table",
           "Error", "DataError", "DataWarning", "DriverError", "FileError", "TableClosedError"]

_NS_PER_DAY = 86_400_000_000_000


def parse_layout(layout):
    """The layout as a list of (name, type, width, decimals), checked as the
    command checks it (ValueError names the field and what is wrong)."""
    return _sdfdriver.parse_layout(_layout_argument(layout))


InferredLayout = collections.namedtuple("InferredLayout", "layout fit records longer report")
FieldFit = collections.namedtuple("FieldFit", "name start share fits blank misfits first_misfits")


def infer_layout(path, *, header=False, sample=None, jobs=None, charset="utf-8", misfits=5, strict=False):
    """The layout of the file's records found from the records themselves,
    by `sdf layout --infer`'s rule (doc/command.md tells it), and how sure it is.

    Answers an InferredLayout (a named tuple):
      layout   (name, type, width, decimals) tuples as parse_layout gives,
               for read, write and Table;
      fit      a FieldFit for each field: its name, start (first column,
               from 1), share (of the records looked at that fit its type),
               fits, blank (records blank in it), misfits (how many do not
               fit) and first_misfits ((record number, the field's text),
               the first `misfits` of them);
      records  the records looked at;
      longer   (count, first records) of the records longer than the layout,
               as (record number, the text past it);
      report   the command's lines, one a field.
    Record numbers count from 1, a header line not counted.

    header: the first line holds the fields' names over their columns.
    sample: look at this many records spread over the file, not all.
    jobs: worker processes for a large file (None: one per processor, at
    most 8; 1: alone). strict: raise DataError, with the report, when any
    record does not fit. A file that cannot be read or holds no record
    raises DataError."""
    found = _sdfdriver.infer_layout(os.fspath(path), header, sample, jobs, misfits, charset)
    if strict and (found["longer"][0] or any(field[3] for field in found["fields"])):
        raise DataError(f"{os.fspath(path)}: not every record fits the inferred layout (strict=True):\n"
                        f"{found['report']}")
    records = found["records"]
    fit = [FieldFit(name, start, fits / records, fits, blank, count, first)
           for (name, _, _, _), (start, fits, blank, count, first) in zip(found["layout"], found["fields"])]
    return InferredLayout(found["layout"], fit, records, found["longer"], found["report"])


def _layout_argument(layout):
    if isinstance(layout, (str, os.PathLike)):
        return os.fspath(layout)
    return [tuple(field) for field in layout]


# Character sets by the names Python gives them, in any case and with "_"
# for "-": the name the module takes for each.
_CHARSETS = {"utf-8": "utf-8", "utf8": "utf-8", "u8": "utf-8", "ascii": "utf-8", "us-ascii": "utf-8",
             "cp1252": "windows-1252", "windows-1252": "windows-1252", "cp437": "cp437", "ibm437": "cp437",
             "437": "cp437", "cp850": "cp850", "ibm850": "cp850", "850": "cp850"}
_LATIN_1 = {"latin-1", "latin1", "l1", "iso-8859-1", "iso8859-1", "8859", "cp819", "iso-ir-100"}


def _charset(name):
    """The module's name of a character set as Python spells it; ValueError
    for one it does not know, and for latin-1 with the reason."""
    key = str(name).lower().replace("_", "-")
    if key in _LATIN_1:
        raise ValueError(f"charset {name!r}: latin-1 (ISO-8859-1) is not windows-1252: its bytes 0x80 to 0x9F are "
                         f"control characters where windows-1252 has letters and signs (€, Š, curly quotes); "
                         f"give 'cp1252' for a windows-1252 file")
    if key not in _CHARSETS:
        raise ValueError(f"unknown character set {name!r} (utf-8 or ascii, cp1252 or windows-1252, cp437, cp850)")
    return _CHARSETS[key]


def _path(path):
    """A path given as str or os.PathLike, "~" expanded."""
    return os.path.expanduser(os.fspath(path))


def _column_names(fields, columns):
    """The names of the layout's fields that `columns` selects (a name or
    position, or a sequence of them; None: all), in the order given.
    TypeError for what is neither, KeyError for a name and IndexError for a
    position the layout lacks, ValueError for a field asked for twice."""
    if columns is None:
        return None
    if isinstance(columns, (str, int)) and not isinstance(columns, bool):
        columns = [columns]
    by_name = {field[0].lower(): field[0] for field in fields}
    names = []
    for column in columns:
        if isinstance(column, (int, np.integer)) and not isinstance(column, (bool, np.bool_)):
            if not -len(fields) <= column < len(fields):
                raise IndexError(f"column {column}: the layout has {len(fields)} fields")
            name = fields[column][0]
        elif isinstance(column, str):
            if column.lower() not in by_name:
                raise KeyError(f"no field {column} (the layout has {', '.join(field[0] for field in fields)})")
            name = by_name[column.lower()]
        else:
            raise TypeError(f"columns are given by name (str) or position (int), not {type(column).__name__}")
        if name in names:
            raise ValueError(f"column {name} is asked for twice")
        names.append(name)
    return names


def _check_errors(errors):
    if errors not in ("coerce", "raise"):
        raise ValueError("errors is 'coerce' or 'raise'")


def _check_keep_blanks(keep_blanks):
    if keep_blanks not in (None, False, True):
        raise ValueError("keep_blanks is None (blanks removed, a blank text is ''), False (blanks removed, a blank "
                         "text is missing) or True (blanks kept)")


def _missing_values(fields, charset, na_values):
    """na_values as the module takes them: by field name, (the texts in the
    file's bytes, without leading and trailing blanks; the numbers among
    them, for numeric fields); None for none. A scalar or list-like applies
    to every field, a dict to the fields it names."""
    if na_values is None:
        return None

    def listed(values):
        if isinstance(values, (str, bytes)) or not hasattr(values, "__iter__"):
            values = [values]
        texts, numbers = [], []
        for value in values:
            if isinstance(value, bytes):
                raise TypeError("na_values are str or numbers, not bytes")
            if value is None or (isinstance(value, float) and np.isnan(value)):
                continue
            text = str(value).strip()
            texts.append(text.encode(charset, "surrogateescape" if charset == "utf-8" else "strict"))
            if not isinstance(value, (bool, np.bool_)):
                try:
                    number = float(text)
                except ValueError:
                    continue
                if not np.isnan(number):
                    numbers.append(number)
        return texts, numbers

    if isinstance(na_values, dict):
        missing = {}
        for column, values in na_values.items():
            missing[_column_names(fields, [column])[0]] = listed(values)
        return missing
    every = listed(na_values)
    return {field[0]: every for field in fields}


def _raw_columns(path, layout, charset, columns, first, count, keep_blanks, whole_lines=False, jobs=None,
                 errors="coerce", na_values=None):
    """The columns read, by name: (kind, values, mask), and the number of
    texts of no value of their type read as missing values, by column (those
    that held any)."""
    _check_errors(errors)
    _check_keep_blanks(keep_blanks)
    fields = parse_layout(layout)
    charset = _charset(charset)
    raw = _sdfdriver.read_columns(_path(path), fields, charset, _column_names(fields, columns), first,
                                  count, keep_blanks is True, whole_lines, jobs, errors,
                                  blank_text_missing=keep_blanks is False,
                                  missing=_missing_values(fields, charset, na_values))
    counts = {name: unreadable for name, (_, _, _, unreadable) in raw.items() if unreadable}
    return {name: (kind, values, mask) for name, (kind, values, mask, _) in raw.items()}, counts


def _warn_of_missing(path, unreadable, outside, stacklevel):
    """One DataWarning, from the caller `stacklevel` frames up, when texts of
    no value of their type (`unreadable`) or dates beyond datetime64[ns]
    (`outside`), counted by column, were read as missing values."""
    parts = []
    if unreadable:
        listed = ", ".join(f"{name} {count}" for name, count in unreadable.items())
        parts.append(f"texts that hold no value of their column's type were read as missing values: {listed} "
                     f"(errors='raise' refuses them; sdf check lists them)")
    if outside:
        listed = ", ".join(f"{name} {count}" for name, count in outside.items())
        parts.append(f"dates outside pandas' datetime64[ns] ({_FIRST_NS_DAY} to {_LAST_NS_DAY}) were read as NaT: "
                     f"{listed} (errors='raise' refuses them; read_numpy gives datetime64[D])")
    if parts:
        counts = dict(unreadable)
        for name, count in outside.items():
            counts[name] = counts.get(name, 0) + count
        warnings.warn(DataWarning(f"{os.fspath(path)}: " + "; ".join(parts), counts), stacklevel=stacklevel + 1)


def read_numpy(path, layout, *, charset="utf-8", columns=None, first=1, count=None, keep_blanks=None, jobs=None,
               errors="coerce", na_values=None):
    """Reads the records from record `first` (1-based), at most `count` of
    them, into a dict of numpy arrays by field name: C an object array of
    str, N a masked float64 array (masked where missing), N without decimals
    a masked int64 array (a masked object array of int when a value lies
    beyond int64), D datetime64[D] with NaT for the empty date, L a masked
    bool array. `jobs` and `errors` are read's; `path`, `charset` and
    `columns`, `keep_blanks` and `na_values` are read's, but for file
    objects."""
    result = {}
    raw, unreadable = _raw_columns(path, layout, charset, columns, first, count, keep_blanks, jobs=jobs,
                                   errors=errors, na_values=na_values)
    _warn_of_missing(path, unreadable, {}, stacklevel=2)
    for name, (kind, values, blank) in raw.items():
        if kind == "C":
            result[name] = values
        elif kind == "O":
            result[name] = np.ma.MaskedArray(values, mask=blank)
        elif kind == "D":
            result[name] = values.view("datetime64[D]")
        else:
            result[name] = np.ma.MaskedArray(values, mask=blank)
    return result


# The first and last days that pandas' datetime64[ns] holds whole.
_LAST_NS_DAY = np.datetime64(np.iinfo(np.int64).max // _NS_PER_DAY, "D")
_FIRST_NS_DAY = np.datetime64(-(np.iinfo(np.int64).max // _NS_PER_DAY), "D")


def _date_column(name, days, first_row, errors, outside_counts):
    """Days since 1970 as datetime64[ns], in the array read, with no copy
    of the column. A date that type cannot hold is NaT, counted in
    `outside_counts`, or with errors="raise" refused."""
    outside, row, day = _sdfdriver.days_to_nanoseconds(days)
    if outside and errors == "raise":
        day = np.datetime64(day, "D")
        raise DataError(f"row {first_row + row}, column {name}: {day} is outside the dates of pandas' "
                        f"datetime64[ns] ({_FIRST_NS_DAY} to {_LAST_NS_DAY}); read_numpy gives datetime64[D], "
                        f"errors='coerce' reads it as NaT", first_row + row, name)
    if outside:
        outside_counts[name] = outside
    return days.view("datetime64[ns]")


def _frame(raw, first, strings, errors, outside_counts):
    """The frame of the columns read from record `first`; dates beyond
    datetime64[ns] are counted in `outside_counts` (or refused)."""
    import pandas as pd
    data = {}
    rows = 0
    for name, (kind, values, blank) in raw.items():
        rows = len(values)
        if kind == "C":
            data[name] = pd.array(values, dtype="string") if strings == "string" else values
        elif kind in ("N", "O"):
            data[name] = values
        elif kind == "I":
            data[name] = pd.arrays.IntegerArray(values, blank)
        elif kind == "D":
            data[name] = _date_column(name, values, first - 1, errors, outside_counts)
        else:
            data[name] = pd.arrays.BooleanArray(values, blank)
    index = pd.RangeIndex(first - 1, first - 1 + rows)
    return pd.DataFrame(data, index=index, copy=False)


def read(path, layout, *, charset="utf-8", columns=None, first=1, count=None, keep_blanks=None, strings="object",
         jobs=None, errors="coerce", usecols=None, nrows=None, skiprows=None, dtype=None, chunksize=None,
         iterator=False, encoding=None, na_values=None):
    """Reads an SDF file into a pandas DataFrame: from record `first`
    (1-based), at most `count` records (None: to the end), the fields named
    in `columns` (names or positions; None: all, in layout order).

    `path` is a str or os.PathLike ("~" expanded), or a readable binary file
    object (io.BytesIO, an opened file), whose bytes are copied to a
    temporary file first, as `sdf read -` copies its input. pandas' names
    are taken too: usecols for columns, nrows for count, skiprows (a number
    of records) for first - 1, encoding for charset; dtype (a dtype, or a
    dict of them by column) converts the columns read with DataFrame.astype.
    With chunksize (records) or iterator=True the answer is a Reader that
    gives the records a DataFrame at a time.

    Types: C object (str; with strings="string" pandas' string dtype), N float64 (NaN where blank), N
    without decimals Int64 (<NA> where blank) at any width, or object (int,
    None where blank) when a value lies beyond int64, D datetime64[ns] (NaT
    for the empty date), L boolean (<NA> where blank). The index is each
    record's position in the file: its record number minus one. In UTF-8,
    bytes that are not UTF-8 come out as lone surrogates (as with
    errors="surrogateescape") and go back into the file unchanged by write.

    Blanks of character fields: keep_blanks=None (the default) removes the
    trailing blanks and reads a field of blanks as ""; keep_blanks=False
    removes them too but reads a field of blanks as missing (None, <NA>
    with strings="string"), as pandas.read_fwf does; keep_blanks=True keeps
    every byte.

    na_values, as pandas takes it (a str or number, a list of them, or a
    dict of them by column name): a field whose text, without leading and
    trailing blanks, is one of them is missing (None, NaN, <NA>, NaT); a
    number among them is also missing in numeric fields by value (-999
    matches "-999.00" in N 8.2). Only these texts are: pandas' default NA
    texts ("NA", "null", ...) stay text in character fields.

    A text that holds no value of its field's type (a number text such as
    "12abc", "1,234.56" or "1e+05", a date that is no day, a logical other
    than T t Y y F f N n) is missing (NaN, NaT, <NA>), and so is a date
    beyond datetime64[ns] (before 1677-09-22, after 2262-04-11), with one
    DataWarning that counts them by column (errors="coerce");
    errors="raise" raises DataError naming the row and column of the first.
    The raw Table API gives what the driver reads from such a text: the
    leading digits of a number, the empty date, false.

    A whole file of 4 MiB or more whose size is whole lines is read by
    worker threads (`jobs`; None: one per processor, at most 8; 1: alone),
    each a range of records whose lines it checks are whole, with the GIL
    released; the result is the one reading alone gives."""
    columns = _alias("columns", columns, "usecols", usecols)
    count = _alias("count", count, "nrows", nrows)
    charset = _alias("charset", charset if charset != "utf-8" else None, "encoding", encoding) or "utf-8"
    if skiprows is not None:
        if not isinstance(skiprows, (int, np.integer)) or isinstance(skiprows, bool) or skiprows < 0:
            raise TypeError("skiprows is a number of records (0 or more); use first for a record number")
        if first != 1:
            raise ValueError("give first or skiprows, not both")
        first = int(skiprows) + 1
    reader = Reader(path, (layout, charset, columns, keep_blanks, strings, jobs, errors, dtype, na_values), first,
                    count, chunksize)
    if chunksize is not None or iterator:
        return reader
    with reader:
        return reader._chunk(None)


def _alias(name, value, pandas_name, pandas_value):
    """The value of an option that goes by read's name or by pandas'."""
    if pandas_value is None:
        return value
    if value is not None:
        raise ValueError(f"give {name} or {pandas_name}, not both")
    return pandas_value


class Reader:
    """The records of an SDF file a DataFrame at a time, as read gives them
    (read's chunksize= or iterator=True): get_chunk(n) reads the next n
    records (None: the chunksize, else the rest), iterating gives chunks of
    chunksize records until the file, or read's count, ends. Each chunk is
    indexed by its records' positions in the file. A context manager; close
    removes the copy of a file object read from."""

    def __init__(self, path, options, first, count, chunksize):
        self._copy = None
        if chunksize is not None and (not isinstance(chunksize, (int, np.integer)) or chunksize < 1):
            raise ValueError("chunksize is a number of records, 1 or more")
        self._options = options
        self._next = first
        self._left = count
        self._chunksize = chunksize
        self._copy = None
        if hasattr(path, "read"):
            self._copy = _spooled(path)
            path = self._copy
        self._path = path

    def get_chunk(self, size=None):
        return self._chunk(size)

    def _chunk(self, size):
        """get_chunk, for a caller that warns from the frame of its caller."""
        layout, charset, columns, keep_blanks, strings, jobs, errors, dtype, na_values = self._options
        size = size if size is not None else self._chunksize
        if size is not None and self._left is not None:
            size = min(size, self._left)
        elif size is None:
            size = self._left
        frame = _read(self._path, layout, charset, columns, self._next, size, keep_blanks, strings, whole_lines=False,
                      jobs=jobs, errors=errors, stacklevel=4, na_values=na_values)
        self._next += len(frame)
        if self._left is not None:
            self._left -= len(frame)
        return frame if dtype is None else frame.astype(dtype)

    def __iter__(self):
        return self

    def __next__(self):
        if self._left == 0:
            raise StopIteration
        frame = self._chunk(None)
        if frame.empty:
            raise StopIteration
        return frame

    def close(self):
        if self._copy is not None:
            os.unlink(self._copy)
            self._copy = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    def __del__(self):
        self.close()


def _spooled(source):
    """The path of a temporary file that holds the bytes of the readable
    binary file object `source`, from where it stands; the caller removes it."""
    import shutil
    import tempfile
    with tempfile.NamedTemporaryFile(prefix="sdf-input-", suffix=".sdf", delete=False) as copy:
        try:
            first = source.read(0)
            if not isinstance(first, (bytes, bytearray, memoryview)):
                raise TypeError("a file object to read is opened in binary mode ('rb') or is an io.BytesIO")
            shutil.copyfileobj(source, copy, 1 << 20)
        except BaseException:
            copy.close()
            os.unlink(copy.name)
            raise
    return copy.name


def _read(path, layout, charset, columns, first, count, keep_blanks, strings, whole_lines, jobs=None,
          errors="coerce", stacklevel=3, na_values=None):
    """read; with whole_lines the records must stand as whole lines at their
    line offsets, else DataError (a partition of a larger read)."""
    if strings not in ("object", "string"):
        raise ValueError("strings is 'object' or 'string'")
    # A first read in a process imports pandas while the driver reads (which it does without the GIL).
    loading = None
    if "pandas" not in sys.modules:
        loading = threading.Thread(target=importlib.import_module, args=("pandas",), daemon=True)
        loading.start()
    try:
        raw, unreadable = _raw_columns(path, layout, charset, columns, first, count, keep_blanks, whole_lines, jobs,
                                       errors, na_values)
    finally:
        if loading is not None:
            loading.join()
    outside = {}
    frame = _frame(raw, first, strings, errors, outside)
    _warn_of_missing(path, unreadable, outside, stacklevel=stacklevel)
    return frame


def _empty_frame(layout, columns=None, strings="object"):
    """A frame of no rows with the columns and dtypes that read gives."""
    import pandas as pd
    fields = parse_layout(layout)
    if columns is not None:
        by_name = {field[0]: field for field in fields}
        fields = [by_name[name] for name in _column_names(fields, columns)]
    dtypes = {"C": "string" if strings == "string" else object, "N": "float64", "I": "Int64",
              "D": "datetime64[ns]", "L": "boolean"}
    return pd.DataFrame({name: pd.Series([], dtype=dtypes["I" if kind == "N" and decimals == 0 else kind])
                         for name, kind, width, decimals in fields}, index=pd.RangeIndex(0, 0))


def layout_of(frame, *, charset="utf-8"):
    """The layout that write derives from a frame, as (name, type, width,
    decimals) tuples: str columns C as wide as their longest value in the
    charset's bytes; integers N as wide as their longest number, no
    decimals; floats N with the decimals of the value that needs the most
    (its shortest round-trip text; at least 1, so that they read back as
    floats, and at most 15) and the width of the longest; datetimes D;
    booleans L. A column that holds only missing values is one column wide
    (three for floats). DataError for a dtype with no SDF type, a value
    that is not text in a text column, an infinite float."""
    import pandas as pd
    layout = []
    for name in frame.columns:
        column = frame[name]
        present = column[column.notna()]
        dtype = column.dtype
        if pd.api.types.is_bool_dtype(dtype):
            layout.append((str(name), "L"))
        elif pd.api.types.is_integer_dtype(dtype):
            digits = [len(str(int(value))) for value in (present.min(), present.max())] if len(present) else [1]
            layout.append((str(name), "N", max(digits), 0))
        elif pd.api.types.is_float_dtype(dtype):
            layout.append((str(name), "N") + _float_width_and_decimals(name, present.to_numpy()))
        elif pd.api.types.is_datetime64_any_dtype(dtype):
            layout.append((str(name), "D"))
        elif pd.api.types.is_object_dtype(dtype) or pd.api.types.is_string_dtype(dtype):
            layout.append((str(name), "C", _text_width(name, column, _charset(charset))))
        else:
            raise DataError(f"column {name}: dtype {dtype} has no SDF type; give a layout", None, str(name))
    return parse_layout(layout)


def _text_width(name, column, charset):
    """The width of a C field for a column of str (and missing values): its
    longest value in the charset's bytes, at least 1."""
    import pandas as pd
    present = column[column.notna()].astype(object)
    if pd.api.types.infer_dtype(present, skipna=False) not in ("string", "empty"):
        row = int(np.flatnonzero(column.notna().to_numpy() & ~column.map(lambda value: isinstance(value, str))
                                 .to_numpy(dtype=bool))[0])
        raise DataError(f"row {row}, column {name}: {column.iloc[row]!r} is not text; give a layout", row, str(name))
    if not len(present):
        return 1
    if "".join(present).isascii():
        return max(1, int(present.str.len().max()))
    encoding = {"windows-1252": "cp1252"}.get(charset, charset)
    encoded = present.str.encode(encoding, "surrogateescape" if encoding == "utf-8" else "replace")
    return max(1, int(encoded.str.len().max()))


def _float_width_and_decimals(name, values):
    """The width and decimals of an N field for a float column's values (no
    missing ones): the decimals of their shortest round-trip texts, at least
    1 (so that the column reads back as floats) and at most 15."""
    infinite = ~np.isfinite(values)
    if infinite.any():
        raise DataError(f"column {name}: {values[infinite][0]} is not a finite number; an N field holds none",
                        None, str(name))
    if not len(values):
        return 3, 1
    # A value's shortest round-trip text has at most d decimals exactly when
    # rounding it to d decimals (in its own precision) gives it back.
    decimals = next((d for d in range(1, 16) if np.array_equal(np.round(values, d), values)), 15)
    ends = [float(values.min()), float(values.max())] + ([-0.0] if np.signbit(values[values == 0]).any() else [])
    return max(len(f"{value:.{decimals}f}") for value in ends), decimals


def _frame_columns(frame, fields):
    """The frame's columns as write_frame takes them, matched to the fields by name in any case."""
    import pandas as pd
    by_name = {}
    for name in frame.columns:
        key = str(name).lower()
        if key in by_name:
            raise DataError(f"columns {by_name[key]!s} and {name!s} are one field name", None, str(name))
        by_name[key] = name
    known = {field[0].lower() for field in fields}
    for key, name in by_name.items():
        if key not in known:
            raise DataError(f"column {name} is not in the layout (the layout has "
                            f"{', '.join(field[0] for field in fields)})", None, str(name))
    prepared = []
    for name, kind, _, _ in fields:
        if name.lower() not in by_name:
            raise DataError(f"the layout's field {name} has no column in the frame", None, name)
        column = frame[by_name[name.lower()]]
        missing = np.ascontiguousarray(column.isna().to_numpy(dtype=bool))
        dtype = column.dtype
        if kind == "N" and pd.api.types.is_integer_dtype(dtype) and not pd.api.types.is_unsigned_integer_dtype(dtype):
            prepared.append((name, "I", np.ascontiguousarray(column.to_numpy(dtype="int64", na_value=0)), missing))
        elif kind == "N" and pd.api.types.is_float_dtype(dtype):
            prepared.append((name, "F", np.ascontiguousarray(column.to_numpy(dtype="float64", na_value=0.0)),
                             missing))
        elif kind == "D" and isinstance(dtype, pd.DatetimeTZDtype) and not missing.all():
            row = int(np.argmin(missing))
            raise DataError(f"row {row}, column {name}: {column.iloc[row]} has a time zone ({dtype.tz}) and a date "
                            f"field holds local days only; convert the column to the zone of the file's dates and "
                            f"drop the zone (.dt.tz_convert(zone).dt.tz_localize(None))", row, name)
        elif kind == "D" and pd.api.types.is_datetime64_dtype(dtype):
            nanoseconds = column.to_numpy(dtype="datetime64[ns]").view("int64")
            timed = ~missing & (nanoseconds % _NS_PER_DAY != 0)
            if timed.any():
                row = int(np.argmax(timed))
                raise DataError(f"row {row}, column {name}: {column.iloc[row]} has a time of day; a date field "
                                f"holds days only", row, name)
            prepared.append((name, "D", np.ascontiguousarray(nanoseconds // _NS_PER_DAY), missing))
        elif kind == "L" and pd.api.types.is_bool_dtype(dtype):
            prepared.append((name, "L", np.ascontiguousarray(column.to_numpy(dtype=bool, na_value=False)), missing))
        elif kind == "C":
            prepared.append((name, "C", np.ascontiguousarray(column.to_numpy(dtype=object)), missing))
        else:
            prepared.append((name, "O", np.ascontiguousarray(column.to_numpy(dtype=object)), missing))
    return prepared


def write(path, frame, layout=None, *, charset="utf-8", truncate=False, columns=None, float_format=None):
    """Writes the frame into a new SDF file at `path`, one record a row, in
    the layout's field order (columns matched by name in any case; None:
    the layout that layout_of derives). `columns` (labels) writes those of
    the frame's columns only, in that order. A missing value (None, NaN,
    NaT, <NA>) leaves its field blank. A float goes into its field rounded
    to the field's decimals; a Decimal, int or text is refused when it has
    more decimals than the field. A value the field cannot hold is refused
    with DataError naming its row and column; a text longer than its field
    is cut at a character's boundary only with truncate=True.

    float_format (a %-format such as "%.2f", or a callable from a float to
    its text) writes the float columns by their texts, as DataFrame.to_csv
    does: a derived layout gives such a column the decimals and width of
    its texts, and each text must fit its field exactly.

    The file replaces `path` as `sdf write` replaces its output: it is
    written beside the file under a temporary name (beside the file a link
    leads to, which stays a link), with the permission bits of the file it
    replaces and, where the process may, its owner and group, and takes its
    place only when it is complete. A device or pipe is written directly."""
    target = _path(path)
    if columns is not None:
        frame = frame[[columns] if isinstance(columns, str) else list(columns)]
    try:
        fields = layout_of(frame, charset=charset) if layout is None else parse_layout(layout)
        if float_format is not None:
            frame, fields = _formatted_floats(frame, fields, float_format, derived=layout is None)
        prepared = _frame_columns(frame, fields)
    except DataError as error:
        raise DataError(f"{target}: {error}", error.row, error.column) from None
    try:
        _sdfdriver.write_frame(target, fields, _charset(charset), truncate, prepared, len(frame))
    except FileError as error:
        error.filename = target
        raise


def _formatted_floats(frame, fields, float_format, derived):
    """The frame with its float columns as texts by `float_format` (missing
    values stay missing) and, for a `derived` layout, the fields of those
    columns as wide and with as many decimals as their texts."""
    import pandas as pd
    format_one = float_format if callable(float_format) else (lambda value: float_format % value)
    frame = frame.copy(deep=False)
    by_name = {str(name).lower(): name for name in frame.columns}
    changed = {}
    for name in frame.columns:
        if pd.api.types.is_float_dtype(frame[name].dtype):
            column = frame[name]
            texts = [None if pd.isna(value) else format_one(value).strip() for value in column.to_numpy()]
            frame[name] = pd.Series(texts, index=column.index, dtype=object)
            present = [text for text in texts if text is not None]
            decimals = max((len(text) - text.index(".") - 1 for text in present if "." in text), default=0)
            changed[str(name).lower()] = (max((len(text) for text in present), default=1), decimals)
    if derived:
        fields = [(name, kind) + changed[name.lower()] if name.lower() in changed and name.lower() in by_name
                  else (name, kind, width, decimals) for name, kind, width, decimals in fields]
        fields = parse_layout(fields)
    return frame, fields


class Table(_sdfdriver.Table):
    """An SDF file as a table, one record at a time: the C++ table API.

        with sdfdriver.Table.open("people.sdf", layout) as table:
            for record in table:          # dicts by field name, from record 1
                ...
            table.goto(3); table.get("NAME")

        with sdfdriver.Table.create("out.sdf", layout) as table:
            table.append(); table.put("NAME", "Smith"); table.put("AMOUNT", 12.5)

    get gives str, int (N without decimals) or float, datetime.date, bool;
    None for a blank number, logical or date. put takes the same, decimal
    text or Decimal for N, "YYYY-MM-DD" for D; None puts nothing (a field
    that nothing was put into since append stays blank, and a record with
    none is written as blanks).
    Every call holds the runtime's process-wide lock, so tables may be used from
    several threads."""

    @classmethod
    def open(cls, path, layout, *, charset="utf-8", keep_blanks=False):
        return cls(_path(path), _layout_argument(layout), _charset(charset), "r", keep_blanks, False)

    @classmethod
    def create(cls, path, layout, *, charset="utf-8", truncate=False):
        return cls(_path(path), _layout_argument(layout), _charset(charset), "w", False, truncate)

    @property
    def names(self):
        return [field[0] for field in self.layout]

    def record(self):
        """The current record as a dict by field name."""
        return {name: self.get(index) for index, name in enumerate(self.names)}

    def __iter__(self):
        self.go_top()
        while not self.eof:
            yield self.record()
            self.skip(1)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False


# Tables still open at exit are closed, so that files being written are finished.
atexit.register(_sdfdriver.close_all)
