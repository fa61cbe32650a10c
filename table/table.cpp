// The C++ table API over the driver's method table.
#include "table/table.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "runtime/services/control.h"
#include "runtime/services/short_bytes.h"
#include "sdf/line_format.h"
#include "table/decimal_text.h"

namespace sdftable {

using namespace host;

namespace {

// Folds the letters A to Z alone and leaves the other bytes as they are, so the result does not
// hang on the locale. Names that differ only in the case of an accented letter count as different.
std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// True when `text` is well-formed UTF-8.
bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
    // byte such as 0xA9 matches no pattern and gives 0.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // A length of 0 has to end the loop here, since i would never move on. The second test keeps
    // the loop below from reading past a sequence that the end of the text cuts short.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

Word typeCode(FieldType type) {
  switch (type) {
    case FieldType::character: return type::kString;
    case FieldType::numeric: return type::kFloat;
    case FieldType::date: return type::kDate;
    case FieldType::logical: return type::kLogical;
  }
  return type::kNone;
}

FieldDescriptor descriptorOf(const LayoutField& field) {
  // The descriptor holds a pointer into the field's own name, not a copy. The LayoutField must
  // stay alive and unchanged while the driver uses the descriptor, which is why attach passes
  // elements of layout_ itself.
  FieldDescriptor descriptor{};
  descriptor.name = reinterpret_cast<Word>(field.name.c_str());
  descriptor.type = typeCode(field.type);
  descriptor.width = field.width;
  descriptor.decimals = field.decimals;
  return descriptor;
}

// Answers with the first problem in field order, so a caller sees one at a time. The width given
// for a date or logical field is not looked at, because those count as 8 and 1 below.
std::optional<LayoutProblem> findLayoutProblem(const Layout& layout) {
  if (layout.empty()) return LayoutProblem{0, "no fields"};
  std::uint64_t widths = 0;
  std::unordered_set<std::string> names;  // in lower case: names are unique in any case
  names.reserve(layout.size());
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const LayoutField& field = layout[i];
    if (field.name.empty()) return LayoutProblem{i, "the name is missing"};
    if (!names.insert(lowerCase(field.name)).second) return LayoutProblem{i, "the name is used twice"};
    bool sized = field.type == FieldType::character || field.type == FieldType::numeric;
    if (sized && field.width == 0) return LayoutProblem{i, "the width must be at least 1"};
    // Room for the point and the decimals: ".50" is a number of N 3.2.
    if (field.type == FieldType::numeric && field.decimals > 0 && std::uint64_t{field.decimals} + 1 > field.width) {
      // N 2.2 ends here, as 2 + 1 = 3 columns exceed its width of 2, while N 3.2 just passes. The
      // sum is taken in 64 bits so that a very large count of decimals cannot wrap round to a
      // small one.
      return LayoutProblem{i, std::to_string(field.decimals) + " decimals do not fit width " +
                                  std::to_string(field.width)};
    }
    // Fields of 10 characters, a date and a logical add up to 10 + 8 + 1 = 19. The total is tested
    // after each field, so the field reported is the one that crosses the limit.
    widths += field.type == FieldType::date ? 8 : field.type == FieldType::logical ? 1 : field.width;
    if (widths > kWidestRecord) {
      return LayoutProblem{i, "the fields are wider than " + std::to_string(kWidestRecord) + " characters in all"};
    }
  }
  return std::nullopt;
}

std::string describe(const Layout& layout, const LayoutProblem& problem) {
  // An empty layout is reported with field 0, which does not exist, so this must return before the
  // name is looked up.
  if (layout.empty()) return "layout: " + problem.problem;
  const std::string& name = layout[problem.field].name;
  // Fields are counted from 1 in the message: index 1 named AGE reads "layout field 2 (AGE): ...".
  return "layout field " + std::to_string(problem.field + 1) + (name.empty() ? "" : " (" + name + ")") + ": " +
         problem.problem;
}

DriverError::DriverError(const hostdb::RaisedError& error) : std::runtime_error(describe(error)), error_(error) {}

Table::Table(hostdb::Database& database, Layout layout) : database_(&database), layout_(std::move(layout)) {}

// Takes over an open file without closing anything, so this table must hold no area of its own
// when it is called. The scratch buffer saved_ stays behind, since its content matters only within
// one putValue.
void Table::takeFrom(Table& other) noexcept {
  database_ = other.database_;
  layout_ = std::move(other.layout_);
  area_ = other.area_;
  arena_ = other.arena_;
  stringsTaken_ = other.stringsTaken_;
  abandoned_ = other.abandoned_;
  writing_ = other.writing_;
  writeError_ = std::move(other.writeError_);
  // The database knows its open tables by address, so the entry has to follow the move. A table
  // without an area has no entry to replace.
  if (area_ != nullptr) database_->replace(&other, this);
  // With its area gone, the other table's destructor returns at once and cannot close the file
  // that now belongs here.
  other.area_ = nullptr;
  other.arena_ = nullptr;
  other.stringsTaken_ = false;
  other.writeError_.reset();
}

Table::Table(Table&& other) noexcept : database_(other.database_) {
  hostdb::ServiceScope scope;
  takeFrom(other);
}

Table& Table::operator=(Table&& other) {
  if (this == &other) return *this;
  hostdb::ServiceScope scope;
  // The file held so far moves to a local table and is closed only after the new one is in place.
  // If that close throws, this table already owns the other's file, and the local one has nothing
  // left to close. The throw is also why this operator, unlike the constructor, is not noexcept.
  Table previous(std::move(*this));
  takeFrom(other);
  if (previous.isOpen()) previous.close();
  return *this;
}

// Closes a file still open but drops whatever the driver raises, since a destructor cannot report
// it. Code that writes has to call close() to learn of a failed last write.
Table::~Table() {
  if (area_ == nullptr) return;
  hostdb::ServiceScope scope(arena_);
  closeArea(nullptr);
}

void Table::abandon() noexcept {
  if (area_ == nullptr) return;
  hostdb::ServiceScope scope(arena_);
  closeArea(nullptr);
  // Set only when a file was open. Later calls then fail in refuseClosed with the message about
  // the closed database instead of the one about no file being open.
  abandoned_ = true;
}

Table Table::open(hostdb::Database& database, const std::string& path, Layout layout) {
  Table table(database, std::move(layout));
  table.attach(path, false);
  return table;
}

Table Table::create(hostdb::Database& database, const std::string& path, Layout layout) {
  Table table(database, std::move(layout));
  table.attach(path, true);
  return table;
}

// Brings the table from a bare layout to an open file, or throws and leaves it closed. The layout
// is checked before any area or arena exists, so a refusal there has nothing to undo.
void Table::attach(const std::string& path, bool create) {
  if (std::optional<LayoutProblem> problem = findLayoutProblem(layout_)) {
    throw std::invalid_argument(describe(layout_, *problem));
  }
  std::error_code unknown;
  // The overload with an error code answers false when the path cannot be examined, so that case
  // does not throw here. kNoExtension is passed only when a path that exists as written is opened
  // for reading.
  const bool existsAsGiven = std::filesystem::exists(path, unknown);
  OpenInfo info = hostdb::openInfoFor(path, !create && existsAsGiven ? runtime::kNoExtension : "");
  hostdb::ServiceScope scope;
  if (create) {
    std::error_code failed;
    for (hostdb::AreaHolder* other : database_->holders()) {
      // Compares the files themselves rather than the text of the paths, so another spelling or a
      // link to the same file is caught. A path that does not exist yet gives an error and false,
      // which lets the create go on. The check comes before the driver is asked to create, while
      // the other table's file is still untouched.
      if (std::filesystem::equivalent(path, other->fullPath(), failed)) {
        throw std::logic_error("create: " + path + " is open in another table of this database");
      }
    }
  }
  writing_ = create;
  // Area, arena and the entry in the database are all set up before the try block, because
  // closeArea undoes all three.
  area_ = database_->newArea(database_->defaultRegistration());
  arena_ = runtime::newStringArena();
  database_->adopt(this);
  // The open's strings go to the table's arena; the arena in use before
  // comes back after it, also inside another table's hold().
  hostdb::ServiceScope inArena(arena_);
  try {
    // The driver is told the number of fields first, then each field in layout order, and only
    // then is the file opened or created.
    throwIfFailed(callSlot<slot::kSetFieldExtent>(area_->methods, area_, static_cast<UInt>(layout_.size())), "layout");
    for (LayoutField& layoutField : layout_) {
      FieldDescriptor field = descriptorOf(layoutField);
      throwIfFailed(callSlot<slot::kAddField>(area_->methods, area_, &field), "layout");
      // The descriptor is handed over by address, so its width is read back afterwards and layout_
      // agrees with what the driver was left with.
      layoutField.width = static_cast<UInt>(field.width);
    }
    Int answer = create ? callSlot<slot::kCreate>(area_->methods, area_, &info)
                        : callSlot<slot::kOpen>(area_->methods, area_, &info);
    throwIfFailed(answer, create ? "create" : "open");
  } catch (...) {
    // Further errors raised while closing are dropped, so the caller gets the exception that
    // stopped the opening.
    closeArea(nullptr);
    throw;
  }
}

// Needs an open area. The table ends up closed whatever the driver answers, so a failed close
// cannot be tried again; the answer and the raised errors are left to the caller to judge.
Int Table::closeArea(std::vector<hostdb::RaisedError>* raised) {
  Int answer = callSlot<slot::kClose>(area_->methods, area_);
  // The errors are kept per area, so they have to be taken before the area is released. The arena
  // goes last, after the driver has finished with the area whose strings it holds.
  std::vector<hostdb::RaisedError> errors = database_->takeErrors(area_);
  if (raised != nullptr) *raised = std::move(errors);
  database_->forget(this);
  database_->releaseArea(area_);
  area_ = nullptr;
  hostdb::ServiceScope::deleteArena(arena_);
  arena_ = nullptr;
  stringsTaken_ = false;
  return answer;
}

void Table::refuseClosed(const char* operation) {
  if (abandoned_) throw std::logic_error(std::string(operation) + ": the table's database is closed");
  throw std::logic_error(std::string(operation) + ": no file is open");
}

void Table::refuseField(UInt field, const char* operation) {
  throw std::out_of_range(std::string(operation) + ": field index " + std::to_string(field) +
                          " out of range (the table has " + std::to_string(area_->fieldCount) + " fields)");
}

void Table::refuseValue(UInt field, const char* operation, const std::string& problem) {
  throw std::invalid_argument(std::string(operation) + ": field " + std::to_string(field) + " (" + layout_[field].name +
                              "): " + problem);
}

// Raised errors take precedence over the bare answer, and only the first is thrown. With no error
// and an answer of 0 it returns normally. It takes the errors away from the database, so they
// cannot be reported again by a later call.
void Table::throwFailure(Int answer, const char* operation) {
  std::vector<hostdb::RaisedError> raised = database_->takeErrors(area_);
  noteWriteError(raised);
  if (!raised.empty()) throw DriverError(raised.front());
  if (answer != 0) {
    throw std::runtime_error(std::string(operation) + ": the driver answered " + std::to_string(answer));
  }
}

void Table::noteWriteError(const std::vector<hostdb::RaisedError>& raised) {
  for (const hostdb::RaisedError& error : raised) {
    // The first write failure is kept for the life of the open file and later ones do not replace
    // it. checkWritable throws it again before each further write, and close() throws it at the
    // end.
    if (error.subcode() == code::kWriteFailed && !writeError_) writeError_ = error;
  }
}

void Table::checkWritable(const char* operation) {
  openArea(operation);
  if (writeError_) throw DriverError(*writeError_);
}

void Table::goTop() {
  hostdb::ServiceScope scope(arena_);
  releaseStrings();
  // Goto clears the begin-of-file flag that would make GoTop do nothing;
  // GoTop then rewinds the input.
  throwIfFailed(callSlot<slot::kGoto>(openArea("go top")->methods, area_, Int{1}), "go top");
  throwIfFailed(callSlot<slot::kGoTop>(area_->methods, area_), "go top");
  readPendingLine("go top");
}

void Table::goBottom() {
  hostdb::ServiceScope scope(arena_);
  releaseStrings();
  throwIfFailed(callSlot<slot::kGoBottom>(openArea("go bottom")->methods, area_), "go bottom");
  readPendingLine("go bottom");
}

void Table::goTo(Int recordNumber) {
  hostdb::ServiceScope scope(arena_);
  releaseStrings();
  throwIfFailed(callSlot<slot::kGoto>(openArea("go to")->methods, area_, recordNumber), "go to");
  readPendingLine("go to");
}

// Nothing here checks that a line begins at the offset or that it is the given record; the caller
// must know both, for instance from RecordPlacement::lineStart. With lines of 12 bytes record 5 is
// at 48, but at 45 when one earlier line is 3 bytes short.
void Table::goToLineAt(Int recordNumber, std::uint64_t offset) {
  hostdb::ServiceScope scope(arena_);
  WorkArea* area = openArea("go to line");
  if (writing_) throw std::logic_error("go to line: the table is being written");
  releaseStrings();
  // The driver's move to record 1 drops the input it holds and any rest of
  // a line it left pending; the seek then puts the input at the line.
  throwIfFailed(callSlot<slot::kGoto>(area->methods, area_, Int{1}), "go to line");
  // The seek is only sound from record 1 with no line loaded. A file that counts no records does
  // not reach that state, so it is refused before its input is moved.
  if (area_->recordNumber != 1 || area_->recordLoaded != 0) {
    throw std::logic_error("go to line: the file counts no record to move from");
  }
  // The range is tested before the cast, since an offset above INTPTR_MAX could turn negative as a
  // FileOffset.
  if (offset > static_cast<std::uint64_t>(INTPTR_MAX) ||
      HostFileSeek(area_->fileHandle, static_cast<FileOffset>(offset), kSeekFromStart) == -1) {
    throw std::runtime_error("go to line: cannot seek to byte " + std::to_string(offset) + " of " + fullPath());
  }
  // The driver did not make this move itself, so its record number is set by hand. A skip(1) from
  // here then counts on to recordNumber + 1.
  area_->recordNumber = recordNumber;
  readPendingLine("go to line");
}

void Table::readPendingLine(const char* operation) {
  // A move by number only seeks; the driver reads the line at the first
  // value asked for, and its step forward reads whatever line comes next in
  // the input. Reading the line now makes the next skip(1) the next record.
  if (writing_ || area_->recordLoaded != 0) return;
  ValueRecord value{};
  throwIfFailed(callSlot<slot::kGetValue>(area_->methods, area_, UInt{0}, &value), operation);
  // Field 0 was fetched only to make the driver load the line, so its string is given back at
  // once. Callers have the table's arena in use here, so it is that arena which is released.
  runtime::releaseStrings();
  stringsTaken_ = false;
}

// Copies the current record first and tests the count afterwards, so the table stays on the last
// record copied. A count of 3 from record 7 appends 7, 8 and 9 and stops on 9; a further call has
// to skip first or it copies 9 again. If the file ends after 8, the answer is 2 and the table
// stands past the end.
std::size_t Table::copyRecords(std::size_t count, std::string& to) {
  hostdb::ServiceScope scope(arena_);
  const WorkArea* area = openArea("copy records");
  std::size_t copied = 0;
  for (;;) {
    if (area->recordLoaded == 0) readPendingLine("copy records");
    to.append(reinterpret_cast<const char*>(area->recordBuffer), area->recordLength);
    if (++copied >= count) return copied;
    skipHeld(1);
    if (eofHeld()) return copied;
  }
}

// Gives a view straight into the record buffer, with the field's padding as it stands. It shows
// other bytes as soon as the table moves or the field is put, so keep a copy if it must last.
std::string_view Table::loadedColumns(UInt field) {
  hostdb::ServiceScope scope(arena_);
  checkField(field, "field columns");
  readPendingLine("field columns");
  return {reinterpret_cast<const char*>(area_->recordBuffer) + area_->fieldOffsets[field], area_->fields[field].width};
}

// Counts from the start of the record buffer, whose byte 0 comes before the columns. An offset
// into the bytes that putRecord takes is therefore one less.
UInt Table::fieldStart(UInt field) {
  hostdb::ServiceScope scope(arena_);
  checkField(field, "field start");
  return area_->fieldOffsets[field];
}

bool Table::bof() {
  hostdb::ServiceScope scope(arena_);
  UInt flag = 0;
  throwIfFailed(callSlot<slot::kBof>(openArea("bof")->methods, area_, &flag), "bof");
  return flag != 0;
}

Int Table::recno() {
  hostdb::ServiceScope scope(arena_);
  ValueRecord value{};
  throwIfFailed(callSlot<slot::kRecno>(openArea("recno")->methods, area_, &value), "recno");
  return static_cast<Int>(value.value);
}

Int Table::reccount() {
  hostdb::ServiceScope scope(arena_);
  UInt count = 0;
  throwIfFailed(callSlot<slot::kReccount>(openArea("reccount")->methods, area_, &count), "reccount");
  return static_cast<Int>(count);
}

void Table::refuseType(UInt field, Word expected) {
  const char* what = expected == type::kString  ? "get text: field %u is not a character field"
                     : expected == type::kFloat ? "get number: field %u is not numeric"
                     : expected == type::kDate  ? "get date: field %u is not a date"
                                                : "get logical: field %u is not logical";
  // The longest message, the one for a character field, takes 51 characters with a ten-digit
  // index, so 80 is enough.
  char message[80];
  std::snprintf(message, sizeof message, what, field);
  throw std::invalid_argument(message);
}

void Table::checkNumeric(UInt field, const char* operation) {
  // The index has to be checked before the type is read from the fields.
  checkField(field, operation);
  if (area_->fields[field].type != type::kFloat) {
    throw std::invalid_argument(std::string(operation) + ": field " + std::to_string(field) + " is not numeric");
  }
}

// All typed puts end here. The driver converts the value into the record buffer, and a put it
// refuses leaves both the columns and the changed mark as they were.
void Table::putValue(UInt field, ValueRecord& value) {
  hostdb::ServiceScope scope(arena_);
  checkField(field, "put value");
  checkWritable("put value");
  stringsTaken_ = true;
  // The field's columns as they were, for a put that the driver refuses.
  unsigned char* columns = area_->recordBuffer + area_->fieldOffsets[field];
  const UInt width = static_cast<UInt>(area_->fields[field].width);
  // The buffer only grows and is reused, so repeated puts do not allocate.
  if (saved_.size() < width) saved_.resize(width);
  std::memcpy(saved_.data(), columns, width);
  const Int dirty = area_->recordDirty;
  Int answer = callSlot<slot::kPutValue>(area_->methods, area_, field, &value);
  // The driver can raise an error and still answer 0, so both are tested. The columns go back
  // before throwIfFailed, which leaves the function by throwing.
  if (answer != 0 || hostdb::Database::hasErrors(area_)) {
    std::memcpy(columns, saved_.data(), width);
    area_->recordDirty = dirty;
  }
  throwIfFailed(answer, "put value");
}

void Table::putString(UInt field, std::string_view text, TooLong tooLong) {
  hostdb::ServiceScope scope(arena_);
  checkField(field, "put string");
  if (area_->fields[field].type == type::kString) {
    // The whole text is checked before it is cut, so a forbidden byte is refused even where the
    // cut would have dropped it. Text for a field of another type skips these checks and goes to
    // the driver as it is.
    if (!sdf::format::holdsOnlyData(reinterpret_cast<const unsigned char*>(text.data()), text.size())) {
      refuseValue(field, "put string", "a character field cannot hold CR, LF, NUL or 0x1A");
    }
    const std::size_t width = area_->fields[field].width;
    if (text.size() > width) {
      if (tooLong == TooLong::refuse) {
        refuseValue(field, "put string",
                    std::to_string(text.size()) + " bytes are longer than the field's " + std::to_string(width));
      }
      std::size_t cut = width;
      bool converting = area_->nativeCharset == 0 && HostConversionActive(1, 0, 0) != 0;
      // Moves the cut back to the start of a character. For width 4, "abcé" has 5 bytes: byte 4 is
      // a continuation byte, so the cut becomes 3 and "abc" remains. Reading text[cut] is within
      // bounds because the text is longer than the width. With a conversion active, or text that
      // is not UTF-8, the cut stays at the width in bytes.
      if (!converting && isUtf8(text)) {
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      }
      text = text.substr(0, cut);
    }
  }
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
  // Going through intptr_t carries the sign over the full Word, so -1 does not arrive as a large
  // positive number.
  value.value = static_cast<Word>(static_cast<std::intptr_t>(number));
  putValue(field, value);
}

void Table::putDate(UInt field, Int dayNumber) {
  // Day number 0 is let through although it lies outside the range of dates.
  if (dayNumber != 0 && (dayNumber < runtime::kFirstDayNumber || dayNumber > runtime::kLastDayNumber)) {
    hostdb::ServiceScope scope(arena_);
    // refuseValue looks up the field's name in the layout, so the index must be checked first. The
    // normal path leaves that check to putValue.
    checkField(field, "put date");
    refuseValue(field, "put date", "day number " + std::to_string(dayNumber) + " is outside 0001-01-01 to 9999-12-31");
  }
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

std::string Table::getDecimal(UInt field) {
  hostdb::ServiceScope scope(arena_);
  checkNumeric(field, "get decimal");
  // Works on the field's text and not on a double, so digits beyond a double's precision are not
  // lost on the way.
  return normalDecimal(fieldColumns(field), static_cast<UInt>(area_->fields[field].decimals));
}

bool Table::fits(UInt field, std::string_view decimalText) {
  hostdb::ServiceScope scope(arena_);
  checkNumeric(field, "fits");
  std::string problem;
  // Asks fieldText with the same width and decimals as putDecimal, so a text that fits here is not
  // refused there for its form. The reason for a misfit is dropped.
  return fieldText(decimalText, static_cast<UInt>(area_->fields[field].width),
                   static_cast<UInt>(area_->fields[field].decimals), problem)
      .has_value();
}

void Table::putDecimal(UInt field, std::string_view text) {
  hostdb::ServiceScope scope(arena_);
  checkNumeric(field, "put decimal");
  const UInt width = static_cast<UInt>(area_->fields[field].width);
  std::string problem;
  std::optional<std::string> columns = fieldText(text, width, static_cast<UInt>(area_->fields[field].decimals),
                                                 problem);
  if (!columns) refuseValue(field, "put decimal", "'" + std::string(text) + "' " + problem);
  // The driver puts 0, which every numeric field of a valid layout holds, and
  // so does what it does for a number (the record marked changed, a file
  // opened for reading refused); the exact digits then take the field.
  putInteger(field, 0);
  // Relies on fieldText giving exactly as many characters as the field is wide. If putInteger
  // throws, this is not reached and the field keeps its old columns.
  std::memcpy(area_->recordBuffer + area_->fieldOffsets[field], columns->data(), width);
}

void Table::markChanged() {
  hostdb::ServiceScope scope(arena_);
  checkWritable("mark changed");
  // The driver is not called here and cannot refuse a file opened for reading, so the table does
  // it.
  if (!writing_) throw std::logic_error("mark changed: " + fullPath() + " is opened for reading");
  area_->recordDirty = 1;
}

void Table::putColumns(UInt field, std::string_view columns) {
  hostdb::ServiceScope scope(arena_);
  checkField(field, "put columns");
  checkPutWithoutDriver("put columns");
  const std::size_t width = area_->fields[field].width;
  // The bytes must fill the field exactly; nothing is padded or cut.
  if (columns.size() != width) {
    refuseValue(field, "put columns",
                std::to_string(columns.size()) + " bytes for a field of " + std::to_string(width));
  }
  copyIntoRecord(area_->fieldOffsets[field], columns, "put columns");
}

void Table::putRecord(std::string_view columns) {
  hostdb::ServiceScope scope(arena_);
  checkPutWithoutDriver("put record");
  // recordLength includes the byte before the first column, so columns of 10, 8 and 1 give a
  // length of 20 and 19 bytes to pass. The copy starts at 1 and leaves byte 0 alone.
  const std::size_t width = area_->recordLength - 1;
  if (columns.size() != width) {
    throw std::invalid_argument("put record: " + std::to_string(columns.size()) + " bytes for a record of " +
                                std::to_string(width));
  }
  copyIntoRecord(1, columns, "put record");
}

void Table::checkPutWithoutDriver(const char* operation) {
  checkWritable(operation);
  if (!writing_) throw std::logic_error(std::string(operation) + ": " + fullPath() + " is opened for reading");
}

void Table::copyIntoRecord(std::size_t offset, std::string_view bytes, const char* operation) {
  // The common case costs one test of the whole range. Only when that fails are the fields
  // searched, to name the one at fault, and nothing has been copied by then.
  if (!sdf::format::holdsOnlyData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
    for (UInt field = 0; field < area_->fieldCount; ++field) {
      const std::size_t start = area_->fieldOffsets[field];
      const std::size_t width = area_->fields[field].width;
      // Passes over fields outside the range. For bytes put at offset 11, a field at 1 of width 10
      // ends at 11 and is skipped. Both callers pass whole fields, so start - offset is not
      // negative for a field that is left.
      if (start + width <= offset || start >= offset + bytes.size()) continue;
      if (!sdf::format::holdsOnlyData(reinterpret_cast<const unsigned char*>(bytes.data() + (start - offset)), width)) {
        refuseValue(field, operation, "a field cannot hold CR, LF, NUL or 0x1A");
      }
    }
  }
  runtime::copyShort(reinterpret_cast<char*>(area_->recordBuffer) + offset, bytes.data(), bytes.size());
  area_->recordDirty = 1;
}

bool Table::fits(UInt field, double number) {
  hostdb::ServiceScope scope(arena_);
  checkNumeric(field, "fits");
  const auto width = static_cast<UInt>(area_->fields[field].width);
  const auto decimals = static_cast<UInt>(area_->fields[field].decimals);
  // The columns left for a minus and the whole digits. A number short of
  // 10^(room - 1) by more than one stays below it when rounded to the
  // field's decimals, and so fits with its minus; any other is formatted.
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const UInt point = decimals == 0 ? 0 : decimals + 1;
  // With width 6 and 2 decimals the point takes 3 columns, and 6 - 3 - 1 = 2 picks 100, so
  // anything below 99 in size passes: -98.999 becomes "-99.00", just 6 columns. The test width >
  // point comes first because the subtraction is unsigned. A NaN fails the comparison and is
  // formatted below.
  if (width > point && width - point - 1 < std::size(kPowers) && std::fabs(number) < kPowers[width - point - 1] - 1) {
    return true;
  }
  std::string text;
  runtime::formatNumber(number, width, decimals, text);
  // formatNumber fills a field that is too narrow with asterisks, so the first character tells
  // whether the number fitted.
  return text[0] != '*';
}

void Table::append() {
  hostdb::ServiceScope scope(arena_);
  checkWritable("append");
  releaseStrings();
  throwIfFailed(callSlot<slot::kAppend>(area_->methods, area_, UInt{0}), "append");
}

void Table::goCold() {
  hostdb::ServiceScope scope(arena_);
  // A write failure from an earlier call is thrown again here before the driver is asked to write
  // more.
  checkWritable("go cold");
  throwIfFailed(callSlot<slot::kGoCold>(area_->methods, area_), "go cold");
}

void Table::close() {
  hostdb::ServiceScope scope(arena_);
  openArea("close");
  std::vector<hostdb::RaisedError> raised;
  // The file is given up before any error is thrown, so a close() that throws still leaves the
  // table closed, and a second call reports that no file is open.
  Int answer = closeArea(&raised);
  noteWriteError(raised);
  // The first write failure comes before other errors, even one already thrown by an earlier put
  // or append, so a caller who ignored it then still meets it here.
  if (writeError_) throw DriverError(*writeError_);
  if (!raised.empty()) throw DriverError(raised.front());
  if (answer != 0) throw std::runtime_error("close: the driver answered " + std::to_string(answer));
}

std::string Table::fullPath() {
  hostdb::ServiceScope scope(arena_);
  ValueRecord value{};
  throwIfFailed(callSlot<slot::kInfo>(openArea("info")->methods, area_, info::kFullPath, &value), "info");
  // The text is copied out because the driver's string belongs to the table's arena and would not
  // outlast it.
  return std::string(runtime::stringView(reinterpret_cast<const HostString*>(value.value)));
}

}  // namespace sdftable
