// The shared test support.
#include "tests/support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sdftest {

// mkdtemp fills in the X's of the pattern in place, so the path must be in a writable string. Each
// object gets a new folder, which keeps tests that run at the same time apart.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sdf-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

TempDir::~TempDir() {
  // The error_code form keeps a failed removal from throwing out of the destructor, which would
  // end the process.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

// Binary mode keeps CR, LF and 0x1A as they are. A file that cannot be opened reads as an empty
// string, the same as an empty file.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool sparseFile(const std::string& path, std::uint64_t size,
                const std::vector<std::pair<std::uint64_t, std::string>>& texts) {
  // O_TRUNC drops old content first, so bytes outside the texts read as NUL.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    ADD_FAILURE() << path << " cannot be made";
    return false;
  }
  // Sets the length without writing data. A refusal here records no test failure, which lets the
  // caller skip the test instead.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    return false;
  }
  for (const auto& [offset, text] : texts) {
    // A short write counts as a failure too. A text that runs past the size makes the file longer:
    // 5 bytes at 10 in a file of 12 give 15.
    if (::pwrite(fd, text.data(), text.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(text.size())) {
      ADD_FAILURE() << path << ": " << text.size() << " bytes at " << offset << " cannot be written";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

// The driver gives a date 8 columns and a logical 1 whatever is declared, so a line has 10 + 8 + 1
// + 8 = 27 columns.
Layout workedLayout() {
  return {{"NAME", FieldType::character, 10, 0},
          {"BIRTH", FieldType::date, 10, 0},
          {"OK", FieldType::logical, 3, 0},
          {"AMOUNT", FieldType::numeric, 8, 2}};
}

std::string modulePath() { return SDF_TEST_MODULE; }

// Global because the recording methods are plain functions with no place for a context. ModuleTest
// resets it before each test.
ParentLog parentLog;

bool ParentLog::saw(const std::string& call) const {
  for (const std::string& seen : calls) {
    // The whole text must match, so "Skip 1" does not find "Skip 10".
    if (seen == call) return true;
  }
  return false;
}

namespace {

// The recorders forward to this table; forwarding to recordingParent() would make them call
// themselves without end.
const MethodTable& plain() { return hostdb::parentMethods(); }

// The parent does move the area, but its answer is dropped for the one the test has set.
Int HOST_CALL recordSkip(WorkArea* area, Int count) {
  parentLog.calls.push_back("Skip " + std::to_string(count));
  callSlot<slot::kSkip>(plain(), area, count);
  return parentLog.skipAnswer;
}
Int HOST_CALL recordSkipFilter(WorkArea*, Int count) {
  parentLog.calls.push_back("SkipFilter " + std::to_string(count));
  return parentLog.skipFilterAnswer;
}
Int HOST_CALL recordSetFieldExtent(WorkArea* area, UInt count) {
  parentLog.calls.push_back("SetFieldExtent " + std::to_string(count));
  // A set answer returns before the parent is called, so the area's extent stays unset.
  if (parentLog.setFieldExtentAnswer != 0) return parentLog.setFieldExtentAnswer;
  return callSlot<slot::kSetFieldExtent>(plain(), area, count);
}
Int HOST_CALL recordAddField(WorkArea* area, FieldDescriptor* field) {
  parentLog.calls.push_back("AddField " + std::to_string(field->width));
  // Unlike SetFieldExtent, the parent runs first, so the field is added even when the test then
  // has a failure answered.
  Int answer = callSlot<slot::kAddField>(plain(), area, field);
  return parentLog.addFieldAnswer != 0 ? parentLog.addFieldAnswer : answer;
}
Int HOST_CALL recordClose(WorkArea* area) {
  parentLog.calls.push_back("Close");
  return callSlot<slot::kClose>(plain(), area);
}
// Nothing is forwarded; the extension is read as C text and must not be null.
Int HOST_CALL recordOpen(WorkArea*, OpenInfo* info) {
  parentLog.calls.push_back(std::string("Open ") + info->extension);
  return parentLog.openAnswer;
}
Int HOST_CALL recordCreate(WorkArea*, OpenInfo* info) {
  parentLog.calls.push_back(std::string("Create ") + info->extension);
  return parentLog.createAnswer;
}
Int HOST_CALL recordInfo(WorkArea*, UInt code, ValueRecord* value) {
  parentLog.calls.push_back("Info " + std::to_string(code));
  // Keeps the address and no copy, so a test can compare it but should not read through it later.
  // Info and OrderInfo share it, and the later call wins.
  parentLog.lastValue = value;
  return parentLog.infoAnswer;
}
Int HOST_CALL recordOrderInfo(WorkArea*, UInt code, OrderInfo* info) {
  parentLog.calls.push_back("OrderInfo " + std::to_string(code));
  parentLog.lastValue = info;
  return parentLog.orderInfoAnswer;
}
Int HOST_CALL recordMoveNotify(WorkArea*) {
  parentLog.calls.push_back("MoveNotify");
  return parentLog.moveNotifyAnswer;
}
Int HOST_CALL recordRecnoNotify(WorkArea*) {
  parentLog.calls.push_back("RecnoNotify");
  return 0;
}

MethodTable makeRecordingParent() {
  // Starts from a copy, so slots not replaced below keep the plain parent's methods.
  MethodTable table = plain();
  table.slot[slot::kSkip] = asMethod<slot::kSkip>(recordSkip);
  table.slot[slot::kSkipFilter] = asMethod<slot::kSkipFilter>(recordSkipFilter);
  table.slot[slot::kSetFieldExtent] = asMethod<slot::kSetFieldExtent>(recordSetFieldExtent);
  table.slot[slot::kAddField] = asMethod<slot::kAddField>(recordAddField);
  table.slot[slot::kClose] = asMethod<slot::kClose>(recordClose);
  table.slot[slot::kOpen] = asMethod<slot::kOpen>(recordOpen);
  table.slot[slot::kCreate] = asMethod<slot::kCreate>(recordCreate);
  table.slot[slot::kInfo] = asMethod<slot::kInfo>(recordInfo);
  table.slot[slot::kOrderInfo] = asMethod<slot::kOrderInfo>(recordOrderInfo);
  table.slot[slot::kMoveNotify] = asMethod<slot::kMoveNotify>(recordMoveNotify);
  table.slot[slot::kRecnoNotify] = asMethod<slot::kRecnoNotify>(recordRecnoNotify);
  return table;
}

// These settings belong to the whole process, so a fault armed in one test would otherwise fire in
// the next.
void resetRuntime() {
  runtime::clearFaults();
  runtime::resetCalls();
  runtime::setNativeCharset(true);
  runtime::setConversionActive(false);
  runtime::setFileCodePage("CP437");
}

}  // namespace

const MethodTable& recordingParent() {
  // Built at the first call and kept to the end of the process, so references to it stay valid.
  static const MethodTable table = makeRecordingParent();
  return table;
}

LeakCheck::LeakCheck() : blocksAtStart_(runtime::liveBlocks()) {}

LeakCheck::~LeakCheck() { EXPECT_EQ(runtime::liveBlocks(), blocksAtStart_) << "HostAlloc blocks left live"; }

ModuleTest::ModuleTest() : db_(modulePath()) {
  resetRuntime();
  // Emptied before the registration, so the log holds just this test's calls.
  parentLog = ParentLog{};
  db_.registerDriver(1, recordingParent());
  // The lambda uses errors_ and errorAnswer_, which are declared before db_ and so outlive it. The
  // answer is read at each error, so a test can change it midway.
  db_.setErrorHandler([this](WorkArea*, const hostdb::RaisedError& error) {
    errors_.push_back(error);
    return errorAnswer_;
  });
}

// This body runs before db_ is destroyed, so a fault still armed cannot strike while the database
// closes its areas.
ModuleTest::~ModuleTest() { resetRuntime(); }

sdftable::Table ModuleTest::openTable(const std::string& bytes, Layout layout) {
  // The name is fixed: a second call in one test rewrites the same file.
  std::string path = dir_.path("input.txt");
  writeBytes(path, bytes);
  return sdftable::Table::open(db_, path, std::move(layout));
}

sdftable::Table ModuleTest::createTable(const std::string& name, Layout layout) {
  return sdftable::Table::create(db_, dir_.path(name), std::move(layout));
}

WorkArea* ModuleTest::layoutArea(const Layout& layout) {
  WorkArea* area = db_.newArea(db_.defaultRegistration());
  // The number of fields is set before the first field is added. A failed step is recorded, but
  // the area is still answered.
  EXPECT_EQ(call<slot::kSetFieldExtent>(area, static_cast<UInt>(layout.size())), 0);
  for (const auto& layoutField : layout) {
    FieldDescriptor field = sdftable::descriptorOf(layoutField);
    EXPECT_EQ(call<slot::kAddField>(area, &field), 0);
  }
  return area;
}

WorkArea* ModuleTest::openArea(const std::string& path, const Layout& layout) {
  WorkArea* area = layoutArea(layout);
  OpenInfo info = hostdb::openInfoFor(path);
  EXPECT_EQ(call<slot::kOpen>(area, &info), 0);
  return area;
}

WorkArea* ModuleTest::createArea(const std::string& path, const Layout& layout) {
  WorkArea* area = layoutArea(layout);
  OpenInfo info = hostdb::openInfoFor(path);
  EXPECT_EQ(call<slot::kCreate>(area, &info), 0);
  return area;
}

std::string ModuleTest::recordText(WorkArea* area) const {
  // The byte before column 1 is left out. recordLength must be at least 1, or the unsigned
  // subtraction wraps.
  return std::string(reinterpret_cast<const char*>(area->recordBuffer) + 1, area->recordLength - 1);
}

AreaExtension* ModuleTest::extension(WorkArea* area) const {
  // Takes the offset of the first registration, so the area must belong to that one.
  return extensionAt(area, db_.registrations().front()->extensionOffset);
}

ValueRecord ModuleTest::stringValue(const std::string& text) {
  ValueRecord value{};
  value.type = type::kString;
  // The word is the string's address, good for as long as its arena keeps the string.
  value.value = reinterpret_cast<Word>(runtime::makeString(text));
  return value;
}

ValueRecord ModuleTest::typed(Word type, Word word, double number) {
  ValueRecord value{};
  value.type = type;
  value.value = word;
  value.number = number;
  return value;
}

}  // namespace sdftest
