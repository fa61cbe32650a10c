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
from .errors import DataError, DataWarning, DriverError, Error, TableClosedError

__all__ = ["read", "read_numpy", "write", "layout_of", "parse_layout", "infer_layout", "Table",
           "Error", "DataError", "DataWarning", "DriverError", "TableClosedError"]

_NS_PER_DAY = 86_400_000_000_000
_NO_DATE = np.iinfo(np.int64).min


def parse_layout(layout):
    """The layout as a list of (name, type, width, decimals), checked as the
    command checks it (ValueError names the field and what is wrong)."""
    return _sdfdriver.parse_layout(_layout_argument(layout))


InferredLayout = collections.namedtuple("InferredLayout", "layout fit records longer report")
FieldFit = collections.namedtuple("FieldFit", "name start share fits blank misfits first_misfits")


def infer_layout(path, *, header=False, sample=None, jobs=None, charset="utf-8", misfits=5, strict=False):
    """The layout of the file's records found from the records themselves,
    by `sdf layout --infer`'s rule (the README tells it), and how sure it is.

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


def _check_errors(errors):
    if errors not in ("coerce", "raise"):
        raise ValueError("errors is 'coerce' or 'raise'")


def _raw_columns(path, layout, charset, columns, first, count, keep_blanks, whole_lines=False, jobs=None,
                 errors="coerce", stacklevel=3):
    """The columns read, by name: (kind, values, mask); one DataWarning, from
    the caller `stacklevel` frames up, when texts of no value of their type
    were read as missing values."""
    _check_errors(errors)
    if columns is not None:
        columns = [columns] if isinstance(columns, str) else list(columns)
    raw = _sdfdriver.read_columns(os.fspath(path), _layout_argument(layout), charset, columns, first, count,
                                  keep_blanks, whole_lines, jobs, errors)
    counts = {name: unreadable for name, (_, _, _, unreadable) in raw.items() if unreadable}
    if counts:
        listed = ", ".join(f"{name} {count}" for name, count in counts.items())
        warnings.warn(DataWarning(f"{os.fspath(path)}: texts that hold no value of their column's type were read as "
                                  f"missing values: {listed} (errors='raise' refuses them; sdf check lists them)",
                                  counts), stacklevel=stacklevel)
    return {name: (kind, values, mask) for name, (kind, values, mask, _) in raw.items()}


def read_numpy(path, layout, *, charset="utf-8", columns=None, first=1, count=None, keep_blanks=False, jobs=None,
               errors="coerce"):
    """Reads the records from record `first` (1-based), at most `count` of
    them, into a dict of numpy arrays by field name: C an object array of
    str, N a masked float64 array (masked where missing), N without decimals
    a masked int64 array, D datetime64[D] with NaT for the empty date, L a
    masked bool array. `jobs` and `errors` are read's."""
    result = {}
    for name, (kind, values, blank) in _raw_columns(path, layout, charset, columns, first, count,
                                                    keep_blanks, jobs=jobs, errors=errors).items():
        if kind == "C":
            result[name] = values
        elif kind == "D":
            result[name] = values.view("datetime64[D]")
        else:
            result[name] = np.ma.MaskedArray(values, mask=blank)
    return result


def _date_column(name, days, first_row):
    """Days since 1970 as datetime64[ns]; refuses the dates that type cannot hold."""
    import pandas as pd
    present = days != _NO_DATE
    low, high = pd.Timestamp.min.ceil("D"), pd.Timestamp.max.floor("D")
    outside = present & ((days < low.value // _NS_PER_DAY) | (days > high.value // _NS_PER_DAY))
    if outside.any():
        row = int(np.argmax(outside))
        day = np.datetime64(int(days[row]), "D")
        raise DataError(f"row {first_row + row}, column {name}: {day} is outside the dates of pandas' datetime64[ns] "
                        f"({low.date()} to {high.date()}); read_numpy gives datetime64[D]", first_row + row, name)
    nanoseconds = np.where(present, days * _NS_PER_DAY, _NO_DATE)
    return nanoseconds.view("datetime64[ns]")


def _frame(raw, first, strings):
    import pandas as pd
    data = {}
    rows = 0
    for name, (kind, values, blank) in raw.items():
        rows = len(values)
        if kind == "C":
            data[name] = pd.array(values, dtype="string") if strings == "string" else values
        elif kind == "N":
            data[name] = values
        elif kind == "I":
            data[name] = pd.arrays.IntegerArray(values, blank)
        elif kind == "D":
            data[name] = _date_column(name, values, first - 1)
        else:
            data[name] = pd.arrays.BooleanArray(values, blank)
    index = pd.RangeIndex(first - 1, first - 1 + rows)
    return pd.DataFrame(data, index=index, copy=False)


def read(path, layout, *, charset="utf-8", columns=None, first=1, count=None, keep_blanks=False, strings="object",
         jobs=None, errors="coerce"):
    """Reads an SDF file into a pandas DataFrame: from record `first`
    (1-based), at most `count` records (None: to the end), the fields named
    in `columns` (None: all, in layout order).

    Types: C object (str, trailing blanks removed unless keep_blanks; with
    strings="string" pandas' string dtype), N float64 (NaN where blank), N
    without decimals Int64 (<NA> where blank), D datetime64[ns] (NaT for the
    empty date), L boolean (<NA> where blank). The index is each record's
    position in the file: its record number minus one. In UTF-8, bytes that
    are not UTF-8 come out as lone surrogates (as with errors="surrogateescape")
    and go back into the file unchanged by write.

    A text that holds no value of its field's type (a number text such as
    "12abc", "1,234.56" or "1e+05", a date that is no day, a logical other
    than T t Y y F f N n) is missing (NaN, NaT, <NA>), with one DataWarning
    that counts them by column (errors="coerce"); errors="raise" raises
    DataError naming the row and column of the first. The raw Table API
    gives what the driver reads from such a text: the leading digits of a
    number, the empty date, false.

    A whole file of 4 MiB or more whose size is whole lines is read by
    worker processes (`jobs`; None: one per processor, at most 8; 1: alone),
    each a range of records whose lines it checks are whole; the result is
    the one reading alone gives."""
    return _read(path, layout, charset, columns, first, count, keep_blanks, strings, whole_lines=False, jobs=jobs,
                 errors=errors)


def _read(path, layout, charset, columns, first, count, keep_blanks, strings, whole_lines, jobs=None,
          errors="coerce"):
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
        raw = _raw_columns(path, layout, charset, columns, first, count, keep_blanks, whole_lines, jobs, errors,
                           stacklevel=4)
    finally:
        if loading is not None:
            loading.join()
    return _frame(raw, first, strings)


def _empty_frame(layout, columns=None, strings="object"):
    """A frame of no rows with the columns and dtypes that read gives."""
    import pandas as pd
    fields = parse_layout(layout)
    if columns is not None:
        by_name = {name.lower(): (name, kind, width, decimals) for name, kind, width, decimals in fields}
        fields = [by_name[name.lower()] for name in ([columns] if isinstance(columns, str) else columns)]
    dtypes = {"C": "string" if strings == "string" else object, "N": "float64", "I": "Int64",
              "D": "datetime64[ns]", "L": "boolean"}
    return pd.DataFrame({name: pd.Series([], dtype=dtypes["I" if kind == "N" and decimals == 0 and width <= 18
                                                           else kind])
                         for name, kind, width, decimals in fields}, index=pd.RangeIndex(0, 0))


def layout_of(frame, *, charset="utf-8"):
    """The layout that write derives from a frame, as (name, type, width,
    decimals) tuples: str columns C as wide as their longest value in the
    charset's bytes; integers N as wide as their longest number, no
    decimals; floats N with the decimals of the value that needs the most
    (its shortest exact text, at most 15) and the width of the longest;
    datetimes D; booleans L. A column that holds only missing values is one
    column wide."""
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
            texts = [np.format_float_positional(value, trim="-") for value in present.to_numpy(dtype="float64")]
            decimals = max((len(text) - text.index(".") - 1 for text in texts if "." in text), default=0)
            if decimals > 15:
                raise DataError(f"column {name}: a value needs more than 15 decimals; give a layout", None, str(name))
            widths = [len(f"{value:.{decimals}f}") for value in (present.min(), present.max())] if len(present) else [1]
            layout.append((str(name), "N", max(widths), decimals))
        elif pd.api.types.is_datetime64_any_dtype(dtype):
            layout.append((str(name), "D"))
        elif pd.api.types.is_object_dtype(dtype) or pd.api.types.is_string_dtype(dtype):
            encoding = "utf-8" if charset.lower() in ("utf-8", "utf8") else "cp1252" if "1252" in charset else charset
            width = 1
            for row, value in enumerate(column):
                if value is None or value is pd.NA or (isinstance(value, float) and np.isnan(value)):
                    continue
                if not isinstance(value, str):
                    raise DataError(f"row {row}, column {name}: {value!r} is not text; give a layout", row, str(name))
                width = max(width, len(value.encode(encoding, "surrogateescape" if encoding == "utf-8" else "replace")))
            layout.append((str(name), "C", width))
        else:
            raise DataError(f"column {name}: dtype {dtype} has no SDF type; give a layout", None, str(name))
    return parse_layout(layout)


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
        elif kind == "N" and pd.api.types.is_float_dtype(dtype) and dtype.itemsize == 8:
            prepared.append((name, "F", np.ascontiguousarray(column.to_numpy(dtype="float64", na_value=0.0)),
                             missing))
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


def write(path, frame, layout=None, *, charset="utf-8", truncate=False):
    """Writes the frame into a new SDF file at `path`, one record a row, in
    the layout's field order (columns matched by name in any case; None:
    the layout that layout_of derives). A missing value (None, NaN, NaT,
    <NA>) leaves its field blank. A value the field cannot hold exactly is
    refused with DataError naming its row and column; a text longer than
    its field is cut at a character's boundary only with truncate=True.

    The file replaces `path` as `sdf write` replaces its output: it is
    written beside the file under a temporary name (beside the file a link
    leads to, which stays a link), with the permission bits of the file it
    replaces and, where the process may, its owner and group, and takes its
    place only when it is complete. A device or pipe is written directly."""
    target = os.fspath(path)
    try:
        fields = layout_of(frame, charset=charset) if layout is None else parse_layout(layout)
        columns = _frame_columns(frame, fields)
    except DataError as error:
        raise DataError(f"{target}: {error}", error.row, error.column) from None
    _sdfdriver.write_frame(target, fields, charset, truncate, columns, len(frame))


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
        return cls(os.fspath(path), _layout_argument(layout), charset, "r", keep_blanks, False)

    @classmethod
    def create(cls, path, layout, *, charset="utf-8", truncate=False):
        return cls(os.fspath(path), _layout_argument(layout), charset, "w", False, truncate)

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
