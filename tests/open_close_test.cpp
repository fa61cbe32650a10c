// Opening, creating and closing: record counts, the default extension,
// failures of the host's open and of the parent, allocation failures, and
// what a close leaves behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support.h"

namespace sdftest {
namespace {

class OpenCloseTest : public ModuleTest {
 protected:
  OpenInfo infoFor(const std::string& path, const char* extension = "") {
    OpenInfo info = hostdb::openInfoFor(path, extension);
    info.openTag = 0x5A5A;
    return info;
  }
};

struct CountCase {
  const char* name;
  std::string bytes;
  Layout layout;
  Int recordCount;
  UInt eof;
};

TEST_F(OpenCloseTest, RecordCountFromTheFileSize) {
  const Layout four = {{"TEXT", FieldType::character, 4, 0}};
  std::string tenRecords;
  for (int i = 0; i < 10; ++i) tenRecords += joined("r", 100 + i, "\r\n");
  tenRecords += "\x1a";
  const CountCase cases[] = {
      {"ten records of length 5 (61 bytes)", tenRecords, four, 10, 0},
      {"worked example (88 bytes)", std::string(3 * 29, 'x') + "\x1a", workedLayout(), 3, 0},
      {"empty file", "", four, 0, 1},
      {"just 0x1A", "\x1a", four, 0, 1},
      {"three lines and a partial fourth", "aaaa\r\nbbbb\r\ncccc\r\ndd", four, 3, 0},
  };
  for (const CountCase& c : cases) {
    std::string path = dir_.path("count.txt");
    writeBytes(path, c.bytes);
    WorkArea* area = openArea(path, c.layout);
    EXPECT_EQ(area->recordCount, c.recordCount) << c.name;
    EXPECT_EQ(area->recordNumber, 1) << c.name;
    EXPECT_EQ(area->bofFlag, 1) << c.name;
    EXPECT_EQ(static_cast<UInt>(area->eofFlag), c.eof) << c.name;
    EXPECT_EQ(area->recordLoaded, 1) << c.name;
    EXPECT_EQ(call<slot::kClose>(area), 0);
    db_.releaseArea(area);
  }
}

TEST_F(OpenCloseTest, OpenLoadsLineOneAndThePartialLastLineStillReads) {
  sdftable::Table table = openTable("aaaa\r\nbbbb\r\ncccc\r\ndd", {{"TEXT", FieldType::character, 4, 0}});
  EXPECT_EQ(recordText(sdftable::TableInternals::area(table)), "aaaa");
  std::vector<std::string> read;
  while (!table.eof()) {
    read.push_back(table.getString(0));
    table.skip(1);
  }
  EXPECT_EQ(read, (std::vector<std::string>{"aaaa", "bbbb", "cccc", "dd  "}));
}

TEST_F(OpenCloseTest, OpenAddsTheDefaultExtensionIntoTheHostsRecord) {
  writeBytes(dir_.path("people.SDF"), "x\r\n");
  WorkArea* area = layoutArea(workedLayout());
  OpenInfo info = infoFor(dir_.path("people"));
  ASSERT_EQ(call<slot::kOpen>(area, &info), 0);
  EXPECT_STREQ(info.extension, ".SDF");
  EXPECT_TRUE(parentLog.saw("Open .SDF"));
  EXPECT_NE(area->fileHandle, -1);
  EXPECT_EQ(area->openTag, 0x5A5Au);
  call<slot::kClose>(area);

  writeBytes(dir_.path("other.dat"), "x\r\n");
  area = layoutArea(workedLayout());
  info = infoFor(dir_.path("other"), ".dat");
  ASSERT_EQ(call<slot::kOpen>(area, &info), 0);
  EXPECT_STREQ(info.extension, ".dat");
  EXPECT_NE(area->fileHandle, -1);
  call<slot::kClose>(area);
}

TEST_F(OpenCloseTest, CreateAddsNoExtension) {
  WorkArea* area = layoutArea(workedLayout());
  OpenInfo info = infoFor(dir_.path("plain"));
  ASSERT_EQ(call<slot::kCreate>(area, &info), 0);
  EXPECT_STREQ(info.extension, "");
  EXPECT_TRUE(parentLog.saw("Create "));
  call<slot::kClose>(area);
  EXPECT_EQ(readBytes(dir_.path("plain")), "\x1a");
}

// A failed host open or create is raised with the template itself; the
// method carries on with the handle -1, names the file, calls the parent and
// reads or writes nothing.
TEST_F(OpenCloseTest, FailedHostOpenOrCreateIsRaisedWithTheTemplateAndCarriesOn) {
  struct Case {
    bool create;
    const char* name;
    Word subcode;
    int osCode;
    const char* parentCall;
  };
  for (const Case& c : {Case{false, "missing.txt", 1101, ENOENT, "Open .SDF"},
                        Case{true, "no/such/folder/x.txt", 1104, ENOENT, "Create "}}) {
    SCOPED_TRACE(c.name);
    errors_.clear();
    parentLog = ParentLog{};
    WorkArea* area = layoutArea(workedLayout());
    OpenInfo info = infoFor(dir_.path(c.name));
    runtime::resetCalls();
    EXPECT_EQ(c.create ? call<slot::kCreate>(area, &info) : call<slot::kOpen>(area, &info), 0);
    ASSERT_EQ(errors_.size(), 1u);
    const hostdb::RaisedError& error = errors_[0];
    EXPECT_EQ(error.subsystem, "SDF");
    EXPECT_EQ(error.subcode(), c.subcode);
    EXPECT_EQ(error.word(err::kSeverity), 2u);
    EXPECT_EQ(error.word(err::kFileOrRegistrationFlag), 1u);
    for (int word : err::kFileErrorFlags) EXPECT_EQ(error.word(word), 1u);
    EXPECT_EQ(error.word(err::kOsCode), static_cast<Word>(c.osCode));
    EXPECT_EQ(error.fileName, dir_.path(c.name));
    EXPECT_EQ(area->fileHandle, -1);
    EXPECT_TRUE(parentLog.saw(c.parentCall));
    EXPECT_EQ(runtime::calls(Service::HostFileRead), 0u);  // nothing to read from no file
    ValueRecord path{};
    call<slot::kInfo>(area, 24u, &path);
    EXPECT_EQ(runtime::stringView(reinterpret_cast<HostString*>(path.value)), dir_.path(c.name));
    if (!c.create) {
      EXPECT_EQ(area->recordCount, 0);
      EXPECT_EQ(area->eofFlag, 1);
    }
    EXPECT_EQ(call<slot::kClose>(area), 0);
    EXPECT_EQ(runtime::calls(Service::HostFileWrite), 0u);
  }
}

// Reading needs a regular file: a folder, a device (here through a link
// that looks like an SDF file) or a pipe is refused at once, with the reason.
TEST_F(OpenCloseTest, OnlyARegularFileIsOpenedForReading) {
  ASSERT_EQ(::mkdir(dir_.path("folder.sdf").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir_.path("evil.sdf").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir_.path("pipe.sdf").c_str(), 0600), 0);
  struct Case {
    const char* name;
    int osCode;
  };
  for (const Case& c : {Case{"folder.sdf", EISDIR}, Case{"evil.sdf", ENOTSUP}, Case{"pipe.sdf", ENOTSUP}}) {
    SCOPED_TRACE(c.name);
    errors_.clear();
    WorkArea* area = layoutArea(workedLayout());
    OpenInfo info = infoFor(dir_.path(c.name));
    runtime::resetCalls();
    EXPECT_EQ(call<slot::kOpen>(area, &info), 0);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subcode(), 1101u);
    EXPECT_EQ(errors_[0].word(err::kOsCode), static_cast<Word>(c.osCode));
    EXPECT_EQ(area->fileHandle, -1);
    EXPECT_EQ(area->eofFlag, 1);
    EXPECT_EQ(runtime::calls(Service::HostFileRead), 0u);
    call<slot::kClose>(area);
  }
}

TEST_F(OpenCloseTest, TableApiThrowsOnAMissingFile) {
  const std::int64_t blocks = runtime::liveBlocks();
  try {
    sdftable::Table::open(db_, dir_.path("absent.txt"), workedLayout());
    FAIL() << "opened a missing file";
  } catch (const sdftable::DriverError& error) {
    EXPECT_EQ(error.subcode(), 1101u);
    EXPECT_NE(std::string(error.what()).find("No such file"), std::string::npos) << error.what();
  }
  EXPECT_EQ(runtime::liveBlocks(), blocks);
}

// A parent's Open that answers -1, or a parent's Create that answers
// anything but 0, closes the area through its Close; the method answers -1
// or the parent's answer. Any other answer of the parent's Open is success.
TEST_F(OpenCloseTest, FailingParentOpenOrCreateClosesTheArea) {
  struct Case {
    bool create;
    Int parentAnswer;
    Int answer;  // what the method answers
    bool closed;
  };
  std::string path = dir_.path("data.txt");
  for (const Case& c :
       {Case{false, -1, -1, true}, Case{false, 1, 0, false}, Case{true, 5, 5, true}, Case{true, -1, -1, true}}) {
    SCOPED_TRACE(testing::Message() << (c.create ? "Create " : "Open ") << c.parentAnswer);
    writeBytes(path, "x\r\n");
    parentLog = ParentLog{};
    (c.create ? parentLog.createAnswer : parentLog.openAnswer) = c.parentAnswer;
    WorkArea* area = layoutArea(workedLayout());
    OpenInfo info = infoFor(path);
    EXPECT_EQ(c.create ? call<slot::kCreate>(area, &info) : call<slot::kOpen>(area, &info), c.answer);
    EXPECT_EQ(parentLog.saw("Close"), c.closed);
    if (c.closed) {
      EXPECT_EQ(area->fileHandle, -1);
      EXPECT_EQ(area->fieldOffsets, nullptr);
      EXPECT_EQ(area->recordBuffer, nullptr);
      if (c.create) {
        EXPECT_EQ(readBytes(path), "");
      }
    } else {
      EXPECT_NE(area->recordBuffer, nullptr);
      call<slot::kClose>(area);
    }
  }
}

TEST_F(OpenCloseTest, CloseReleasesEverythingAndASecondCloseFindsNothing) {
  std::string path = dir_.path("data.txt");
  writeBytes(path, "x\r\n");
  const std::int64_t blocks = runtime::liveBlocks();
  WorkArea* area = openArea(path);
  EXPECT_EQ(call<slot::kClose>(area), 0);
  EXPECT_EQ(runtime::liveBlocks(), blocks);
  EXPECT_EQ(area->fileHandle, -1);
  EXPECT_EQ(area->fieldOffsets, nullptr);
  EXPECT_EQ(area->recordBuffer, nullptr);
  EXPECT_EQ(extension(area)->ioBuffer, nullptr);
  parentLog.calls.clear();
  runtime::resetCalls();
  EXPECT_EQ(call<slot::kClose>(area), 0);
  EXPECT_EQ(parentLog.calls, std::vector<std::string>{"Close"});
  EXPECT_EQ(runtime::calls(Service::HostFileClose), 0u);
  EXPECT_EQ(runtime::calls(Service::HostFree), 0u);
}

TEST_F(OpenCloseTest, CloseLeavesHandleZeroAlone) {
  WorkArea* area = layoutArea(workedLayout());
  area->fileHandle = 0;
  runtime::resetCalls();
  EXPECT_EQ(call<slot::kClose>(area), 0);
  EXPECT_EQ(area->fileHandle, 0);
  EXPECT_EQ(runtime::calls(Service::HostFileClose), 0u);
}

TEST_F(OpenCloseTest, AnOpenedFileIsNeverWritten) {
  std::string bytes = "Smith     19800517T 1234.50\r\n\x1a";
  std::string path = dir_.path("keep.txt");
  writeBytes(path, bytes);
  WorkArea* area = openArea(path);
  area->recordDirty = 1;  // even a record marked changed is not written out
  ValueRecord text = stringValue("Jones");
  const std::string before = recordText(area);
  EXPECT_EQ(call<slot::kPutValue>(area, 0u, &text), errorAnswer_);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].subcode(), 1122u);
  EXPECT_EQ(errors_[0].genericCode(), 39u);
  EXPECT_EQ(errors_[0].word(err::kTypeWord), type::kString);
  EXPECT_EQ(recordText(area), before);
  EXPECT_EQ(area->recordDirty, 1);
  runtime::resetCalls();
  EXPECT_EQ(call<slot::kGoCold>(area), 0);
  call<slot::kAppend>(area, 0u);
  EXPECT_EQ(call<slot::kClose>(area), 0);
  EXPECT_EQ(runtime::calls(Service::HostFileWrite), 0u);
  EXPECT_EQ(readBytes(path), bytes);
}

TEST_F(OpenCloseTest, ReopenedAreaStartsOnRecordOne) {
  std::string first = dir_.path("first.txt");
  std::string second = dir_.path("second.txt");
  writeBytes(first, "one\r\n");
  writeBytes(second, "two\r\nmore\r\n");
  WorkArea* area = openArea(first);
  call<slot::kSkip>(area, 1);
  call<slot::kSkip>(area, 1);
  ASSERT_EQ(area->eofFlag, 1);
  call<slot::kClose>(area);
  ASSERT_EQ(call<slot::kSetFieldExtent>(area, 1u), 0);
  FieldDescriptor field{};
  field.type = type::kString;
  field.width = 4;
  ASSERT_EQ(call<slot::kAddField>(area, &field), 0);
  OpenInfo info = infoFor(second);
  ASSERT_EQ(call<slot::kOpen>(area, &info), 0);
  EXPECT_EQ(area->eofFlag, 0);
  EXPECT_EQ(area->recordNumber, 1);
  EXPECT_EQ(recordText(area), "two ");
  call<slot::kClose>(area);
}

// A read that fails ends the data where it happened: the record being read
// is the end (blank, eofFlag 1) and its move answers the Error method's
// answer; nothing is read until a seek succeeds, after which the file reads
// again and a new failure is raised again.
TEST_F(OpenCloseTest, FailedReadEndsTheDataUntilASeek) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += "line " + std::to_string(1000 + i) + "\r\n";  // 11 000 bytes
  std::string path = dir_.path("lines.txt");
  writeBytes(path, bytes);
  WorkArea* area = openArea(path, {{"TEXT", FieldType::character, 9, 0}});
  auto readOnUntilAnswer = [&]() {
    Int answer = 0;
    for (int steps = 0; answer == 0 && steps < 2000; ++steps) answer = call<slot::kSkip>(area, 1);
    return answer;
  };

  // The open read the first 4096-byte block; the next read is for the line
  // of 11 bytes that runs past its end.
  constexpr Int kLineOfTheNextRead = 4096 / 11 + 1;
  runtime::failCall(Service::HostFileRead, 1, false);
  EXPECT_EQ(readOnUntilAnswer(), errorAnswer_);
  EXPECT_EQ(area->recordNumber, kLineOfTheNextRead);
  EXPECT_EQ(area->eofFlag, 1);
  EXPECT_EQ(recordText(area), std::string(9, ' '));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].subcode(), 1105u);
  EXPECT_EQ(errors_[0].genericCode(), 23u);

  const std::uint64_t reads = runtime::calls(Service::HostFileRead);
  EXPECT_EQ(call<slot::kSkip>(area, 1), 0);  // the data has ended: nothing is read
  EXPECT_EQ(runtime::calls(Service::HostFileRead), reads);
  EXPECT_EQ(area->eofFlag, 1);
  EXPECT_EQ(recordText(area), std::string(9, ' '));

  EXPECT_EQ(call<slot::kGoto>(area, 500), 0);
  ValueRecord value{};
  ASSERT_EQ(call<slot::kGetValue>(area, 0u, &value), 0);
  EXPECT_EQ(runtime::stringView(reinterpret_cast<HostString*>(value.value)), "line 1499");
  EXPECT_EQ(errors_.size(), 1u);

  runtime::failCall(Service::HostFileRead, 1, false);
  EXPECT_EQ(readOnUntilAnswer(), errorAnswer_);
  EXPECT_EQ(errors_.size(), 2u);
  EXPECT_EQ(area->eofFlag, 1);
  call<slot::kClose>(area);
}

// The phantom record after the last one needs a number too: a file of more
// than 2^31 - 2 records (lines of 2 bytes, sparse) is not opened.
TEST_F(OpenCloseTest, FileWithTooManyRecordsIsNotOpened) {
  if (sizeof(off_t) < 8 || sizeof(FileOffset) < 8) GTEST_SKIP() << "file offsets are 32 bits on this build";
  struct Case {
    std::int64_t records;
    bool opens;
  };
  for (const Case& c : {Case{0x7FFFFFFE, true}, Case{0x7FFFFFFF, false}, Case{std::int64_t{1} << 31, false}}) {
    SCOPED_TRACE(c.records);
    errors_.clear();
    parentLog = ParentLog{};
    std::string path = dir_.path("huge.txt");
    // Line 1 ends at once: the open reads no run of NULs.
    if (!sparseFile(path, static_cast<std::uint64_t>(c.records) * 2, {{0, "\r\n"}})) {
      GTEST_SKIP() << "no sparse file of 4 GiB here";
    }
    WorkArea* area = layoutArea({});
    OpenInfo info = infoFor(path);
    if (c.opens) {
      EXPECT_EQ(call<slot::kOpen>(area, &info), 0);
      EXPECT_EQ(area->recordCount, c.records);
      EXPECT_EQ(call<slot::kGoto>(area, 0), 0);
      EXPECT_EQ(area->recordNumber, INT32_MAX);  // the phantom record
      EXPECT_TRUE(errors_.empty());
      call<slot::kClose>(area);
      continue;
    }
    EXPECT_EQ(call<slot::kOpen>(area, &info), -1);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subcode(), 1101u);
    EXPECT_EQ(errors_[0].word(err::kOsCode), static_cast<Word>(EFBIG));
    EXPECT_EQ(area->fileHandle, -1);
    EXPECT_TRUE(parentLog.saw("Close"));
  }
}

// fieldOffsets, recordBuffer and ioBuffer are each a block as HostAlloc
// answered it, of count × 4, recordLength and 4096 bytes, so that a host may
// check, free or replace them; the driver's own record of the area costs a
// few words besides.
TEST_F(OpenCloseTest, TheAreasBlocksAreExactlyTheHostsBlocks) {
  std::string bytes;
  for (int i = 0; i < 600; ++i) bytes += "Name " + std::to_string(100 + i) + std::string(27 - 8, ' ') + "\r\n";
  std::string path = dir_.path("data.txt");
  writeBytes(path, bytes);
  for (bool create : {false, true}) {
    SCOPED_TRACE(create ? "create" : "open");
    const std::int64_t bytesBefore = runtime::liveBytes();
    WorkArea* area = create ? createArea(dir_.path("new.txt")) : openArea(path);
    EXPECT_EQ(runtime::blockSize(area->fieldOffsets), 4 * 4);
    EXPECT_EQ(runtime::blockSize(area->recordBuffer), 28);
    EXPECT_EQ(runtime::blockSize(extension(area)->ioBuffer), 4096);
    EXPECT_LE(runtime::liveBytes() - bytesBefore, 4 * 4 + 28 + 4096 + 64);
    if (!create) {
      // The host moves the I/O buffer to a block of its own; reading goes on there.
      auto* moved = static_cast<unsigned char*>(HostAlloc(4096));
      std::memcpy(moved, extension(area)->ioBuffer, 4096);
      HostFree(extension(area)->ioBuffer);
      extension(area)->ioBuffer = moved;
      for (int record = 1; record < 500; ++record) ASSERT_EQ(call<slot::kSkip>(area, 1), 0);
      EXPECT_EQ(recordText(area).substr(0, 8), "Name 599");
    }
    EXPECT_EQ(call<slot::kClose>(area), 0);
  }
}

TEST_F(OpenCloseTest, FailedAllocationsCloseTheAreaAndLeakNothing) {
  std::string path = dir_.path("data.txt");
  writeBytes(path, "x\r\n");
  for (bool create : {false, true}) {
    for (int failing = 1; failing <= 2; ++failing) {
      const std::int64_t blocks = runtime::liveBlocks();
      WorkArea* area = layoutArea(workedLayout());
      OpenInfo info = infoFor(create ? dir_.path("new.txt") : path);
      runtime::failCall(Service::HostAlloc, failing, false);
      Int answer = create ? call<slot::kCreate>(area, &info) : call<slot::kOpen>(area, &info);
      runtime::clearFaults();
      EXPECT_EQ(answer, -1) << create << failing;
      EXPECT_EQ(area->fileHandle, -1);
      EXPECT_EQ(area->recordBuffer, nullptr);
      EXPECT_EQ(extension(area)->ioBuffer, nullptr);
      EXPECT_EQ(runtime::liveBlocks(), blocks);  // the close released the layout too
      db_.releaseArea(area);
    }
  }
}

}  // namespace
}  // namespace sdftest
