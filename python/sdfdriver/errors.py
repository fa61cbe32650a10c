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


class TableClosedError(Error):
    """An operation on a table whose file is closed."""
