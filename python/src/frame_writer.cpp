// Writing Python values and frames into SDF files.
#include "python/src/frame_writer.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include <pybind11/numpy.h>

#include "python/src/column_reader.h"
#include "python/src/driver_session.h"
#include "table/files.h"
#include "table/layout_parser.h"

namespace py = pybind11;

namespace sdfpy {

namespace {

constexpr std::int64_t kBatchRows = 4096;  // rows made ready with the GIL, then written without it

std::string shown(PyObject* value) {
  PyObject* text = PyObject_Repr(value);
  if (text == nullptr) {
    PyErr_Clear();
    return "the value";
  }
  std::string result = py::reinterpret_steal<py::str>(text);
  return result.size() > 60 ? result.substr(0, 57) + "..." : result;
}

// A refusal of Python's own: of an object, before the value check sees a value.
FieldValue refused(std::string why) { return sdftable::CheckedValue{true, std::move(why)}; }

bool hasTimeOfDay(const py::handle& value) {
  for (const char* part : {"hour", "minute", "second", "microsecond", "nanosecond"}) {
    if (py::hasattr(value, part) && value.attr(part).cast<long long>() != 0) return true;
  }
  return false;
}

FieldValue textValueOf(const sdftable::LayoutField& field, const sdftable::ValueRules& rules, PyObject* text) {
  sdftable::CheckedValue checked;
  if (!PyUnicode_Check(text)) {
    sdftable::refuseKind(field, shown(text), checked);
    return checked;
  }
  if (rules.charset == sdftable::Charset::utf8) {
    // Lone surrogates U+DC80 to U+DCFF stand for bytes that are not UTF-8.
    PyObject* encoded = PyUnicode_AsEncodedString(text, "utf-8", "surrogateescape");
    if (encoded == nullptr) {
      PyErr_Clear();
      return refused(shown(text) + " holds a lone surrogate, which UTF-8 cannot hold");
    }
    sdftable::checkFileBytes(
        field, std::string_view(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded))), rules,
        checked);
    Py_DECREF(encoded);
    return checked;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  if (utf8 == nullptr) {
    PyErr_Clear();
    return refused(shown(text) + " holds a lone surrogate");
  }
  sdftable::checkText(field, std::string_view(utf8, static_cast<std::size_t>(size)), rules, checked);
  return checked;
}

FieldValue numberValueOf(const sdftable::LayoutField& field, const sdftable::ValueRules& rules, PyObject* value) {
  sdftable::CheckedValue checked;
  if (PyBool_Check(value)) {
    sdftable::refuseKind(field, shown(value), checked);
  } else if (PyFloat_Check(value)) {
    sdftable::checkNumber(field, PyFloat_AS_DOUBLE(value), checked, sdftable::ExtraDecimals::round);
  } else if (PyUnicode_Check(value)) {
    sdftable::checkText(field, py::handle(value).cast<std::string>(), rules, checked);
  } else {
    PyObject* str = PyObject_Str(value);  // int, Decimal and other numbers by their decimal text
    if (str == nullptr) throw py::error_already_set();
    sdftable::checkText(field, py::reinterpret_steal<py::str>(str).cast<std::string>(), rules, checked);
  }
  return checked;
}

FieldValue dateValueOf(const sdftable::LayoutField& field, const sdftable::ValueRules& rules, PyObject* value) {
  py::handle object(value);
  sdftable::CheckedValue checked;
  if (PyUnicode_Check(value)) {
    sdftable::checkText(field, object.cast<std::string>(), rules, checked);
  } else if (!py::hasattr(object, "year") || !py::hasattr(object, "month") || !py::hasattr(object, "day")) {
    sdftable::refuseKind(field, shown(value), checked);
  } else if (py::hasattr(object, "tzinfo") && !object.attr("tzinfo").is_none()) {
    return refused(shown(value) +
                   " has a time zone; a date field holds local days only (convert it to the "
                   "file's zone and drop the zone first)");
  } else if (hasTimeOfDay(object)) {
    return refused(shown(value) + " has a time of day; a date field holds days only");
  } else {
    sdftable::checkDay(field,
                       runtime::dayNumber(object.attr("year").cast<int>(), object.attr("month").cast<int>(),
                                          object.attr("day").cast<int>()),
                       checked);
  }
  return checked;
}

FieldValue logicalValueOf(const sdftable::LayoutField& field, const sdftable::ValueRules& rules, PyObject* value) {
  sdftable::CheckedValue checked;
  const std::string_view typeName = Py_TYPE(value)->tp_name;
  if (PyUnicode_Check(value)) {
    sdftable::checkText(field, py::handle(value).cast<std::string>(), rules, checked);
  } else if (PyBool_Check(value) || typeName == "numpy.bool_" || typeName == "numpy.bool") {
    sdftable::checkFlag(field, PyObject_IsTrue(value) == 1, checked);
  } else {
    sdftable::refuseKind(field, shown(value), checked);
  }
  return checked;
}

// The dispositions of the signals that end a process, kept while a
// ReplacedFile is made: its cleanup handler, installed on the first one,
// stands only where the signal's disposition is the default (the process
// then still ends, and the temporary file goes with it). The interpreter's
// own handlers (KeyboardInterrupt on SIGINT) and the program's stay.
class InterpreterSignalsKept {
 public:
  InterpreterSignalsKept() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
      kept_[i] = ::sigaction(kSignals[i], nullptr, &before_[i]) == 0;
  }
  ~InterpreterSignalsKept() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      if (kept_[i] && before_[i].sa_handler != SIG_DFL) ::sigaction(kSignals[i], &before_[i], nullptr);
    }
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction before_[std::size(kSignals)]{};
  bool kept_[std::size(kSignals)]{};
};

std::unique_ptr<sdftable::ReplacedFile> replacedFile(const std::string& target) {
  InterpreterSignalsKept kept;
  // "-" is a file of that name here, not standard output.
  return std::make_unique<sdftable::ReplacedFile>(target == "-" ? "./-" : target);
}

}  // namespace

FieldValue fieldValueOf(const sdftable::LayoutField& field, sdftable::Charset charset, bool truncate, PyObject* value) {
  if (value == Py_None) return std::nullopt;
  const sdftable::ValueRules rules{charset, truncate};
  switch (field.type) {
    case sdftable::FieldType::character: return textValueOf(field, rules, value);
    case sdftable::FieldType::numeric: return numberValueOf(field, rules, value);
    case sdftable::FieldType::date: return dateValueOf(field, rules, value);
    case sdftable::FieldType::logical: return logicalValueOf(field, rules, value);
  }
  return refused("the field has no type");
}

std::string FieldPutter::put(unsigned field, const FieldValue& value) {
  if (!value) {
    table_.markChanged();
    return {};
  }
  if (value->refused) return value->bytes;
  table_.putColumns(field, value->bytes);
  return {};
}

namespace {

// One column of the frame as the batches read it: its field's place in the
// batch's records and its values.
struct Prepared {
  const FrameColumn* column;
  const sdftable::LayoutField* field;
  std::size_t start;  // the field's first column in a record without its lead byte
  std::size_t width;  // its columns: a date's 8, a logical's 1
  const bool* missing;
  const void* values;
  bool python() const { return column->kind[0] == 'C' || column->kind[0] == 'O'; }
};

// Makes the columns of a C or O column's value at `columns`: true when they
// are made, false when the value is refused (`checked` holding why). The
// caller holds the GIL; an exception that the value's own code raises is
// thrown as py::error_already_set.
bool pythonValueInto(const Prepared& item, PyObject* value, const sdftable::ValueRules& rules, char* columns,
                     sdftable::CheckedValue& checked) {
  if (item.column->kind[0] == 'C' && PyUnicode_Check(value) && PyUnicode_IS_COMPACT_ASCII(value)) {
    // ASCII is UTF-8 and every code page's own bytes.
    const std::string_view text(static_cast<const char*>(PyUnicode_DATA(value)),
                                static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)));
    return sdftable::checkTextInto(*item.field, text, rules, columns, checked);
  }
  const FieldValue ready = item.column->kind[0] == 'C'
                               ? textValueOf(*item.field, rules, value)
                               : fieldValueOf(*item.field, rules.charset, rules.truncate, value);
  if (!ready) {
    std::memset(columns, ' ', item.width);
    return true;
  }
  if (ready->refused) {
    checked.bytes = ready->bytes;
    return false;
  }
  std::memcpy(columns, ready->bytes.data(), item.width);
  return true;
}

// Makes the columns of an F, I, D or L column's value at `columns`, as
// pythonValueInto answers. Needs no GIL.
bool arrayValueInto(const Prepared& item, std::int64_t row, char* columns, sdftable::CheckedValue& checked) {
  switch (item.column->kind[0]) {
    case 'F':
      sdftable::checkNumber(*item.field, static_cast<const double*>(item.values)[row], checked,
                            sdftable::ExtraDecimals::round);
      if (checked.refused) return false;
      std::memcpy(columns, checked.bytes.data(), item.width);
      return true;
    case 'I': {
      char text[24];
      const auto end = std::to_chars(text, text + sizeof text, static_cast<const std::int64_t*>(item.values)[row]).ptr;
      return sdftable::checkTextInto(*item.field, std::string_view(text, static_cast<std::size_t>(end - text)), {},
                                     columns, checked);
    }
    case 'D':
      return sdftable::checkDayInto(*item.field, static_cast<const std::int64_t*>(item.values)[row] + epochDayNumber(),
                                    columns, checked);
    case 'L':
      sdftable::checkFlag(*item.field, static_cast<const bool*>(item.values)[row], checked);
      if (checked.refused) return false;
      *columns = checked.bytes[0];
      return true;
  }
  return false;
}

}  // namespace

void writeFrame(const std::string& target, const sdftable::Layout& layout, sdftable::Charset charset, bool truncate,
                const std::vector<FrameColumn>& columns, std::int64_t rows) {
  for (const FrameColumn& column : columns) {
    if (column.missing.size() != rows || column.values.size() != rows) {
      throw std::invalid_argument("column " + layout.at(column.field).name + " has not the frame's rows");
    }
    if (column.kind.size() != 1 || std::string_view("COFIDL").find(column.kind[0]) == std::string_view::npos) {
      throw std::invalid_argument("unknown column kind " + column.kind);
    }
  }
  if (target.empty()) throw std::invalid_argument("the path is empty");
  std::unique_ptr<sdftable::ReplacedFile> output = replacedFile(target);
  const std::string& path = output->path();
  const sdftable::ValueRules rules{charset, truncate};
  try {
    LockedTable locked;
    std::optional<sdftable::Table>& table = *locked;
    {
      py::gil_scoped_release release;
      hostdb::ServiceScope scope;
      table.emplace(sdftable::Table::create(database(), path, layout));
    }
    // A batch's records are made in one buffer, without their lead bytes;
    // the columns of a field that no column names stay blank.
    const std::size_t recordWidth = sdftable::lineLength(layout) - sdf::format::kLineEndBytes;
    std::vector<std::size_t> starts(layout.size() + 1, recordWidth);
    for (std::size_t field = 0; field < layout.size(); ++field) {
      starts[field] = table->fieldStart(static_cast<host::UInt>(field)) - 1;
    }
    std::vector<Prepared> prepared;
    for (const FrameColumn& column : columns) {
      prepared.push_back({&column, &layout.at(column.field), starts[column.field],
                          starts[column.field + 1] - starts[column.field],
                          static_cast<const bool*>(column.missing.data()), column.values.data()});
    }
    std::string records(static_cast<std::size_t>(std::min(rows, kBatchRows)) * recordWidth, ' ');
    sdftable::CheckedValue checked;
    for (std::int64_t start = 0; start < rows; start += kBatchRows) {
      const std::int64_t end = std::min(rows, start + kBatchRows);
      // The values are checked in the order of the rows and, in a row, of
      // the columns; the first that is refused or raises stops the write.
      // The Python objects go first, with the GIL; the place of the first
      // of them that stops is kept, and the arrays' values before it follow.
      std::int64_t stopRow = end;
      std::size_t stopItem = prepared.size();
      std::optional<py::error_already_set> raised;
      std::string refusal;
      for (std::int64_t row = start; row < end && stopRow == end; ++row) {
        char* record = records.data() + static_cast<std::size_t>(row - start) * recordWidth;
        for (std::size_t i = 0; i < prepared.size(); ++i) {
          const Prepared& item = prepared[i];
          if (!item.python()) continue;
          char* at = record + item.start;
          if (item.missing[row]) {
            std::memset(at, ' ', item.width);
            continue;
          }
          bool taken = false;
          try {
            taken = pythonValueInto(item, static_cast<PyObject* const*>(item.values)[row], rules, at, checked);
          } catch (py::error_already_set& error) {
            raised.emplace(std::move(error));
          }
          if (!taken) {
            if (!raised) refusal = checked.bytes;
            stopRow = row;
            stopItem = i;
            break;
          }
        }
      }
      {
        py::gil_scoped_release release;
        hostdb::ServiceScope scope = table->hold();
        for (std::int64_t row = start; row < end; ++row) {
          char* record = records.data() + static_cast<std::size_t>(row - start) * recordWidth;
          for (std::size_t i = 0; i < prepared.size() && (row < stopRow || i < stopItem); ++i) {
            const Prepared& item = prepared[i];
            if (item.python()) continue;
            char* at = record + item.start;
            if (item.missing[row]) {
              std::memset(at, ' ', item.width);
            } else if (!arrayValueInto(item, row, at, checked)) {
              stopRow = row;
              stopItem = i;
              raised.reset();
              refusal = checked.bytes;
              break;
            }
          }
          if (row == stopRow) break;
          table->append();
          table->putRecord(std::string_view(record, recordWidth));
        }
      }
      if (raised) throw *raised;
      if (stopRow != end) {
        const std::string& name = layout[prepared[stopItem].column->field].name;
        throw Refusal(target + ": row " + std::to_string(stopRow) + ", column " + name + ": " + refusal, stopRow, name);
      }
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();  // the target stays as it was
    }
    {
      py::gil_scoped_release release;
      hostdb::ServiceScope scope;
      table->close();
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  } catch (const sdftable::DriverError& error) {
    hostdb::RaisedError named = error.error();
    named.fileName = target;  // not the temporary file
    throw sdftable::DriverError(named);
  }
  py::gil_scoped_release release;
  output->commit();
}

}  // namespace sdfpy
