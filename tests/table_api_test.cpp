// The C++ table API: errors become exceptions after the driver returns,
// caller misuse is refused before the driver is called, several tables work
// side by side, and the database layer releases everything it holds.
#include <cmath>
#include <random>

#include "tests/support.h"

namespace sdftest {
namespace {

// Adds nothing to the fixture but a suite name; each test still gets its own folder, database and
// parent log.
class TableApiTest : public ModuleTest {};

TEST_F(TableApiTest, DriverErrorsBecomeExceptionsWithTheirCodes) {
  sdftable::Table table = createTable("e.txt");
  table.append();
  try {
    // Field 3 is AMOUNT, N 8.2. The number needs 10 digits and ".00", 13 columns in a field of 8.
    table.putInteger(3, 1234567890);
    FAIL() << "a number too wide was accepted";
  } catch (const sdftable::DriverError& error) {
    EXPECT_EQ(error.subsystem(), "SDF");
    EXPECT_EQ(error.subcode(), 1121u);
    EXPECT_EQ(error.genericCode(), 34u);
    // The message must carry both the reason and the subsystem with its code, since a program may
    // log just the text.
    EXPECT_NE(std::string(error.what()).find("number too wide"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("SDF/1121"), std::string::npos) << error.what();
  }
}

TEST_F(TableApiTest, MisuseIsRefusedBeforeTheDriverIsCalled) {
  sdftable::Table table = openTable("abc\r\n");
  // Opening the table may make host strings of its own. With the counters back at 0, the check
  // below sees just the refused calls.
  runtime::resetCalls();
  // The layout has fields 0 to 3, so 4 is the first index past the end.
  EXPECT_THROW(table.getString(4), std::out_of_range);
  EXPECT_THROW(table.putString(99, "x"), std::out_of_range);
  // putString has to check the index before it turns the text into a host string, so the count
  // stays at 0.
  EXPECT_EQ(runtime::calls(Service::HostStringFromText), 0u);
  EXPECT_THROW(table.getNumber(0), std::invalid_argument);  // a character field
  table.close();
  // After the close even a plain question such as eof() throws, rather than answering from an area
  // that is gone.
  EXPECT_THROW(table.skip(1), std::logic_error);
  EXPECT_THROW(table.goTop(), std::logic_error);
  EXPECT_THROW(table.eof(), std::logic_error);
}

TEST_F(TableApiTest, TablesOnTheSameAndOtherFilesReadInterleaved) {
  std::string a, b;
  for (int i = 1; i <= 2000; ++i) {
    // Adding 10000 keeps the number at five digits for all 2000 lines, so each key fills its 6
    // columns exactly.
    a += joined("A", 10000 + i, "\r\n");
    b += joined("B", 20000 + i, "\r\n");
  }
  writeBytes(dir_.path("a.txt"), a);
  writeBytes(dir_.path("b.txt"), b);
  const Layout layout = {{"KEY", FieldType::character, 6, 0}};
  std::vector<sdftable::Table> tables;
  // Tables 0 and 2 read the same file through separate areas, so a position or buffer shared by
  // file name would show up as a wrong key.
  tables.push_back(sdftable::Table::open(db_, dir_.path("a.txt"), layout));
  tables.push_back(sdftable::Table::open(db_, dir_.path("b.txt"), layout));
  tables.push_back(sdftable::Table::open(db_, dir_.path("a.txt"), layout));
  tables[2].goTo(1000);  // the second reader of a.txt starts elsewhere
  for (int i = 1; i <= 900; ++i) {
    EXPECT_EQ(tables[0].getString(0), joined("A", 10000 + i));
    EXPECT_EQ(tables[1].getString(0), joined("B", 20000 + i));
    // Table 2 starts on record 1000 with key A11000, which is 10999 + 1 in the first round.
    EXPECT_EQ(tables[2].getString(0), joined("A", 10999 + i));
    for (auto& table : tables) table.skip(1);
  }
  // After 900 skips the tables stand on records 901, 901 and 1900 of 2000, so none has reached its
  // end.
  for (auto& table : tables) EXPECT_FALSE(table.eof());
}

TEST_F(TableApiTest, FullPathAndCounts) {
  sdftable::Table table = openTable("a\r\nb\r\n", {{"C", FieldType::character, 1, 0}});
  EXPECT_EQ(table.fullPath(), dir_.path("input.txt"));
  EXPECT_EQ(table.reccount(), 2);
  EXPECT_EQ(table.recno(), 1);
  // A newly opened table stands on record 1 and already answers true for bof, with no skip back
  // before it.
  EXPECT_TRUE(table.bof());
}

TEST_F(TableApiTest, FieldStartsAndTheRecordAsTheDriverHoldsIt) {
  sdftable::Table table = openTable("Smith     19800517T 1234.50\r\nJones     20001231F   -3.00\r\n");
  // Widths 10, 8, 1 and 8 put the fields at 1, 1 + 10 = 11, 11 + 8 = 19 and 19 + 1 = 20.
  const UInt starts[] = {1, 11, 19, 20};
  for (UInt i = 0; i < 4; ++i) EXPECT_EQ(table.fieldStart(i), starts[i]) << i;
  EXPECT_THROW(table.fieldStart(4), std::out_of_range);
  table.goTo(2);
  // The record has one byte before column 1, so it is 28 bytes for a line of 27 columns.
  EXPECT_EQ(table.record(), " Jones     20001231F   -3.00");
  // Because of that leading byte, fieldStart is a direct index into record(): 8 bytes from 20 give
  // "   -3.00".
  EXPECT_EQ(table.record().substr(table.fieldStart(3), 8), table.fieldColumns(3));
}

TEST_F(TableApiTest, MarkChangedWritesARecordWithNoValueAsBlanks) {
  const Layout layout = {{"AMOUNT", FieldType::numeric, 5, 1}, {"OK", FieldType::logical, 1, 0}};
  sdftable::Table table = createTable("blank.sdf", layout);
  table.append();  // no value and not marked: never written
  table.append();
  // Marking is what makes a record without a value count as written; it comes out as 5 + 1 = 6
  // blanks.
  table.markChanged();
  table.append();
  table.putLogical(1, true);
  table.close();
  // Three appends leave two lines: the marked record and the one with a logical. The 0x1A follows
  // the last line end.
  EXPECT_EQ(readBytes(dir_.path("blank.sdf")), "      \r\n     T\r\n\x1a");

  sdftable::Table reader = sdftable::Table::open(db_, dir_.path("blank.sdf"), layout);
  EXPECT_THROW(reader.markChanged(), std::logic_error);  // a file opened for reading takes no record
  // The refusal must move along with the table, so a moved reader does not turn into a writer.
  sdftable::Table moved(std::move(reader));
  EXPECT_THROW(moved.markChanged(), std::logic_error);
}

TEST_F(TableApiTest, FitsAnswersWhatPutNumberRefuses) {
  struct Case {
    const char* name;
    UInt width, decimals;
    double number;
    bool fits;
  };
  // The width is judged after rounding: 99999.996 becomes 100000.00, 9 columns in 8. The tie 0.125
  // becomes 0.12, and -0.001 becomes 0.00 in 4 columns, where a kept minus sign would need 5.
  const Case cases[] = {
      {"widest positive", 8, 2, 99999.99, true},
      {"rounds up past the width", 8, 2, 99999.996, false},
      {"widest negative", 8, 2, -9999.99, true},
      {"sign takes the last column", 8, 2, -99999.99, false},
      {"a tie of the exact value goes to the even digit", 4, 2, 0.125, true},
      {"no minus zero", 4, 2, -0.001, true},
      {"no decimals", 3, 0, 999.4, true},
      {"huge", 20, 2, 1e300, false},
      {"not a number", 8, 2, std::nan(""), false},
      {"infinite", 8, 2, -HUGE_VAL, false},
  };
  for (const Case& c : cases) {
    // Each pass creates the same file again. That works because the table of the pass before is
    // destroyed at the end of the loop body, which frees the file for a new writer.
    sdftable::Table table = createTable("fits.sdf", {{"N", FieldType::numeric, c.width, c.decimals}});
    table.append();
    EXPECT_EQ(table.fits(0, c.number), c.fits) << c.name;
    bool refused = false;
    try {
      table.putNumber(0, c.number);
    } catch (const sdftable::DriverError& error) {
      // Another error code leaves this false, so a case that should be refused still fails the
      // check below.
      refused = error.subcode() == 1121;
    }
    EXPECT_EQ(refused, !c.fits) << c.name;
  }
  // Numbers around every power of ten, at every width and a few decimals:
  // fits says what the driver does.
  std::mt19937_64 random(20261223);
  // The seed is fixed, so a failure comes back with the same numbers in the next run.
  for (UInt width = 1; width <= 18; ++width) {
    // Decimals need a digit and a point before them: width 4 allows 0 to 2 and width 3 allows 0
    // and 1. The added term lets width 1 run with no decimals.
    for (UInt decimals = 0; decimals <= 3 && decimals + 1 < width + (decimals == 0); ++decimals) {
      sdftable::Table table = createTable("sweep.sdf", {{"N", FieldType::numeric, width, decimals}});
      table.append();
      for (int round = 0; round < 300; ++round) {
        const double power = std::pow(10.0, static_cast<double>(random() % 18));
        // Moves the power by up to 1000/512, about 1.95, in steps of 1/512. Such steps are exact
        // in binary, so real ties occur, for example 64/512 = 0.125. The sign changes each round.
        const double number = (power + std::ldexp(static_cast<double>(random() % 2001) - 1000.0, -9)) *
                              (round % 2 ? -1 : 1);
        bool refused = false;
        try {
          table.putNumber(0, number);
        } catch (const sdftable::DriverError& error) {
          refused = error.subcode() == 1121;
        }
        // An assertion rather than an expectation, so one mismatch ends the test and does not
        // print thousands.
        ASSERT_EQ(table.fits(0, number), !refused) << number << " in N " << width << "." << decimals;
      }
    }
  }
  sdftable::Table text = createTable("text.sdf", {{"C", FieldType::character, 3, 0}});
  EXPECT_THROW(text.fits(0, 1), std::invalid_argument);
}

// Uses no fixture, because the database itself has to end inside the test before the blocks are
// counted.
TEST(DatabaseLayer, ReleasesEverythingItHolds) {
  const std::int64_t blocks = runtime::liveBlocks();
  TempDir dir;
  writeBytes(dir.path("in.txt"), "abc\r\n");
  {
    hostdb::Database db(modulePath());
    db.registerDriver(1);
    db.registerDriver(2);
    // Both tables are declared after the database, so they are destroyed before it.
    sdftable::Table open = sdftable::Table::open(db, dir.path("in.txt"), workedLayout());
    sdftable::Table made = sdftable::Table::create(db, dir.path("out.txt"), workedLayout());
    made.append();
    made.putString(0, "x");
    EXPECT_GT(runtime::liveBlocks(), blocks);
    // Tables closed by their destructors, the registrations by the layer's.
  }
  EXPECT_EQ(runtime::liveBlocks(), blocks);
  // No close is called: the destructor writes the record out. One letter and 26 blanks fill the 27
  // columns.
  EXPECT_EQ(readBytes(dir.path("out.txt")), "x" + std::string(26, ' ') + "\r\n\x1a");
}

TEST(DatabaseLayer, LiveDatabasesOfAProcessRegisterUnderIndexesOfTheirOwn) {
  const std::int64_t blocks = runtime::liveBlocks();
  {
    hostdb::Database first(modulePath());
    hostdb::Database second(modulePath());
    // Neither database has registered anything yet, so asking for the default takes an index: 1,
    // then 2, because the first database still holds 1.
    EXPECT_EQ(first.defaultRegistration().driverIndex, 1u);
    EXPECT_EQ(second.defaultRegistration().driverIndex, 2u);
    EXPECT_THROW(second.registerDriver(1), std::logic_error);
  }
  hostdb::Database after(modulePath());
  // Index 1 is free again once both earlier databases have ended.
  EXPECT_EQ(after.defaultRegistration().driverIndex, 1u);
  EXPECT_EQ(runtime::liveBlocks(), blocks + 1);  // the one saved parent table of `after`
}

TEST(DatabaseLayer, LoadingAMissingModuleSaysWhy) {
  try {
    hostdb::Database db("/nonexistent/SDF.rdd");
    FAIL() << "loaded a module that is not there";
  } catch (const std::runtime_error& error) {
    // The message has to name the path, so a wrong setting can be found from the text.
    EXPECT_NE(std::string(error.what()).find("/nonexistent/SDF.rdd"), std::string::npos);
  }
}

}  // namespace
}  // namespace sdftest

namespace sdftest {
namespace {

// The test keeps its own expected position for each area and compares after every step. Eight
// areas share each file, so a cache kept by file must not mix up their positions.
TEST_F(TableApiTest, ManyAreasOnFewFilesKeepTheirOwnPositions) {
  constexpr int kFiles = 5, kAreas = 40, kLines = 700;
  const Layout layout = {{"KEY", FieldType::character, 8, 0}};
  // The key tells file and record apart: record 700 of file 4 is 400700. The number has at most 6
  // digits, so the padding count cannot go below 0.
  auto lineOf = [](int file, int record) {
    std::string text = std::to_string(file * 100000 + record);
    return text + std::string(8 - text.size(), ' ');
  };
  for (int f = 0; f < kFiles; ++f) {
    std::string bytes;
    for (int r = 1; r <= kLines; ++r) bytes += lineOf(f, r) + "\r\n";
    writeBytes(dir_.path("f" + std::to_string(f) + ".sdf"), bytes + "\x1a");
  }
  std::vector<sdftable::Table> tables;
  std::vector<int> fileOf, position;
  for (int a = 0; a < kAreas; ++a) {
    tables.push_back(sdftable::Table::open(db_, dir_.path(joined("f", a % kFiles, ".sdf")), layout));
    fileOf.push_back(a % kFiles);
    position.push_back(1);
  }
  std::mt19937 random(7);
  for (int step = 0; step < 20000; ++step) {
    int a = static_cast<int>(random() % kAreas);
    // Half the steps go forward, a quarter jump and a quarter go back.
    switch (random() % 4) {
      case 0:
      case 1:
        // The expected position stays between 1 and 700, so the phantom record past the end is
        // never entered here.
        if (position[a] < kLines) {
          tables[a].skip(1);
          ++position[a];
        }
        break;
      case 2:
        position[a] = 1 + static_cast<int>(random() % kLines);
        tables[a].goTo(position[a]);
        break;
      default:
        if (position[a] > 1) {
          tables[a].skip(-1);
          --position[a];
        }
        break;
    }
    ASSERT_EQ(tables[a].recno(), position[a]);
    ASSERT_EQ(tables[a].getString(0), lineOf(fileOf[a], position[a])) << "area " << a << " step " << step;
  }
}

TEST_F(TableApiTest, SparseFileOverFourGibibytesCountsAndFindsItsLastRecord) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "file offsets are 32 bits on this build";
  const std::string path = dir_.path("sparse.sdf");
  // 6,000,000,000 bytes lie beyond what 32 bits can count, while the number of records still fits
  // a signed 32-bit integer.
  const std::uint64_t records = 600'000'000;  // 10-byte lines: 6 GB, almost all of it a hole
  // Each line written is 10 bytes: 8 and CR LF here, but 9 and a lone LF in the first line.
  const std::string last = "the last\r\n";
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // A real first line: the open reads line 1, and a hole reads as NUL bytes that take no column.
    bool placed = std::fwrite("the first\n", 1, 10, file) == 10 &&
                  ::fseeko(file, static_cast<off_t>((records - 2) * 10), SEEK_SET) == 0 &&
                  std::fwrite("next one\r\n", 1, 10, file) == 10 && std::fwrite(last.data(), 1, 10, file) == 10;
    std::fclose(file);
    if (!placed) GTEST_SKIP() << "no sparse file of 6 GB here";
  }
  sdftable::Table table = sdftable::Table::open(db_, path, {{"TEXT", FieldType::character, 8, 0}});
  // The hole has no line ends to count, so the answer rests on the file's size and the line
  // length: 6,000,000,000 / 10.
  EXPECT_EQ(table.reccount(), static_cast<Int>(records));
  // The first line has 9 characters, and the field takes 8 of them.
  EXPECT_EQ(table.getString(0), "the firs");
  table.goBottom();
  EXPECT_EQ(table.recno(), static_cast<Int>(records));
  EXPECT_EQ(table.getString(0), "the last");
  // A move by number to an offset of 5,999,999,980; a 32-bit offset would land in the hole.
  table.goTo(static_cast<Int>(records - 1));
  EXPECT_EQ(table.getString(0), "next one");
  table.skip(1);
  EXPECT_EQ(table.getString(0), "the last");
  // One step past the last record reaches the end, even with no 0x1A in the file.
  table.skip(1);
  EXPECT_TRUE(table.eof());
}

}  // namespace
}  // namespace sdftest
