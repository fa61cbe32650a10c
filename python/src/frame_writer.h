// Values from Python into an SDF file, checked and refused as `sdf write`
// checks and refuses them (table/value_check.h).
//
// A value is written in two steps: its columns are made from the Python
// object with the GIL held and no lock, and put with the lock held and the
// GIL free. No code that holds the runtime's lock runs
// Python, which may hand the GIL to a thread that waits for that lock.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "table/encoding.h"
#include "table/table.h"
#include "table/value_check.h"

namespace sdfpy {

// A Python value made ready for one field by the table library's value
// check; nothing for None, which leaves the field as it is.
using FieldValue = std::optional<sdftable::CheckedValue>;

// The value for `field`, by the field's type: C a str; N an int, float (a
// double, rounded to the field's decimals), Decimal or other number (by its
// exact decimal text) or decimal text;
// D a datetime.date (or any object with year, month and day and no time of
// day) or "YYYY-MM-DD" / "YYYYMMDD"; L a bool (numpy's too) or the command's
// logical words. A refusal comes back as a refused CheckedValue. The caller
// holds the GIL; an exception that the value's own code raises is thrown as
// py::error_already_set.
FieldValue fieldValueOf(const sdftable::LayoutField& field, sdftable::Charset charset, bool truncate, PyObject* value);

// Puts a value made ready by fieldValueOf into a field of a table's current
// record: answers an empty string when it went in (nothing marks the record
// changed), else why it was refused (the field then as it was). The caller
// holds the lock; it needs no GIL.
class FieldPutter {
 public:
  explicit FieldPutter(sdftable::Table& table) : table_(table) {}

  std::string put(unsigned field, const FieldValue& value);

 private:
  sdftable::Table& table_;
};

// One column of a frame, prepared by the Python side: `kind` "C" (an object
// array of str), "O" (an object array of any values, put by the field's
// type), "F" (float64), "I" (int64), "D" (int64 days since 1970-01-01), "L"
// (bool); `missing` a bool array, true where the row leaves the field blank.
struct FrameColumn {
  unsigned field = 0;
  std::string kind;
  pybind11::array values;
  pybind11::array missing;
};

// Writes one record per row into a new file that replaces `target` once it
// is complete, as `sdf write` replaces its output (beside the file a link
// leads to, with the target's permission bits and, where the process may,
// its owner and group; a device or pipe is written directly). A refused
// value is thrown as a Refusal whose message starts with the target and
// names the row (0-based) and the field. Driver errors come out as
// sdftable::DriverError naming the target, never the temporary file. On any
// failure the target is as it was. The caller holds the GIL.
void writeFrame(const std::string& target, const sdftable::Layout& layout, sdftable::Charset charset, bool truncate,
                const std::vector<FrameColumn>& columns, std::int64_t rows);

}  // namespace sdfpy
