// Files past 2 GiB through the table API. The host's size and positions are
// unsigned 32-bit numbers on its own build, so there a file of 3 GB counts
// and reads to its last record, and a file past 4 GiB, whose size the host
// cannot answer, is not opened: it is refused as a file too large, neither
// counted from a wrapped size nor taken as empty.
#include <sys/types.h>

#include <cerrno>

#include "tests/support.h"

static_assert(sizeof(off_t) == 8, "the build gives every program 64-bit file offsets");

namespace sdftest {
namespace {

class LargeFileTest : public ModuleTest {};

TEST_F(LargeFileTest, ThreeGigabytesCountAndReadToTheLastRecord) {
  const std::string path = dir_.path("three.sdf");
  const std::uint64_t lineLength = 12;           // C 10, CR LF
  const std::uint64_t records = 250'000'000;     // 3,000,000,000 bytes
  const std::uint64_t pastTwoGib = 200'000'000;  // its line starts at 2,399,999,988
  // A real first line: the open reads line 1, and a hole reads as NUL bytes that take no column.
  if (!sparseFile(path, records * lineLength,
                  {{0, "first     \r\n"},
                   {(pastTwoGib - 1) * lineLength, "past 2 GiB\r\n"},
                   {(records - 1) * lineLength, "the last  \r\n"}})) {
    GTEST_SKIP() << "no sparse file of 3 GB here";
  }
  sdftable::Table table = sdftable::Table::open(db_, path, {{"TEXT", FieldType::character, 10, 0}});
  EXPECT_EQ(table.reccount(), static_cast<Int>(records));
  EXPECT_EQ(table.getString(0), "first     ");
  table.goTo(static_cast<Int>(pastTwoGib));
  EXPECT_EQ(table.getString(0), "past 2 GiB");
  table.goBottom();
  EXPECT_EQ(table.recno(), static_cast<Int>(records));
  EXPECT_EQ(table.getString(0), "the last  ");
  table.skip(1);
  EXPECT_TRUE(table.eof());
  EXPECT_EQ(table.getString(0), std::string(10, ' '));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(LargeFileTest, PastFourGibibytesTheHostsOwnBuildRefusesTheSize) {
  const std::string path = dir_.path("five.sdf");
  const std::uint64_t lineLength = 1000;    // C 998, CR LF
  const std::uint64_t records = 5'000'000;  // 5,000,000,000 bytes: 705,032,704 once wrapped to 32 bits
  std::string last(998, ' ');
  last.replace(0, 8, "the last");
  if (!sparseFile(path, records * lineLength,
                  {{0, std::string(998, 'a') + "\r\n"}, {(records - 1) * lineLength, last + "\r\n"}})) {
    GTEST_SKIP() << "no sparse file of 5 GB here";
  }
  Layout layout = {{"TEXT", FieldType::character, 998, 0}};
  if (!HOST_LAYOUT_32) {
    sdftable::Table table = sdftable::Table::open(db_, path, layout);
    EXPECT_EQ(table.reccount(), static_cast<Int>(records));
    table.goBottom();
    EXPECT_EQ(table.getString(0), last);
    return;
  }
  const std::int64_t blocks = runtime::liveBlocks();
  try {
    sdftable::Table table = sdftable::Table::open(db_, path, layout);
    FAIL() << "a size past 4 GiB was taken as " << table.reccount() << " records";
  } catch (const sdftable::DriverError& error) {
    // Refused as the open of a file too large to count, not met later as a failed read.
    EXPECT_EQ(error.subcode(), 1101u) << error.what();
    EXPECT_EQ(error.error().word(err::kOsCode), static_cast<Word>(EFBIG)) << error.what();
    EXPECT_EQ(error.error().fileName, path);
  }
  EXPECT_EQ(runtime::liveBlocks(), blocks);
}

}  // namespace
}  // namespace sdftest
