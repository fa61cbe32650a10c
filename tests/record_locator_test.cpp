// Going to a record by number: by its offset where the line there is whole
// and starts a line, else by reading line by line; the record reached is
// the one that reading from the top meets, and reading on from it meets the
// lines that follow.
#include "runtime/database/record_locator.h"

#include "tests/support.h"

namespace sdftest {
namespace {

using Way = hostdb::RecordLocator::Way;

TEST(RecordLocator, ByOffsetOnWholeLinesAndByReadingOnOtherwise) {
  struct Case {
    const char* name;
    std::string bytes;
    std::int32_t number;
    Way way;
    std::string expected;  // the record's NAME, then the next one's
  };
  const std::string lines = "aaaa\r\nbbbb\r\ncccc\r\ndddd\r\n";
  const Case cases[] = {
      {"whole lines", lines + "\x1a", 3, Way::byOffset, "cccc dddd"},
      {"the first record", lines, 1, Way::byOffset, "aaaa bbbb"},
      {"lines ended by LF alone", "aaaa\nbbbb\ncccc\ndddd\neeee\n", 4, Way::byScan, "dddd eeee"},
      {"a short line before", "aa\r\nbbbb\r\ncccc\r\ndddd\r\neeee\r\n", 3, Way::byScan, "cccc dddd"},
      {"a long line before", "aaaaaa\r\nbbbb\r\ncccc\r\ndddd\r\n", 3, Way::byScan, "cccc dddd"},
      {"a NUL in the line", std::string("aaaa\r\nbb\0b\r\ncccc\r\n", 18), 2, Way::byScan, "bbb cccc"},
      {"a whole line where the record is not", "aaaaaaaaaa\r\nbbbb\r\n", 3, Way::missing, ""},
      {"fewer lines than the size says", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\nbbbb\r\n", 3, Way::missing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeBytes(dir.path("t.sdf"), c.bytes);
    hostdb::Database db(modulePath());
    hostdb::Table table = hostdb::Table::open(db, dir.path("t.sdf"), {{"NAME", FieldType::character, 4}});
    hostdb::RecordLocator locator(table);
    EXPECT_EQ(locator.goTo(c.number), c.way);
    EXPECT_EQ(locator.scanned(), c.way != Way::byOffset);
    if (c.way == Way::missing) continue;
    auto name = [&] {
      std::string text = table.getString(0);
      return text.substr(0, text.find_last_not_of(' ') + 1);
    };
    std::string seen = name();
    table.skip(1);
    seen.append(" ").append(name());
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(RecordLocator, RefusesANumberOutsideTheFile) {
  TempDir dir;
  writeBytes(dir.path("t.sdf"), "aaaa\r\nbbbb\r\n");
  hostdb::Database db(modulePath());
  hostdb::Table table = hostdb::Table::open(db, dir.path("t.sdf"), {{"NAME", FieldType::character, 4}});
  hostdb::RecordLocator locator(table);
  EXPECT_THROW(locator.goTo(0), std::out_of_range);
  EXPECT_THROW(locator.goTo(3), std::out_of_range);
  EXPECT_EQ(locator.goTo(2), Way::byOffset);
}

}  // namespace
}  // namespace sdftest
