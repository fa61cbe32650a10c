// Reading records into columns.
#include "python/src/column_reader.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <pybind11/numpy.h>

#include "python/src/driver_session.h"
#include "sdf/line_format.h"
#include "table/blanks.h"
#include "table/field_reading.h"
#include "table/field_text.h"
#include "table/layout_parser.h"
#include "table/record_placement.h"
#include "table/worker_pool.h"

namespace py = pybind11;

namespace sdfpy {

namespace {

// Records copied under one taking of the runtime's lock, whose texts become
// str objects under one taking of the GIL.
constexpr std::int64_t kRunRecords = 4096;
// ASCII texts a column remembers to share: kRecentSets sets of kRecentWays,
// a text's set by its hash, so that a few texts of one set that come in
// turn all stay.
constexpr std::size_t kRecentSets = 1023, kRecentWays = 4;
constexpr std::int64_t kNoDate = std::numeric_limits<std::int64_t>::min();  // numpy's NaT
// While a column is read: a date field's text that is no date, NaT once taken.
constexpr std::int64_t kNotADate = kNoDate + 1;
// While a column is read, its `blank` entry for a record; a mask once taken.
constexpr std::uint8_t kPresent = 0, kBlank = 1, kNotItsType = 2;

std::uint8_t maskOf(sdftable::Reading reading) {
  switch (reading) {
    case sdftable::Reading::blank: return kBlank;
    case sdftable::Reading::notItsType: return kNotItsType;
    case sdftable::Reading::value: break;
  }
  return kPresent;
}

char kindOf(const sdftable::LayoutField& field) {
  switch (field.type) {
    case sdftable::FieldType::character: return 'C';
    case sdftable::FieldType::numeric: return field.decimals == 0 ? 'I' : 'N';
    case sdftable::FieldType::date: return 'D';
    case sdftable::FieldType::logical: return 'L';
  }
  return '?';
}

// An allocator whose resize leaves the new values unset, so that the
// columns made for a read by threads are first written, page by page, by
// the threads that read their records, not zeroed by the caller first.
template <typename T> struct UnsetAllocator : std::allocator<T> {
  template <typename U> struct rebind { using other = UnsetAllocator<U>; };
  UnsetAllocator() = default;
  template <typename U> UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <typename U> void construct(U* at) noexcept { ::new (static_cast<void*>(at)) U; }
  template <typename U, typename... Args> void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
template <typename T> using Values = std::vector<T, UnsetAllocator<T>>;

// A C column's str objects: the slots of an object array made for the
// records expected, then a vector of those beyond them, so that a read of
// known length makes its array in place. Owns its references; made, filled
// and destroyed with the GIL held (an empty one may be destroyed without).
class TextSlots {
 public:
  TextSlots() = default;
  TextSlots(TextSlots&& other) noexcept
      : array_(std::exchange(other.array_, nullptr)),
        slots_(std::exchange(other.slots_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)),
        count_(std::exchange(other.count_, 0)),
        beyond_(std::move(other.beyond_)) {}
  TextSlots(const TextSlots&) = delete;
  TextSlots& operator=(const TextSlots&) = delete;
  TextSlots& operator=(TextSlots&&) = delete;
  ~TextSlots() {
    Py_XDECREF(array_);
    for (PyObject* text : beyond_) Py_XDECREF(text);
  }

  // Makes the array for `count` texts; throws py::error_already_set.
  // numpy makes an object array's slots null, and they are written in
  // order without being read first: a read would map the shared zero page
  // that the write then copies, flushing the TLB of every thread of the
  // process, once a page.
  void expect(std::size_t count) {
    py::array made(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(count)});
    slots_ = static_cast<PyObject**>(made.mutable_data());
    capacity_ = count;
    array_ = made.release().ptr();
  }
  // Adds a text (a new reference, which moves in).
  void add(PyObject* text) {
    if (count_ < capacity_) {
      slots_[count_] = text;
    } else {
      beyond_.push_back(text);
    }
    ++count_;
  }
  std::size_t size() const { return count_; }
  // The object array of the texts added, size() long; leaves this empty.
  py::array take() {
    if (count_ == capacity_ && array_ != nullptr) {
      capacity_ = count_ = 0;
      return py::reinterpret_steal<py::array>(std::exchange(array_, nullptr));
    }
    py::array result(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(count_)});
    auto** into = static_cast<PyObject**>(result.mutable_data());
    for (std::size_t i = 0; i < count_; ++i) {
      PyObject* text = i < capacity_ ? std::exchange(slots_[i], nullptr) : beyond_[i - capacity_];
      into[i] = text;  // the reference moves into the result, whose slots are null
    }
    beyond_.clear();
    capacity_ = count_ = 0;
    Py_XDECREF(std::exchange(array_, nullptr));
    return result;
  }

 private:
  PyObject* array_ = nullptr;  // owned
  PyObject** slots_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
  std::vector<PyObject*> beyond_;  // owned references
};

// One field's values as they are read.
struct Column {
  unsigned field = 0;
  char kind = 'C';
  bool byDecimalText = false;  // I: wider than a double's exact digits, read by its decimal text
  bool wide = false;           // I: wider than kWidestInteger, so that a value may lie beyond int64
  bool byDriver = false;       // N, I: wider than the digits readNumber holds, read by the driver
  std::size_t offset = 0;      // the field's first byte in the record
  std::size_t width = 0;
  bool blankMissing = false;              // C: a field of blanks is missing
  std::vector<std::string> missingTexts;  // texts that are missing values, without leading and trailing blanks
  std::vector<double> missingNumbers;     // N, I: values that are missing values
  Values<double> numbers;                 // N
  Values<std::int64_t> integers;          // I, and D as days since 1970-01-01
  Values<std::uint8_t> flags;             // L
  Values<std::uint8_t> blank;             // N, I, L: kPresent, kBlank or kNotItsType while read
  std::vector<std::pair<std::size_t, std::string>> beyondInt64;  // I: (index, decimal text) of values beyond int64
  TextSlots strings;                                             // C
  std::string batchText;                                         // C: the batch's texts in UTF-8, one after another
  std::vector<std::size_t> batchEnds;                            // C: where each text of the batch ends
  std::vector<std::uint64_t> batchKeys;  // C: each text's textKey, when a thread found it; else empty
  // C: (hash, borrowed str) of texts made, in sets by hash, a set's most
  // recently used first; the hash spares an unequal text a look at the str.
  std::vector<std::pair<std::uint64_t, PyObject*>> recentTexts;  // kRecentSets sets once a str is made

  Column() = default;
  // The field of `request` at `position` in request.fields, whose first
  // byte in the table's records is `offset`.
  Column(const ReadRequest& request, std::size_t position, std::size_t offset)
      : field(request.fields.at(position)),
        kind(kindOf(request.layout.at(field))),
        offset(offset),
        width(request.layout[field].width) {
    byDecimalText = kind == 'I' && width > sdftable::kExactDigits;
    wide = kind == 'I' && width > kWidestInteger;
    byDriver = (kind == 'N' || kind == 'I') && width > sdftable::kExactDigits;
    blankMissing = kind == 'C' && request.blankTextMissing;
    if (position < request.missingTexts.size()) missingTexts = request.missingTexts[position];
    if (position < request.missingNumbers.size() && (kind == 'N' || kind == 'I')) {
      missingNumbers = request.missingNumbers[position];
    }
  }
  // True when the field's `columns` hold one of the texts that are missing values.
  bool missingText(std::string_view columns) const {
    if (missingTexts.empty()) return false;
    std::string_view text = sdftable::withoutTrailingBlanks(columns);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return std::find(missingTexts.begin(), missingTexts.end(), text) != missingTexts.end();
  }
  bool missingNumber(double value) const {
    return !missingNumbers.empty() &&
           std::find(missingNumbers.begin(), missingNumbers.end(), value) != missingNumbers.end();
  }
  // A C field whose str is None: missing texts, and blanks when they are missing.
  bool missingNeedsMask() const { return blankMissing || !missingTexts.empty(); }
  // N, I: appends a missing value.
  void appendMissingNumber() {
    if (kind == 'N') {
      numbers.push_back(std::numeric_limits<double>::quiet_NaN());
    } else {
      integers.push_back(0);
    }
    blank.push_back(kBlank);
  }
  // C: whether the text of the column's value `index` is missing.
  bool missingAt(std::size_t index) const { return index < blank.size() && blank[index] != kPresent; }
  // Takes the field that `other` reads, with none of its values.
  void describeAs(const Column& other) {
    field = other.field;
    kind = other.kind;
    byDecimalText = other.byDecimalText;
    wide = other.wide;
    byDriver = other.byDriver;
    offset = other.offset;
    width = other.width;
    blankMissing = other.blankMissing;
    missingTexts = other.missingTexts;
    missingNumbers = other.missingNumbers;
  }
  Column(const Column&) = delete;
  Column(Column&&) = default;
};

// Makes room in the columns for `records` more values, so that a read of
// known length grows no vector.
void reserve(std::vector<Column>& columns, std::int64_t records) {
  const auto more = static_cast<std::size_t>(std::max<std::int64_t>(0, records));
  for (Column& column : columns) {
    switch (column.kind) {
      case 'C': break;
      case 'N': column.numbers.reserve(more); break;
      case 'L': column.flags.reserve(more); break;
      default: column.integers.reserve(more); break;
    }
    if ((column.kind != 'C' || column.missingNeedsMask()) && column.kind != 'D') column.blank.reserve(more);
  }
}

// Brings the table to the request's first record: by its line offset when
// the lines there are whole, else by reading on (or refused).
void placeAtFirst(sdftable::Table& table, const ReadRequest& request) {
  if (request.first <= 1 && request.placement == Placement::anyLines) return;  // the open stands on record 1
  if (request.placement == Placement::wholeLines) {
    const std::string path = table.fullPath();
    if (!sdftable::wholeLinesAt(path, sdftable::lineLength(table.layout()), request.first, request.count.value_or(1))) {
      throw Refusal(path + ": the lines of records " + std::to_string(request.first) + " to " +
                        std::to_string(request.first + request.count.value_or(1) - 1) +
                        " are not whole lines at their line offsets; read the file as one partition",
                    -1, "");
    }
    if (request.first > 1) table.goTo(static_cast<host::Int>(request.first));
    return;
  }
  sdftable::RecordPlacement(database(), table).goTo(request.first);
}

// The refusal of a text of `column` that holds no value of its field's
// type, in record `number`, under TextErrors::raise.
Refusal notItsType(const std::string& path, const ReadRequest& request, const Column& column, std::int64_t number,
                   std::string_view columns) {
  const sdftable::LayoutField& layoutField = request.layout[column.field];
  const std::int64_t row = number - 1;
  return Refusal(path + ": row " + std::to_string(row) + " (record " + std::to_string(number) + "), column " +
                     layoutField.name + ": " + sdftable::notItsTypeMessage(layoutField, columns, request.charset) +
                     "; errors='coerce' reads it as a missing value",
                 row, layoutField.name);
}

// Records copied from the table under one taking of the runtime's lock,
// whose fields are then read without it.
struct RecordBatch {
  std::string records;     // `count` records of `length` bytes, one after another
  std::size_t length = 0;  // the table's record length
  std::size_t count = 0;
  std::int64_t first = 0;  // the record number of the first

  std::string_view columnsOf(std::size_t record, const Column& column) const {
    return std::string_view(records).substr(record * length + column.offset, column.width);
  }
};

// A numeric field's value that only the driver reads (more digits than
// readNumber holds), from the current record; the caller holds the lock.
void readByDriver(sdftable::Table& table, Column& column) {
  const std::string_view columns = table.fieldColumns(column.field);
  if (column.missingText(columns)) return column.appendMissingNumber();
  const sdftable::NumberReading reading = sdftable::readNumber(columns);
  std::uint8_t mask = maskOf(reading.reading);
  if (column.kind == 'N') {
    double value = reading.held                                  ? reading.number
                   : reading.reading == sdftable::Reading::value ? table.getNumber(column.field)
                                                                 : std::numeric_limits<double>::quiet_NaN();
    if (mask == kPresent && column.missingNumber(value)) {
      mask = kBlank;
      value = std::numeric_limits<double>::quiet_NaN();
    }
    column.numbers.push_back(value);
  } else {
    std::int64_t value = 0;
    bool beyond = false;
    if (reading.held) {
      value = std::llround(reading.number);
    } else if (reading.reading != sdftable::Reading::value) {
      value = 0;
    } else if (!column.wide) {
      value = integerOf(table, column.field, column.byDecimalText);
    } else {
      std::string digits = table.getDecimal(column.field);
      beyond = std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc{};
      if (beyond) column.beyondInt64.emplace_back(column.integers.size(), std::move(digits));
    }
    if (mask == kPresent && !beyond && column.missingNumber(static_cast<double>(value))) mask = kBlank;
    column.integers.push_back(value);
  }
  column.blank.push_back(mask);
}

// Appends up to `records` records from the current one to `batch` under
// one taking of the lock, reading the fields that only the driver reads as
// it goes; the table stands after the last one copied. Answers true when
// the table has reached its end.
bool copyRun(sdftable::Table& table, std::vector<Column>& columns, RecordBatch& batch, std::int64_t records) {
  hostdb::ServiceScope scope = table.hold();
  if (batch.count == 0) batch.first = table.recno();
  if (std::none_of(columns.begin(), columns.end(), [](const Column& column) { return column.byDriver; })) {
    if (records <= 0) return table.eof();
    if (table.eof()) return true;
    batch.length = table.record().size();
    const std::size_t copied = table.copyRecords(static_cast<std::size_t>(records), batch.records);
    batch.count += copied;
    if (copied < static_cast<std::size_t>(records)) return true;  // past the end
    table.skip(1);
    return table.eof();
  }
  for (std::int64_t n = 0; n < records; ++n) {
    if (table.eof()) return true;
    const std::string_view record = table.record();
    batch.length = record.size();
    batch.records.append(record);
    ++batch.count;
    for (Column& column : columns) {
      if (column.byDriver) readByDriver(table, column);
    }
    table.skip(1);
  }
  return table.eof();
}

// Copies up to `records` records from the current one into `batch`, as
// copyRun does.
bool copyBatch(sdftable::Table& table, std::vector<Column>& columns, RecordBatch& batch, std::int64_t records) {
  batch.records.clear();
  batch.count = 0;
  return copyRun(table, columns, batch, records);
}

std::uint64_t textKey(const char* utf8, std::size_t size);

// Whether the str objects of character fields are made from the records
// of a batch themselves (UTF-8, read by the caller's thread), not from
// texts gathered in batchText (a code page's, converted, or a thread's,
// which keeps no batch).
bool textsFromRecords(const ReadRequest& request, bool worker) {
  return !worker && request.charset == sdftable::Charset::utf8;
}

// Appends the values of `column` in the batch's records, the fields that
// the driver read and texts made from the records excepted; answers the
// first record (of the batch) whose text holds no value of the field's
// type, or batch.count for none, and with TextErrors::raise stops there.
std::size_t parseColumn(const RecordBatch& batch, const ReadRequest& request, Column& column, bool worker) {
  const bool raise = request.errors == TextErrors::raise;
  const std::size_t count = batch.count;
  if (column.byDriver) {
    const std::size_t from = column.blank.size() - count;
    for (std::size_t n = 0; raise && n < count; ++n) {
      if (column.blank[from + n] == kNotItsType) return n;
    }
    return count;
  }
  switch (column.kind) {
    case 'C':
      for (std::size_t n = 0; n < count && column.missingNeedsMask(); ++n) {
        const std::string_view columns = batch.columnsOf(n, column);
        const bool missing = (column.blankMissing && sdftable::isBlank(columns)) || column.missingText(columns);
        column.blank.push_back(missing ? kBlank : kPresent);
      }
      for (std::size_t n = 0; n < count && !textsFromRecords(request, worker); ++n) {
        std::string_view text = batch.columnsOf(n, column);
        if (!request.keepBlanks) text = sdftable::withoutTrailingBlanks(text);
        const std::size_t start = column.batchText.size();
        if (request.charset == sdftable::Charset::utf8) {
          column.batchText.append(text);
        } else {
          sdftable::appendUtf8(request.charset, text, column.batchText, true);
        }
        column.batchEnds.push_back(column.batchText.size());
        // A thread finds each text's key, so that the caller's thread, which makes the str objects, need not.
        if (worker)
          column.batchKeys.push_back(textKey(column.batchText.data() + start, column.batchText.size() - start));
      }
      break;
    case 'N':
    case 'I':
      for (std::size_t n = 0; n < count; ++n) {
        const std::string_view columns = batch.columnsOf(n, column);
        if (column.missingText(columns)) {
          column.appendMissingNumber();
          continue;
        }
        const sdftable::NumberReading reading = sdftable::readNumber(columns);
        if (raise && reading.reading == sdftable::Reading::notItsType) return n;
        // Every value of a field this narrow is held.
        const double value = reading.held ? reading.number : std::numeric_limits<double>::quiet_NaN();
        const bool missing = reading.reading != sdftable::Reading::value || column.missingNumber(value);
        if (column.kind == 'N') {
          column.numbers.push_back(missing ? std::numeric_limits<double>::quiet_NaN() : value);
        } else {
          column.integers.push_back(missing ? 0 : std::llround(value));
        }
        column.blank.push_back(missing && reading.reading == sdftable::Reading::value ? kBlank
                                                                                      : maskOf(reading.reading));
      }
      break;
    case 'D':
      for (std::size_t n = 0; n < count; ++n) {
        const std::string_view columns = batch.columnsOf(n, column);
        std::int32_t day = 0;
        const sdftable::Reading reading = column.missingText(columns) ? sdftable::Reading::blank
                                                                      : sdftable::readDate(columns, day);
        if (raise && reading == sdftable::Reading::notItsType) return n;
        column.integers.push_back(reading == sdftable::Reading::value   ? day - epochDayNumber()
                                  : reading == sdftable::Reading::blank ? kNoDate
                                                                        : kNotADate);
      }
      break;
    case 'L':
      for (std::size_t n = 0; n < count; ++n) {
        const std::string_view columns = batch.columnsOf(n, column);
        bool flag = false;
        const sdftable::Reading reading = column.missingText(columns) ? sdftable::Reading::blank
                                                                      : sdftable::readLogical(columns, flag);
        if (raise && reading == sdftable::Reading::notItsType) return n;
        column.flags.push_back(reading == sdftable::Reading::value && flag);
        column.blank.push_back(maskOf(reading));
      }
      break;
  }
  return count;
}

// Reads the batch's records into the columns without the lock; with
// TextErrors::raise refuses (Refusal) the first text, in record order, that
// holds no value of its field's type.
void parseBatch(const RecordBatch& batch, const ReadRequest& request, std::vector<Column>& columns,
                const std::string& path, bool worker) {
  std::size_t firstBad = batch.count;
  const Column* bad = nullptr;
  for (Column& column : columns) {
    const std::size_t at = parseColumn(batch, request, column, worker);
    if (at < firstBad) {
      firstBad = at;
      bad = &column;
    }
  }
  if (bad != nullptr) {
    throw notItsType(path, request, *bad, batch.first + static_cast<std::int64_t>(firstBad),
                     batch.columnsOf(firstBad, *bad));
  }
}

bool isAscii(const char* bytes, std::size_t size) {
  std::uint64_t high = 0;
  std::size_t n = 0;
  for (; n + 8 <= size; n += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, bytes + n, 8);
    high |= eight;
  }
  for (; n < size; ++n) high |= static_cast<unsigned char>(bytes[n]);
  return (high & 0x8080808080808080u) == 0;
}

// A hash of a text for the column's recent texts, from its length and its
// first and last eight bytes.
std::uint64_t textHash(const char* text, std::size_t size) {
  std::uint64_t head = 0, tail = 0;
  if (size >= 8) {
    std::memcpy(&head, text, 8);
    std::memcpy(&tail, text + size - 8, 8);
  } else {
    std::memcpy(&head, text, size);
  }
  std::uint64_t hash = (head * 0x9E3779B97F4A7C15u) ^ (tail + size) * 0xC2B2AE3D27D4EB4Fu;
  return hash ^ (hash >> 29);
}

// What the column's recent texts go by: the text's hash with its lowest
// bit set for an ASCII text, 0 for any other.
std::uint64_t textKey(const char* utf8, std::size_t size) { return isAscii(utf8, size) ? textHash(utf8, size) | 1 : 0; }

// True when the first and the last sizeof(Word) of the `size` bytes at `a`
// and at `b`, which may overlap, are the same: all of them for a size of
// at most twice the word's.
template <typename Word> bool sameEnds(const char* a, const char* b, std::size_t size) {
  Word a1, a2, b1, b2;
  std::memcpy(&a1, a, sizeof(Word));
  std::memcpy(&b1, b, sizeof(Word));
  std::memcpy(&a2, a + size - sizeof(Word), sizeof(Word));
  std::memcpy(&b2, b + size - sizeof(Word), sizeof(Word));
  return ((a1 ^ b1) | (a2 ^ b2)) == 0;
}

// True when the `size` bytes at `a` and at `b` are the same: a text of up
// to 16 bytes by two loads from each, without a call.
bool sameBytes(const char* a, const char* b, std::size_t size) {
  if (size > 16) return std::memcmp(a, b, size) == 0;
  if (size >= 8) return sameEnds<std::uint64_t>(a, b, size);
  if (size >= 4) return sameEnds<std::uint32_t>(a, b, size);
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// A str of UTF-8 text (a new reference), or null with Python's error set;
// `key` is its textKey. An ASCII text equal to one of the column's recent
// ones shares its object.
PyObject* strObject(Column& column, const char* utf8, std::size_t size, const char* errors, std::uint64_t key) {
  if (key == 0) return PyUnicode_DecodeUTF8(utf8, static_cast<Py_ssize_t>(size), errors);
  if (column.recentTexts.empty()) column.recentTexts.resize(kRecentSets * kRecentWays);
  std::pair<std::uint64_t, PyObject*>* set = &column.recentTexts[(key % kRecentSets) * kRecentWays];
  for (std::size_t way = 0; way < kRecentWays; ++way) {
    PyObject* recent = set[way].second;
    if (recent != nullptr && set[way].first == key && static_cast<std::size_t>(PyUnicode_GET_LENGTH(recent)) == size &&
        sameBytes(static_cast<const char*>(PyUnicode_DATA(recent)), utf8, size)) {
      std::rotate(set, set + way, set + way + 1);
      Py_INCREF(recent);
      return recent;
    }
  }
  PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
  if (text == nullptr) return nullptr;
  std::memcpy(PyUnicode_DATA(text), utf8, size);
  std::rotate(set, set + kRecentWays - 1, set + kRecentWays);
  set[0] = {key, text};  // borrowed: the column's strings hold it for the whole read
  return text;
}

// Turns the batch's texts into str objects; the GIL is held.
void takeBatchTexts(Column& column, sdftable::Charset charset) {
  std::size_t start = 0;
  const char* errors = charset == sdftable::Charset::utf8 ? "surrogateescape" : "strict";
  const bool keyed = !column.batchKeys.empty();
  for (std::size_t n = 0; n < column.batchEnds.size(); ++n) {
    const std::size_t end = column.batchEnds[n];
    const char* utf8 = column.batchText.data() + start;
    PyObject* text = column.missingAt(column.strings.size())
                         ? Py_NewRef(Py_None)
                         : strObject(column, utf8, end - start, errors,
                                     keyed ? column.batchKeys[n] : textKey(utf8, end - start));
    if (text == nullptr) throw py::error_already_set();
    column.strings.add(text);
    start = end;
  }
  column.batchText.clear();
  column.batchEnds.clear();
  column.batchKeys.clear();
}

// Turns the texts of the column's field in the batch's records (UTF-8) into
// str objects; the GIL is held.
void takeRecordTexts(Column& column, const RecordBatch& batch, bool keepBlanks) {
  for (std::size_t n = 0; n < batch.count; ++n) {
    std::string_view text = batch.columnsOf(n, column);
    if (!keepBlanks) text = sdftable::withoutTrailingBlanks(text);
    PyObject* object = column.missingAt(column.strings.size())
                           ? Py_NewRef(Py_None)
                           : strObject(column, text.data(), text.size(), "surrogateescape",
                                       textKey(text.data(), text.size()));
    if (object == nullptr) throw py::error_already_set();
    column.strings.add(object);
  }
}

// A numpy array that owns the vector's memory.
template <typename T> py::array arrayOf(Values<T>&& values, py::dtype type) {
  auto* owned = new Values<T>(std::move(values));
  py::capsule owner(owned, [](void* memory) { delete static_cast<Values<T>*>(memory); });
  return py::array(type, {static_cast<py::ssize_t>(owned->size())}, {static_cast<py::ssize_t>(sizeof(T))},
                   owned->data(), owner);
}

py::array objectArray(std::vector<PyObject*>& objects) {
  py::array result(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(objects.size())});
  auto** slots = static_cast<PyObject**>(result.mutable_data());
  for (std::size_t i = 0; i < objects.size(); ++i) slots[i] = objects[i];  // the references move into the null slots
  objects.clear();
  return result;
}

// An I column that holds values beyond int64 as an object array of int,
// None where missing; takeNotItsType has made its mask.
py::array integerObjects(const Column& column) {
  std::vector<PyObject*> objects(column.integers.size());
  auto beyond = column.beyondInt64.begin();
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (beyond != column.beyondInt64.end() && beyond->first == i) {
      objects[i] = PyLong_FromString(beyond->second.c_str(), nullptr, 10);
      ++beyond;
    } else if (column.blank[i] != kPresent) {
      objects[i] = Py_NewRef(Py_None);
    } else {
      objects[i] = PyLong_FromLongLong(column.integers[i]);
    }
    if (objects[i] == nullptr) {
      for (std::size_t made = 0; made < i; ++made) Py_DECREF(objects[made]);
      throw py::error_already_set();
    }
  }
  return objectArray(objects);
}

// The number of texts of no value of their type among a column's values,
// which become the missing values they are read as.
std::int64_t takeNotItsType(Column& column) {
  std::int64_t count = 0;
  if (column.kind == 'D') {
    for (std::int64_t& day : column.integers) {
      if (day != kNotADate) continue;
      ++count;
      day = kNoDate;
    }
    return count;
  }
  for (std::uint8_t& mask : column.blank) {
    count += mask == kNotItsType;
    mask = mask != kPresent;
  }
  return count;
}

py::tuple columnResult(Column& column) {
  py::object none = py::none();
  py::dtype mask("bool");
  const std::int64_t unreadable = takeNotItsType(column);
  switch (column.kind) {
    case 'C': return py::make_tuple("C", column.strings.take(), none, unreadable);
    case 'N':
      return py::make_tuple("N", arrayOf(std::move(column.numbers), py::dtype("float64")),
                            arrayOf(std::move(column.blank), mask), unreadable);
    case 'I':
      if (!column.beyondInt64.empty()) {
        py::array objects = integerObjects(column);  // before the mask leaves the column
        return py::make_tuple("O", objects, arrayOf(std::move(column.blank), mask), unreadable);
      }
      return py::make_tuple("I", arrayOf(std::move(column.integers), py::dtype("int64")),
                            arrayOf(std::move(column.blank), mask), unreadable);
    case 'D': return py::make_tuple("D", arrayOf(std::move(column.integers), py::dtype("int64")), none, unreadable);
    default:
      return py::make_tuple("L", arrayOf(std::move(column.flags), mask), arrayOf(std::move(column.blank), mask),
                            unreadable);
  }
}

// While it lives, a SIGINT that would run the interpreter's handler (on
// its main thread, where the interpreter runs handlers) is held in
// `requested` instead, so that code without the GIL can see it; made and
// destroyed with the GIL held. At its end the interpreter's handler is
// back and a held SIGINT is handed to it, to be raised by the next check
// for signals.
class InterruptHeld {
 public:
  InterruptHeld() {
    static const unsigned long mainThread =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    if (PyThread_get_thread_ident() != mainThread) return;
    struct sigaction held {};
    held.sa_handler = [](int) { requested.store(true); };
    sigemptyset(&held.sa_mask);
    if (::sigaction(SIGINT, nullptr, &before_) != 0 || before_.sa_handler == SIG_DFL || before_.sa_handler == SIG_IGN) {
      return;
    }
    requested.store(false);
    installed_ = ::sigaction(SIGINT, &held, nullptr) == 0;
  }
  ~InterruptHeld() { handBack(); }
  // Ends the holding and raises a held SIGINT as the interpreter's handler
  // does (KeyboardInterrupt, or what the program's own handler raises).
  void raiseHeld() {
    handBack();
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  InterruptHeld(const InterruptHeld&) = delete;
  InterruptHeld& operator=(const InterruptHeld&) = delete;

  static inline std::atomic<bool> requested{false};

 private:
  void handBack() {
    if (!installed_) return;
    installed_ = false;
    ::sigaction(SIGINT, &before_, nullptr);
    if (requested.exchange(false)) PyErr_SetInterrupt();
  }

  struct sigaction before_ {};
  bool installed_ = false;
};

constexpr std::uint64_t kWorkerFileBytes = 4u << 20;  // a file smaller than this is read alone
constexpr std::uint64_t kPartBytes = 256 * 1024;      // the lines of one thread's part, at most
constexpr std::size_t kPartsAhead = 2;  // parts copied ahead of the str objects made, for each parsing thread
constexpr std::size_t kSlack = 8;       // parts that may be copied beyond those being parsed

// The records that threads read: records 1 to `shared`, in parts of
// `partRecords` records.
struct WorkerPlan {
  std::int64_t shared = 0;
  std::int64_t partRecords = 1;

  std::size_t parts() const { return static_cast<std::size_t>((shared + partRecords - 1) / partRecords); }
  std::int64_t firstOf(std::size_t part) const { return 1 + static_cast<std::int64_t>(part) * partRecords; }
  std::int64_t countOf(std::size_t part) const { return std::min(partRecords, shared - firstOf(part) + 1); }
};

// Calls visit(values) on each of the column's vectors, in the order that a
// part's result carries them. A kind's unused vectors are empty.
template <typename Visit> void forEachVector(Column& column, Visit visit) {
  visit(column.numbers);
  visit(column.integers);
  visit(column.flags);
  visit(column.blank);
  visit(column.batchEnds);
  visit(column.batchText);
  visit(column.batchKeys);
}
// Reads on from the table's current record into the columns, at most
// `records` of the `remaining` records (which it counts down), until the
// file ends or an interrupt is held; answers true when nothing is left to
// read (the file ended, none remain, or an interrupt came). The runtime's
// lock is taken once a batch of kRunRecords records, only to copy them, so
// that other threads' tables wait no longer than that and reads of other
// files go on beside it. The caller has released the GIL.
bool readOn(sdftable::Table& table, const std::string& path, const ReadRequest& request, std::vector<Column>& columns,
            RecordBatch& batch, std::int64_t& remaining, std::int64_t records) {
  batch.count = 0;
  for (std::int64_t run = 0; run < records; run += kRunRecords) {
    if (InterruptHeld::requested.load()) return true;
    const bool ended = copyBatch(table, columns, batch, std::min(kRunRecords, remaining));
    remaining -= static_cast<std::int64_t>(batch.count);
    parseBatch(batch, request, columns, path, false);
    if (ended || remaining == 0) return true;
  }
  return false;
}

// The plan of the records that threads may read: the first records of a
// whole regular file whose size is whole lines, all but its last; none when
// the request or the file is to be read alone. The caller holds a
// ServiceScope.
std::optional<WorkerPlan> workerPlan(sdftable::Table& table, const ReadRequest& request, unsigned jobs) {
  const std::string path = table.fullPath();
  const std::int64_t records = table.reccount();
  struct stat status {};
  if (jobs < 2 || request.first != 1 || request.placement != Placement::anyLines ||
      (request.count && *request.count < records) ||
      !sdftable::sizeHoldsWholeLines(path, sdftable::lineLength(request.layout)) ||
      ::stat(path.c_str(), &status) != 0 || records < 2 * std::int64_t{jobs} ||
      (!request.jobs && static_cast<std::uint64_t>(status.st_size) < kWorkerFileBytes)) {
    return std::nullopt;
  }
  WorkerPlan plan;
  plan.shared = records - 1;
  const std::uint64_t line = sdftable::lineLength(request.layout);
  const auto linesAtMost = static_cast<std::int64_t>(std::max<std::uint64_t>(1, kPartBytes / line));
  plan.partRecords = std::min(linesAtMost, (plan.shared + jobs - 1) / jobs);
  return plan;
}

// Copies `values` into `into` from position `at`, which `into` has room for.
template <typename Values> void placeAt(const Values& values, Values& into, std::size_t at) {
  if (!values.empty()) std::copy(values.begin(), values.end(), into.begin() + static_cast<std::ptrdiff_t>(at));
}

// Reads the records of `plan` into the columns, which are empty, and
// answers the number of records read: those of the parts before the first
// part that was not read whole (its lines not whole, or an error the
// caller, reading on from there, meets itself). The caller then moves
// `table` to the record after them.
//
// One thread copies the records from `table`, which stands on record 1,
// part after part in order, taking the runtime's lock once a run of
// kRunRecords records. The driver takes one call at a time across all its
// work areas, so copies never ran side by side; a single thread copying
// in order neither waits for the lock nor hands it on, and reads the file
// front to back. `jobs` threads check each copied part's lines and parse
// its values straight into the columns; the caller's thread makes the
// texts' str objects, part by part in order, with the GIL taken for each
// part. A part's records and values stay in one of a ring of slots until
// they are placed. The caller holds no ServiceScope and has released the
// GIL.
std::int64_t readByThreads(sdftable::Table& table, const std::string& path, const ReadRequest& request,
                           std::vector<Column>& columns, const WorkerPlan& plan, unsigned jobs) {
  enum State : int { pending, copied, done, failed };
  const std::size_t parts = plan.parts();
  const auto shared = static_cast<std::size_t>(plan.shared);
  for (Column& column : columns) {
    switch (column.kind) {
      case 'N': column.numbers.resize(shared); break;
      case 'L': column.flags.resize(shared); break;
      case 'C': break;
      default: column.integers.resize(shared); break;
    }
    if ((column.kind != 'C' || column.missingNeedsMask()) && column.kind != 'D') column.blank.resize(shared);
  }
  struct PartTexts {
    std::string text;
    std::vector<std::size_t> ends;
    std::vector<std::uint64_t> keys;
  };
  // A part on its way: its records, and its values in columns described as
  // the caller's (those that the driver reads, read as the records are copied).
  struct Slot {
    RecordBatch batch;
    std::vector<Column> columns;
  };
  // The parts being parsed, and room for the copying to run on while one
  // of them is held up.
  const std::size_t slots = std::min<std::size_t>(parts, jobs + kSlack);
  std::vector<Slot> ring(slots);
  for (Slot& slot : ring) {
    slot.columns = std::vector<Column>(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) slot.columns[i].describeAs(columns[i]);
  }
  std::vector<std::vector<PartTexts>> texts(parts, std::vector<PartTexts>(columns.size()));
  // Each part's state moves on from pending, and whoever waits for a part
  // waits on its state: a thread is woken only for the part it waits for,
  // and a state stored while nobody waits wakes nobody.
  std::unique_ptr<std::atomic<int>[]> states(new std::atomic<int>[parts]);
  for (std::size_t part = 0; part < parts; ++part) states[part].store(pending);
  const auto settle = [&](std::size_t part, int state) {
    states[part].store(state);
    states[part].notify_all();
  };
  const auto awaitPast = [&](std::size_t part, int state) {  // waits until the part's state is past `state`
    for (int now = states[part].load(); now <= state; now = states[part].load()) states[part].wait(now);
  };
  std::vector<std::size_t> slotFor(slots);  // the part that may fill each slot next
  for (std::size_t slot = 0; slot < slots; ++slot) slotFor[slot] = slot;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::size_t made = 0;          // the parts whose texts are str objects
  std::mutex changed;            // guards slotFor and made
  std::condition_variable room;  // the copying thread waits on it for a free slot
  const bool anyTexts = std::any_of(columns.begin(), columns.end(), [](const Column& c) { return c.kind == 'C'; });
  const std::uint64_t line = sdftable::lineLength(request.layout);

  const auto copy = [&] {
    std::size_t part = 0;
    for (; part < parts; ++part) {
      Slot& slot = ring[part % slots];
      {
        // No further ahead of the texts made than a few parts a thread, so
        // that the texts waiting for their str objects stay few.
        std::unique_lock<std::mutex> lock(changed);
        room.wait(lock, [&] {
          return stop.load() || (slotFor[part % slots] == part && (!anyTexts || part < made + kPartsAhead * jobs));
        });
      }
      bool whole = false;
      try {
        const std::int64_t count = plan.countOf(part);
        slot.batch.records.clear();
        slot.batch.count = 0;
        bool ended = false;
        while (!stop.load() && !InterruptHeld::requested.load() && !ended &&
               static_cast<std::int64_t>(slot.batch.count) < count) {
          ended = copyRun(table, slot.columns, slot.batch,
                          std::min(kRunRecords, count - static_cast<std::int64_t>(slot.batch.count)));
        }
        whole = static_cast<std::int64_t>(slot.batch.count) == count;
      } catch (...) {
        whole = false;  // the caller reads on from this part and meets what stopped it
      }
      if (!whole) break;
      settle(part, copied);
    }
    if (part == parts) return;
    // The parts not copied are not read: whoever waits for them goes on.
    stop.store(true);
    for (; part < parts; ++part) settle(part, failed);
  };

  const auto parse = [&] {
    for (;;) {
      const std::size_t part = next.fetch_add(1);
      if (part >= parts) break;
      awaitPast(part, pending);
      if (states[part].load() != copied) continue;  // not copied, and so not read
      Slot& slot = ring[part % slots];
      bool whole = !stop.load() && !InterruptHeld::requested.load();
      try {
        whole = whole && sdftable::wholeLinesAt(path, line, plan.firstOf(part), plan.countOf(part));
        if (whole) parseBatch(slot.batch, request, slot.columns, path, true);
        // Values beyond int64 are few and rare: the caller reads them from this part on.
        for (const Column& column : slot.columns) whole = whole && column.beyondInt64.empty();
      } catch (...) {
        whole = false;  // the caller reads on from this part and meets what stopped it
      }
      if (whole) {
        const auto at = static_cast<std::size_t>(plan.firstOf(part) - 1);
        for (std::size_t i = 0; i < columns.size(); ++i) {
          Column& mine = slot.columns[i];
          placeAt(mine.numbers, columns[i].numbers, at);
          placeAt(mine.integers, columns[i].integers, at);
          placeAt(mine.flags, columns[i].flags, at);
          placeAt(mine.blank, columns[i].blank, at);
          texts[part][i].text.swap(mine.batchText);
          texts[part][i].ends.swap(mine.batchEnds);
          texts[part][i].keys.swap(mine.batchKeys);
        }
      } else {
        stop.store(true);  // the parts after this one are not taken
      }
      for (Column& column : slot.columns) {
        forEachVector(column, [](auto& values) { values.clear(); });
        column.beyondInt64.clear();
      }
      {
        std::lock_guard<std::mutex> lock(changed);
        slotFor[part % slots] = part + slots;
      }
      room.notify_one();
      settle(part, whole ? done : failed);
    }
  };

  std::size_t taken = 0;
  {
    std::vector<std::thread> threads;
    // Whatever leaves this block, the threads stop after their parts and are joined.
    struct Joined {
      std::vector<std::thread>& threads;
      std::atomic<bool>& stop;
      std::mutex& changed;
      std::condition_variable& room;
      ~Joined() {
        {
          std::lock_guard<std::mutex> lock(changed);
          stop.store(true);
        }
        room.notify_all();
        for (std::thread& thread : threads) thread.join();
      }
    } joined{threads, stop, changed, room};
    threads.emplace_back(copy);
    for (unsigned n = 0; n < jobs; ++n) threads.emplace_back(parse);
    for (; taken < parts; ++taken) {
      // The copying thread is let on once every `jobs` parts, not once a
      // part; kPartsAhead parts a thread keep it busy meanwhile.
      if (anyTexts && taken % jobs == 0) {
        {
          std::lock_guard<std::mutex> lock(changed);
          made = taken;
        }
        room.notify_one();
      }
      awaitPast(taken, copied);
      if (states[taken].load() != done || InterruptHeld::requested.load()) break;
      if (!anyTexts) continue;
      py::gil_scoped_acquire gil;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].kind != 'C') continue;
        columns[i].batchText.swap(texts[taken][i].text);
        columns[i].batchEnds.swap(texts[taken][i].ends);
        columns[i].batchKeys.swap(texts[taken][i].keys);
        takeBatchTexts(columns[i], request.charset);
        // Freed now: an assignment of an empty string would keep the buffer.
        std::string().swap(texts[taken][i].text);
        std::vector<std::size_t>().swap(texts[taken][i].ends);
        std::vector<std::uint64_t>().swap(texts[taken][i].keys);
      }
    }
  }
  const std::size_t records = taken == parts ? shared : static_cast<std::size_t>(plan.firstOf(taken) - 1);
  for (Column& column : columns) {
    forEachVector(column, [&](auto& values) {
      if (values.size() > records) values.resize(records);
    });
  }
  return static_cast<std::int64_t>(records);
}

}  // namespace

std::int64_t integerOf(sdftable::Table& table, unsigned field, bool byDecimalText) {
  if (!byDecimalText) return std::llround(table.getNumber(field));
  std::int64_t value = 0;
  const std::string digits = table.getDecimal(field);
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

std::int64_t epochDayNumber() {
  static const std::int64_t epoch = runtime::dayNumber(1970, 1, 1);
  return epoch;
}

py::str textObject(sdftable::Charset charset, std::string_view hostText, bool keepBlanks) {
  if (!keepBlanks) hostText = sdftable::withoutTrailingBlanks(hostText);
  std::string utf8;
  const char* errors = "surrogateescape";
  if (charset != sdftable::Charset::utf8) {
    sdftable::appendUtf8(charset, hostText, utf8, true);
    hostText = utf8;
    errors = "strict";
  }
  PyObject* text = PyUnicode_DecodeUTF8(hostText.data(), static_cast<Py_ssize_t>(hostText.size()), errors);
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

py::dict readColumns(const ReadRequest& request) {
  std::vector<Column> columns;
  LockedTable locked;
  std::optional<sdftable::Table>& table = *locked;
  std::string path;
  std::int64_t remaining = request.count.value_or(std::numeric_limits<std::int64_t>::max());
  // Without a character field the GIL is released once for the whole read;
  // with one it is taken back once a batch to make the batch's str objects.
  bool texts = false;
  InterruptHeld interrupt;
  RecordBatch batch;
  bool done = false;
  unsigned jobs = 1;
  std::optional<WorkerPlan> plan;
  std::int64_t taken = 0;
  std::int64_t expected = 0;  // the records that the file's size leads to expect
  {
    py::gil_scoped_release release;
    {
      hostdb::ServiceScope scope;
      table.emplace(sdftable::Table::open(database(), request.path, request.layout));
      path = table->fullPath();
      columns.reserve(request.fields.size());
      for (std::size_t i = 0; i < request.fields.size(); ++i) {
        columns.emplace_back(request, i, table->fieldStart(request.fields[i]));
      }
      texts = std::any_of(columns.begin(), columns.end(), [](const Column& column) { return column.kind == 'C'; });
      if (remaining > 0) {
        placeAtFirst(*table, request);
        expected = std::min(remaining, std::max<std::int64_t>(0, table->reccount() - request.first + 1));
        reserve(columns, expected);
        jobs = request.jobs.value_or(sdftable::automaticJobs());
        plan = workerPlan(*table, request, jobs);
      }
    }
    if (texts && expected > 0) {
      py::gil_scoped_acquire gil;
      for (Column& column : columns) {
        if (column.kind == 'C') column.strings.expect(static_cast<std::size_t>(expected));
      }
    }
    if (plan) {
      taken = readByThreads(*table, path, request, columns, *plan, jobs);
      table->goTo(static_cast<host::Int>(taken + 1));
    }
    remaining -= taken;
    done = remaining <= 0 || (!texts && readOn(*table, path, request, columns, batch, remaining, remaining));
    if (done && !InterruptHeld::requested.load()) {
      hostdb::ServiceScope scope;
      table->close();
    }
  }
  while (!done) {
    {
      py::gil_scoped_release release;
      done = readOn(*table, path, request, columns, batch, remaining, kRunRecords);
    }
    for (Column& column : columns) {
      if (column.kind != 'C') continue;
      takeBatchTexts(column, request.charset);
      if (textsFromRecords(request, false)) takeRecordTexts(column, batch, request.keepBlanks);
    }
  }
  interrupt.raiseHeld();
  if (table->isOpen()) {
    py::gil_scoped_release release;
    hostdb::ServiceScope scope;
    table->close();
  }
  py::dict result;
  for (Column& column : columns) result[py::str(request.layout[column.field].name)] = columnResult(column);
  return result;
}

PartitionPlan planPartitions(const std::string& path, const sdftable::Layout& layout, std::int64_t recordsPerPart) {
  py::gil_scoped_release release;
  hostdb::ServiceScope scope;
  sdftable::Table table = sdftable::Table::open(database(), path, layout);
  PartitionPlan plan;
  plan.path = table.fullPath();
  const std::int64_t records = table.reccount();
  std::int64_t first = 1;
  {
    sdftable::RecordPlacement placement(database(), table);
    for (; first <= records; first += recordsPerPart) {
      const std::int64_t last = std::min(records, first + recordsPerPart - 1);
      if (placement.goTo(last) != sdftable::RecordPlacement::Way::byOffset) break;
      plan.ranges.emplace_back(first, last - first + 1);
    }
  }
  if (first <= records || !sdftable::sizeHoldsWholeLines(plan.path, sdftable::lineLength(layout))) plan.rest = first;
  table.close();
  return plan;
}

}  // namespace sdfpy
