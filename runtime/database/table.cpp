// The C++ table API over the driver's method table.
#include "runtime/database/table.h"

#include <cstdio>
#include <cstring>

#include "runtime/services/control.h"

namespace hostdb {

using namespace host;

// Numeric fields get the float code, which is why typedValue in getNumber asks for kFloat. A
// FieldType cast from some other character matches no case and falls through to kNone.
Word typeCode(FieldType type) {
  switch (type) {
    case FieldType::character: return type::kString;
    case FieldType::numeric: return type::kFloat;
    case FieldType::date: return type::kDate;
    case FieldType::logical: return type::kLogical;
  }
  return type::kNone;
}

DriverError::DriverError(const RaisedError& error) : std::runtime_error(describe(error)), error_(error) {}

Table::Table(Database& database, Layout layout) : database_(&database), layout_(std::move(layout)) {}

// The source gives up its area, so its destructor finds null and does not close the file that now
// belongs to this table.
Table::Table(Table&& other) noexcept
    : database_(other.database_), layout_(std::move(other.layout_)), area_(other.area_) {
  other.area_ = nullptr;
}

Table& Table::operator=(Table&& other) noexcept {
  if (this != &other) {
    // The file this table holds is closed before area_ is overwritten, or its area would be lost
    // still open. The answer is dropped because the operator is noexcept.
    if (area_ != nullptr) {
      callSlot<slot::kClose>(area_->methods, area_);
      releaseArea();
    }
    database_ = other.database_;
    layout_ = std::move(other.layout_);
    area_ = other.area_;
    other.area_ = nullptr;
  }
  return *this;
}

// area_ is null after close(), after a move and after a failed attach, so the driver closes each
// area once.
Table::~Table() {
  if (area_ == nullptr) return;
  callSlot<slot::kClose>(area_->methods, area_);
  releaseArea();
}

Table Table::open(Database& database, const std::string& path, Layout layout) {
  Table table(database, std::move(layout));
  table.attach(path, false);
  return table;
}

Table Table::create(Database& database, const std::string& path, Layout layout) {
  Table table(database, std::move(layout));
  table.attach(path, true);
  return table;
}

// Describes the layout to the driver in a new area and then opens or creates the file: first the
// number of fields, then the fields in layout order, which gives the indexes that the get and put
// calls use.
void Table::attach(const std::string& path, bool create) {
  OpenInfo info{};
  // The name must be shorter than the buffer: info starts zeroed, so at least one zero byte stays
  // behind it. The throw comes before an area is taken, so nothing has to be undone.
  if (path.size() >= sizeof info.fileName) throw std::invalid_argument("file name too long: " + path);
  std::memcpy(info.fileName, path.data(), path.size());

  area_ = database_->newArea(database_->defaultRegistration());
  try {
    settle(callSlot<slot::kSetFieldExtent>(area_->methods, area_, static_cast<UInt>(layout_.size())),
           "layout");
    for (FieldSpec& layoutField : layout_) {
      FieldDescriptor field{};
      field.name = reinterpret_cast<Word>(layoutField.name.c_str());
      field.type = typeCode(layoutField.type);
      field.width = layoutField.width;
      field.decimals = layoutField.decimals;
      settle(callSlot<slot::kAddField>(area_->methods, area_, &field), "layout");
      // The driver may change the width in the descriptor (a date field ends up 8 wide whatever
      // was given), so it is copied back for layout() to show the width in use.
      layoutField.width = static_cast<UInt>(field.width);
    }
    Int answer = create ? callSlot<slot::kCreate>(area_->methods, area_, &info)
                        : callSlot<slot::kOpen>(area_->methods, area_, &info);
    settle(answer, create ? "create" : "open");
  } catch (...) {
    // Here the answer of the close is ignored so that the first failure reaches the caller.
    // releaseArea() also nulls area_, which keeps the destructor of the half-built table in open()
    // or create() from closing again.
    callSlot<slot::kClose>(area_->methods, area_);
    releaseArea();
    throw;
  }
}

void Table::releaseArea() {
  database_->releaseArea(area_);
  area_ = nullptr;
}

void Table::refuseClosed(const char* operation) {
  throw std::logic_error(std::string(operation) + ": no file is open");
}

void Table::refuseField(UInt field, const char* operation) {
  throw std::out_of_range(std::string(operation) + ": field index " + std::to_string(field) +
                          " out of range (the table has " + std::to_string(area_->fieldCount) + " fields)");
}

// A raised error goes before the answer, since it says more, and it is thrown even when the answer
// is 0. Of several raised errors only the first reaches the caller.
void Table::fail(Int answer, const char* operation, bool failOnAnswer) {
  std::vector<RaisedError> raised = database_->takeErrors(area_);
  if (!raised.empty()) throw DriverError(raised.front());
  if (failOnAnswer && answer != 0) {
    throw std::runtime_error(std::string(operation) + ": the driver answered " + std::to_string(answer));
  }
}

// Strings are released before the driver is called, so views from getText are gone even if the
// move then fails.
void Table::goTop() {
  releaseStrings();
  settle(callSlot<slot::kGoTop>(openArea("go top")->methods, area_), "go top");
}

void Table::goBottom() {
  releaseStrings();
  settle(callSlot<slot::kGoBottom>(openArea("go bottom")->methods, area_), "go bottom");
}

void Table::goTo(Int recordNumber) {
  releaseStrings();
  settle(callSlot<slot::kGoto>(openArea("go to")->methods, area_, recordNumber), "go to");
}

bool Table::bof() {
  UInt flag = 0;
  settle(callSlot<slot::kBof>(openArea("bof")->methods, area_, &flag), "bof");
  return flag != 0;
}

Int Table::recno() {
  ValueRecord value{};
  settle(callSlot<slot::kRecno>(openArea("recno")->methods, area_, &value), "recno");
  return static_cast<Int>(value.value);
}

Int Table::reccount() {
  UInt count = 0;
  settle(callSlot<slot::kReccount>(openArea("reccount")->methods, area_, &count), "reccount");
  return static_cast<Int>(count);
}

// Any type other than the first three is reported as logical, the only other one typedValue is
// asked for. The longest text is 41 characters plus the field number, well within the buffer.
void Table::refuseType(UInt field, Word expected) {
  const char* what = expected == type::kString  ? "get text: field %u is not a character field"
                     : expected == type::kFloat ? "get number: field %u is not numeric"
                     : expected == type::kDate  ? "get date: field %u is not a date"
                                                : "get logical: field %u is not logical";
  char message[80];
  std::snprintf(message, sizeof message, what, field);
  throw std::invalid_argument(message);
}

void Table::putValue(UInt field, ValueRecord& value) {
  checkField(field, "put value");
  // Set before the driver call, so that a put that throws still has its strings released at the
  // next move.
  stringsTaken_ = true;
  settle(callSlot<slot::kPutValue>(area_->methods, area_, field, &value), "put value");
}

void Table::putString(UInt field, std::string_view text) {
  ValueRecord value{};
  value.type = type::kString;
  value.value = reinterpret_cast<Word>(runtime::makeString(text));
  putValue(field, value);
}

void Table::putNumber(UInt field, double number) {
  ValueRecord value{};
  value.type = type::kFloat;
  value.number = number;
  putValue(field, value);
}

void Table::putInteger(UInt field, Int number) {
  ValueRecord value{};
  value.type = type::kInteger;
  // Widening through a signed type keeps the sign: -1 becomes a Word with all bits set. putDate
  // goes through an unsigned type instead and leaves any upper bits zero.
  value.value = static_cast<Word>(static_cast<std::intptr_t>(number));
  putValue(field, value);
}

void Table::putDate(UInt field, Int dayNumber) {
  ValueRecord value{};
  value.type = type::kDate;
  value.value = static_cast<Word>(static_cast<std::uint32_t>(dayNumber));
  putValue(field, value);
}

void Table::putLogical(UInt field, bool flag) {
  ValueRecord value{};
  value.type = type::kLogical;
  value.value = flag ? 1 : 0;
  putValue(field, value);
}

void Table::markChanged() { openArea("mark changed")->recordDirty = 1; }

bool Table::fits(UInt field, double number) {
  checkField(field, "fits");
  const FieldDescriptor& descriptor = area_->fields[field];
  if (descriptor.type != type::kFloat) {
    throw std::invalid_argument("fits: field " + std::to_string(field) + " is not numeric");
  }
  std::string text;
  runtime::formatNumber(number, static_cast<UInt>(descriptor.width), static_cast<UInt>(descriptor.decimals), text);
  // A leading '*' marks a number too wide for the field. With width 5 and 2 decimals, 12.34 fits,
  // but 123.45 needs six characters and does not.
  return text.empty() || text[0] != '*';
}

void Table::append() {
  releaseStrings();
  settle(callSlot<slot::kAppend>(openArea("append")->methods, area_, UInt{0}), "append");
}

void Table::goCold() { settle(callSlot<slot::kGoCold>(openArea("go cold")->methods, area_), "go cold"); }

// settle() is not used here because it would throw with the area still held. The errors are taken
// while the area exists, then area and strings are released, and only then is a failure thrown, so
// the table is closed either way.
void Table::close() {
  WorkArea* area = openArea("close");
  Int answer = callSlot<slot::kClose>(area->methods, area);
  std::vector<RaisedError> raised = database_->takeErrors(area);
  releaseArea();
  releaseStrings();
  if (!raised.empty()) throw DriverError(raised.front());
  if (answer != 0) throw std::runtime_error("close: the driver answered " + std::to_string(answer));
}

std::string Table::fullPath() {
  ValueRecord value{};
  settle(callSlot<slot::kInfo>(openArea("info")->methods, area_, UInt{24}, &value), "info");
  // The result is a copy, so it stays valid when the host strings are released.
  return std::string(runtime::stringView(reinterpret_cast<const HostString*>(value.value)));
}

}  // namespace hostdb
