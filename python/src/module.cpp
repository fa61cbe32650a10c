// The extension module sdfdriver._sdfdriver: the driver's tables for Python.
// The package's Python code builds frames and arrays on what it answers.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <set>

#include "python/src/column_reader.h"
#include "python/src/driver_session.h"
#include "python/src/frame_writer.h"
#include "table/blanks.h"
#include "table/errors.h"
#include "table/field_text.h"
#include "table/layout_inference.h"
#include "table/layout_parser.h"
#include "table/names.h"
#include "table/worker_pool.h"

namespace py = pybind11;

namespace sdfpy {

namespace {

// A layout given as text ("NAME:C:10,...", "@FILE") or as a sequence of
// (name, type[, width[, decimals]]) tuples, checked by the command's rules.
sdftable::Layout layoutOf(const py::handle& given) {
  // A str can be iterated too, so it is taken out first; the loop below would read its characters
  // as fields.
  if (py::isinstance<py::str>(given)) return sdftable::parseLayout(given.cast<std::string>());
  std::string text;
  for (const py::handle& entry : given) {
    py::tuple field = py::reinterpret_borrow<py::object>(entry).cast<py::tuple>();
    if (field.size() < 2 || field.size() > 4) {
      throw std::invalid_argument("a layout field is (name, type[, width[, decimals]])");
    }
    std::string line = py::str(field[0]).cast<std::string>() + ":" + py::str(field[1]).cast<std::string>();
    // A decimals of 0 says nothing: the form of the tuples parse_layout answers.
    std::size_t given = field.size() == 4 && field[3].cast<long long>() == 0 ? 3 : field.size();
    // Width and decimals follow the name and type: ("AGE", "N", 5, 0) has given = 3 and becomes
    // "AGE:N:5", while ("PRICE", "N", 8, 2) becomes "PRICE:N:8:2".
    for (std::size_t i = 2; i < given; ++i) line.append(":").append(std::to_string(field[i].cast<long long>()));
    // The text is put together with one field to a line, so a name with a newline in it would
    // otherwise bring in a second field. The check covers the finished line, the type included.
    if (line.find_first_of(",\n#") != std::string::npos)
      throw sdftable::UsageError("layout field '" + line + "': a name holds letters, digits and '_' only");
    text += line + "\n";
  }
  return sdftable::parseLayoutText(text);
}

// The enum's value is cast straight to the type's letter. The tuples can be given back to
// layoutOf, which drops a decimals of 0 again, so a layout survives the round trip.
py::list layoutTuples(const sdftable::Layout& layout) {
  py::list fields;
  for (const sdftable::LayoutField& field : layout) {
    fields.append(
        py::make_tuple(field.name, std::string(1, static_cast<char>(field.type)), field.width, field.decimals));
  }
  return fields;
}

// Resolves a field given by name or by number. Names are compared in lower case and the first
// match wins; numbers count from 0. An unknown name raises KeyError and a number outside the
// layout IndexError.
unsigned fieldIndex(const sdftable::Layout& layout, const py::handle& field) {
  if (py::isinstance<py::str>(field)) {
    const std::string wanted = sdftable::lowerCase(field.cast<std::string>());
    for (unsigned i = 0; i < layout.size(); ++i) {
      if (sdftable::lowerCase(layout[i].name) == wanted) return i;
    }
    throw py::key_error("no field " + field.cast<std::string>());
  }
  // Read as a signed 64-bit number and narrowed after the range check. Cast to unsigned at once,
  // 4294967296 would quietly become field 0; a negative index is refused too, not counted from the
  // end as Python's lists do.
  long long index = field.cast<long long>();
  if (index < 0 || static_cast<std::size_t>(index) >= layout.size()) {
    throw py::index_error("field index " + std::to_string(index) + " out of range (the table has " +
                          std::to_string(layout.size()) + " fields)");
  }
  return static_cast<unsigned>(index);
}

// Turns the Python arguments into a ReadRequest and refuses bad ones before readColumns is called.
// Records count from 1; a count of 0 passes, and a count of None stays empty in the request.
py::dict readColumnsOf(const std::string& path, const py::handle& layout, const std::string& charset,
                       const std::optional<std::vector<std::string>>& columns, std::int64_t first,
                       std::optional<std::int64_t> count, bool keepBlanks, bool wholeLines,
                       std::optional<unsigned> jobs, const std::string& errors, bool blankTextMissing,
                       const std::optional<py::dict>& missing) {
  ReadRequest request;
  request.path = path;
  request.layout = layoutOf(layout);
  request.charset = sdftable::parseCharset(charset);
  if (first < 1) throw std::invalid_argument("first must be 1 or more");
  if (count && *count < 0) throw std::invalid_argument("count must not be negative");
  request.first = first;
  request.count = count;
  request.keepBlanks = keepBlanks;
  if (errors != "coerce" && errors != "raise") throw std::invalid_argument("errors is 'coerce' or 'raise'");
  request.errors = errors == "raise" ? TextErrors::raise : TextErrors::coerce;
  request.placement = wholeLines ? Placement::wholeLines : Placement::anyLines;
  // A jobs of 0 or 65 raises ValueError here. A negative one does not get this far: pybind11
  // cannot convert it to unsigned and raises TypeError.
  if (jobs && (*jobs < 1 || *jobs > 64)) throw std::invalid_argument("jobs must be 1 to 64");
  request.jobs = jobs;
  if (columns) {
    for (const std::string& name : *columns) {
      // Wrapped as a str, a column called "3" is looked up as a name and never taken for field
      // number 3.
      unsigned index = fieldIndex(request.layout, py::str(name));
      for (unsigned seen : request.fields) {
        // Indexes are compared, not names, so "Age" and "AGE" count as the same column. The result
        // is keyed by field name and has no place for a second copy.
        if (seen == index) throw std::invalid_argument("column " + name + " is asked for twice");
      }
      request.fields.push_back(index);
    }
  } else {
    for (unsigned i = 0; i < request.layout.size(); ++i) request.fields.push_back(i);
  }
  request.blankTextMissing = blankTextMissing;
  if (missing) {
    for (unsigned field : request.fields) {
      const py::str name(request.layout[field].name);
      if (!missing->contains(name)) {
        // missingTexts and missingNumbers run in step with request.fields, so a field without an
        // entry still gets an empty one. With fields [2, 0] and an entry for field 0 alone, the
        // lists are [[], [...]]. The lookup uses the layout's own spelling of the name; unlike the
        // columns argument, it does not ignore case. Without a missing dict both lists stay empty.
        request.missingTexts.emplace_back();
        request.missingNumbers.emplace_back();
        continue;
      }
      const py::tuple given = (*missing)[name].cast<py::tuple>();
      request.missingTexts.push_back(given[0].cast<std::vector<std::string>>());
      request.missingNumbers.push_back(given[1].cast<std::vector<double>>());
    }
  }
  return readColumns(request);
}

// Checks the prepared columns and hands them to writeFrame, which reads the arrays through raw
// pointers. Type and memory order therefore have to be settled here; writeFrame itself checks the
// lengths and the kind letters.
void writeFrameOf(const std::string& path, const py::handle& layout, const std::string& charset, bool truncate,
                  const py::list& columns, std::int64_t rows) {
  sdftable::Layout fields = layoutOf(layout);
  std::vector<FrameColumn> prepared;
  for (const py::handle& entry : columns) {
    // An entry is (field, kind, values, missing) and must be a real tuple, since
    // reinterpret_borrow checks nothing.
    py::tuple column = py::reinterpret_borrow<py::tuple>(entry);
    FrameColumn item;
    item.field = fieldIndex(fields, column[0]);
    item.kind = column[1].cast<std::string>();
    item.values = column[2].cast<py::array>();
    // A mask of another type or with gaps between its items is converted to a packed bool array,
    // because writeFrame indexes its data as const bool*.
    item.missing = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(column[3]);
    // Values are refused rather than converted: writeFrame casts their data to double, int64, bool
    // or object pointers and indexes it by row, so another type or a stepped view such as a[::2]
    // would be read wrongly. An unknown kind is compared with the object type here and is turned
    // down by writeFrame if it passes.
    if (!item.values.dtype().is(py::dtype(item.kind == "F"                       ? "float64"
                                          : item.kind == "L"                     ? "bool"
                                          : item.kind == "I" || item.kind == "D" ? "int64"
                                                                                 : "O")) ||
        !(item.values.flags() & py::array::c_style)) {
      throw std::invalid_argument("column " + fields[item.field].name + ": values of the wrong array type");
    }
    // The item holds references to its arrays, which keeps their memory alive while writeFrame
    // works with the GIL released.
    prepared.push_back(std::move(item));
  }
  writeFrame(path, fields, sdftable::parseCharset(charset), truncate, prepared, rows);
}

// The layout inferred from the records of the file at `path`, with how well
// each field fits: a dict of "layout" (as layoutTuples), "records" looked
// at, "fields" ((first column from 1, records that fit, blank, misfits,
// [(record, text)]) in layout order), "longer" ((count, [(record, text)]))
// and "report" (the command's lines). The texts, the report's among them,
// are the file's bytes decoded in `charset`.
py::dict inferLayoutOf(const std::string& path, bool header, std::optional<std::uint64_t> sample,
                       std::optional<unsigned> jobs, std::size_t misfits, const std::string& charset) {
  sdftable::InferenceOptions options;
  options.header = header;
  if (sample && *sample < 1) throw std::invalid_argument("sample must be 1 or more");
  // 0 stands for "no sample given", which is why an explicit 0 is refused above instead of passing
  // for it.
  options.sample = sample.value_or(0);
  if (jobs && (*jobs < 1 || *jobs > 64)) throw std::invalid_argument("jobs must be 1 to 64");
  options.jobs = jobs.value_or(sdftable::automaticJobs());
  options.misfitsKept = misfits;
  const sdftable::Charset decoding = sdftable::parseCharset(charset);
  sdftable::InferredLayout inferred;
  {
    // inferLayout works on C++ values alone here. Its result is declared outside the block, so the
    // Python lists are built from it once the GIL is back.
    py::gil_scoped_release release;
    inferred = sdftable::inferLayout(path, options);
  }
  // Builds the [(record, text)] lists for the fields' misfits and for the longer records. The last
  // argument of textObject is the one that get() fills with keepBlanks_; true is passed so that
  // the text is shown with its blanks.
  const auto listed = [&](const std::vector<sdftable::Misfit>& kept) {
    py::list records;
    for (const sdftable::Misfit& misfit : kept) {
      records.append(py::make_tuple(misfit.record, textObject(decoding, misfit.text, true)));
    }
    return records;
  };
  py::list fields;
  for (const sdftable::InferredField& field : inferred.fields) {
    // The start is counted from 0 inside and from 1 in the answer. The records that fit are what
    // the misfits leave: a field at start 10 with 3 misfits in 100 records gives (11, 97, blanks,
    // 3, [...]).
    fields.append(py::make_tuple(field.start + 1, inferred.records - field.misfitCount, field.blanks, field.misfitCount,
                                 listed(field.misfits)));
  }
  py::dict result;
  result["layout"] = layoutTuples(inferred.layout());
  result["records"] = inferred.records;
  result["fields"] = fields;
  result["longer"] = py::make_tuple(inferred.longerCount, listed(inferred.longer));
  // describeFit is given the file's character set and its lines are read as UTF-8, whatever that
  // character set is. Passing decoding to textObject as well would decode the lines by the wrong
  // rules.
  result["report"] = textObject(sdftable::Charset::utf8, sdftable::describeFit(inferred, decoding), true);
  return result;
}

// A table for Python. Every call on the driver holds a ServiceScope, taken
// with the GIL released; values cross to and from Python outside it.
class PyTable;
// Plain pointers that own nothing. The constructor adds a table once it is open, close() and the
// destructor take it out, and closeAll() works on those left.
std::set<PyTable*>& openTables() {  // guarded by the ServiceScope
  static std::set<PyTable*> tables;
  return tables;
}

// The work on a field is split in two: Python values are converted with the GIL held, and the
// driver is called through locked() with the GIL released and the scope held. Plain C++ values
// such as ReadValue and FieldValue carry the data from one side to the other. A new method that
// calls the driver has to keep to this split.
class PyTable {
  // A field's value read from the current record, before it becomes a Python object.
  struct ReadValue {
    bool blank = false;        // N, L: the field holds only blanks
    std::string text;          // C: the field's bytes; N wider than kWidestInteger without decimals: its decimal text
    host::Int day = 0;         // D: the runtime's day number, 0 for the empty date
    double number = 0;         // N with decimals
    std::int64_t integer = 0;  // N without decimals, at most kWidestInteger digits
    bool flag = false;         // L
  };

  // The open table; the caller holds a ServiceScope.
  sdftable::Table& openTable() {
    // Checked on each call, because another thread may have closed the table since the last one.
    // Python sees a TableClosedError.
    if (!table_ || !table_->isOpen()) throw TableClosed("the table is closed");
    return *table_;
  }
  // Runs `operation` on the open table within a ServiceScope; the caller has released the GIL.
  template <typename Operation> auto locked(Operation operation) {
    // The scope is taken before openTable() looks, so no other thread can close the table between
    // the check and the operation. The auto return type copies a reference into a value, made
    // before the scope ends.
    hostdb::ServiceScope scope;
    return operation(openTable());
  }

 public:
  PyTable(const std::string& path, const py::handle& layout, const std::string& charset, const std::string& mode,
          bool keepBlanks, bool truncate)
      : layout_(layoutOf(layout)),
        charset_(sdftable::parseCharset(charset)),
        keepBlanks_(keepBlanks),
        truncate_(truncate) {
    if (mode != "r" && mode != "w") throw std::invalid_argument("mode is 'r' (open) or 'w' (create)");
    // The GIL is given up only here because the member initializers above still read the Python
    // layout. From this line on the constructor uses C++ values alone.
    py::gil_scoped_release release;
    hostdb::ServiceScope scope;
    table_.emplace(mode == "w" ? sdftable::Table::create(database(), path, layout_)
                               : sdftable::Table::open(database(), path, layout_));
    // Comes last: when create or open throws, the destructor does not run, and a pointer added
    // earlier would stay in the set after the object is gone.
    openTables().insert(this);
  }
  ~PyTable() {  // the GIL is held, and nothing that holds the scope waits for it
    hostdb::ServiceScope scope;
    // Does nothing when close() has already taken the table out.
    openTables().erase(this);
    table_.reset();  // errors are dropped; close() reports them
  }

  // The methods that touch no Python object run with the GIL released.
  void close() {
    hostdb::ServiceScope scope;
    // Does not go through locked(), which would throw TableClosed: closing a table twice is
    // allowed and the second call does nothing.
    if (!table_ || !table_->isOpen()) return;
    // Taken out before the driver closes the file, so the table has left the set even when close()
    // throws.
    openTables().erase(this);
    table_->close();
  }
  void goTop() {
    locked([](sdftable::Table& table) { table.goTop(); });
  }
  void goBottom() {
    locked([](sdftable::Table& table) { table.goBottom(); });
  }
  void goTo(std::int64_t number) {
    locked([number](sdftable::Table& table) { table.goTo(static_cast<host::Int>(number)); });
  }
  void skip(std::int64_t count) {
    locked([count](sdftable::Table& table) { table.skip(static_cast<host::Int>(count)); });
  }
  bool bof() {
    return locked([](sdftable::Table& table) { return table.bof(); });
  }
  bool eof() {
    return locked([](sdftable::Table& table) { return table.eof(); });
  }
  std::int64_t recno() {
    return locked([](sdftable::Table& table) { return table.recno(); });
  }
  std::int64_t reccount() {
    return locked([](sdftable::Table& table) { return table.reccount(); });
  }
  std::string fullPath() {
    return locked([](sdftable::Table& table) { return table.fullPath(); });
  }
  void append() {
    locked([](sdftable::Table& table) { table.append(); });
  }
  void goCold() {
    locked([](sdftable::Table& table) { table.goCold(); });
  }
  bool isOpen() {
    // Answers false for a closed table where the calls through locked() throw.
    hostdb::ServiceScope scope;
    return table_ && table_->isOpen();
  }
  // Needs no scope and works on a closed table, as layout_ is this object's own constant copy.
  py::list layout() const { return layoutTuples(layout_); }

  // The field's value: str, int or float, datetime.date, bool; None for a
  // blank number, logical or date.
  py::object get(const py::handle& which) {
    const unsigned field = fieldIndex(layout_, which);
    const sdftable::LayoutField& layoutField = layout_[field];
    // Matters only to integerOf, for whole-number fields. A field wider than kWidestInteger goes
    // through getDecimal instead, and valueIn then ignores the flag.
    const bool everyDigit = layoutField.decimals == 0 && layoutField.width > sdftable::kExactDigits;
    ReadValue value;
    {
      // Within this block the field is copied into value. The scope ends inside locked(), before
      // the GIL is taken again, and the Python object is made after both.
      py::gil_scoped_release release;
      locked([&](sdftable::Table& table) { value = valueIn(table, field, everyDigit); });
    }
    switch (layoutField.type) {
      case sdftable::FieldType::character: return textObject(charset_, value.text, keepBlanks_);
      case sdftable::FieldType::date: {
        if (value.day == 0) return py::none();
        runtime::CivilDate date = runtime::civilDate(value.day);
        // Looked up on the first date read and kept for later calls.
        static py::object dateType = py::module_::import("datetime").attr("date");
        return dateType(date.year, date.month, date.day);
      }
      case sdftable::FieldType::numeric:
        if (value.blank) return py::none();
        if (layoutField.decimals != 0) return py::float_(value.number);
        // Python's int takes decimal text of this length, which int64_t could not hold. An empty
        // text from a field that is not blank reads as 0; int("") would raise ValueError.
        if (layoutField.width > kWidestInteger) return value.text.empty() ? py::int_(0) : py::int_(py::str(value.text));
        return py::int_(value.integer);
      case sdftable::FieldType::logical: return value.blank ? py::object(py::none()) : py::bool_(value.flag);
    }
    return py::none();
  }

  // Puts a value by the field's type; None puts nothing but marks the
  // record changed. Refused values raise DataError naming the field and
  // leave it as it was.
  void put(const py::handle& which, const py::handle& value) {
    const unsigned field = fieldIndex(layout_, which);
    const FieldValue ready = fieldValueOf(layout_[field], charset_, truncate_, value.ptr());
    std::string problem;
    {
      py::gil_scoped_release release;
      locked([&](sdftable::Table& table) { problem = FieldPutter(table).put(field, ready); });
    }
    if (!problem.empty()) throw Refusal("column " + layout_[field].name + ": " + problem, -1, layout_[field].name);
  }

  static void closeAll() {
    // A copy of the set, because close() erases from the set and would upset a loop over it. The
    // scope is not kept for the loop; close() takes it anew for each table.
    std::vector<PyTable*> tables;
    {
      py::gil_scoped_release release;
      hostdb::ServiceScope scope;
      tables.assign(openTables().begin(), openTables().end());
    }
    for (PyTable* table : tables) {
      try {
        // Stands inside the try, so the GIL is back before the handler and the next round. A table
        // that fails to close does not stop the others.
        py::gil_scoped_release release;
        table->close();
      } catch (const std::exception&) {
        // at exit there is nobody left to tell
      }
    }
  }

 private:
  // The field's value in the current record; the caller holds the scope.
  static ReadValue valueIn(sdftable::Table& table, unsigned field, bool everyDigit) {
    ReadValue value;
    switch (table.layout()[field].type) {
      case sdftable::FieldType::character: value.text = table.getText(field); break;
      case sdftable::FieldType::date: value.day = table.getDate(field); break;
      case sdftable::FieldType::numeric: {
        // Blankness is judged from the raw columns before the number is read. That keeps a blank
        // field, which get() answers with None, apart from a field that holds 0. A character field
        // has no such test: its blanks are text.
        value.blank = sdftable::isBlank(table.fieldColumns(field));
        if (value.blank) break;
        const sdftable::LayoutField& layoutField = table.layout()[field];
        // Decimals decide first: a field with decimals is read as a double whatever its width.
        // Whole numbers go by width, as decimal text beyond kWidestInteger and as int64_t up to
        // it.
        if (layoutField.decimals != 0) {
          value.number = table.getNumber(field);
        } else if (layoutField.width > kWidestInteger) {
          value.text = table.getDecimal(field);
        } else {
          value.integer = integerOf(table, field, everyDigit);
        }
        break;
      }
      case sdftable::FieldType::logical:
        value.blank = sdftable::isBlank(table.fieldColumns(field));
        if (!value.blank) value.flag = table.getLogical(field);
        break;
    }
    return value;
  }

  const sdftable::Layout layout_;  // the table's layout, also once it is closed
  // Empty until the constructor's body fills it, after giving up the GIL and taking the scope.
  std::optional<sdftable::Table> table_;
  sdftable::Charset charset_;
  bool keepBlanks_;
  bool truncate_;
};

// Limits fault injection to the services listed here; another name raises ValueError.
runtime::Service serviceNamed(const std::string& name) {
  static const std::pair<const char*, runtime::Service> kInjectable[] = {
      {"HostAlloc", runtime::Service::HostAlloc},
      {"HostFileOpen", runtime::Service::HostFileOpen},
      {"HostFileRead", runtime::Service::HostFileRead},
      {"HostFileWrite", runtime::Service::HostFileWrite},
      {"HostFileSeek", runtime::Service::HostFileSeek}};
  for (const auto& [known, service] : kInjectable) {
    if (name == known) return service;
  }
  throw std::invalid_argument("no fault can be injected into " + name);
}

// Finds the class in the Python package at the time of the error and sets an instance of it as the
// pending exception. The arguments are unpacked into the class's constructor, so each tuple has to
// fit the class named with it.
void raisePython(const char* errorClass, const py::tuple& arguments) {
  py::object type = py::module_::import("sdfdriver.errors").attr(errorClass);
  PyErr_SetObject(type.ptr(), type(*arguments).ptr());
}

// Raises the FileError (an OSError of the cause `code`) of sdfdriver.errors.file_error.
void raiseFileError(const std::string& message, int code, const std::string& file, const py::object& record) {
  py::object error = py::module_::import("sdfdriver.errors").attr("file_error")(message, code, file, record);
  // file_error answers a finished exception object, so its class is read from the object itself
  // rather than named here.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

// Turns days since 1970 into nanoseconds in place, in one pass; a day that
// datetime64[ns] cannot hold becomes NaT (numpy's int64 minimum, which is
// left as it stands). Answers how many did and the position of the first,
// with its day, or (0, -1, 0).
py::tuple daysToNanoseconds(py::array_t<std::int64_t, 0> days) {
  constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kNsPerDay = 86'400'000'000'000;
  // The last day whose product still fits: 9223372036854775807 / 86400000000000 gives 106751. Day
  // 106752 would need 9223372800000000000, just over the limit. The same bound serves below zero,
  // and no product can equal kNaT.
  constexpr std::int64_t kLastDay = std::numeric_limits<std::int64_t>::max() / kNsPerDay;
  // The loop steps through the data as one packed block, so a stepped or reversed view is refused.
  // With one value or none the stride plays no part.
  if (days.ndim() != 1 || (days.size() > 1 && days.strides(0) != static_cast<py::ssize_t>(sizeof(std::int64_t)))) {
    throw std::invalid_argument("days: a one-dimensional int64 array in one block is needed");
  }
  // mutable_data() throws for a read-only array, so it is called while the GIL is still held; the
  // loop then needs just the pointer and the size.
  std::int64_t* values = days.mutable_data();
  const auto size = static_cast<std::size_t>(days.size());
  std::int64_t outside = 0, first = -1, firstDay = 0;
  {
    py::gil_scoped_release release;
    for (std::size_t i = 0; i < size; ++i) {
      const std::int64_t day = values[i];
      // Must come before the range test, which the smallest int64 would fail; values that were NaT
      // already would then be counted as lost days.
      if (day == kNaT) continue;
      if (day < -kLastDay || day > kLastDay) {
        // Counts each lost day but notes the place of the first alone. [0, 200000, NaT, -1]
        // becomes [0, NaT, NaT, -86400000000000] and the answer is (1, 1, 200000).
        if (outside++ == 0) {
          first = static_cast<std::int64_t>(i);
          firstDay = day;
        }
        values[i] = kNaT;
        continue;
      }
      values[i] = day * kNsPerDay;
    }
  }
  return py::make_tuple(outside, first, firstDay);
}

}  // namespace

}  // namespace sdfpy

PYBIND11_MODULE(_sdfdriver, module) {
  using namespace sdfpy;
  module.doc() = "The SDF driver's tables: columns read in C++, frames written by the driver.";

  // Maps C++ exceptions to Python's. The order of the handlers matters: TableClosed,
  // invalid_argument and out_of_range are all logic_errors, so the logic_error handler has to stay
  // last or it would take them. An exception that matches none leaves the lambda, and pybind11
  // offers it to its next translator; the key_error and index_error of fieldIndex go that way.
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const Refusal& error) {
      // A row below 0 and an empty column name become None, which is how a refusal from Table.put,
      // thrown with row -1, arrives without a row.
      raisePython("DataError",
                  py::make_tuple(error.what(), error.row < 0 ? py::object(py::none()) : py::int_(error.row),
                                 error.column.empty() ? py::object(py::none()) : py::str(error.column)));
    } catch (const sdftable::DriverError& error) {
      const auto code = static_cast<int>(error.error().word(host::err::kOsCode));
      // An operating system code makes this an OSError, with the driver's own three codes passed
      // along as the record. Without one it is a plain DriverError.
      if (code != 0) {
        raiseFileError(error.what(), code, error.error().fileName,
                       py::make_tuple(error.subsystem(), error.subcode(), error.genericCode()));
        return;
      }
      raisePython("DriverError", py::make_tuple(error.what(), error.subsystem(), error.subcode(), error.genericCode()));
    } catch (const sdftable::FileError& error) {
      raiseFileError(error.what(), error.code, "", py::none());
    } catch (const sdftable::DataError& error) {
      raisePython("DataError", py::make_tuple(error.what()));
    } catch (const sdftable::UsageError& error) {
      PyErr_SetString(PyExc_ValueError, error.what());
    } catch (const TableClosed& error) {
      raisePython("TableClosedError", py::make_tuple(error.what()));
    } catch (const std::invalid_argument& error) {
      PyErr_SetString(PyExc_ValueError, error.what());
    } catch (const std::out_of_range& error) {
      PyErr_SetString(PyExc_IndexError, error.what());
    } catch (const std::logic_error& error) {  // a use the table API refuses (a second writer of a file, say)
      raisePython("Error", py::make_tuple(error.what()));
    }
  });

  // A columns or count of None arrives as an empty optional, which reads all fields or sets no
  // count.
  module.def("read_columns", &readColumnsOf, py::arg("path"), py::arg("layout"), py::arg("charset"), py::arg("columns"),
             py::arg("first"), py::arg("count"), py::arg("keep_blanks"), py::arg("whole_lines"),
             py::arg("jobs") = py::none(), py::arg("errors") = "coerce", py::arg("blank_text_missing") = false,
             py::arg("missing") = py::none(),
             "Reads records into a dict of (kind, values, mask, unreadable) by field name; `missing` maps a "
             "field's name to (texts as the file's bytes, numbers) that read as missing values.");
  module.def("write_frame", &writeFrameOf, py::arg("path"), py::arg("layout"), py::arg("charset"), py::arg("truncate"),
             py::arg("columns"), py::arg("rows"),
             "Writes prepared columns as one record a row into a new file at path.");
  module.def("infer_layout", &inferLayoutOf, py::arg("path"), py::arg("header"), py::arg("sample"), py::arg("jobs"),
             py::arg("misfits"), py::arg("charset"),
             "The layout inferred from a file's records and how well each field fits them.");
  module.def(
      "parse_layout", [](const py::handle& layout) { return layoutTuples(layoutOf(layout)); },
      "The layout as (name, type, width, decimals) tuples, checked.");
  module.def(
      "plan_partitions",
      [](const std::string& path, const py::handle& layout, std::int64_t recordsPerPart) {
        if (recordsPerPart < 1) throw std::invalid_argument("records_per_partition must be 1 or more");
        // The layout goes through layoutOf, so text and tuples are both accepted here as in the
        // other functions.
        PartitionPlan plan = planPartitions(path, layoutOf(layout), recordsPerPart);
        return py::make_tuple(plan.path, plan.ranges, plan.rest);
      },
      "(path as opened, [(first, count)] of ranges at their line offsets, first record of the rest or 0).");
  module.def("days_to_nanoseconds", &daysToNanoseconds, py::arg("days"),
             "Days since 1970 as nanoseconds, in place; (days beyond datetime64[ns], made NaT, first of them, its "
             "day).");
  // Needs no ServiceScope, as it asks the dynamic loader and the file system and does not load the
  // driver.
  module.def("module_path", &modulePath);
  // Bound without a call guard: closeAll() expects the GIL on entry and releases it itself around
  // its waits.
  module.def("close_all", &PyTable::closeAll, "Closes every table still open (at exit).");

  // The table's calls that touch no Python object wait for the runtime's lock without the GIL.
  const auto kWithoutGil = py::call_guard<py::gil_scoped_release>();
  // The guard covers the C++ call alone; pybind11 converts arguments before it and results after
  // it, with the GIL held. The constructor, get and put handle Python objects and release the GIL
  // themselves, so they must not be given the guard. The properties are wrapped in cpp_function so
  // that the guard applies to their getters.
  py::class_<PyTable>(module, "Table")
      .def(py::init<const std::string&, const py::handle&, const std::string&, const std::string&, bool, bool>(),
           py::arg("path"), py::arg("layout"), py::arg("charset") = "utf-8", py::arg("mode") = "r",
           py::arg("keep_blanks") = false, py::arg("truncate") = false)
      .def("close", &PyTable::close, kWithoutGil)
      .def("go_top", &PyTable::goTop, kWithoutGil)
      .def("go_bottom", &PyTable::goBottom, kWithoutGil)
      .def("goto", &PyTable::goTo, py::arg("record"), kWithoutGil)
      .def("skip", &PyTable::skip, py::arg("count") = 1, kWithoutGil)
      .def("append", &PyTable::append, kWithoutGil)
      .def("go_cold", &PyTable::goCold, kWithoutGil)
      .def("get", &PyTable::get, py::arg("field"))
      .def("put", &PyTable::put, py::arg("field"), py::arg("value"))
      .def_property_readonly("bof", py::cpp_function(&PyTable::bof, kWithoutGil))
      .def_property_readonly("eof", py::cpp_function(&PyTable::eof, kWithoutGil))
      .def_property_readonly("recno", py::cpp_function(&PyTable::recno, kWithoutGil))
      .def_property_readonly("reccount", py::cpp_function(&PyTable::reccount, kWithoutGil))
      .def_property_readonly("full_path", py::cpp_function(&PyTable::fullPath, kWithoutGil))
      .def_property_readonly("is_open", py::cpp_function(&PyTable::isOpen, kWithoutGil))
      .def_property_readonly("layout", &PyTable::layout);

  py::module_ faults = module.def_submodule("faults", "The runtime's fault injection, for tests.");
  faults.def(
      "fail_call",
      [](const std::string& service, std::uint64_t n, bool persistent) {
        // The scope keeps the change from falling in the middle of another thread's driver call.
        hostdb::ServiceScope scope;
        // The name is resolved before failCall runs, so an unknown service leaves the faults as
        // they were.
        runtime::failCall(serviceNamed(service), n, persistent);
      },
      py::arg("service"), py::arg("n"), py::arg("persistent") = false,
      "Fails the n-th call from now of the service (1: the next one); with persistent every later one too.");
  faults.def("clear", [] {
    hostdb::ServiceScope scope;
    runtime::clearFaults();
  });
}
