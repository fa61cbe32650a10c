// Writing Python values and frames into SDF files.
#include "python/src/frame_writer.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include <pybind11/numpy.h>

#include "table/files.h"
#include "python/src/column_reader.h"
#include "python/src/driver_session.h"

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

FieldValue textValueOf(const hostdb::LayoutField& field, const sdftable::ValueRules& rules, PyObject* text) {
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
        field, std::string_view(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded))),
        rules, checked);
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

FieldValue numberValueOf(const hostdb::LayoutField& field, const sdftable::ValueRules& rules, PyObject* value) {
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

FieldValue dateValueOf(const hostdb::LayoutField& field, const sdftable::ValueRules& rules, PyObject* value) {
  py::handle object(value);
  sdftable::CheckedValue checked;
  if (PyUnicode_Check(value)) {
    sdftable::checkText(field, object.cast<std::string>(), rules, checked);
  } else if (!py::hasattr(object, "year") || !py::hasattr(object, "month") || !py::hasattr(object, "day")) {
    sdftable::refuseKind(field, shown(value), checked);
  } else if (py::hasattr(object, "tzinfo") && !object.attr("tzinfo").is_none()) {
    return refused(shown(value) + " has a time zone; a date field holds local days only (convert it to the "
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

FieldValue logicalValueOf(const hostdb::LayoutField& field, const sdftable::ValueRules& rules, PyObject* value) {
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
    for (std::size_t i = 0; i < std::size(kSignals); ++i) kept_[i] = ::sigaction(kSignals[i], nullptr, &before_[i]) == 0;
  }
  ~InterpreterSignalsKept() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      if (kept_[i] && before_[i].sa_handler != SIG_DFL) ::sigaction(kSignals[i], &before_[i], nullptr);
    }
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction before_[std::size(kSignals)] {};
  bool kept_[std::size(kSignals)] {};
};

std::unique_ptr<sdftable::ReplacedFile> replacedFile(const std::string& target) {
  InterpreterSignalsKept kept;
  // "-" is a file of that name here, not standard output.
  return std::make_unique<sdftable::ReplacedFile>(target == "-" ? "./-" : target);
}

}  // namespace

FieldValue fieldValueOf(const hostdb::LayoutField& field, sdftable::Charset charset, bool truncate, PyObject* value) {
  if (value == Py_None) return std::nullopt;
  const sdftable::ValueRules rules{charset, truncate};
  switch (field.type) {
    case hostdb::FieldType::character: return textValueOf(field, rules, value);
    case hostdb::FieldType::numeric: return numberValueOf(field, rules, value);
    case hostdb::FieldType::date: return dateValueOf(field, rules, value);
    case hostdb::FieldType::logical: return logicalValueOf(field, rules, value);
  }
  return refused("the field has no type");
}

std::string FieldPutter::putChecked(unsigned field, const sdftable::CheckedValue& checked) {
  if (checked.refused) return checked.bytes;
  table_.putColumns(field, checked.bytes);
  return {};
}

std::string FieldPutter::put(unsigned field, const FieldValue& value) {
  if (!value) {
    markChanged();
    return {};
  }
  return putChecked(field, *value);
}

std::string FieldPutter::putDouble(unsigned field, double number) {
  sdftable::checkNumber(table_.layout()[field], number, checked_, sdftable::ExtraDecimals::round);
  return putChecked(field, checked_);
}

std::string FieldPutter::putInteger(unsigned field, std::int64_t number) {
  char text[24];
  auto end = std::to_chars(text, text + sizeof text, number).ptr;
  sdftable::checkText(table_.layout()[field], std::string_view(text, static_cast<std::size_t>(end - text)), {},
                      checked_);
  return putChecked(field, checked_);
}

std::string FieldPutter::putDays(unsigned field, std::int64_t daysSince1970) {
  sdftable::checkDay(table_.layout()[field], daysSince1970 + epochDayNumber(), checked_);
  return putChecked(field, checked_);
}

std::string FieldPutter::putLogical(unsigned field, bool flag) {
  sdftable::checkFlag(table_.layout()[field], flag, checked_);
  return putChecked(field, checked_);
}

void FieldPutter::markChanged() { table_.markChanged(); }

void writeFrame(const std::string& target, const hostdb::Layout& layout, sdftable::Charset charset, bool truncate,
                const std::vector<FrameColumn>& columns, std::int64_t rows) {
  struct Prepared {
    const FrameColumn* column;
    const bool* missing;
    const void* values;
    std::vector<FieldValue> ready;  // C, O: the batch's values, made ready with the GIL
  };
  std::vector<Prepared> prepared;
  for (const FrameColumn& column : columns) {
    if (column.missing.size() != rows || column.values.size() != rows) {
      throw std::invalid_argument("column " + layout.at(column.field).name + " has not the frame's rows");
    }
    if (column.kind.size() != 1 || std::string_view("COFIDL").find(column.kind[0]) == std::string_view::npos) {
      throw std::invalid_argument("unknown column kind " + column.kind);
    }
    prepared.push_back({&column, static_cast<const bool*>(column.missing.data()), column.values.data(), {}});
  }
  if (target.empty()) throw std::invalid_argument("the path is empty");
  std::unique_ptr<sdftable::ReplacedFile> output = replacedFile(target);
  const std::string& path = output->path();
  try {
    LockedTable locked;
    std::optional<hostdb::Table>& table = *locked;
    {
      py::gil_scoped_release release;
      hostdb::ServiceScope scope;
      table.emplace(hostdb::Table::create(database(), path, layout));
    }
    for (std::int64_t start = 0; start < rows; start += kBatchRows) {
      const std::int64_t end = std::min(rows, start + kBatchRows);
      // The rows' objects, made ready in the order they are put; an exception
      // that a value raises is thrown once the values before it are put.
      std::optional<py::error_already_set> raised;
      std::int64_t last = end - 1;  // the last row to put
      for (Prepared& item : prepared) item.ready.clear();
      for (std::int64_t row = start; row < end && !raised; ++row) {
        for (Prepared& item : prepared) {
          const char kind = item.column->kind[0];
          if (kind != 'C' && kind != 'O') continue;
          PyObject* value = static_cast<PyObject* const*>(item.values)[row];
          try {
            item.ready.push_back(item.missing[row] ? FieldValue{}
                                 : kind == 'C'     ? textValueOf(layout[item.column->field], {charset, truncate}, value)
                                                   : fieldValueOf(layout[item.column->field], charset, truncate, value));
          } catch (py::error_already_set& error) {
            raised.emplace(std::move(error));
            last = row;
            break;
          }
        }
      }
      {
        py::gil_scoped_release release;
        hostdb::ServiceScope scope = table->hold();
        FieldPutter putter(*table);
        for (std::int64_t row = start; row <= last; ++row) {
          table->append();
          bool anything = false;
          const std::size_t index = static_cast<std::size_t>(row - start);
          for (const Prepared& item : prepared) {
            const FrameColumn& column = *item.column;
            const char kind = column.kind[0];
            if ((kind == 'C' || kind == 'O') && index >= item.ready.size()) break;  // the value that raised
            if (item.missing[row]) continue;
            std::string problem;
            switch (kind) {
              case 'C':
              case 'O': problem = putter.put(column.field, item.ready[index]); break;
              case 'F': problem = putter.putDouble(column.field, static_cast<const double*>(item.values)[row]); break;
              case 'I': problem = putter.putInteger(column.field, static_cast<const std::int64_t*>(item.values)[row]); break;
              case 'D': problem = putter.putDays(column.field, static_cast<const std::int64_t*>(item.values)[row]); break;
              case 'L': problem = putter.putLogical(column.field, static_cast<const bool*>(item.values)[row]); break;
            }
            if (!problem.empty()) {
              throw Refusal(target + ": row " + std::to_string(row) + ", column " + layout[column.field].name + ": " +
                                problem,
                            row, layout[column.field].name);
            }
            anything = true;
          }
          if (!anything) putter.markChanged();
        }
      }
      if (raised) throw *raised;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();  // the target stays as it was
    }
    {
      py::gil_scoped_release release;
      hostdb::ServiceScope scope;
      table->close();
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  } catch (const hostdb::DriverError& error) {
    hostdb::RaisedError named = error.error();
    named.fileName = target;  // not the temporary file
    throw hostdb::DriverError(named);
  }
  py::gil_scoped_release release;
  output->commit();
}

}  // namespace sdfpy
