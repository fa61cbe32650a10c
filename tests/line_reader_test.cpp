// Reading a file line after line: every tolerance of the format, lines that
// cross the 4096-byte block border anywhere, lines longer than a block, and
// the cost of a sequential read.
#include <random>

#include "tests/support.h"

namespace sdftest {
namespace {

class LineReaderTest : public ModuleTest {
 protected:
  // Every record that a sequential read finds, character field 0 of each.
  std::vector<std::string> readAll(const std::string& bytes, UInt width) {
    sdftable::Table table = openTable(bytes, {{"TEXT", FieldType::character, width, 0}});
    std::vector<std::string> records;
    while (!table.eof()) {
      records.push_back(table.getString(0));
      table.skip(1);
    }
    return records;
  }
};

struct ToleranceCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> records;  // as read with one character field of width 5
};

TEST_F(LineReaderTest, ReadingTolerances) {
  using namespace std::string_literals;
  const ToleranceCase cases[] = {
      {"CR LF", "abcde\r\nfghij\r\n", {"abcde", "fghij"}},
      {"LF only", "abcde\nfghij\n", {"abcde", "fghij"}},
      {"CR only makes one record", "abc\rdef\rghi\r", {"abc  "}},
      {"CR then bytes up to the LF", "ab\rjunk\ncd\r\n", {"ab   ", "cd   "}},
      {"short lines", "ab\r\ncd\r\n", {"ab   ", "cd   "}},
      {"long line", "abcdefgh\r\nxy\r\n", {"abcde", "xy   "}},
      {"empty lines", "\r\n\nab\r\n", {"     ", "     ", "ab   "}},
      {"NUL inside a line", "a\0bc\r\n"s, {"abc  "}},
      {"NUL only", "\0\0"s, {}},
      {"TAB is data", "a\tb\r\n", {"a\tb  "}},
      {"control bytes are data", "\x01\x1b\xff\r\n", {"\x01\x1b\xff  "}},
      {"Ctrl-Z in column 4",
       "abc\x1a"
       "def\r\nxyz\r\n",
       {"abc  "}},
      {"Ctrl-Z at the start of a line", "abc\r\n\x1axyz\r\n", {"abc  "}},
      {"Ctrl-Z alone", "\x1a", {}},
      {"end of file inside a line", "abc\r\nde", {"abc  ", "de   "}},
      {"empty file", "", {}},
      {"line of exactly the width", "abcde\r\nfghij", {"abcde", "fghij"}},
      {"bytes after Ctrl-Z are never reached",
       "ab\r\n\x1a"
       "cd\r\n",
       {"ab   "}},
  };
  for (const ToleranceCase& c : cases) {
    EXPECT_EQ(readAll(c.bytes, 5), c.records) << c.name;
  }
}

// An area whose parent refused the layout has no record length at all; its
// lines still read as records of no columns, one per line, and nothing is
// read or written outside the blocks.
TEST_F(LineReaderTest, AreaWithNoLayoutReadsOneEmptyRecordPerLine) {
  std::string path = dir_.path("lines.txt");
  writeBytes(path, "abc\r\ndefgh\r\n\r\nxyz\r\n");
  WorkArea* area = db_.newArea(db_.defaultRegistration());
  parentLog.setFieldExtentAnswer = 3;
  ASSERT_EQ(call<slot::kSetFieldExtent>(area, 1u), 3);
  ASSERT_EQ(area->recordLength, 0u);
  OpenInfo info = hostdb::openInfoFor(path);
  ASSERT_EQ(call<slot::kOpen>(area, &info), 0);
  int records = 0;
  for (UInt eof = 0; call<slot::kEof>(area, &eof) == 0 && eof == 0 && records < 10; call<slot::kSkip>(area, 1)) {
    ++records;
  }
  EXPECT_EQ(records, 4);
  call<slot::kClose>(area);
}

// A line of exactly the record's width is taken whole when all of it is
// data; one special byte anywhere in it must give what the byte-by-byte
// scan gives, for widths on both sides of the word and vector steps.
TEST_F(LineReaderTest, OneSpecialByteAnywhereInALineOfTheFullWidth) {
  for (UInt width : {7u, 8u, 9u, 15u, 16u, 17u, 31u, 40u}) {
    for (UInt at = 0; at < width; ++at) {
      for (char special : {'\0', '\r', '\n', '\x1a', '\t'}) {
        std::string line(width, 'a');
        line[at] = special;
        const std::string other(width, 'z');  // the lines around it, so that it is read from a full buffer
        std::vector<std::string> expected;
        auto padded = [&](UInt length) { return std::string(length, 'a') + std::string(width - length, ' '); };
        switch (special) {
          case '\0': expected = {other, padded(width - 1), other}; break;
          case '\r': expected = {other, padded(at), other}; break;
          case '\n': expected = {other, padded(at), padded(width - at - 1), other}; break;
          case '\x1a':
            expected = {other};
            if (at > 0) expected.push_back(padded(at));
            break;
          default: expected = {other, line, other};
        }
        EXPECT_EQ(readAll(other + "\r\n" + line + "\r\n" + other + "\r\n", width), expected)
            << "width " << width << ", byte " << int(special) << " at " << at;
      }
    }
  }
}

TEST_F(LineReaderTest, LinesCrossTheBlockBorderAnywhere) {
  std::mt19937 random(20261222);
  std::string bytes;
  std::vector<std::string> expected;
  while (bytes.size() < 5 * 4096) {
    std::string line(random() % 15, 'x');
    for (char& c : line) c = static_cast<char>('a' + random() % 26);
    bytes += line + (random() % 2 ? "\r\n" : "\n");
    std::string record = line.substr(0, 10);
    expected.push_back(record + std::string(10 - record.size(), ' '));
  }
  EXPECT_EQ(readAll(bytes, 10), expected);
}

TEST_F(LineReaderTest, CrAtTheEndOfABlockAndLfAtTheStartOfTheNext) {
  std::string first(4095, 'a');
  std::vector<std::string> records = readAll(first + "\r\nbc\r\n", 4100);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], first + "     ");
  EXPECT_EQ(records[1], "bc" + std::string(4098, ' '));
}

TEST_F(LineReaderTest, LinesLongerThanABlock) {
  std::string longLine(9000, 'q');
  longLine[4999] = 'z';
  EXPECT_EQ(readAll(longLine + "\r\nok\r\n", 5000),
            (std::vector<std::string>{longLine.substr(0, 5000), "ok" + std::string(4998, ' ')}));
  EXPECT_EQ(readAll(longLine + "\r\nok\r\n", 10), (std::vector<std::string>{std::string(10, 'q'), "ok        "}));
}

TEST_F(LineReaderTest, SequentialReadCostsOneReadPerBlockAndNoSeek) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += "record " + std::to_string(100 + i % 900) + "\r\n";  // 12 bytes a line
  std::string path = dir_.path("seq.txt");
  writeBytes(path, bytes);
  runtime::resetCalls();
  sdftable::Table table = sdftable::Table::open(db_, path, {{"TEXT", FieldType::character, 10, 0}});
  int records = 0;
  while (!table.eof()) {
    ++records;
    table.skip(1);
  }
  EXPECT_EQ(records, 1000);
  EXPECT_EQ(runtime::calls(Service::HostFileSeek), 2u);  // the open's size and rewind
  EXPECT_EQ(runtime::calls(Service::HostFileRead), bytes.size() / 4096 + 2);
}

// The columns that the column scan stores from `offset` of `bytes`: data
// bytes, NUL passed over, up to a line end or 0x1A or the end of the bytes.
std::string columnsAt(const std::string& bytes, std::size_t offset, std::size_t width) {
  std::string columns;
  for (std::size_t n = offset; n < bytes.size() && columns.size() < width; ++n) {
    const char c = bytes[n];
    if (c == '\0') continue;
    if (c == '\r' || c == '\n' || c == '\x1a') break;
    columns += c;
  }
  return columns + std::string(width - columns.size(), ' ');
}

// Going to a record reads its columns and at most one further block: the
// rest of a line that never ends (CR alone ends none, and a long line's
// excess) is left unread until a sequential read needs the input there.
// A reverse listing of a file of CR-only lines reads a few blocks a record,
// and every record holds what the column scan finds at its line offset.
TEST_F(LineReaderTest, PositionedReadsDoNotReadTheRestOfALongLine) {
  std::string bytes;
  std::mt19937 random(7);
  while (bytes.size() < 256 * 1024) {
    bytes += std::string(1 + random() % 6, static_cast<char>('a' + random() % 26));
    if (random() % 8 == 0) bytes += '\0';
    bytes += '\r';
  }
  std::string path = dir_.path("cr.txt");
  writeBytes(path, bytes);
  WorkArea* area = openArea(path, {{"TEXT", FieldType::character, 4, 0}});  // a line of 6 bytes
  const Int records = area->recordCount;
  ASSERT_GT(records, 40000);
  runtime::resetCalls();
  ASSERT_EQ(call<slot::kGoBottom>(area), 0);
  int listed = 0;
  for (UInt bof = 0; call<slot::kBof>(area, &bof) == 0 && bof == 0; call<slot::kSkip>(area, -1)) {
    ValueRecord value{};
    ASSERT_EQ(call<slot::kGetValue>(area, 0u, &value), 0);
    const Int number = area->recordNumber;
    ASSERT_EQ(runtime::stringView(reinterpret_cast<HostString*>(value.value)),
              columnsAt(bytes, 6 * static_cast<std::size_t>(number - 1), 4))
        << "record " << number;
    ++listed;
  }
  EXPECT_EQ(listed, records);
  EXPECT_LE(runtime::calls(Service::HostFileRead), 3u * static_cast<unsigned>(records));
  call<slot::kClose>(area);
}

// The rest of a line left unread by a positioned read is passed over by the
// next sequential step, which then reads the line after it.
TEST_F(LineReaderTest, SequentialStepAfterAPositionedReadPassesOverTheRest) {
  const std::string longLine(20000, 'q');
  const std::string bytes = "one\r\n" + longLine + "\r\ntwo\r\n" + longLine + "\rjunk\nthree\r\n";
  std::string path = dir_.path("long.txt");
  writeBytes(path, bytes);
  WorkArea* area = openArea(path, {{"TEXT", FieldType::character, 3, 0}});  // lines of 5 bytes
  // Record 2 starts at byte 5, the long line's first byte.
  ASSERT_EQ(call<slot::kGoto>(area, 2), 0);
  ValueRecord value{};
  runtime::resetCalls();
  ASSERT_EQ(call<slot::kGetValue>(area, 0u, &value), 0);
  EXPECT_EQ(recordText(area), "qqq");
  EXPECT_LE(runtime::calls(Service::HostFileRead), 2u);
  std::vector<std::string> after;
  for (int step = 0; step < 3; ++step) {
    ASSERT_EQ(call<slot::kSkip>(area, 1), 0);
    after.push_back(recordText(area));
  }
  EXPECT_EQ(after, (std::vector<std::string>{"two", "qqq", "thr"}));
  ASSERT_EQ(call<slot::kSkip>(area, 1), 0);
  EXPECT_EQ(area->eofFlag, 1);
  call<slot::kClose>(area);
}

TEST_F(LineReaderTest, EndOfDataKeepsAskingTheFileAndGivesBlankRecords) {
  sdftable::Table table = openTable("ab\r\n\x1a", {{"TEXT", FieldType::character, 3, 0}});
  table.skip(1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(table.eof());
    EXPECT_EQ(table.getString(0), "   ");
    EXPECT_EQ(table.recno(), 2 + i);
    table.skip(1);
  }
}

TEST_F(LineReaderTest, OnThePhantomRecordTheRestOfALineStaysInTheInput) {
  // Goto outside the file sets eofFlag; the +1 steps then store characters
  // but never consume what is left of a line.
  sdftable::Table table = openTable("abcdefgh\r\nline2\r\n", {{"TEXT", FieldType::character, 3, 0}});
  table.goTo(99);
  for (const char* expected : {"lin", "ne2", "2  ", "   ", "   "}) {
    table.skip(1);
    EXPECT_EQ(table.getString(0), expected);
    EXPECT_TRUE(table.eof());
  }
}

}  // namespace
}  // namespace sdftest
