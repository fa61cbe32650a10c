// Values from Python into an SDF file, refused as `sdf write` refuses them
// when the field cannot hold them exactly.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "cli/encoding.h"
#include "runtime/database/table.h"

namespace sdfpy {

// Puts values into the fields of a table's current record. Each put answers
// an empty string when the value went in, else why it was refused (the
// record may then hold part of it). The caller holds the GIL and the lock.
class FieldPutter {
 public:
  FieldPutter(hostdb::Table& table, sdfcli::Charset charset, bool truncate)
      : table_(table), charset_(charset), truncate_(truncate) {}

  std::string putText(unsigned field, PyObject* text);          // C: a str
  std::string putNumberText(unsigned field, std::string_view text);  // N: decimal text
  std::string putDouble(unsigned field, double number);        // N
  std::string putInteger(unsigned field, std::int64_t number); // N
  std::string putDays(unsigned field, std::int64_t daysSince1970);  // D
  std::string putLogical(unsigned field, bool flag);           // L
  // Any Python value, by the field's type: str, int, float, Decimal (by
  // its text), datetime.date, bool.
  std::string putObject(unsigned field, PyObject* value);
  // Leaves the record changed, so that a record with no value is written out as blanks.
  void markChanged();

 private:
  hostdb::Table& table_;
  sdfcli::Charset charset_;
  bool truncate_;
  std::string bytes_;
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

// Writes one record per row into a new file at `path`. A refused value is
// thrown as a Refusal naming its row (0-based) and the field. Driver
// errors come out as hostdb::DriverError.
void writeFrame(const std::string& path, const hostdb::Layout& layout, sdfcli::Charset charset, bool truncate,
                const std::vector<FrameColumn>& columns, std::int64_t rows);

}  // namespace sdfpy
