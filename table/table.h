// The C++ table API: an SDF file as a table, without the method table.
//
// Errors. An error that the driver raises through the area's Error method
// comes out as DriverError once the driver's method has returned, naming the
// table's own file. Misuse by the caller is refused before the driver is
// called: a field index out of range with std::out_of_range, a value the
// field cannot hold with std::invalid_argument, a call on a closed table (or
// one whose Database is gone) with std::logic_error. Once a write of the
// table's file has failed, every later write operation (put…, markChanged,
// append, goCold) and close() throw a DriverError with that first error: no
// record after it is taken as written.
//
// Lifetimes. A Table belongs to the Database it was opened on. When the
// Database goes first it closes the table (dropping a close error); every
// later call on the table then throws std::logic_error, and its destructor
// does nothing. A string view from getText stays valid until its own table
// moves to another record, puts a value, closes or is destroyed; no other
// table's work touches it (each table has a string arena of its own).
//
// Threads. Every call of Database and Table takes the runtime's
// process-wide lock (ServiceScope, database.h) for as long as it runs, so
// tables on any files may be used from any threads, one call into the
// module and the runtime at a time. A single Table is not to be used from
// two threads at once without the caller's own ordering (its record and
// views are shared state); nor is a Database destroyed while another
// thread is in a call of one of its tables. A program that calls the
// runtime directly (settings, code pages, fault injection) while other
// threads use tables holds a ServiceScope around those calls.
//
// Numbers. getNumber and putNumber carry doubles: they keep 15 significant
// digits exactly, and above that a field's text reads as the nearest double
// (12345678901234567.89 as 12345678901234568). putNumber writes the double's
// exact binary value rounded to the field's decimals; a value exactly
// halfway (0.125 to two decimals) goes to the even digit ("0.12").
// getDecimal and putDecimal carry a field's digits exactly, at any width.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostdb/database.h"
#include "runtime/services/control.h"

namespace sdftable {

enum class FieldType : char { character = 'C', numeric = 'N', date = 'D', logical = 'L' };

struct LayoutField {
  std::string name;  // unique within a layout, in any case
  FieldType type;
  host::UInt width = 0;     // date and logical fields take 8 and 1 whatever is given
  host::UInt decimals = 0;  // numeric fields; ignored for the others
};
using Layout = std::vector<LayoutField>;

// The field type code of a descriptor for a layout's field type.
host::Word typeCode(FieldType type);
// The descriptor that declares `field` to AddField; its name word points
// into `field`, which must outlive the call.
host::FieldDescriptor descriptorOf(const LayoutField& field);

// What makes a layout unusable, found where it is declared: no fields, a
// field without a name, a name used twice (in any case), a character or
// numeric field of width 0, a numeric field whose decimals leave no room for
// the point before them (decimals above 0 and width below decimals + 1; a
// field of width decimals + 1 holds ".50", reads as 0.5, and refuses to be
// written a value whose text "0.50" is wider), or widths that add up to more than kWidestRecord
// (the decimals of other fields are not looked at). Open and create refuse such a
// layout with std::invalid_argument; the command's layout parser uses the
// same rule.
struct LayoutProblem {
  std::size_t field;    // index of the field it names (0 for "no fields")
  std::string problem;  // "the name is used twice", "3 decimals do not fit width 4", ...
};
inline constexpr std::uint64_t kWidestRecord = 0xFFFFFFFFu - 2;  // a line's bytes still count in 32 bits
std::optional<LayoutProblem> findLayoutProblem(const Layout& layout);
// "layout field 2 (NAME): the name is used twice".
std::string describe(const Layout& layout, const LayoutProblem& problem);

class DriverError : public std::runtime_error {
 public:
  explicit DriverError(const hostdb::RaisedError& error);
  const hostdb::RaisedError& error() const { return error_; }
  host::Word subcode() const { return error_.subcode(); }
  host::Word genericCode() const { return error_.genericCode(); }
  const std::string& subsystem() const { return error_.subsystem; }

 private:
  hostdb::RaisedError error_;
};

// What putString does with a value longer than its field.
enum class TooLong { refuse, cut };

class Table final : private hostdb::AreaHolder {
 public:
  // Opens an existing file for reading, standing on record 1. A name that
  // exists as given opens as given; only a name that does not exist and has
  // no extension gets the driver's default extension ".SDF".
  static Table open(hostdb::Database& database, const std::string& path, Layout layout);
  // Creates (or truncates) the file named as given, for writing. Refused with std::logic_error
  // when another table of the same database has that file open: it would be
  // truncated under a reader or lose another writer's records. Across
  // databases and processes nothing is refused (see the README).
  static Table create(hostdb::Database& database, const std::string& path, Layout layout);

  Table(Table&& other) noexcept;
  // Closes the table's own open file first, then takes `other`'s; a close
  // error of the file it had is thrown once the move is complete.
  Table& operator=(Table&& other);
  ~Table();  // closes the file if it is still open; errors are dropped

  // goTop brings the table to record 1 with its line ready, wherever it
  // stood and however it got there; on an empty file it stands on the
  // phantom record (eof and bof true). goTop, goBottom and goTo leave the
  // record's line read on a file opened for reading, so that skip(1) after
  // any of them stands on the next record with its own line. A table made
  // by create is written from start to end: there every move writes out a
  // changed record and leaves the table where it is.
  void goTop();
  void goBottom();
  void goTo(host::Int recordNumber);
  // On a table opened for reading whose file counts at least one record:
  // stands on record `recordNumber` with the line that begins at byte
  // `offset` of the file read, as goTo stands on a record with its line
  // read, so that skip(1) from it reads the lines that follow. For callers
  // that know where a line begins in a file whose lines are not all at their
  // offsets (the table library's record placement); the driver's own moves
  // know only (n - 1) × line length. eof() is true when no data stands at
  // `offset`. Refused with std::logic_error on a table made by create or
  // one whose file counts no record; throws std::runtime_error when the
  // file cannot be sought in.
  void goToLineAt(host::Int recordNumber, std::uint64_t offset);
  void skip(host::Int count = 1) {
    if (hostdb::ServiceScope::holds(arena_)) return skipHeld(count);  // inside hold()
    hostdb::ServiceScope scope(arena_);
    skipHeld(count);
  }
  // Holds the runtime's lock with this table's strings in use for as long as
  // the scope lives: the table's calls inside it take the lock for nothing.
  // For a run of calls on one thread, a record's fields say; other threads'
  // tables wait meanwhile. Other tables may be opened, used and closed
  // inside it, and so may this one be closed.
  [[nodiscard]] hostdb::ServiceScope hold() { return hostdb::ServiceScope(arena_); }
  bool bof();
  bool eof() {
    if (hostdb::ServiceScope::holds(arena_)) return eofHeld();  // inside hold()
    hostdb::ServiceScope scope(arena_);
    return eofHeld();
  }
  host::Int recno();
  host::Int reccount();

  // Field values of the current record. getText's view is valid until this
  // table moves, puts a value or closes.
  std::string_view getText(host::UInt field) {
    host::ValueRecord value = typedValue(field, host::type::kString);
    return runtime::stringView(reinterpret_cast<const host::HostString*>(value.value));
  }
  std::string getString(host::UInt field) { return std::string(getText(field)); }
  // The columns of `field` in the current record as the file holds them,
  // before the driver reads a value from them; a line the driver left
  // pending is read first. Valid as long as getText's view.
  std::string_view fieldColumns(host::UInt field) {
    if (area_ == nullptr || field >= area_->fieldCount || area_->recordLoaded == 0) return loadedColumns(field);
    return {reinterpret_cast<const char*>(area_->recordBuffer) + area_->fieldOffsets[field],
            area_->fields[field].width};
  }
  // The start column of `field` in the record: 1 for the first field, each
  // further one right behind the one before. Throws as fieldColumns does.
  host::UInt fieldStart(host::UInt field);
  // The current record as the driver holds it, recordLength bytes: column 0
  // is a lead byte that is never data, so field i is the width of that field
  // from fieldStart(i). A pending line is read first. Valid as long as
  // getText's view.
  std::string_view record() {
    fieldColumns(0);
    return {reinterpret_cast<const char*>(area_->recordBuffer), area_->recordLength};
  }
  // Appends to `to` the current record, as record() gives it, and those
  // after it that skip(1) reaches, up to `count` records (at least 1) in all,
  // under one taking of the lock. Answers how many it appended: `count`
  // with the table standing on the last of them, or fewer with the table
  // past the end (eof() true). Throws as skip does, `to` then holding the
  // records appended before.
  std::size_t copyRecords(std::size_t count, std::string& to);
  // A numeric field's value as a double (see Numbers above). A field of 309
  // or more integer digits reads as an infinity of its sign; a blank field
  // reads as 0.
  double getNumber(host::UInt field) { return typedValue(field, host::type::kFloat).number; }
  // A numeric field's text as a normalised decimal: "-" for a value below
  // zero, the integer digits without leading zeros ("0" for none), then "."
  // and exactly the field's decimals when it has any ("0012.5" in an N 6.2
  // field reads "12.50"; digits beyond the field's decimals round half away
  // from zero). The digits are read as the driver reads them: after leading
  // blanks, a sign, then digits with one point, up to the first other byte.
  // Empty when the field holds no digit (a blank field).
  std::string getDecimal(host::UInt field);
  host::Int getDate(host::UInt field) {  // day number, 0 the empty date
    return static_cast<host::Int>(typedValue(field, host::type::kDate).value);
  }
  bool getLogical(host::UInt field) { return typedValue(field, host::type::kLogical).value != 0; }

  // Puts. A value the driver refuses (DriverError) leaves the record as it
  // was before the put, so a caught error writes nothing of it.
  //
  // putString refuses (std::invalid_argument) a value holding CR, LF, NUL or
  // 0x1A, and one longer than the field unless `tooLong` is TooLong::cut: then
  // it is cut to the field's width at a character boundary (of UTF-8 when the
  // text is UTF-8 and no code page conversion is on; otherwise every byte is
  // a character). A shorter value is padded with blanks.
  void putString(host::UInt field, std::string_view text, TooLong tooLong = TooLong::refuse);
  void putNumber(host::UInt field, double number);
  void putInteger(host::UInt field, host::Int number);
  // Writes decimal text exactly: an optional sign, digits with at most one
  // point, at least one digit; zeros beyond the field's decimals are
  // dropped. Refused with std::invalid_argument when the text is not such a
  // number, has more decimals than the field that are not zeros, or is wider
  // than the field as the field shows it (fits tells beforehand).
  void putDecimal(host::UInt field, std::string_view text);
  // A day number from 0001-01-01 to 9999-12-31, or 0 for the empty date;
  // any other number is refused with std::invalid_argument.
  void putDate(host::UInt field, host::Int dayNumber);
  void putLogical(host::UInt field, bool flag);
  // Puts a value record as it stands (any type); for hosts that build their
  // own. getValue fills one; a string in it lives as long as getText's view.
  void putValue(host::UInt field, host::ValueRecord& value);
  void getValue(host::UInt field, host::ValueRecord& value) {
    if (hostdb::ServiceScope::holds(arena_)) return getHeldValue(field, value);  // inside hold()
    hostdb::ServiceScope scope(arena_);
    getHeldValue(field, value);
  }

  // Counts the current record as changed, so that it is written out as it
  // stands (after append(), a line of blanks) even when no value is put into
  // it. Calls nothing in the driver; refused with std::logic_error on a
  // table opened for reading, which writes nothing.
  void markChanged();
  // Copies `columns`, exactly the field's width, into field `field` of the
  // current record and counts the record as changed, without the driver:
  // for columns already made as the driver would make them (the table
  // library's value check). Refused with std::invalid_argument when the size
  // is not the field's width or a byte would break the line (CR, LF, NUL,
  // 0x1A), and as markChanged refuses.
  void putColumns(host::UInt field, std::string_view columns);
  // Copies `columns`, the columns of every field in layout order (the
  // record without its lead byte: recordLength - 1 bytes), into the current
  // record and counts it as changed, as putColumns would field by field,
  // in one call. Refused with std::invalid_argument when the size is not
  // the record's or a byte would break the line (naming the first field
  // that holds one), and as markChanged refuses.
  void putRecord(std::string_view columns);
  // True when `number` fits numeric field `field` as putNumber writes it;
  // false when putNumber would refuse it as too wide. Throws
  // std::invalid_argument for a field that is not numeric.
  bool fits(host::UInt field, double number);
  // The same for decimal text as putDecimal takes it; false also for text
  // that is not a number or has more decimals than the field (zeros aside).
  bool fits(host::UInt field, std::string_view decimalText);

  void append();  // starts a new blank record behind the others
  void goCold();  // writes out a changed record now
  void close();   // finishes the file; throws on a write error, closed in any case

  bool isOpen() const { return area_ != nullptr; }
  std::string fullPath() override;  // the driver's answer to info::kFullPath
  const Layout& layout() const { return layout_; }

 private:
  friend struct TableInternals;             // the tests' and benchmarks' way to the work area
  host::WorkArea* area() { return area_; }  // the table's while it is open; nullptr after
  // Closes the table for a Database that goes away; errors are dropped.
  void abandon() noexcept override;
  Table(hostdb::Database& database, Layout layout);
  void attach(const std::string& path, bool create);
  host::WorkArea* openArea(const char* operation) {
    if (area_ == nullptr) refuseClosed(operation);
    return area_;
  }
  void checkField(host::UInt field, const char* operation) {
    if (openArea(operation)->fieldCount <= field) refuseField(field, operation);
  }
  // Throws the first error raised during the call as a DriverError, else a
  // std::runtime_error when `answer` is non-zero.
  void throwIfFailed(host::Int answer, const char* operation) {
    if (answer == 0 && !hostdb::Database::hasErrors(area_)) return;
    throwFailure(answer, operation);
  }
  // skip and eof once the lock is held with this table's strings in use.
  void skipHeld(host::Int count) {
    host::WorkArea* area = openArea("skip");
    // A step forward reads whatever line comes next in the input: after a
    // move that only sought (a skip by another count, say), the line of the
    // record it stands on is read first.
    if (count == 1 && area->recordLoaded == 0) readPendingLine("skip");
    releaseStrings();
    throwIfFailed(host::callSlot<host::slot::kSkip>(area->methods, area_, count), "skip");
  }
  bool eofHeld() {
    host::UInt flag = 0;
    throwIfFailed(host::callSlot<host::slot::kEof>(openArea("eof")->methods, area_, &flag), "eof");
    return flag != 0;
  }
  // fieldColumns for a table that may be closed, a field it may not have or a
  // line still pending.
  std::string_view loadedColumns(host::UInt field);
  // After a move by number, reads the line the driver left pending.
  void readPendingLine(const char* operation);
  // getValue once the lock is held with this table's strings in use.
  void getHeldValue(host::UInt field, host::ValueRecord& value) {
    checkField(field, "get value");
    stringsTaken_ = true;
    throwIfFailed(host::callSlot<host::slot::kGetValue>(area_->methods, area_, field, &value), "get value");
  }
  // The value of `field`, which must be of type `expected`.
  host::ValueRecord typedValue(host::UInt field, host::Word expected) {
    host::ValueRecord value{};
    getValue(field, value);
    if (value.type != expected) refuseType(field, expected);
    return value;
  }
  // The checks of a put without the driver: the file not failed, made by create.
  void checkPutWithoutDriver(const char* operation);
  // Copies `bytes` into the record from column `offset` and counts the
  // record as changed; refused when a byte would break the line, naming
  // the field that holds it.
  void copyIntoRecord(std::size_t offset, std::string_view bytes, const char* operation);
  // Keeps the first write error among `raised`, if the file has none yet.
  void noteWriteError(const std::vector<hostdb::RaisedError>& raised);
  // Throws the first write error of the file, if there was one.
  void checkWritable(const char* operation);
  void checkNumeric(host::UInt field, const char* operation);
  [[noreturn]] void refuseType(host::UInt field, host::Word expected);
  [[noreturn]] void refuseClosed(const char* operation);
  [[noreturn]] void refuseField(host::UInt field, const char* operation);
  [[noreturn]] void refuseValue(host::UInt field, const char* operation, const std::string& problem);
  void throwFailure(host::Int answer, const char* operation);
  // Closes the area through the driver and releases it; answers the close's answer.
  host::Int closeArea(std::vector<hostdb::RaisedError>* raised);
  void takeFrom(Table& other) noexcept;

  // Host strings are released when the table leaves a record it took values of.
  void releaseStrings() {
    if (stringsTaken_) runtime::releaseStrings();
    stringsTaken_ = false;
  }

  hostdb::Database* database_;
  Layout layout_;
  host::WorkArea* area_ = nullptr;
  runtime::StringArena* arena_ = nullptr;          // this table's host strings
  bool stringsTaken_ = false;                      // a value was got or put since the last release
  bool abandoned_ = false;                         // closed by its Database's destructor
  bool writing_ = false;                           // made by create
  std::optional<hostdb::RaisedError> writeError_;  // the first failed write of the file
  std::string saved_;                              // a field's columns while a put may be refused
};

// The work area behind an open table (nullptr once it is closed), for the
// tests and benchmarks that call the driver's slots themselves. The front
// ends reach the driver through Table alone.
struct TableInternals {
  static host::WorkArea* area(Table& table) { return table.area(); }
};

}  // namespace sdftable
