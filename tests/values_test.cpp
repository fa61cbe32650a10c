// Field values: the round trip of every type, the accepted and refused type
// pairs, numbers too wide, the phantom record, logical spellings and the
// error template that data errors are raised from.
#include <cstring>

#include "tests/support.h"

namespace sdftest {
namespace {

// Checks how values pass between the value records and the text columns of a record. The tests
// share one worked layout of 27 columns: field 0 is text in columns 1 to 10, field 1 a date in 11
// to 18, field 2 a logical in 19 and field 3 a number with two decimals in 20 to 27. Some tests go
// through sdftable::Table, others call the method slots on a WorkArea directly, so that they can
// look at the raw answer, the record text and the errors collected in errors_.
class ValuesTest : public ModuleTest {};

TEST_F(ValuesTest, ExportThenImportGivesBackEveryValue) {
  struct Row {
    std::string name;
    Int birth;
    bool ok;
    double amount;
  };
  // The rows cover edge cases: a name with blanks at its front, one that fills its ten columns,
  // the empty date 0 and a leap day.
  const Row rows[] = {{"Smith", runtime::dayNumber(1980, 5, 17), true, 1234.5},
                      {"  pad  ", 0, false, -3},
                      {"ten chars!", runtime::dayNumber(2000, 2, 29), true, 99999.99}};
  {
    // The writing table lives in its own scope and is closed before the file is opened again, so
    // the reads below come from the file and not from a buffer.
    sdftable::Table table = createTable("rows.txt");
    for (const Row& row : rows) {
      table.append();
      table.putString(0, row.name);
      table.putDate(1, row.birth);
      table.putLogical(2, row.ok);
      table.putNumber(3, row.amount);
    }
    table.close();
  }
  sdftable::Table table = sdftable::Table::open(db_, dir_.path("rows.txt"), workedLayout());
  EXPECT_EQ(table.reccount(), 3);
  for (const Row& row : rows) {
    ASSERT_FALSE(table.eof());
    // Text comes back padded to the field's width, so "Smith" is expected with five blanks after
    // it. A row name must not exceed ten characters, or the unsigned subtraction wraps round to a
    // huge count.
    EXPECT_EQ(table.getString(0), row.name + std::string(10 - row.name.size(), ' '));
    EXPECT_EQ(table.getDate(1), row.birth);
    EXPECT_EQ(table.getLogical(2), row.ok);
    EXPECT_DOUBLE_EQ(table.getNumber(3), row.amount);
    table.skip(1);
  }
  EXPECT_TRUE(table.eof());
}

TEST_F(ValuesTest, AcceptedPairsWriteExactlyTheFieldsColumns) {
  struct Case {
    const char* name;
    UInt field;
    ValueRecord value;
    std::string text;  // the whole record after the put
  };
  const std::string blank(27, ' ');
  // Builds the expected record by laying text over 27 blanks. The start column counts from 1:
  // with(19, "T") replaces offset 18. The text must end by column 27, or replace would make the
  // record longer.
  auto with = [&](UInt start, const std::string& text) {
    std::string record = blank;
    record.replace(start - 1, text.size(), text);
    return record;
  };
  // Field 3 is eight wide with two decimals, so -3 becomes three blanks and "-3.00", and 1234.567
  // is rounded to " 1234.57". Text that is too long is cut without an error, unlike a number that
  // is too wide.
  const Case cases[] = {
      {"integer into numeric", 3, typed(type::kInteger, static_cast<Word>(-3)), with(20, "   -3.00")},
      {"float into numeric", 3, typed(type::kFloat, 0, 1234.567), with(20, " 1234.57")},
      {"date into date", 1, typed(type::kDate, static_cast<Word>(runtime::dayNumber(1999, 12, 31))),
       with(11, "19991231")},
      {"empty date into date", 1, typed(type::kDate, 0), blank},
      {"string into character", 0, stringValue("abc"), with(1, "abc")},
      {"long string is cut", 0, stringValue("abcdefghijKLM"), with(1, "abcdefghij")},
      {"true into logical", 2, typed(type::kLogical, 1), with(19, "T")},
      {"false into logical", 2, typed(type::kLogical, 0), with(19, "F")},
  };
  // Each case is copied because the put takes the address of its value record, and the table of
  // cases is const.
  for (Case c : cases) {
    // A new area for each case gives each put a blank record, so columns outside the field show
    // whether the put strayed. No Append comes before the put.
    WorkArea* area = createArea(dir_.path("pairs.txt"));
    EXPECT_EQ(call<slot::kPutValue>(area, c.field, &c.value), 0) << c.name;
    EXPECT_EQ(recordText(area), c.text) << c.name;
    EXPECT_EQ(area->recordDirty, 1) << c.name;
    call<slot::kClose>(area);
  }
  // The loop does not clear errors_, so this one check covers all the cases.
  EXPECT_TRUE(errors_.empty());
}

// A refused pair must answer the Error method's answer, raise exactly one error that names the
// type of the offered value, and leave the record's columns blank.
TEST_F(ValuesTest, RefusedPairsRaise1120WithTheValuesType) {
  struct Case {
    const char* name;
    UInt field;
    ValueRecord value;
  };
  const Case cases[] = {
      {"string into numeric", 3, stringValue("12")},
      {"integer into character", 0, typed(type::kInteger, 5)},
      {"float into date", 1, typed(type::kFloat, 0, 2.5)},
      {"logical into character", 0, typed(type::kLogical, 1)},
      {"date into numeric", 3, typed(type::kDate, 2451545)},
      {"pointer into character", 0, typed(type::kPointer, 0x1234)},
      {"pointer into logical", 2, typed(type::kPointer, 0x1234)},
  };
  for (Case c : cases) {
    // Drops the error of the case before, since the checks below count the errors and read the
    // first one.
    errors_.clear();
    WorkArea* area = createArea(dir_.path("refused.txt"));
    EXPECT_EQ(call<slot::kPutValue>(area, c.field, &c.value), errorAnswer_) << c.name;
    ASSERT_EQ(errors_.size(), 1u) << c.name;
    EXPECT_EQ(errors_[0].subcode(), 1120u) << c.name;
    EXPECT_EQ(errors_[0].genericCode(), 33u) << c.name;
    EXPECT_EQ(errors_[0].word(err::kTypeWord), c.value.type) << c.name;
    EXPECT_EQ(recordText(area), std::string(27, ' ')) << c.name;
    // The record counts as changed even though the put was refused, so a later write-out gives it
    // a line.
    EXPECT_EQ(area->recordDirty, 1) << c.name;
    call<slot::kClose>(area);
  }
}

// A character value that holds a byte that ends or shifts a line is refused
// with 1123; the field keeps the value put before, and the file still holds
// one line for the record. Fields wider than the driver's copy on the stack
// take the same way.
TEST_F(ValuesTest, TextThatWouldBreakTheLineIsRefused) {
  using namespace std::string_literals;
  // The s suffix keeps the zero byte inside "a\0b", which a plain C string would end at. The text
  // with 0x1A before a "b" is split into two literals because "b" is a hex digit and would
  // otherwise be read as part of the escape.
  for (UInt width : {10u, 300u}) {
    // The last one's LF is past the first eight bytes: in the last column of the narrow field.
    for (const std::string& text : {"a\r\nb"s,
                                    "a\x1a"
                                    "b"s,
                                    "a\0b"s, "a\rb"s, "a\nb"s, "\x1a"s, "abcdefghi\n"s}) {
      SCOPED_TRACE(testing::Message() << width << " " << testing::PrintToString(text));
      errors_.clear();
      std::string path = dir_.path("broken.txt");
      WorkArea* area = createArea(path, {{"TEXT", FieldType::character, width, 0}});
      call<slot::kAppend>(area, 0u);
      // Puts a good value first, so that the checks can tell a field that kept its old text from
      // one that was blanked or partly overwritten.
      ValueRecord before = stringValue("kept");
      ASSERT_EQ(call<slot::kPutValue>(area, 0u, &before), 0);
      ValueRecord broken = stringValue(text);
      EXPECT_EQ(call<slot::kPutValue>(area, 0u, &broken), errorAnswer_);
      ASSERT_EQ(errors_.size(), 1u);
      EXPECT_EQ(errors_[0].subcode(), 1123u);
      EXPECT_EQ(errors_[0].genericCode(), 33u);
      EXPECT_EQ(errors_[0].word(err::kTypeWord), type::kString);
      const std::string kept = "kept" + std::string(width - 4, ' ');
      EXPECT_EQ(recordText(area), kept);
      call<slot::kClose>(area);
      // The close writes the kept text as a single line and then the 0x1A. For the width of 10
      // that is "kept", six blanks, CR LF and 0x1A, 13 bytes in all.
      EXPECT_EQ(readBytes(path), kept + "\r\n\x1a");
    }
  }
  // A wide field with no memory to keep its old text in refuses the put
  // before it touches the field, whatever the text.
  for (const std::string& text : {"a\nb"s, "fine"s}) {
    SCOPED_TRACE(testing::PrintToString(text));
    WorkArea* area = createArea(dir_.path("kept.txt"), {{"TEXT", FieldType::character, 300, 0}});
    call<slot::kAppend>(area, 0u);
    ValueRecord before = stringValue("kept");
    ASSERT_EQ(call<slot::kPutValue>(area, 0u, &before), 0);
    ValueRecord next = stringValue(text);
    // The failure is set up after the Append and the first put, so that it strikes the allocation
    // made by the second put.
    runtime::failCall(Service::HostAlloc, 1, false);
    EXPECT_EQ(call<slot::kPutValue>(area, 0u, &next), errorAnswer_);
    // Looks at the last error because this loop does not clear errors_, which still holds those
    // raised before. Even the text with a line feed gives 1116 and not 1123, so the allocation
    // comes before the check of the text.
    EXPECT_EQ(errors_.back().subcode(), 1116u);
    EXPECT_EQ(recordText(area), "kept" + std::string(296, ' '));
    call<slot::kClose>(area);
    EXPECT_EQ(readBytes(dir_.path("kept.txt")), "kept" + std::string(296, ' ') + "\r\n\x1a");
  }
}

TEST_F(ValuesTest, NumberTooWideLeavesItsAsterisksAndIsWrittenOut) {
  WorkArea* area = createArea(dir_.path("wide.txt"));
  // With two decimals 123456789 needs 12 columns, and so does -1e7 as "-10000000.00"; the field
  // has 8.
  ValueRecord integer = typed(type::kInteger, 123456789);
  ValueRecord real = typed(type::kFloat, 0, -1e7);
  EXPECT_EQ(call<slot::kPutValue>(area, 3u, &integer), errorAnswer_);
  // Offset 19 is column 20, where the numeric field starts; it runs to the end of the record.
  EXPECT_EQ(recordText(area).substr(19), "********");
  EXPECT_EQ(call<slot::kPutValue>(area, 3u, &real), errorAnswer_);
  ASSERT_EQ(errors_.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(errors_[i].subcode(), 1121u);
    EXPECT_EQ(errors_[i].genericCode(), 34u);
  }
  EXPECT_EQ(errors_[0].word(err::kTypeWord), type::kInteger);
  EXPECT_EQ(errors_[1].word(err::kTypeWord), type::kFloat);
  // The close succeeds although both puts failed, and the asterisks go to the file. Both puts hit
  // the same record, as there is no Append between them, so the file has one line.
  EXPECT_EQ(call<slot::kClose>(area), 0);
  EXPECT_EQ(readBytes(dir_.path("wide.txt")), std::string(19, ' ') + "********\r\n\x1a");
}

// The number text is as long as the field allows, however wide: a value
// whose text fits is written, not taken as too wide.
TEST_F(ValuesTest, WideNumericFieldTakesEveryValueThatFits) {
  // Of the 450 columns, 420 are decimals and one is the point, which leaves 29 for the sign and
  // the whole digits. The text of 1 is therefore 28 blanks, "1." and 420 zeros.
  const Layout layout = {{"N", FieldType::numeric, 450, 420}};
  const std::string one = std::string(28, ' ') + "1." + std::string(420, '0');
  struct Case {
    const char* name;
    ValueRecord value;
    std::string text;
  };
  // -0x1p93 has 28 digits and a minus, which is exactly the 29 columns available. As a power of
  // two it is held exactly in a double, so its digits can be compared one for one.
  const Case cases[] = {
      {"integer", typed(type::kInteger, 1), one},
      {"float", typed(type::kFloat, 0, 1.0), one},
      {"all the width", typed(type::kFloat, 0, -0x1p93), "-9903520314283042199192993792." + std::string(420, '0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors_.clear();
    WorkArea* area = createArea(dir_.path("wide.txt"), layout);
    ValueRecord value = c.value;
    EXPECT_EQ(call<slot::kPutValue>(area, 0u, &value), 0);
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(recordText(area), c.text);
    call<slot::kClose>(area);
  }
  WorkArea* area = createArea(dir_.path("wide.txt"), layout);
  // This value needs 30 columns before the point, one more than the field has, so it marks the
  // other side of the limit.
  ValueRecord tooWide = typed(type::kFloat, 0, -0x1p96);  // a minus and 29 digits before the point
  EXPECT_EQ(call<slot::kPutValue>(area, 0u, &tooWide), errorAnswer_);
  EXPECT_EQ(recordText(area), std::string(450, '*'));
  call<slot::kClose>(area);
}

TEST_F(ValuesTest, PhantomRecordGivesBlankValues) {
  sdftable::Table table = openTable("Smith     19800517T 1234.50\r\n");
  // Moves off the one real record, so Smith's values must not show through in the reads below.
  table.goTo(0);
  EXPECT_EQ(table.getString(0), std::string(10, ' '));
  EXPECT_EQ(table.getDate(1), 0);
  EXPECT_FALSE(table.getLogical(2));
  EXPECT_EQ(table.getNumber(3), 0.0);
}

TEST_F(ValuesTest, LogicalSpellings) {
  const std::pair<char, bool> spellings[] = {{'T', true},  {'t', true},  {'Y', true},  {'y', true},
                                             {'F', false}, {'N', false}, {'1', false}, {' ', false}};
  std::string bytes;
  // Each spelling becomes a record of its own, in the order of the array, so the loop below can
  // step through the array and the table together.
  for (auto [c, value] : spellings) bytes += std::string(1, c) + "\r\n";
  sdftable::Table table = openTable(bytes, {{"OK", FieldType::logical, 1, 0}});
  for (auto [c, value] : spellings) {
    EXPECT_EQ(table.getLogical(0), value) << "'" << c << "'";
    table.skip(1);
  }
}

TEST_F(ValuesTest, TextOfEachTypeAsTheRuntimeReadsIt) {
  // The columns split into "ab cd     ", "2024022x", "Y" and "  -12.5x". The number is read past
  // its leading blanks and up to the "x", which gives -12.5, while the text keeps its trailing
  // blanks.
  sdftable::Table table = openTable("ab cd     2024022xY  -12.5x\r\n");
  EXPECT_EQ(table.getString(0), "ab cd     ");
  EXPECT_EQ(table.getDate(1), 0);  // "2024022x" is no date
  EXPECT_TRUE(table.getLogical(2));
  EXPECT_DOUBLE_EQ(table.getNumber(3), -12.5);
}

TEST_F(ValuesTest, FieldTypesWithoutValuesAreRefusedOnRead) {
  std::string path = dir_.path("odd.txt");
  writeBytes(path, "abc\r\n");
  // Sets the area up by hand to give it field types that the other tests do not use: first the
  // number of fields, then the fields, then the open. Each field is one column wide, matching the
  // three characters of "abc".
  WorkArea* area = db_.newArea(db_.defaultRegistration());
  ASSERT_EQ(call<slot::kSetFieldExtent>(area, 3u), 0);
  for (Word odd : {4, 5, 6}) {
    FieldDescriptor field{};
    field.type = odd;
    field.width = 1;
    ASSERT_EQ(call<slot::kAddField>(area, &field), 0);
  }
  OpenInfo info = hostdb::openInfoFor(path);
  ASSERT_EQ(call<slot::kOpen>(area, &info), 0);
  for (UInt i = 0; i < 3; ++i) {
    // Fills the record with marker values, so the checks after the call can show that a refused
    // read leaves the caller's type and value as they were.
    ValueRecord value = typed(99, 0x77);
    EXPECT_EQ(call<slot::kGetValue>(area, i, &value), errorAnswer_);
    EXPECT_EQ(value.type, 99u);
    EXPECT_EQ(value.value, 0x77u);
  }
  ASSERT_EQ(errors_.size(), 3u);
  for (const auto& error : errors_) {
    EXPECT_EQ(error.subcode(), 1120u);
    EXPECT_EQ(error.genericCode(), 33u);
    // A refused read has no offered value to name, so the type word is 0, where a refused put
    // carries the value's type.
    EXPECT_EQ(error.word(err::kTypeWord), 0u);
  }
  call<slot::kClose>(area);
}

// Raises the same error twice on one area. The first carries the words left from the open and uses
// them up; the second finds zeros there. An error raised between the open and the first put would
// take those words and break the test.
TEST_F(ValuesTest, DataErrorsCarryTheLastOpensWordsOnceAndThenZeros) {
  WorkArea* area = createArea(dir_.path("template.txt"));
  ValueRecord wrong = typed(type::kInteger, 1);
  call<slot::kPutValue>(area, 0u, &wrong);
  call<slot::kPutValue>(area, 0u, &wrong);
  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_EQ(errors_[0].subsystem, "SDF");
  for (int word : {err::kFileOrRegistrationFlag, err::kFileErrorFlags[0], err::kFileErrorFlags[1]}) {
    EXPECT_EQ(errors_[0].word(word), 1u) << word;
    EXPECT_EQ(errors_[1].word(word), 0u) << word;
  }
  EXPECT_EQ(errors_[1].word(err::kSubsystem), 0u);
  // The severity does not go the way of the other words: it is 2 in both errors.
  for (const auto& error : errors_) EXPECT_EQ(error.word(err::kSeverity), 2u);
  call<slot::kClose>(area);
}

}  // namespace
}  // namespace sdftest
