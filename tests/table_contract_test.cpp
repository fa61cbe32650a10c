// The table API's promises to the programs built on it: lifetimes in any
// order, one string arena per table, no silent loss after a write error,
// values refused rather than cut, refused puts that change nothing, exact
// decimal text, layouts refused where they are declared, one writer per
// file, errors that name the table's own file, goTop that rewinds, and a
// field's columns as the file holds them.
#include <cmath>
#include <functional>

#include "table/decimal_text.h"
#include "tests/support.h"

namespace sdftest {
namespace {

class TableContractTest : public ModuleTest {
 protected:
  // Makes keys R101, R102 and so on. From record 900 a key has five characters, so the lines grow
  // from 6 to 7 bytes and a field of 4 shows only the start of the key.
  std::string numbers(int count) {
    std::string bytes;
    for (int i = 1; i <= count; ++i) bytes += joined("R", 100 + i, "\r\n");
    return bytes;
  }
  const Layout keyLayout = {{"KEY", FieldType::character, 4, 0}};
};

TEST(TableLifetime, ATableThatOutlivesItsDatabaseRefusesEveryCall) {
  const std::int64_t blocks = runtime::liveBlocks();
  TempDir dir;
  writeBytes(dir.path("in.sdf"), "abcd\r\n");
  // Optionals let the tables be declared outside the database's scope, so they are still there
  // when it ends.
  std::optional<sdftable::Table> reader, writer;
  {
    hostdb::Database db(modulePath());
    reader.emplace(sdftable::Table::open(db, dir.path("in.sdf"), {{"A", FieldType::character, 4, 0}}));
    writer.emplace(sdftable::Table::create(db, dir.path("out.sdf"), {{"A", FieldType::character, 4, 0}}));
    writer->append();
    // The record is left pending, with no close, so it is up to the database to write it out.
    writer->putString(0, "wxyz");
  }
  EXPECT_FALSE(reader->isOpen());
  // The object remembers that its database has gone and refuses, rather than reaching for an area
  // that no longer exists.
  EXPECT_THROW(reader->eof(), std::logic_error);
  EXPECT_THROW(reader->getText(0), std::logic_error);
  EXPECT_THROW(writer->append(), std::logic_error);
  try {
    // An explicit close reports the lost database, so a program does not take it for a successful
    // write-out.
    writer->close();
    FAIL() << "closed a table of a database that is gone";
  } catch (const std::logic_error& error) {
    EXPECT_NE(std::string(error.what()).find("database is closed"), std::string::npos) << error.what();
  }
  // Destroying such a table must neither throw nor release anything a second time; the block count
  // below checks the latter.
  reader.reset();
  writer.reset();
  EXPECT_EQ(runtime::liveBlocks(), blocks);
  EXPECT_EQ(readBytes(dir.path("out.sdf")), "wxyz\r\n\x1a");  // the database closed it properly
}

TEST_F(TableContractTest, MovingOntoAnOpenTableReportsItsCloseError) {
  sdftable::Table target = createTable("target.sdf", keyLayout);
  target.append();
  // The value is still buffered, so the first write of this file comes with the close inside the
  // assignment.
  target.putString(0, "lost");
  sdftable::Table source = openTable(numbers(2), keyLayout);
  runtime::failCall(Service::HostFileWrite, 1, false);  // the target's write-out at its close
  try {
    // The assignment first has to close the target. It finishes the move and throws the close
    // error afterwards, so both objects are in a known state in the handler.
    target = std::move(source);
    FAIL() << "the close error of the table moved over was dropped";
  } catch (const sdftable::DriverError& error) {
    EXPECT_EQ(error.subcode(), 1106u);
  }
  // The source has given up its area although the assignment threw.
  EXPECT_FALSE(source.isOpen());
  EXPECT_EQ(target.getString(0), "R101");  // the move itself happened
  target.skip(1);
  EXPECT_EQ(target.getString(0), "R102");
}

TEST_F(TableContractTest, AViewStaysValidWhileOtherTablesMove) {
  sdftable::Table first = openTable(numbers(3), keyLayout);
  writeBytes(dir_.path("other.sdf"), numbers(5000));
  sdftable::Table other = sdftable::Table::open(db_, dir_.path("other.sdf"), keyLayout);
  // The view points into the first table's own arena and copies nothing, so it depends on that
  // table's strings staying in place.
  std::string_view kept = first.getText(0);
  for (int i = 0; i < 4000; ++i) {  // enough strings to fill and reset the other table's arena many times
    ASSERT_EQ(other.getText(0).size(), 4u);
    other.skip(1);
  }
  sdftable::Table writer = createTable("w.sdf", keyLayout);
  writer.append();
  // A put makes a host string too, so writing is checked along with reading.
  writer.putString(0, "put!");
  writer.close();
  EXPECT_EQ(kept, "R101");
  // Moving a table releases its strings, so the kept view is not read after this line.
  first.skip(1);
  EXPECT_EQ(first.getText(0), "R102");
}

TEST_F(TableContractTest, ATableOpenedInsideAnothersHoldKeepsItsStringsApart) {
  sdftable::Table first = openTable(numbers(3), keyLayout);
  writeBytes(dir_.path("other.sdf"), numbers(2));
  std::string_view kept;
  {
    // The hold puts the first table's arena in use. Opening another table inside it must give that
    // arena back when the open returns.
    hostdb::ServiceScope held = first.hold();
    sdftable::Table other = sdftable::Table::open(db_, dir_.path("other.sdf"), keyLayout);
    kept = first.getText(0);
    EXPECT_EQ(other.getText(0), "R101");
    other.skip(1);  // releases the other table's strings, and only those
    EXPECT_EQ(other.getText(0), "R102");
    EXPECT_EQ(kept, "R101");
    other.close();
    EXPECT_EQ(kept, "R101");
  }
  // The hold has ended, but the first table has not moved, so its string is still there.
  EXPECT_EQ(kept, "R101");
}

// A table closed inside its own hold() keeps its strings until the hold
// ends; then the arena in use is the one from before the hold again.
TEST_F(TableContractTest, ATableClosedInsideItsHoldLeavesNoArenaInUse) {
  // The arena in use, left as it is; only while holding the lock.
  auto arenaInUse = [] {
    // Setting an arena answers the one that was in use, so setting null and then putting the
    // answer back reads it without a lasting change.
    runtime::StringArena* inUse = runtime::useStringArena(nullptr);
    runtime::useStringArena(inUse);
    return inUse;
  };
  sdftable::Table first = openTable(numbers(3), keyLayout);
  writeBytes(dir_.path("other.sdf"), numbers(2));
  sdftable::Table other = sdftable::Table::open(db_, dir_.path("other.sdf"), keyLayout);
  runtime::StringArena* before = nullptr;
  {
    // A short scope of its own holds the lock for the reading and ends before the table's hold
    // begins.
    hostdb::ServiceScope scope;
    before = arenaInUse();
  }
  EXPECT_EQ(before, nullptr);  // the runtime's own
  {
    hostdb::ServiceScope held = first.hold();
    EXPECT_EQ(first.getText(0), "R101");
    // The hold still has this table's arena in use, so the close must not free it yet.
    first.close();
    runtime::StringArena* afterClose = arenaInUse();
    EXPECT_EQ(other.getText(0), "R101");
    EXPECT_EQ(arenaInUse(), afterClose);  // the other table puts back the arena in use before it
    // A string made at this point has to land in live memory, whichever arena the close has left
    // in use.
    const HostString* made = runtime::makeString("made inside the hold");
    EXPECT_EQ(runtime::stringView(made), "made inside the hold");
  }
  hostdb::ServiceScope scope;
  // Ending the hold restores the arena from before it, not that of the closed table.
  EXPECT_EQ(arenaInUse(), before);
  const HostString* made = runtime::makeString("made after the hold");
  EXPECT_EQ(runtime::stringView(made), "made after the hold");
}

// A table closed inside another table's hold, itself inside the closed
// table's own hold: the inner hold puts the closed table's arena back in use
// when it ends, and strings made then must not land in freed memory (caught
// by AddressSanitizer when the arena is deleted at the close).
TEST_F(TableContractTest, ATableClosedInsideAnotherHoldWithinItsOwnLeavesNoFreedArenaInUse) {
  sdftable::Table first = openTable(numbers(3), keyLayout);
  writeBytes(dir_.path("other.sdf"), numbers(2));
  sdftable::Table other = sdftable::Table::open(db_, dir_.path("other.sdf"), keyLayout);
  {
    hostdb::ServiceScope firstHeld = first.hold();
    {
      // This scope remembers the first table's arena as the one to restore when it ends.
      hostdb::ServiceScope otherHeld = other.hold();
      EXPECT_EQ(first.getText(0), "R101");
      // The arena has to outlive this close until firstHeld ends, because otherHeld still refers
      // to it.
      first.close();
    }
    const HostString* made = runtime::makeString("made after the inner hold");
    EXPECT_EQ(runtime::stringView(made), "made after the inner hold");
    EXPECT_EQ(other.getText(0), "R101");
  }
  // Read outside both holds, to show that the other table was not harmed by the nesting.
  EXPECT_EQ(other.getText(0), "R101");
}

TEST_F(TableContractTest, AfterAWriteErrorEveryWriteAndTheCloseFail) {
  // 98 columns and CR LF make lines of 100 bytes, so 40 records fill 4000 bytes and the 41st
  // passes the block of 4096. The 60 rounds below are enough to reach it.
  sdftable::Table table = createTable("lost.sdf", {{"TEXT", FieldType::character, 98, 0}});
  runtime::failCall(Service::HostFileWrite, 1, false);  // the first block of 4096 bytes, once
  int failedAppend = 0;
  for (int i = 1; i <= 60 && failedAppend == 0; ++i) {
    try {
      table.append();
      table.putString(0, "row " + std::to_string(i));
    } catch (const sdftable::DriverError& error) {
      // The append and the put share one try, since either may be the call that meets the write
      // error.
      EXPECT_EQ(error.subcode(), 1106u);
      failedAppend = i;
    }
  }
  ASSERT_GT(failedAppend, 0) << "no write failed";
  // The fault fires just once, so these refusals come from the table remembering the error.
  // Without that, later rows would be written after a gap.
  EXPECT_THROW(table.append(), sdftable::DriverError);
  EXPECT_THROW(table.putString(0, "more"), sdftable::DriverError);
  EXPECT_THROW(table.markChanged(), sdftable::DriverError);
  EXPECT_THROW(table.goCold(), sdftable::DriverError);
  try {
    table.close();
    FAIL() << "close succeeded after a failed write";
  } catch (const sdftable::DriverError& error) {
    EXPECT_EQ(error.subcode(), 1106u);
    EXPECT_NE(std::string(error.what()).find("lost.sdf: write error"), std::string::npos) << error.what();
  }
  // The close threw, yet the table is closed: a failed close is not to be tried again.
  EXPECT_FALSE(table.isOpen());
}

TEST_F(TableContractTest, ValuesAFieldCannotHoldAreRefusedAndTheRecordKept) {
  const Layout layout = {{"NAME", FieldType::character, 5, 0}, {"DAY", FieldType::date, 8, 0}};
  struct Case {
    const char* name;
    std::string text;
  };
  // The NUL case gives its length, because the literal alone would end at the NUL. "Smithy" is 6
  // characters for a field of 5.
  const Case refused[] = {
      {"CR", "a\rb"}, {"LF", "a\nb"}, {"NUL", std::string("a\0b", 3)}, {"0x1A", "a\x1a"}, {"too long", "Smithy"},
  };
  sdftable::Table table = createTable("refused.sdf", layout);
  table.append();
  table.putString(0, "Jones");
  // Five refusals in a row must leave "Jones" in the record; the file compared at the end shows
  // it.
  for (const Case& c : refused) EXPECT_THROW(table.putString(0, c.text), std::invalid_argument) << c.name;
  // The first and last day a date of four year digits can show. One day beyond either end is
  // refused, and both ends are accepted.
  const Int first = runtime::dayNumber(1, 1, 1), last = runtime::dayNumber(9999, 12, 31);
  EXPECT_THROW(table.putDate(1, first - 1), std::invalid_argument);
  EXPECT_THROW(table.putDate(1, last + 1), std::invalid_argument);
  table.putDate(1, last);
  table.append();
  // The field counts bytes: 1 for h, 2 for the accented letter and 1 for each l make 5, so the o
  // no longer fits.
  table.putString(0, "h\xc3\xa9llo w", sdftable::TooLong::cut);  // UTF-8: "hé" then a cut before "l"
  table.putDate(1, first);
  table.append();
  // The literal is split because a hex escape takes in all hex digits that follow, and c, d, e and
  // f are such digits.
  table.putString(0,
                  "ab\xe9"
                  "cdef",
                  sdftable::TooLong::cut);  // not UTF-8: a byte is a character
  table.append();
  // The empty date writes 8 blanks, but it is still a put, so the record goes to the file as 13
  // blanks.
  table.putDate(1, 0);  // the empty date
  table.close();
  EXPECT_EQ(readBytes(dir_.path("refused.sdf")),
            "Jones99991231\r\n"
            "h\xc3\xa9ll00010101\r\n"
            "ab\xe9"
            "cd        \r\n"
            "             \r\n\x1a");
}

TEST_F(TableContractTest, CuttingStopsBeforeACharacterThatDoesNotFit) {
  sdftable::Table table = createTable("cut.sdf", {{"TWO", FieldType::character, 2, 0}});
  table.append();
  // The second character needs two bytes and only one column is left. Half of it would be broken
  // UTF-8, so the column stays blank.
  table.putString(0, "h\xc3\xa9llo", sdftable::TooLong::cut);
  table.close();
  EXPECT_EQ(readBytes(dir_.path("cut.sdf")), "h \r\n\x1a");
}

TEST_F(TableContractTest, ARefusedPutLeavesTheRecordAsItWas) {
  sdftable::Table table = createTable("kept.sdf", workedLayout());
  table.append();
  table.putString(0, "Smith");
  table.putNumber(3, 12.5);
  // The refused number must not blank or overwrite the 12.5 put before it.
  EXPECT_THROW(table.putNumber(3, 123456789), sdftable::DriverError);  // too wide: 1121
  EXPECT_THROW(table.putInteger(0, 7), sdftable::DriverError);         // wrong type: 1120
  table.append();
  // A refused put does not count as a change. This record has no other, so it is never written,
  // like the untouched one appended after it.
  EXPECT_THROW(table.putNumber(3, 1e12), sdftable::DriverError);  // the only put of a record
  table.append();
  table.close();
  // One line for three appends: both accepted values are there and nothing of the refused ones.
  EXPECT_EQ(readBytes(dir_.path("kept.sdf")), "Smith                 12.50\r\n\x1a");
}

TEST(DecimalText, FieldColumnsReadAsNormalisedDecimals) {
  struct Case {
    const char* columns;
    UInt decimals;
    const char* decimal;
  };
  // Leading blanks and zeros go, the decimals are filled up, and zero loses its minus sign while
  // -0.05 keeps it. The digits are handled as text, so 19 of them survive. Columns with no digit
  // give an empty text, not zero.
  const Case cases[] = {
      {"  0012.5", 2, "12.50"},
      {"   -0.00", 2, "0.00"},
      {" -000.05", 2, "-0.05"},
      {"12345678901234567.89", 2, "12345678901234567.89"},
      {"99999999999999999.99", 2, "99999999999999999.99"},
      {"    1.235", 2, "1.24"},  // digits beyond the field's round half away from zero
      {"  -9.995", 2, "-10.00"},
      {"   +7", 0, "7"},
      {"  .5", 1, "0.5"},
      {" 12x4.50", 2, "12.00"},  // up to the first other byte, as the driver's value
      {"        ", 2, ""},
      {"   -", 2, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sdftable::normalDecimal(c.columns, c.decimals), c.decimal) << c.columns;
}

TEST(DecimalText, TextIsCheckedAgainstTheFieldsWidthAndDecimals) {
  struct Case {
    const char* text;
    UInt width, decimals;
    const char* columns;  // nullptr: refused
  };
  // The opposite direction: text becomes right-aligned columns, or is refused rather than rounded.
  // "1.230" fits two decimals because the extra digit is 0; "1.234" does not. An exponent, a
  // leading blank or a second point is refused.
  const Case cases[] = {
      {"12345678901234567.89", 20, 2, "12345678901234567.89"},
      {"99999999999999999.99", 20, 2, "99999999999999999.99"},
      {"100000000000000000.00", 20, 2, nullptr},  // 21 columns
      {"-1.5", 6, 2, " -1.50"},
      {"-0", 4, 1, " 0.0"},
      {".5", 4, 2, "0.50"},
      {"007", 3, 0, "  7"},
      {"1.234", 8, 2, nullptr},     // more decimals than the field's
      {"1.230", 8, 2, "    1.23"},  // zeros beyond them change nothing
      {"-5.000", 3, 0, " -5"},
      {"1.2301", 8, 2, nullptr},
      {"1e5", 8, 2, nullptr},
      {" 1", 8, 2, nullptr},
      {"", 8, 2, nullptr},
      {"-", 8, 2, nullptr},
      {"1.2.3", 8, 2, nullptr},
      // Texts already as the field shows them, and those one byte away.
      {"-3141.87", 8, 2, "-3141.87"},
      {"-3141.87", 7, 2, nullptr},
      {"0.50", 6, 2, "  0.50"},
      {"-0.50", 6, 2, " -0.50"},
      {"-0.00", 6, 2, "  0.00"},
      {"05.00", 6, 2, "  5.00"},
      {"+5.00", 6, 2, "  5.00"},
      {"12.5", 6, 2, " 12.50"},
      {"5.", 3, 0, "  5"},
      {"3a.45", 6, 2, nullptr},
      {"31.4a", 6, 1, nullptr},
      {"1234567890123.45", 16, 2, "1234567890123.45"},
      {"-1234567890123.45", 17, 2, "-1234567890123.45"},
  };
  for (const Case& c : cases) {
    // A new string for each case, so a reason left by an earlier refusal cannot pass for this
    // one's.
    std::string problem;
    std::optional<std::string> columns = sdftable::fieldText(c.text, c.width, c.decimals, problem);
    if (c.columns == nullptr) {
      EXPECT_FALSE(columns.has_value()) << c.text;
      EXPECT_FALSE(problem.empty()) << c.text;
    } else {
      // If the text was refused by mistake, the reason stands in for the columns and shows in the
      // failure message.
      EXPECT_EQ(columns.value_or("refused: " + problem), c.columns) << c.text;
    }
  }
}

// A double holds about 16 significant digits and these values have 19, so the text must reach the
// columns and come back without passing through a double.
TEST_F(TableContractTest, DecimalTextTravelsExactlyWhereDoublesLoseDigits) {
  const Layout layout = {{"BIG", FieldType::numeric, 20, 2}};
  sdftable::Table out = createTable("big.sdf", layout);
  out.append();
  // 17 digits, a point and 2 decimals fill the 20 columns exactly.
  out.putDecimal(0, "12345678901234567.89");
  out.append();
  // The text overload counts the digits as given; the overload for doubles in the next check sees
  // the rounded number.
  EXPECT_TRUE(out.fits(0, std::string_view("99999999999999999.99")));
  EXPECT_FALSE(out.fits(0, 99999999999999999.99));  // as a double it is 1e17: 21 columns
  out.putDecimal(0, "99999999999999999.99");
  out.append();
  EXPECT_FALSE(out.fits(0, std::string_view("100000000000000000.00")));
  EXPECT_THROW(out.putDecimal(0, "100000000000000000.00"), std::invalid_argument);
  // Three decimals for a field of two: text is refused where putNumber would round.
  EXPECT_THROW(out.putDecimal(0, "1.005"), std::invalid_argument);
  // After two refusals the record still takes a value, and the missing decimals are filled in.
  out.putDecimal(0, "-3");
  out.close();
  const std::string bytes = readBytes(dir_.path("big.sdf"));
  EXPECT_EQ(bytes, "12345678901234567.89\r\n99999999999999999.99\r\n               -3.00\r\n\x1a");

  sdftable::Table in = sdftable::Table::open(db_, dir_.path("big.sdf"), layout);
  EXPECT_EQ(in.getDecimal(0), "12345678901234567.89");
  EXPECT_EQ(in.getNumber(0), 12345678901234567.89);  // the nearest double, 12345678901234568
  in.skip(1);
  EXPECT_EQ(in.getDecimal(0), "99999999999999999.99");
  // The text is valid for the field, so this refusal is about the table being opened for reading.
  EXPECT_THROW(in.putDecimal(0, "1"), sdftable::DriverError);  // opened for reading
  in.skip(1);
  EXPECT_EQ(in.getDecimal(0), "-3.00");
  EXPECT_THROW(in.getDecimal(99), std::out_of_range);
}

TEST_F(TableContractTest, ANumberBeyondTheLargestDoubleReadsAsInfinite) {
  const std::string digits(320, '9');
  // The field is 321 wide, 320 digits and one column for the blank or the sign. The value is near
  // 1e320, and the largest double is about 1.8e308.
  sdftable::Table table = openTable(" " + digits + "\r\n-" + digits + "\r\n", {{"HUGE", FieldType::numeric, 321, 0}});
  EXPECT_EQ(table.getNumber(0), HUGE_VAL);
  // The text form does not go through a double, so all the digits are kept.
  EXPECT_EQ(table.getDecimal(0), digits);
  table.skip(1);
  EXPECT_EQ(table.getNumber(0), -HUGE_VAL);
  EXPECT_EQ(table.getDecimal(0), "-" + digits);
}

TEST_F(TableContractTest, LayoutsThatCannotWorkAreRefusedWhereDeclared) {
  struct Case {
    const char* name;
    Layout layout;
    const char* message;
  };
  // In the last case the widths add up to 0x100000010, which in 32 bits wraps to 16 and would pass
  // for a narrow line.
  const Case cases[] = {
      {"no fields", {}, "layout: no fields"},
      {"a name twice in another case",
       {{"NAME", FieldType::character, 3, 0}, {"name", FieldType::numeric, 3, 0}},
       "layout field 2 (name): the name is used twice"},
      {"decimals leave no room",
       {{"N", FieldType::numeric, 2, 2}},
       "layout field 1 (N): 2 decimals do not fit width 2"},
      {"no width", {{"C", FieldType::character, 0, 0}}, "layout field 1 (C): the width must be at least 1"},
      {"no name", {{"", FieldType::logical, 1, 0}}, "layout field 1: the name is missing"},
      {"wider than a line can count",
       {{"A", FieldType::character, 0xFFFFFFF0u, 0}, {"B", FieldType::character, 0x20, 0}},
       "layout field 2 (B): the fields are wider than"},
  };
  for (const Case& c : cases) {
    // Opening and creating must refuse a layout alike, with the same message.
    for (bool create : {false, true}) {
      try {
        if (create) {
          createTable("never.sdf", c.layout);
        } else {
          openTable("abc\r\n", c.layout);
        }
        ADD_FAILURE() << c.name << ": accepted";
      } catch (const std::invalid_argument& error) {
        // Searching backwards from position 0 finds the text only at the start, so the message may
        // go on after it, as the last case needs.
        EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << c.name << ": " << error.what();
      }
    }
  }
  // The narrowest numeric with two decimals, as in 0.12, and a date declared 0 wide, which is
  // accepted because a date takes 8 columns anyway.
  EXPECT_NO_THROW(createTable("fine.sdf", {{"N", FieldType::numeric, 4, 2}, {"D", FieldType::date, 0, 0}}));
}

TEST_F(TableContractTest, OneFileHasOneWriterAndNoWriterUnderAReader) {
  sdftable::Table reader = openTable(numbers(3), keyLayout);
  // Creating a file empties it, so the refusal has to come before the file is touched; the
  // reader's next record shows that it did.
  EXPECT_THROW(sdftable::Table::create(db_, dir_.path("input.txt"), keyLayout), std::logic_error);
  reader.skip(1);
  EXPECT_EQ(reader.getString(0), "R102");  // not truncated under the reader

  sdftable::Table writer = createTable("one.sdf", keyLayout);
  writer.append();
  writer.putString(0, "kept");
  EXPECT_THROW(createTable("one.sdf", keyLayout), std::logic_error);
  // The same file under another spelling: comparing the paths as plain text would miss it.
  EXPECT_THROW(sdftable::Table::create(db_, dir_.path("./one.sdf"), keyLayout), std::logic_error);
  writer.close();
  // The two refused attempts have neither emptied the file nor disturbed the pending record.
  EXPECT_EQ(readBytes(dir_.path("one.sdf")), "kept\r\n\x1a");
  sdftable::Table again = createTable("one.sdf", keyLayout);  // closed: free to write again
  again.close();
}

TEST_F(TableContractTest, ErrorsNameTheTablesOwnFileAndTheDriver) {
  sdftable::Table good = createTable("good.sdf", workedLayout());
  good.append();
  // Leaves an error about another file behind, with the system's own text, which the errors below
  // must not pick up.
  EXPECT_THROW(sdftable::Table::open(db_, dir_.path("missing.sdf"), workedLayout()), sdftable::DriverError);
  // The second round checks that a repeated error has the same message, with nothing left over
  // from the first.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    try {
      // 1000000000.00 needs 13 columns, and AMOUNT has 8.
      good.putNumber(3, 1e9);
      FAIL() << "too wide, accepted";
    } catch (const sdftable::DriverError& error) {
      const std::string message = error.what();
      EXPECT_EQ(error.subsystem(), "SDF") << attempt;
      EXPECT_EQ(message.rfind(dir_.path("good.sdf") + ": number too wide", 0), 0u) << message;
      EXPECT_EQ(message.find("missing"), std::string::npos) << message;
      EXPECT_EQ(message.find("No such file"), std::string::npos) << message;
      EXPECT_NE(message.find("[SDF/1121, generic 34]"), std::string::npos) << message;
    }
  }
}

TEST_F(TableContractTest, GoTopRewindsWhateverCameBefore) {
  sdftable::Table table = openTable(numbers(3), keyLayout);
  // Reads from wherever the table stands and leaves it at the end, without rewinding, so each
  // goTop below has to do that work.
  auto readAll = [&table] {
    std::string seen;
    for (; !table.eof(); table.skip(1)) seen += table.getString(0);
    return seen;
  };
  EXPECT_EQ(readAll(), "R101R102R103");
  table.goTop();
  EXPECT_EQ(table.recno(), 1);
  EXPECT_FALSE(table.eof());
  EXPECT_EQ(readAll(), "R101R102R103");
  // From the middle of the file, where the table is neither at its start nor at its end.
  table.goTo(2);
  table.goTop();
  EXPECT_EQ(readAll(), "R101R102R103");
  table.goBottom();
  table.goTop();
  EXPECT_EQ(table.getString(0), "R101");

  // This rewrites the file that the first table has open, so that table is not used again from
  // here on.
  sdftable::Table empty = openTable("", keyLayout);
  empty.goTop();
  EXPECT_TRUE(empty.eof());
  // With no record at all, both ends are true at once.
  EXPECT_TRUE(empty.bof());
}

TEST_F(TableContractTest, SkipAfterAnyMoveByNumberStandsOnTheNextRecord) {
  // No value is read between the move and the skip: the skip must not take
  // the moved-to record's line for the next record.
  struct Case {
    const char* name;
    std::function<void(sdftable::Table&)> move;
    Int recno;             // after the skip
    const char* expected;  // the record's key after the skip, "" for the end
  };
  // The file has 3 records, so number 4 is the end. In the skip -1 case the table goes 3, 4 and
  // back to 2, and the common skip below then gives 3. The last case moves the table out and back,
  // so its position must travel with it.
  const Case cases[] = {
      {"goTop", [](sdftable::Table& t) { t.goTop(); }, 2, "R102"},
      {"goTo 1", [](sdftable::Table& t) { t.goTo(1); }, 2, "R102"},
      {"goTo 2", [](sdftable::Table& t) { t.goTo(2); }, 3, "R103"},
      {"skip 2 from the top", [](sdftable::Table& t) { t.skip(2); }, 4, ""},
      {"skip -1 from record 3",
       [](sdftable::Table& t) {
         t.goTo(3);
         t.skip(1);
         t.skip(-2);
       },
       3, "R103"},
      {"goBottom", [](sdftable::Table& t) { t.goBottom(); }, 4, ""},
      {"goTop after the end",
       [](sdftable::Table& t) {
         for (; !t.eof(); t.skip(1)) {
         }
         t.goTop();
       },
       2, "R102"},
      {"goTo 2 in a moved table",
       [](sdftable::Table& t) {
         sdftable::Table moved(std::move(t));
         moved.goTo(2);
         t = std::move(moved);
       },
       3, "R103"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sdftable::Table table = openTable(numbers(3), keyLayout);
    c.move(table);
    table.skip(1);
    EXPECT_EQ(table.recno(), c.recno);
    // At the end the field reads as 4 blanks, its full width, not as an empty string.
    EXPECT_EQ(table.getString(0), std::string(c.expected).empty() ? "    " : c.expected);
    int records = 0;
    // A full pass afterwards must still find 3 records, so the skip has neither lost nor doubled a
    // line.
    for (table.goTop(); !table.eof(); table.skip(1)) ++records;
    EXPECT_EQ(records, 3);
  }
}

// A field's columns are the current record's bytes as the file holds them,
// at the widths the driver gives its fields, wherever the table stands.
TEST_F(TableContractTest, FieldColumnsAreTheRecordsBytesAtTheDriversWidths) {
  sdftable::Table table =
      openTable("Smith     19400102T-3141.87\r\nJones     19410203F  322.06\r\nBrown       x     N     .50\r\n");
  EXPECT_EQ(table.fieldColumns(0), "Smith     ");
  EXPECT_EQ(table.fieldColumns(1), "19400102");  // declared 10 wide: a date takes 8
  EXPECT_EQ(table.fieldColumns(2), "T");
  table.goTo(3);
  // The point has no digit before it and is shown that way: columns are not put in normal form as
  // getDecimal does.
  EXPECT_EQ(table.fieldColumns(3), "     .50");
  // These 8 columns are no date, yet they come back byte for byte, so a program can report what
  // the file really holds.
  EXPECT_EQ(table.fieldColumns(1), "  x     ");
  table.goTop();
  table.skip(1);
  EXPECT_EQ(table.fieldColumns(3), "  322.06");
  // The file has 3 lines. Past them a field still gives blanks at its full width instead of
  // throwing.
  table.goTo(4);  // the phantom record
  EXPECT_EQ(table.fieldColumns(0), "          ");
  EXPECT_THROW(table.fieldColumns(4), std::out_of_range);
  table.close();
  EXPECT_THROW(table.fieldColumns(0), std::logic_error);
  sdftable::Table made = createTable("made.sdf");
  made.append();
  made.putString(0, "Green");
  // The record has not been written to the file yet, so the columns come from the record in
  // memory.
  EXPECT_EQ(made.fieldColumns(0), "Green     ");
}

TEST(RuntimeEdges, SizesThatWouldWrapAreRefused) {
  // With 64-bit sizes these additions do not wrap, so the test has a meaning in 32-bit builds
  // only.
  if (sizeof(void*) != 4) GTEST_SKIP() << "a size word cannot wrap a 64-bit size";
  // Adding even a small header to this size would wrap to a tiny block, so the request has to
  // answer null.
  EXPECT_EQ(HostAlloc(0xFFFFFFF0u), nullptr);
  hostdb::Database db(modulePath());
  TempDir dir;
  EXPECT_ANY_THROW(sdftable::Table::create(db, dir.path("wide.sdf"), {{"WIDE", FieldType::character, 0xFFFFFFF0u, 0}}));
}

TEST(RuntimeEdges, OnlyCodePagesThatKeepTheLineBytesAreAccepted) {
  // UTF-16 uses two bytes for a CR or LF, IBM037 gives letters and digits other codes than ASCII,
  // and UTF-8 needs several bytes for some characters.
  for (const char* refused : {"UTF-8", "UTF-16", "IBM037"}) {
    EXPECT_FALSE(runtime::setFileCodePage(refused)) << refused;
  }
  // A refused name leaves the page in use as it was.
  EXPECT_EQ(runtime::fileCodePage(), "CP437");
  // CP437 comes last, so the setting ends as it began; this test has no fixture to reset it.
  for (const char* accepted : {"CP850", "CP437"}) EXPECT_TRUE(runtime::setFileCodePage(accepted)) << accepted;
}

}  // namespace
}  // namespace sdftest
