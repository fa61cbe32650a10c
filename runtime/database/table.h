// The C++ table API: an SDF file as a table, without the method table.
// Errors that the driver raises through the area's Error method come out as
// DriverError once the driver's method has returned; misuse by the caller (a
// field index out of range, a move with no open file) is refused with
// std::out_of_range or std::logic_error before the driver is called.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/database/database.h"
#include "runtime/services/control.h"

namespace hostdb {

enum class FieldType : char { character = 'C', numeric = 'N', date = 'D', logical = 'L' };

struct FieldSpec {
  std::string name;        // unique within a layout
  FieldType type;
  host::UInt width = 0;    // date and logical fields take 8 and 1 whatever is given
  host::UInt decimals = 0; // numeric fields
};
using Layout = std::vector<FieldSpec>;

// The field type code of a descriptor for a layout's field type.
host::Word typeCode(FieldType type);

class DriverError : public std::runtime_error {
 public:
  explicit DriverError(const RaisedError& error);
  const RaisedError& error() const { return error_; }
  host::Word subcode() const { return error_.subcode(); }
  host::Word genericCode() const { return error_.genericCode(); }
  const std::string& subsystem() const { return error_.subsystem; }

 private:
  RaisedError error_;
};

class Table {
 public:
  // Opens an existing file for reading, standing on record 1. An empty
  // extension gets the driver's default ".SDF" when the name has none.
  static Table open(Database& database, const std::string& path, Layout layout);
  // Creates (or truncates) a file for writing.
  static Table create(Database& database, const std::string& path, Layout layout);

  Table(Table&& other) noexcept;
  Table& operator=(Table&& other) noexcept;
  ~Table();  // closes the file if it is still open; errors are dropped

  void goTop();
  void goBottom();
  void goTo(host::Int recordNumber);
  void skip(host::Int count = 1) {
    releaseStrings();
    settle(host::callSlot<host::slot::kSkip>(openArea("skip")->methods, area_, count), "skip");
  }
  bool bof();
  bool eof() {
    host::UInt flag = 0;
    settle(host::callSlot<host::slot::kEof>(openArea("eof")->methods, area_, &flag), "eof");
    return flag != 0;
  }
  host::Int recno();
  host::Int reccount();

  // Field values of the current record. getText's view is valid until this
  // table moves or closes (the table then releases the host strings, its own
  // and those of any other table: keep views of one table at a time).
  std::string_view getText(host::UInt field) {
    host::ValueRecord value = typedValue(field, host::type::kString);
    return runtime::stringView(reinterpret_cast<const host::HostString*>(value.value));
  }
  std::string getString(host::UInt field) { return std::string(getText(field)); }
  double getNumber(host::UInt field) { return typedValue(field, host::type::kFloat).number; }
  host::Int getDate(host::UInt field) {  // day number, 0 the empty date
    return static_cast<host::Int>(typedValue(field, host::type::kDate).value);
  }
  bool getLogical(host::UInt field) { return typedValue(field, host::type::kLogical).value != 0; }

  void putString(host::UInt field, std::string_view text);
  void putNumber(host::UInt field, double number);
  void putInteger(host::UInt field, host::Int number);
  void putDate(host::UInt field, host::Int dayNumber);
  void putLogical(host::UInt field, bool flag);
  // Puts a value record as it stands (any type); for hosts that build their own.
  void putValue(host::UInt field, host::ValueRecord& value);
  void getValue(host::UInt field, host::ValueRecord& value) {
    checkField(field, "get value");
    stringsTaken_ = true;
    settle(host::callSlot<host::slot::kGetValue>(area_->methods, area_, field, &value), "get value");
  }

  // Counts the current record as changed, so that it is written out as it
  // stands (after append(), a line of blanks) even when no value is put into
  // it. Calls nothing in the driver.
  void markChanged();
  // True when `number` fits numeric field `field` as the driver formats it
  // (its width and decimals, the double's exact value rounded to the
  // decimals, a tie to the even digit); false
  // when putNumber would refuse it as too wide. Throws std::invalid_argument
  // for a field that is not numeric.
  bool fits(host::UInt field, double number);

  void append();     // starts a new blank record behind the others
  void goCold();     // writes out a changed record now
  void close();      // finishes the file; throws on a write error, closed in any case

  bool isOpen() const { return area_ != nullptr; }
  std::string fullPath();  // info 24
  const Layout& layout() const { return layout_; }
  host::WorkArea* area() { return area_; }
  Database& database() { return *database_; }

 private:
  Table(Database& database, Layout layout);
  void attach(const std::string& path, bool create);
  host::WorkArea* openArea(const char* operation) {
    if (area_ == nullptr) refuseClosed(operation);
    return area_;
  }
  void checkField(host::UInt field, const char* operation) {
    if (openArea(operation)->fieldCount <= field) refuseField(field, operation);
  }
  // Throws the first error raised during the call as a DriverError, else a
  // std::runtime_error when `answer` is non-zero and `failOnAnswer` is set.
  void settle(host::Int answer, const char* operation, bool failOnAnswer = true) {
    if ((answer == 0 || !failOnAnswer) && !Database::hasErrors(area_)) return;
    fail(answer, operation, failOnAnswer);
  }
  // The value of `field`, which must be of type `expected`.
  host::ValueRecord typedValue(host::UInt field, host::Word expected) {
    host::ValueRecord value{};
    getValue(field, value);
    if (value.type != expected) refuseType(field, expected);
    return value;
  }
  [[noreturn]] void refuseType(host::UInt field, host::Word expected);
  [[noreturn]] void refuseClosed(const char* operation);
  [[noreturn]] void refuseField(host::UInt field, const char* operation);
  void fail(host::Int answer, const char* operation, bool failOnAnswer);
  void releaseArea();

  // Host strings are released when the table leaves a record it took values of.
  void releaseStrings() {
    if (stringsTaken_) runtime::releaseStrings();
    stringsTaken_ = false;
  }

  Database* database_;
  Layout layout_;
  host::WorkArea* area_ = nullptr;
  bool stringsTaken_ = false;  // a value was got or put since the last release
};

}  // namespace hostdb
