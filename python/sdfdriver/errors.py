"""The exceptions of sdfdriver."""


class Error(Exception):
    """Anything that sdfdriver refuses or that the driver reports."""


class DriverError(Error):
    """An error record the driver raised: its message names the file, the
    subsystem ("SDF"), the subcode and the generic code."""

    def __init__(self, message, subsystem=None, subcode=None, generic_code=None):
        super().__init__(message)
        self.subsystem = subsystem
        self.subcode = subcode
        self.generic_code = generic_code


class DataError(Error, ValueError):
    """A value or a file that the SDF format cannot hold as asked. `row` (the
    frame's row position, from 0) and `column` name the value when there is one."""

    def __init__(self, message, row=None, column=None):
        super().__init__(message)
        self.row = row
        self.column = column


class DataWarning(UserWarning):
    """Field texts that hold no value of their field's type (a number text
    such as "12abc" or "1,234.56", a date that is no day, a logical other
    than T t Y y F f N n), read as missing values under errors="coerce".
    `counts` maps each column that held any to how many it held."""

    def __init__(self, message, counts):
        super().__init__(message)
        self.counts = counts


class TableClosedError(Error):
    """An operation on a table whose file is closed."""
