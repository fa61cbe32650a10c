// Writing: the worked example's export, the lazy 4096-byte blocks, the
// record write-out and every way an export can end.
#include <algorithm>

#include "tests/support.h"

namespace sdftest {
namespace {

// Checks the bytes an export leaves in its file and the host writes that bring them there. A put
// changes the record buffer; a changed record becomes a line in the output buffer at the next
// Append, GoCold, move or close; the output buffer goes to the file in blocks, and the close adds
// the 0x1A. The tests follow this path through normal endings, refused values and failed writes.
class WriterTest : public ModuleTest {};

// Each line is 27 columns and CR LF, 29 bytes. The third has eight blanks in its date columns,
// because that record gets no date.
const std::string kLine1 = "Smith     19800517T 1234.50\r\n";
const std::string kLine2 = "Jones     20001231F   -3.00\r\n";
const std::string kLine3 = "Ng                F    0.00\r\n";

// Leaves the third record in the record buffer: each Append writes out the record before it, so
// the last one waits for whatever the caller does next.
void putWorkedRecords(sdftable::Table& table) {
  table.append();
  table.putString(0, "Smith");
  table.putDate(1, runtime::dayNumber(1980, 5, 17));
  table.putLogical(2, true);
  table.putNumber(3, 1234.5);
  table.append();
  table.putString(0, "Jones");
  table.putDate(1, runtime::dayNumber(2000, 12, 31));
  table.putLogical(2, false);
  table.putInteger(3, -3);
  table.append();
  table.putString(0, "Ng");
  table.putLogical(2, false);
  table.putNumber(3, 0);
}

TEST_F(WriterTest, WorkedExampleExportIs88BytesInTwoWrites) {
  sdftable::Table table = createTable("worked.txt");
  // Forgets the calls made while the table was created, so the write sizes below belong to the
  // export alone.
  runtime::resetCalls();
  putWorkedRecords(table);
  EXPECT_TRUE(runtime::writeSizes().empty());
  table.close();
  // The three lines of 29 bytes go out together as 87, and the 0x1A follows in a write of its own.
  EXPECT_EQ(runtime::writeSizes(), (std::vector<std::uint32_t>{87, 1}));
  EXPECT_EQ(readBytes(dir_.path("worked.txt")), kLine1 + kLine2 + kLine3 + "\x1a");
}

TEST_F(WriterTest, FullBufferIsWrittenOnlyWhenMoreBytesArrive) {
  Layout layout = {{"TEXT", FieldType::character, 4094, 0}};  // a line of exactly 4096 bytes
  sdftable::Table table = createTable("blocks.txt", layout);
  runtime::resetCalls();
  table.append();
  table.putString(0, "first");
  table.append();
  // The second Append has put the first line into the output buffer and filled it to the last
  // byte, yet nothing is written until another byte needs room.
  EXPECT_TRUE(runtime::writeSizes().empty());
  EXPECT_EQ(extension(sdftable::TableInternals::area(table))->ioPos, 4096u);
  table.putString(0, "second");
  // GoCold turns the second record into a line, which finds the buffer full and so pushes the
  // first block out.
  table.goCold();
  EXPECT_EQ(runtime::writeSizes(), (std::vector<std::uint32_t>{4096}));
  table.close();
  // The close writes the second full block and then the 0x1A, which makes 2 * 4096 + 1 = 8193
  // bytes.
  EXPECT_EQ(runtime::writeSizes(), (std::vector<std::uint32_t>{4096, 4096, 1}));
  std::string bytes = readBytes(dir_.path("blocks.txt"));
  ASSERT_EQ(bytes.size(), 8193u);
  EXPECT_EQ(bytes.substr(0, 5), "first");
  EXPECT_EQ(bytes.substr(4096, 6), "second");
  EXPECT_EQ(bytes.substr(4094, 2), "\r\n");
}

TEST_F(WriterTest, RecordLongerThanABlockReachesTheFileInOrder) {
  std::string text(10000, ' ');
  // The pattern repeats every 26 bytes, and 4096 is not a multiple of 26, so a block that is lost,
  // doubled or out of order shows up in the comparison. Each line of 10002 bytes spans more than
  // two blocks.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  sdftable::Table table = createTable("long.txt", {{"TEXT", FieldType::character, 10000, 0}});
  for (int i = 0; i < 2; ++i) {
    table.append();
    table.putString(0, text);
  }
  table.close();
  EXPECT_EQ(readBytes(dir_.path("long.txt")), text + "\r\n" + text + "\r\n\x1a");
}

TEST_F(WriterTest, ValuePutBeforeTheFirstAppendLandsInABlankRecord) {
  sdftable::Table table = createTable("first.txt");
  table.putString(0, "early");
  table.close();
  EXPECT_EQ(readBytes(dir_.path("first.txt")), "early" + std::string(22, ' ') + "\r\n\x1a");
}

TEST_F(WriterTest, WaitingOutputReachesTheFileHoweverTheExportEnds) {
  struct Ending {
    const char* name;
    // The lambdas below capture nothing, which lets them convert to this plain function pointer.
    void (*finish)(sdftable::Table&);
    std::string lines;
  };
  const Ending endings[] = {
      {"nothing appended", [](sdftable::Table&) {}, ""},
      {"GoCold before the close", [](sdftable::Table& t) { putWorkedRecords(t), t.goCold(); },
       kLine1 + kLine2 + kLine3},
      {"an Append that got no value", [](sdftable::Table& t) { putWorkedRecords(t), t.append(); },
       kLine1 + kLine2 + kLine3},
      {"a move after the last record", [](sdftable::Table& t) { putWorkedRecords(t), t.goTo(1); },
       kLine1 + kLine2 + kLine3},
  };
  for (const Ending& ending : endings) {
    sdftable::Table table = createTable("ending.txt");
    ending.finish(table);
    table.close();
    std::string bytes = readBytes(dir_.path("ending.txt"));
    EXPECT_EQ(bytes, ending.lines + "\x1a") << ending.name;
    // A file of whole lines and the 0x1A leaves 1 when divided by 29: 88 = 3 * 29 + 1, and the
    // empty export is 1 byte.
    EXPECT_EQ(bytes.size() % 29, 1u) << ending.name;
  }
  // The export of no records is the lone 0x1A, and reads back as no records.
  createTable("empty.txt").close();
  EXPECT_EQ(readBytes(dir_.path("empty.txt")), "\x1a");
  sdftable::Table empty = sdftable::Table::open(db_, dir_.path("empty.txt"), workedLayout());
  EXPECT_EQ(empty.reccount(), 0);
  EXPECT_TRUE(empty.eof());
}

TEST_F(WriterTest, AppendWritesOnlyChangedRecords) {
  sdftable::Table table = createTable("appends.txt");
  table.append();
  table.append();  // the first record got no value: no line
  table.putString(0, "kept");
  table.append();
  WorkArea* area = sdftable::TableInternals::area(table);
  // The Append has written "kept" and blanked the buffer for the next record. The 28 bytes are one
  // more than the 27 columns of the fields, and that byte must be blank too.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area->recordBuffer), 28), std::string(28, ' '));
  EXPECT_EQ(area->recordDirty, 0);
  table.close();
  EXPECT_EQ(readBytes(dir_.path("appends.txt")), "kept" + std::string(23, ' ') + "\r\n\x1a");
}

TEST_F(WriterTest, RefusedValueStillMarksTheRecordChanged) {
  WorkArea* area = createArea(dir_.path("refused.txt"));
  ASSERT_EQ(call<slot::kAppend>(area, 0u), 0);
  ValueRecord text = stringValue("12");
  EXPECT_EQ(call<slot::kPutValue>(area, 3u, &text), errorAnswer_);  // a string into a numeric field
  // Writes the blank record out, because the refused put marked it changed. The new record gets no
  // value, so the close adds no second line.
  ASSERT_EQ(call<slot::kAppend>(area, 0u), 0);
  EXPECT_EQ(call<slot::kClose>(area), 0);
  EXPECT_EQ(readBytes(dir_.path("refused.txt")), std::string(27, ' ') + "\r\n\x1a");
}

TEST_F(WriterTest, GoColdWritesOnceAndAChangeAfterItWritesTheRecordAgain) {
  WorkArea* area = createArea(dir_.path("cold.txt"));
  ASSERT_EQ(call<slot::kAppend>(area, 0u), 0);
  ValueRecord value = typed(type::kLogical, 1);
  ASSERT_EQ(call<slot::kPutValue>(area, 2u, &value), 0);
  EXPECT_EQ(call<slot::kGoCold>(area), 0);
  EXPECT_EQ(extension(area)->ioPos, 29u);
  EXPECT_EQ(call<slot::kGoCold>(area), 0);
  // The record has not changed since the first GoCold, so the position stays at one line of 29
  // bytes.
  EXPECT_EQ(extension(area)->ioPos, 29u);
  EXPECT_EQ(recordText(area)[18], 'T');  // the buffer still holds the record
  // The line already written is not replaced: the change marks the record again and the close adds
  // a second line, so a single Append ends up as two lines, "T" and then "F".
  value.value = 0;
  ASSERT_EQ(call<slot::kPutValue>(area, 2u, &value), 0);
  EXPECT_EQ(call<slot::kClose>(area), 0);
  std::string blank18(18, ' ');
  EXPECT_EQ(readBytes(dir_.path("cold.txt")),
            blank18 + "T" + std::string(8, ' ') + "\r\n" + blank18 + "F" + std::string(8, ' ') + "\r\n\x1a");
}

TEST_F(WriterTest, AppendKeepsThePosition) {
  WorkArea* area = createArea(dir_.path("position.txt"));
  // Sets a position and a count that differ from each other and from 0, so that an Append which
  // moved or counted would be noticed.
  area->recordNumber = 5;
  area->recordCount = 9;
  ASSERT_EQ(call<slot::kAppend>(area, 0u), 0);
  ValueRecord recno{};
  UInt count = 0;
  call<slot::kRecno>(area, &recno);
  call<slot::kReccount>(area, &count);
  EXPECT_EQ(recno.value, 5u);
  EXPECT_EQ(count, 9u);
  call<slot::kClose>(area);
}

// A failed write is raised once; the area writes nothing after it, and the
// method in which it happened answers the Error method's answer.
TEST_F(WriterTest, FailedWriteIsRaisedOnceAndStopsTheFile) {
  // The line is 98 + 2 = 100 bytes, which does not divide 4096, so one line straddles the end of
  // the first block.
  WorkArea* area = createArea(dir_.path("failed.txt"), {{"TEXT", FieldType::character, 98, 0}});
  runtime::failCall(Service::HostFileWrite, 1, false);
  ValueRecord text = stringValue("row");
  std::vector<Int> answers;
  for (int i = 0; i < 100; ++i) {  // 100 lines of 100 bytes: two full blocks and the rest
    answers.push_back(call<slot::kAppend>(area, 0u));
    // The puts go on succeeding after the failed write, since they change just the record buffer.
    ASSERT_EQ(call<slot::kPutValue>(area, 0u, &text), 0);
  }
  answers.push_back(call<slot::kClose>(area));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].subcode(), 1106u);
  EXPECT_EQ(errors_[0].genericCode(), 24u);
  EXPECT_EQ(errors_[0].word(err::kSeverity), 2u);
  // The answers include that of the close, which must therefore not report the failure a second
  // time.
  EXPECT_EQ(std::count(answers.begin(), answers.end(), errorAnswer_), 1);
  // Each Append writes the line before it; line 4096 / 100 (from 0) is the
  // first that does not fit the first block.
  EXPECT_EQ(answers[4096 / 100 + 1], errorAnswer_);  // the Append whose line overflowed the first block
  EXPECT_EQ(readBytes(dir_.path("failed.txt")), "");
  EXPECT_EQ(runtime::calls(Service::HostFileWrite), 1u);
  // The close still lets go of the file handle and both buffers after the failure. The area itself
  // stays readable after the close.
  EXPECT_EQ(area->fileHandle, -1);
  EXPECT_EQ(area->recordBuffer, nullptr);
  EXPECT_EQ(extension(area)->ioBuffer, nullptr);
}

TEST_F(WriterTest, FailedFinalWriteFailsTheClose) {
  sdftable::Table table = createTable("close.txt");
  putWorkedRecords(table);
  // Set up after the records are put: their 87 bytes fit the output buffer, so the first write
  // comes in the close.
  runtime::failCall(Service::HostFileWrite, 1, true);
  try {
    table.close();
    FAIL() << "the close reported success";
  } catch (const sdftable::DriverError& error) {
    EXPECT_EQ(error.subcode(), 1106u);
  }
  // The table counts as closed although close threw, and the file has neither the lines nor the
  // 0x1A.
  EXPECT_FALSE(table.isOpen());
  EXPECT_EQ(readBytes(dir_.path("close.txt")), "");
}

}  // namespace
}  // namespace sdftest
