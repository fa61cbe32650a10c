// Record placement: record n is the n-th line that reading from the top
// meets, reached by its offset where the lines up to it are whole and by
// reading on otherwise, beyond the count from the size too; the range test
// of the workers; what a file must end in to take appended records.
#include "table/record_placement.h"

#include <thread>

#include "table/errors.h"
#include "tests/support.h"

namespace sdftest {
namespace {

using Way = sdftable::RecordPlacement::Way;
const Layout kName = {{"NAME", FieldType::character, 4, 0}};  // lines of 6 bytes

std::string nameOf(sdftable::Table& table) {
  std::string text = table.getString(0);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(RecordPlacement, ReachesTheRecordThatReadingFromTheTopMeets) {
  struct Case {
    const char* name;
    std::string bytes;
    std::int64_t number;
    Way way;
    bool readOn;           // lines were met that the offsets do not reach
    std::string expected;  // the record's NAME, then the next one's; for missing, the records found
  };
  const std::string lines = "aaaa\r\nbbbb\r\ncccc\r\ndddd\r\n";
  std::string shortLines;  // 12 lines of 5 bytes: the size counts 10 records
  for (char name = 'a'; name < 'a' + 12; ++name) shortLines += std::string(4, name) + "\n";
  const Case cases[] = {
      {"whole lines", lines + "\x1a", 3, Way::byOffset, false, "cccc dddd"},
      {"the first record", lines, 1, Way::byOffset, false, "aaaa bbbb"},
      {"the first record on an irregular line", "aa\nbbbb\r\n", 1, Way::byOffset, false, "aa bbbb"},
      {"lines ended by LF alone", "aaaa\nbbbb\ncccc\ndddd\neeee\n", 4, Way::byReadingOn, true, "dddd eeee"},
      {"a short line before", "aa\r\nbbbb\r\ncccc\r\ndddd\r\neeee\r\n", 3, Way::byReadingOn, true, "cccc dddd"},
      {"a long line before", "aaaaaa\r\nbbbb\r\ncccc\r\ndddd\r\n", 3, Way::byReadingOn, true, "cccc dddd"},
      {"a NUL in the line", std::string("aaaa\r\nbb\0b\r\ncccc\r\n", 18), 2, Way::byReadingOn, true, "bbb cccc"},
      {"a whole line where the record is not", "aaaaaaaaaa\r\nbbbb\r\n", 3, Way::missing, true, "2"},
      {"fewer lines than the size says", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\nbbbb\r\n", 3, Way::missing, true, "2"},
      {"beyond the count from the size", shortLines, 12, Way::byReadingOn, true, "llll "},
      {"beyond the last of them", shortLines, 13, Way::missing, true, "12"},
      {"a last line without its line end", lines + "ee", 5, Way::byReadingOn, true, "ee "},
      {"a file smaller than one line", "ab\r\n", 1, Way::byOffset, false, "ab "},
      {"its second line", "a\nb\n", 2, Way::byReadingOn, true, "b "},
      {"past its lines", "a\nb\n", 3, Way::missing, true, "2"},
      {"past the last whole line", lines, 5, Way::missing, false, "4"},
      {"an empty file", "", 1, Way::missing, false, "0"},
      {"only the final 0x1A", "\x1a", 2, Way::missing, false, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeBytes(dir.path("t.sdf"), c.bytes);
    hostdb::Database db(modulePath());
    sdftable::Table table = sdftable::Table::open(db, dir.path("t.sdf"), kName);
    table.goTop();  // wherever the table stands: a file smaller than a line has only the open on its record 1
    sdftable::RecordPlacement placement(db, table);
    EXPECT_EQ(placement.goTo(c.number), c.way);
    EXPECT_EQ(placement.readOn(), c.readOn);
    if (c.way == Way::missing) {
      EXPECT_EQ(std::to_string(placement.recordsFound()), c.expected);
      EXPECT_TRUE(table.eof());
      continue;
    }
    EXPECT_EQ(table.recno(), c.number);
    std::string seen = nameOf(table);
    table.skip(1);
    seen.append(" ").append(nameOf(table));
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(RecordPlacement, RefusesANumberBelowOne) {
  TempDir dir;
  writeBytes(dir.path("t.sdf"), "aaaa\r\n");
  hostdb::Database db(modulePath());
  sdftable::Table table = sdftable::Table::open(db, dir.path("t.sdf"), kName);
  sdftable::RecordPlacement placement(db, table);
  EXPECT_THROW(placement.goTo(0), std::out_of_range);
  EXPECT_EQ(placement.goTo(1), Way::byOffset);
}

// After the first lookup, the reading on starts from the nearest known
// place: the last whole line from the top (known to every placement on the
// file), or the record the placement left the table on.
TEST(RecordPlacement, ReadsOnFromTheNearestKnownPlace) {
  TempDir dir;
  std::string bytes;
  for (int n = 1; n <= 10000; ++n)
    bytes += n == 9000 ? "sh\r\n" : joined(std::to_string(n % 10000 + 10000).substr(1), "\r\n");
  writeBytes(dir.path("t.sdf"), bytes);
  hostdb::Database db(modulePath());
  sdftable::Table table = sdftable::Table::open(db, dir.path("t.sdf"), kName);
  auto readsFor = [&](sdftable::RecordPlacement& placement, std::int64_t number, const std::string& expected) {
    runtime::resetCalls();
    EXPECT_EQ(placement.goTo(number), number < 9000 ? Way::byOffset : Way::byReadingOn) << number;
    EXPECT_EQ(nameOf(table), expected) << number;
    return runtime::calls(Service::HostFileRead);
  };
  sdftable::RecordPlacement first(db, table);
  // From line 8999, the last whole one: 500 lines of 6 bytes, where the top is 57 KB away.
  EXPECT_LE(readsFor(first, 9500, "9500"), 2u);
  EXPECT_LE(readsFor(first, 9700, "9700"), 2u);  // on from record 9500
  EXPECT_EQ(readsFor(first, 8000, "8000"), 1u);
  sdftable::RecordPlacement second(db, table);  // another lookup, as of another statement
  EXPECT_LE(readsFor(second, 9990, "9990"), 2u);
  EXPECT_EQ(readsFor(second, 9000, "sh"), 1u);
}

// What is known about a file holds for that file as it was: a file rewritten
// in place is looked at anew.
TEST(RecordPlacement, ForgetsAFileThatChanged) {
  TempDir dir;
  const std::string path = dir.path("t.sdf");
  hostdb::Database db(modulePath());
  writeBytes(path, "aaaa\r\nbbbb\r\ncccc\r\n");
  {
    sdftable::Table table = sdftable::Table::open(db, path, kName);
    EXPECT_EQ(sdftable::RecordPlacement(db, table).goTo(3), Way::byOffset);
  }
  writeBytes(path, "aaaa\nbbbb\ncccc\ndd\r\n");
  sdftable::Table table = sdftable::Table::open(db, path, kName);
  sdftable::RecordPlacement placement(db, table);
  EXPECT_EQ(placement.goTo(3), Way::byReadingOn);
  EXPECT_EQ(nameOf(table), "cccc");
}

// Placements on one file from several threads, each through a table of its own.
TEST(RecordPlacement, ThreadsShareWhatIsKnown) {
  TempDir dir;
  std::string bytes;
  for (int n = 1; n <= 4000; ++n) bytes += n == 3000 ? "x\n" : joined(std::to_string(n + 10000).substr(1), "\r\n");
  writeBytes(dir.path("t.sdf"), bytes);
  hostdb::Database db(modulePath());
  std::vector<std::string> wrong(4);
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      try {
        sdftable::Table table = sdftable::Table::open(db, dir.path("t.sdf"), kName);
        sdftable::RecordPlacement placement(db, table);
        for (int number = 1 + k; number <= 4000; number += 397) {
          placement.goTo(number);
          const std::string expected = number == 3000 ? "x" : std::to_string(number + 10000).substr(1);
          if (nameOf(table) != expected) wrong[k] = joined("record ", number, ": ", nameOf(table));
        }
      } catch (const std::exception& error) {
        wrong[k] = error.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& problem : wrong) EXPECT_EQ(problem, "");
}

TEST(RecordPlacement, RangesOfWholeLinesAtTheirOffsets) {
  struct Case {
    const char* name;
    std::string bytes;
    std::int64_t first, count;
    bool whole;
  };
  const std::string lines = "aaaa\r\nbbbb\r\ncccc\r\n";
  const Case cases[] = {
      {"all of them", lines + "\x1a", 1, 3, true},
      {"the last two", lines, 2, 2, true},
      {"none", lines, 2, 0, true},
      {"past the end", lines, 3, 2, false},
      {"a short line inside", "aaaa\r\nbb\r\ncccc\r\n", 1, 2, false},
      {"no line end before the first", "aaaaa\r\nbbbb\r\ncccc\r\n", 2, 1, false},
      {"a TAB is data", "a\tbb\r\n", 1, 1, true},
      {"a 0x1A is not",
       "a\x1a"
       "bb\r\n",
       1, 1, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeBytes(dir.path("t.sdf"), c.bytes);
    EXPECT_EQ(sdftable::wholeLinesAt(dir.path("t.sdf"), 6, c.first, c.count), c.whole) << c.name;
  }
  EXPECT_FALSE(sdftable::wholeLinesAt(dir.path("none.sdf"), 6, 1, 1));

  const std::pair<std::string, bool> sizes[] = {
      {"", true}, {lines, true}, {lines + "\x1a", true}, {lines + "x", false}, {lines + "\x1a\x1a", false}};
  for (const auto& [bytes, whole] : sizes) {
    writeBytes(dir.path("s.sdf"), bytes);
    EXPECT_EQ(sdftable::sizeHoldsWholeLines(dir.path("s.sdf"), 6), whole) << bytes.size() << " bytes";
  }
}

TEST(RecordPlacement, AppendingWantsAWholeLastLineAndNo0x1ABeforeTheEnd) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* refusal;  // nullptr: records may follow
  };
  const Case cases[] = {
      {"empty", "", nullptr},
      {"only the final 0x1A", "\x1a", nullptr},
      {"whole lines", "abc\r\ndef\r\n", nullptr},
      {"whole lines and the final 0x1A", "abc\r\ndef\r\n\x1a", nullptr},
      {"no line end after the last line", "abc\r\ndefgh", "its last line is not a whole line of 5 bytes"},
      {"a 0x1A before the end", "abc\r\n\x1a\r\n\r\n", "it holds a 0x1A at byte 6, before its end"},
      {"a 0x1A inside a line",
       "a\x1a"
       "c\r\ndef\r\n\x1a",
       "it holds a 0x1A at byte 2, before its end"},
      {"not whole lines", "abc\r\nde\r\n", "9 bytes are not whole lines of 5 bytes"},
      {"a last line of LF alone", "abc\r\nabcd\n", "its last line is not a whole line of 5 bytes"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeBytes(dir.path("t.sdf"), c.bytes);
    const std::optional<std::string> refusal = sdftable::appendRefusal(dir.path("t.sdf"), 5);
    if (c.refusal == nullptr) {
      EXPECT_EQ(refusal, std::nullopt) << c.name;
    } else {
      ASSERT_TRUE(refusal.has_value()) << c.name;
      EXPECT_EQ(refusal->find(c.refusal), 0u) << c.name << ": " << *refusal;
    }
  }
  EXPECT_THROW(sdftable::appendRefusal(dir.path("none.sdf"), 5), sdftable::DataError);
}

}  // namespace
}  // namespace sdftest
