// Writing Python values and frames into SDF files.
#include "python/src/frame_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <pybind11/numpy.h>

#include "cli/blanks.h"
#include "cli/field_text.h"
#include "cli/layout_parser.h"
#include "python/src/column_reader.h"
#include "python/src/driver_session.h"
#include "sdf/line_format.h"

namespace py = pybind11;

namespace sdfpy {

namespace {

std::string shown(PyObject* value) {
  PyObject* text = PyObject_Repr(value);
  if (text == nullptr) {
    PyErr_Clear();
    return "the value";
  }
  std::string result = py::reinterpret_steal<py::str>(text);
  return result.size() > 60 ? result.substr(0, 57) + "..." : result;
}

bool hasTimeOfDay(const py::handle& value) {
  for (const char* part : {"hour", "minute", "second", "microsecond", "nanosecond"}) {
    if (py::hasattr(value, part) && value.attr(part).cast<long long>() != 0) return true;
  }
  return false;
}

}  // namespace

std::string FieldPutter::putText(unsigned field, PyObject* text) {
  const hostdb::LayoutField& layoutField = table_.layout()[field];
  if (!PyUnicode_Check(text)) return shown(text) + " is not text";
  std::string problem;
  if (charset_ == sdfcli::Charset::utf8) {
    // Lone surrogates U+DC80 to U+DCFF stand for bytes that are not UTF-8.
    PyObject* encoded = PyUnicode_AsEncodedString(text, "utf-8", "surrogateescape");
    if (encoded == nullptr) {
      PyErr_Clear();
      return shown(text) + " holds a lone surrogate, which UTF-8 cannot hold";
    }
    bytes_.assign(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
  } else {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) {
      PyErr_Clear();
      return shown(text) + " holds a lone surrogate";
    }
    if (!sdfcli::fromUtf8(charset_, std::string_view(utf8, static_cast<std::size_t>(size)), bytes_, problem)) {
      return problem;
    }
  }
  if (!std::all_of(bytes_.begin(), bytes_.end(), [](char c) { return sdf::format::isData(static_cast<unsigned char>(c)); })) {
    return "a character field cannot hold CR, LF, NUL or 0x1A";
  }
  if (bytes_.size() > layoutField.width && !truncate_) {
    return shown(text) + " is longer than " + sdfcli::describeType(layoutField);
  }
  table_.putString(field, bytes_, truncate_ ? hostdb::TooLong::cut : hostdb::TooLong::refuse);
  return {};
}

std::string FieldPutter::putNumberText(unsigned field, std::string_view text) {
  const hostdb::LayoutField& layoutField = table_.layout()[field];
  text = sdfcli::trimmed(text);
  const sdfcli::NumberShape shape = sdfcli::shapeOf(text);
  if (!shape.isNumber) return "'" + std::string(text.substr(0, 60)) + "' is not a number for " + sdfcli::describeType(layoutField);
  if (shape.decimals > layoutField.decimals) {
    return std::string(text) + " has more decimals than " + sdfcli::describeType(layoutField);
  }
  if (!table_.fits(field, text)) return std::string(text) + " does not fit " + sdfcli::describeType(layoutField);
  table_.putDecimal(field, text);  // exactly these digits, at any width
  return {};
}

std::string FieldPutter::putDouble(unsigned field, double number) {
  if (!std::isfinite(number)) return std::to_string(number) + " is not a number a field holds";
  char text[sdfcli::kNumberTextBytes];
  // The shortest decimal text that reads back as this double.
  auto [end, failed] = std::to_chars(text, text + sizeof text, number, std::chars_format::fixed);
  if (failed != std::errc{}) return "the number has no decimal text";
  return putNumberText(field, std::string_view(text, static_cast<std::size_t>(end - text)));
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

std::string FieldPutter::putObject(unsigned field, PyObject* value) {
  if (value == Py_None) return {};
  py::handle object(value);
  switch (table_.layout()[field].type) {
    case hostdb::FieldType::character: return putText(field, value);
    case hostdb::FieldType::numeric: {
      if (PyBool_Check(value)) return shown(value) + " is not a number";
      if (PyFloat_Check(value)) return putDouble(field, PyFloat_AS_DOUBLE(value));
      if (PyUnicode_Check(value)) return putNumberText(field, object.cast<std::string>());
      PyObject* text = PyObject_Str(value);  // int, Decimal and other numbers by their decimal text
      if (text == nullptr) throw py::error_already_set();
      return putNumberText(field, py::reinterpret_steal<py::str>(text).cast<std::string>());
    }
    case hostdb::FieldType::date: {
      if (PyUnicode_Check(value)) {
        std::int32_t day = sdfcli::dateOfCell(sdfcli::trimmed(object.cast<std::string>()));
        if (day == 0) return shown(value) + " is not a date (YYYY-MM-DD or YYYYMMDD)";
        table_.putDate(field, day);
        return {};
      }
      if (!py::hasattr(object, "year") || !py::hasattr(object, "month") || !py::hasattr(object, "day")) {
        return shown(value) + " is not a date";
      }
      if (hasTimeOfDay(object)) return shown(value) + " has a time of day; a date field holds days only";
      std::int32_t day = runtime::dayNumber(object.attr("year").cast<int>(), object.attr("month").cast<int>(),
                                            object.attr("day").cast<int>());
      if (day == 0) return shown(value) + " is outside 0001-01-01 to 9999-12-31";
      table_.putDate(field, day);
      return {};
    }
    case hostdb::FieldType::logical: {
      if (PyUnicode_Check(value)) {
        bool flag = false;
        if (!sdfcli::logicalOfCell(sdfcli::trimmed(object.cast<std::string>()), flag)) {
          return shown(value) + " is not a logical (true/false, t/f, yes/no, y/n, 1/0)";
        }
        return putLogical(field, flag);
      }
      std::string typeName = Py_TYPE(value)->tp_name;
      if (!PyBool_Check(value) && typeName != "numpy.bool_" && typeName != "numpy.bool") {
        return shown(value) + " is not a logical";
      }
      return putLogical(field, PyObject_IsTrue(value) == 1);
    }
  }
  return "the field has no type";
}

void FieldPutter::markChanged() { table_.markChanged(); }

void writeFrame(const std::string& path, const hostdb::Layout& layout, sdfcli::Charset charset, bool truncate,
                const std::vector<FrameColumn>& columns, std::int64_t rows) {
  struct Prepared {
    const FrameColumn* column;
    const bool* missing;
    const void* values;
  };
  std::vector<Prepared> prepared;
  for (const FrameColumn& column : columns) {
    if (column.missing.size() != rows || column.values.size() != rows) {
      throw std::invalid_argument("column " + layout.at(column.field).name + " has not the frame's rows");
    }
    prepared.push_back({&column, static_cast<const bool*>(column.missing.data()), column.values.data()});
  }
  hostdb::ServiceScope scope;
  useCharset(charset);
  hostdb::Table table = hostdb::Table::create(database(), path, layout);
  FieldPutter putter(table, charset, truncate);
  for (std::int64_t row = 0; row < rows; ++row) {
    table.append();
    bool anything = false;
    for (const Prepared& item : prepared) {
      if (item.missing[row]) continue;
      const FrameColumn& column = *item.column;
      std::string problem;
      switch (column.kind[0]) {
        case 'C': problem = putter.putText(column.field, static_cast<PyObject* const*>(item.values)[row]); break;
        case 'O': problem = putter.putObject(column.field, static_cast<PyObject* const*>(item.values)[row]); break;
        case 'F': problem = putter.putDouble(column.field, static_cast<const double*>(item.values)[row]); break;
        case 'I': problem = putter.putInteger(column.field, static_cast<const std::int64_t*>(item.values)[row]); break;
        case 'D': problem = putter.putDays(column.field, static_cast<const std::int64_t*>(item.values)[row]); break;
        case 'L': problem = putter.putLogical(column.field, static_cast<const bool*>(item.values)[row]); break;
        default: throw std::invalid_argument("unknown column kind " + column.kind);
      }
      if (!problem.empty()) {
        throw Refusal("row " + std::to_string(row) + ", column " + layout[column.field].name + ": " + problem, row,
                      layout[column.field].name);
      }
      anything = true;
    }
    if (!anything) putter.markChanged();
  }
  table.close();
}

}  // namespace sdfpy
