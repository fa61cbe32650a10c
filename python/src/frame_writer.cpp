// Writing Python values and frames into SDF files.
#include "python/src/frame_writer.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <pybind11/numpy.h>

#include "table/blanks.h"
#include "table/field_text.h"
#include "table/files.h"
#include "table/layout_parser.h"
#include "python/src/column_reader.h"
#include "python/src/driver_session.h"
#include "sdf/line_format.h"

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

FieldValue valueOfKind(FieldValue::Kind kind, std::string text = {}, host::Int day = 0, bool flag = false) {
  FieldValue value;
  value.kind = kind;
  value.text = std::move(text);
  value.day = day;
  value.flag = flag;
  return value;
}
FieldValue refused(std::string why) { return valueOfKind(FieldValue::Kind::refused, std::move(why)); }
FieldValue decimal(std::string text) { return valueOfKind(FieldValue::Kind::decimal, std::move(text)); }
FieldValue day(host::Int number) { return valueOfKind(FieldValue::Kind::day, {}, number); }
FieldValue logical(bool flag) { return valueOfKind(FieldValue::Kind::logical, {}, 0, flag); }

// The shortest decimal text that reads back as `number`, in `text`; answers
// why there is none, or "".
std::string decimalTextOf(double number, std::string& text) {
  if (!std::isfinite(number)) return std::to_string(number) + " is not a number a field holds";
  char digits[sdftable::kNumberTextBytes];
  auto [end, failed] = std::to_chars(digits, digits + sizeof digits, number, std::chars_format::fixed);
  if (failed != std::errc{}) return "the number has no decimal text";
  text.assign(digits, end);
  return {};
}

bool hasTimeOfDay(const py::handle& value) {
  for (const char* part : {"hour", "minute", "second", "microsecond", "nanosecond"}) {
    if (py::hasattr(value, part) && value.attr(part).cast<long long>() != 0) return true;
  }
  return false;
}

FieldValue textValueOf(const hostdb::LayoutField& field, sdftable::Charset charset, bool truncate, PyObject* text) {
  if (!PyUnicode_Check(text)) return refused(shown(text) + " is not text");
  FieldValue value = valueOfKind(FieldValue::Kind::text);
  if (charset == sdftable::Charset::utf8) {
    // Lone surrogates U+DC80 to U+DCFF stand for bytes that are not UTF-8.
    PyObject* encoded = PyUnicode_AsEncodedString(text, "utf-8", "surrogateescape");
    if (encoded == nullptr) {
      PyErr_Clear();
      return refused(shown(text) + " holds a lone surrogate, which UTF-8 cannot hold");
    }
    value.text.assign(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
  } else {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) {
      PyErr_Clear();
      return refused(shown(text) + " holds a lone surrogate");
    }
    std::string problem;
    if (!sdftable::fromUtf8(charset, std::string_view(utf8, static_cast<std::size_t>(size)), value.text, problem)) {
      return refused(problem);
    }
  }
  if (!sdf::format::holdsOnlyData(reinterpret_cast<const unsigned char*>(value.text.data()), value.text.size())) {
    return refused("a character field cannot hold CR, LF, NUL or 0x1A");
  }
  if (value.text.size() > field.width && !truncate) {
    return refused(shown(text) + " is longer than " + sdftable::describeType(field));
  }
  return value;
}

FieldValue numberValueOf(PyObject* value) {
  if (PyBool_Check(value)) return refused(shown(value) + " is not a number");
  std::string text;
  if (PyFloat_Check(value)) {
    std::string problem = decimalTextOf(PyFloat_AS_DOUBLE(value), text);
    return problem.empty() ? decimal(std::move(text)) : refused(std::move(problem));
  }
  if (PyUnicode_Check(value)) return decimal(py::handle(value).cast<std::string>());
  PyObject* str = PyObject_Str(value);  // int, Decimal and other numbers by their decimal text
  if (str == nullptr) throw py::error_already_set();
  return decimal(py::reinterpret_steal<py::str>(str).cast<std::string>());
}

FieldValue dateValueOf(PyObject* value) {
  py::handle object(value);
  if (PyUnicode_Check(value)) {
    std::int32_t number = sdftable::dateOfCell(sdftable::trimmed(object.cast<std::string>()));
    if (number == 0) return refused(shown(value) + " is not a date (YYYY-MM-DD or YYYYMMDD)");
    return day(number);
  }
  if (!py::hasattr(object, "year") || !py::hasattr(object, "month") || !py::hasattr(object, "day")) {
    return refused(shown(value) + " is not a date");
  }
  if (hasTimeOfDay(object)) return refused(shown(value) + " has a time of day; a date field holds days only");
  std::int32_t number = runtime::dayNumber(object.attr("year").cast<int>(), object.attr("month").cast<int>(),
                                           object.attr("day").cast<int>());
  if (number == 0) return refused(shown(value) + " is outside 0001-01-01 to 9999-12-31");
  return day(number);
}

FieldValue logicalValueOf(PyObject* value) {
  if (PyUnicode_Check(value)) {
    bool flag = false;
    if (!sdftable::logicalOfCell(sdftable::trimmed(py::handle(value).cast<std::string>()), flag)) {
      return refused(shown(value) + " is not a logical (true/false, t/f, yes/no, y/n, 1/0)");
    }
    return logical(flag);
  }
  std::string typeName = Py_TYPE(value)->tp_name;
  if (!PyBool_Check(value) && typeName != "numpy.bool_" && typeName != "numpy.bool") {
    return refused(shown(value) + " is not a logical");
  }
  return logical(PyObject_IsTrue(value) == 1);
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
  if (value == Py_None) return {};
  switch (field.type) {
    case hostdb::FieldType::character: return textValueOf(field, charset, truncate, value);
    case hostdb::FieldType::numeric: return numberValueOf(value);
    case hostdb::FieldType::date: return dateValueOf(value);
    case hostdb::FieldType::logical: return logicalValueOf(value);
  }
  return refused("the field has no type");
}

std::string FieldPutter::put(unsigned field, const FieldValue& value) {
  switch (value.kind) {
    case FieldValue::Kind::nothing: markChanged(); return {};
    case FieldValue::Kind::text:
      table_.putString(field, value.text, truncate_ ? hostdb::TooLong::cut : hostdb::TooLong::refuse);
      return {};
    case FieldValue::Kind::decimal: return putNumberText(field, value.text);
    case FieldValue::Kind::day: table_.putDate(field, value.day); return {};
    case FieldValue::Kind::logical: return putLogical(field, value.flag);
    case FieldValue::Kind::refused: return value.text;
  }
  return "the value has no kind";
}

std::string FieldPutter::putNumberText(unsigned field, std::string_view text) {
  const hostdb::LayoutField& layoutField = table_.layout()[field];
  text = sdftable::trimmed(text);
  const sdftable::NumberShape shape = sdftable::shapeOf(text);
  if (!shape.isNumber) return "'" + std::string(text.substr(0, 60)) + "' is not a number for " + sdftable::describeType(layoutField);
  if (shape.decimals > layoutField.decimals) {
    return std::string(text) + " has more decimals than " + sdftable::describeType(layoutField);
  }
  if (!table_.fits(field, text)) return std::string(text) + " does not fit " + sdftable::describeType(layoutField);
  table_.putDecimal(field, text);  // exactly these digits, at any width
  return {};
}

std::string FieldPutter::putDouble(unsigned field, double number) {
  std::string text;
  std::string problem = decimalTextOf(number, text);
  return problem.empty() ? putNumberText(field, text) : problem;
}

std::string FieldPutter::putInteger(unsigned field, std::int64_t number) {
  char text[24];
  auto end = std::to_chars(text, text + sizeof text, number).ptr;
  return putNumberText(field, std::string_view(text, static_cast<std::size_t>(end - text)));
}

std::string FieldPutter::putDays(unsigned field, std::int64_t daysSince1970) {
  static const std::int64_t firstDay = runtime::dayNumber(1, 1, 1);
  static const std::int64_t lastDay = runtime::dayNumber(9999, 12, 31);
  const std::int64_t day = daysSince1970 + epochDayNumber();
  if (day < firstDay || day > lastDay) return "the date is outside 0001-01-01 to 9999-12-31";
  table_.putDate(field, static_cast<host::Int>(day));
  return {};
}

std::string FieldPutter::putLogical(unsigned field, bool flag) {
  table_.putLogical(field, flag);
  return {};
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
                                 : kind == 'C'     ? textValueOf(layout[item.column->field], charset, truncate, value)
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
        FieldPutter putter(*table, truncate);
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
    }
    py::gil_scoped_release release;
    hostdb::ServiceScope scope;
    table->close();
  } catch (const hostdb::DriverError& error) {
    hostdb::RaisedError named = error.error();
    named.fileName = target;  // not the temporary file
    throw hostdb::DriverError(named);
  }
  py::gil_scoped_release release;
  output->commit();
}

}  // namespace sdfpy
