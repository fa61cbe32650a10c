"""The exceptions of sdfdriver."""
import errno as _errno
import os


class Error(Exception):
    """Anything that sdfdriver refuses or that the driver reports."""


class FileError(Error, OSError):
    """A file that could not be opened, made or replaced: an OSError whose
    `errno` says why, raised as the OSError subclass of that cause
    (FileNotFoundError, PermissionError, IsADirectoryError,
    NotADirectoryError, FileExistsError) where there is one; a DriverError
    too when the driver reported it. Its message names the file."""

    def __init__(self, message, errno=None, filename=None):
        OSError.__init__(self, errno, os.strerror(errno) if errno else message, filename)
        self.message = message

    def __str__(self):
        return self.message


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


_OS_ERRORS = {_errno.ENOENT: FileNotFoundError, _errno.EACCES: PermissionError, _errno.EPERM: PermissionError,
              _errno.EISDIR: IsADirectoryError, _errno.ENOTDIR: NotADirectoryError, _errno.EEXIST: FileExistsError}
_FILE_ERROR_CLASSES = {}


def file_error(message, errno, filename, record=None):
    """The FileError of `errno` for `filename`, of the OSError subclass of
    that cause; with `record` (subsystem, subcode, generic code) a
    DriverError too."""
    cause = _OS_ERRORS.get(errno, OSError)
    key = (cause, record is not None)
    if key not in _FILE_ERROR_CLASSES:
        bases = ((DriverError,) if record is not None else ()) + (FileError,) + ((cause,) if cause is not OSError else ())
        name = ("Driver" if record is not None else "") + (cause.__name__ if cause is not OSError else "FileError")
        _FILE_ERROR_CLASSES[key] = type(name, bases, {"__module__": __name__, "__doc__": FileError.__doc__})
    error = _FILE_ERROR_CLASSES[key].__new__(_FILE_ERROR_CLASSES[key])
    FileError.__init__(error, message, errno, filename)
    error.subsystem, error.subcode, error.generic_code = record if record is not None else (None, None, None)
    return error
