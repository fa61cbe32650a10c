// The value check of the table library: the columns it makes for each type
// from each kind of value, its refusals word for word, and that its columns
// are those the driver writes for the same value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "table/table.h"
#include "table/value_check.h"
#include "tests/support.h"

namespace {

using sdftable::Charset;
using sdftable::CheckedValue;
using sdftable::FieldType;
using sdftable::LayoutField;
using sdftable::ValueRules;

// Ten columns, so the width cases turn on one byte: a text of 10 bytes fills the field and one of
// 11 is refused or cut, by the rules.
const LayoutField kName{"NAME", FieldType::character, 10, 0};
// Its cases hold 16 letters and then one more byte, so the byte that decides, a letter, a DEL, an
// LF or 0x1A, is the seventeenth; three blanks fill the rest.
const LayoutField kLong{"NOTE", FieldType::character, 20, 0};
// The eight columns include the point and the minus: 99999.99 would fill them, and so does
// -9999.99, which leaves a negative number four whole digits.
const LayoutField kAmount{"AMOUNT", FieldType::numeric, 8, 2};
// Leaves 17 whole digits before the point, more than a double holds exactly. The same number
// therefore gives different columns as a text and as a double: 12345678901234567.89 stays as
// written in Texts and ends in 568.00 in Doubles.
const LayoutField kWide{"SUM", FieldType::numeric, 20, 2};
// With no decimals the number has no point, and a refusal names the field "N 25", without ".0".
const LayoutField kCount{"COUNT", FieldType::numeric, 25, 0};
const LayoutField kBirth{"BIRTH", FieldType::date, 10, 0};  // declared 10, takes 8
const LayoutField kOk{"OK", FieldType::logical, 3, 0};      // declared 3, takes 1

// What a check should answer: the columns, or the refusal word for word.
struct Expected {
  // Decides how bytes is read: false means columns, true means the words of the refusal.
  bool refused;
  // Holds either the columns or the refusal, as CheckedValue::bytes does, so one comparison serves
  // both outcomes.
  std::string bytes;
};
Expected columns(std::string bytes) { return {false, std::move(bytes)}; }
Expected refusal(std::string why) { return {true, std::move(why)}; }

// Compares the kind of outcome and then its bytes. The first message prints the checked bytes, so
// a value refused against expectation shows the reason given for it.
void expectOutcome(const CheckedValue& checked, const Expected& expected, const std::string& name) {
  EXPECT_EQ(checked.refused, expected.refused) << name << ": " << checked.bytes;
  EXPECT_EQ(checked.bytes, expected.bytes) << name;
}

// Runs each case twice, through checkText, which fills a CheckedValue, and through checkTextInto,
// which writes the columns into a record. Both are held to the same expected columns or refusal,
// so the two ways cannot drift apart unseen.
TEST(ValueCheck, Texts) {
  // The second member of the rules lets a text that is too long be cut instead of refused. The
  // defaults are UTF-8 without cutting, as the refusals under utf8 show.
  const ValueRules utf8{}, cut{Charset::utf8, true}, cp437{Charset::cp437, false}, cp437Cut{Charset::cp437, true};
  struct Case {
    const char* name;
    LayoutField field;
    std::string text;
    ValueRules rules;
    Expected expected;
  };
  // Shared by the cases of forbidden bytes. The bytes are judged before the width: "abcdefghijk"
  // with an LF takes 12 bytes in a field of 10, yet it gets this refusal and not the one for
  // length.
  const std::string notText = "a character field cannot hold CR, LF, NUL or 0x1A";
  // Width counts bytes after conversion. "abcdefghiä" takes 11 bytes in UTF-8, and a cut at 10
  // would split the ä, so the whole character goes and a blank fills its column; in cp437 the ä is
  // the one byte 0x84 and the text fits. Refusals quote at most 60 bytes of a value, then "..."
  // and its full length, and show control bytes as \x0A. Blanks around a number, date or logical
  // are dropped, and a value of blanks gives a blank field whatever its type.
  const Case cases[] = {
      {"text padded", kName, "Smith", utf8, columns("Smith     ")},
      {"blanks kept before a text", kName, "  Smith", utf8, columns("  Smith   ")},
      {"empty text is blank", kName, "", utf8, columns("          ")},
      {"blanks only are blank", kName, "            ", utf8, columns("          ")},
      {"text of the field's width", kName, "abcdefghij", utf8, columns("abcdefghij")},
      {"too long", kName, "abcdefghijk", utf8, refusal("'abcdefghijk' takes 11 bytes, more than C 10")},
      {"too long in bytes, not characters", kName, "äääää", utf8, columns("äääää")},
      {"too long in bytes", kName, "ääääää", utf8, refusal("'ääääää' takes 12 bytes, more than C 10")},
      {"long value quoted short", kName, std::string(100, 'x'), utf8,
       refusal("'" + std::string(60, 'x') + "...' (100 bytes) takes 100 bytes, more than C 10")},
      {"cut", kName, "abcdefghijk", cut, columns("abcdefghij")},
      {"cut before a character's bytes", kName, "abcdefghiä", cut, columns("abcdefghi ")},
      {"cut before a character of three bytes", kName, "abcdefgh€", cut, columns("abcdefgh  ")},
      {"cut in a code page cuts bytes", kName, "abcdefghiä", cp437Cut, columns("abcdefghi\x84")},
      {"converted to the code page", kName, "Größe", cp437,
       columns("Gr\x94\xe1"
               "e     ")},
      {"a character the code page lacks", kName, "€", cp437, refusal("'€' (U+20AC) is not in cp437")},
      {"not UTF-8", kName, "a\xff", utf8, refusal("the byte 0xFF is not UTF-8")},
      {"CR", kName, "a\rb", utf8, refusal(notText)},
      {"LF", kName, "a\nb", utf8, refusal(notText)},
      {"NUL", kName, std::string("a\0b", 3), utf8, refusal(notText)},
      {"0x1A", kName, "a\x1a", utf8, refusal(notText)},
      {"a line break in a text that is also too long", kName, "abcdefghijk\n", utf8, refusal(notText)},
      {"a tab and a DEL are text", kName, "a\tb\x7f", utf8, columns("a\tb\x7f      ")},
      {"ASCII in a code page", kName, "Smith", cp437, columns("Smith     ")},
      {"text of a long field", kLong, "abcdefghijklmnopq", utf8, columns("abcdefghijklmnopq   ")},
      {"a DEL late in a long field", kLong, "abcdefghijklmnop\x7f", utf8, columns("abcdefghijklmnop\x7f   ")},
      {"LF late in a long field", kLong, "abcdefghijklmnop\n", utf8, refusal(notText)},
      {"0x1A last in a short field", kName, "abcdefghi\x1a", utf8, refusal(notText)},
      {"blanks only, longer than the field", kName, std::string(20, ' '), utf8, columns("          ")},

      {"wide number exactly", kWide, "12345678901234567.89", utf8, columns("12345678901234567.89")},
      {"negative number between blanks", kWide, "  -1.5  ", utf8, columns("               -1.50")},
      {"plus and no whole digits", kAmount, "+.5", utf8, columns("    0.50")},
      {"minus zero has no minus", kAmount, "-0.00", utf8, columns("    0.00")},
      {"leading zeros", kAmount, "000123", utf8, columns("  123.00")},
      {"zeros beyond the decimals", kAmount, "1.230", utf8, columns("    1.23")},
      {"a number of the field's width", kAmount, "-9999.99", utf8, columns("-9999.99")},
      {"blank number", kAmount, "   ", utf8, columns("        ")},
      {"too many decimals", kAmount, "1.234", utf8, refusal("'1.234' has more than 2 decimals for N 8.2")},
      {"too wide", kAmount, "123456789", utf8, refusal("123456789 does not fit N 8.2")},
      {"too wide by its minus", kAmount, "-12345.00", utf8, refusal("-12345.00 does not fit N 8.2")},
      {"too wide, no decimals", kCount, std::string(26, '9'), utf8,
       refusal(std::string(26, '9') + " does not fit N 25")},
      {"letters", kAmount, "12a", utf8, refusal("'12a' is not a number for N 8.2")},
      {"exponent", kAmount, "1e+05", utf8, refusal("'1e+05' is not a number for N 8.2")},
      {"thousands separator", kAmount, "1,234.56", utf8, refusal("'1,234.56' is not a number for N 8.2")},
      {"blank inside", kAmount, "12 34", utf8, refusal("'12 34' is not a number for N 8.2")},
      {"N/A", kAmount, "N/A", utf8, refusal("'N/A' is not a number for N 8.2")},
      {"two signs", kAmount, "--1", utf8, refusal("'--1' is not a number for N 8.2")},
      {"a point only", kAmount, ".", utf8, refusal("'.' is not a number for N 8.2")},
      {"two points", kAmount, "1.2.3", utf8, refusal("'1.2.3' is not a number for N 8.2")},
      {"NUL shown", kAmount, std::string("1\0", 2), utf8, refusal("'1\\x00' is not a number for N 8.2")},
      {"LF shown", kAmount, "1\n2", utf8, refusal("'1\\x0A2' is not a number for N 8.2")},

      {"date with dashes", kBirth, "2024-02-29", utf8, columns("20240229")},
      {"date of digits", kBirth, "20240229", utf8, columns("20240229")},
      {"date between blanks", kBirth, " 0001-01-01 ", utf8, columns("00010101")},
      {"last date", kBirth, "9999-12-31", utf8, columns("99991231")},
      {"blank date", kBirth, "", utf8, columns("        ")},
      {"no such day", kBirth, "2023-02-29", utf8, refusal("'2023-02-29' is not a date (YYYY-MM-DD or YYYYMMDD)")},
      {"year 0", kBirth, "00001231", utf8, refusal("'00001231' is not a date (YYYY-MM-DD or YYYYMMDD)")},
      {"one dash", kBirth, "2024-0229", utf8, refusal("'2024-0229' is not a date (YYYY-MM-DD or YYYYMMDD)")},
      {"slashes", kBirth, "2024/02/29", utf8, refusal("'2024/02/29' is not a date (YYYY-MM-DD or YYYYMMDD)")},
      {"a letter", kBirth, "2024-02-2x", utf8, refusal("'2024-02-2x' is not a date (YYYY-MM-DD or YYYYMMDD)")},

      {"true", kOk, "true", utf8, columns("T")},
      {"TRUE", kOk, "TRUE", utf8, columns("T")},
      {"Yes", kOk, " Yes ", utf8, columns("T")},
      {"1", kOk, "1", utf8, columns("T")},
      {"False", kOk, "False", utf8, columns("F")},
      {"n", kOk, "n", utf8, columns("F")},
      {"0", kOk, "0", utf8, columns("F")},
      {"nO", kOk, "nO", utf8, columns("F")},
      {"Y", kOk, "Y", utf8, columns("T")},
      {"yES", kOk, "yES", utf8, columns("T")},
      {"f", kOk, "f", utf8, columns("F")},
      {"a control byte that lower case would make 1", kOk, "\x11", utf8,
       refusal("'\\x11' is not a logical (true/false, t/f, yes/no, y/n, 1/0)")},
      {"a byte above ASCII", kOk, "tru\xC5", utf8,
       refusal("'tru\\xC5' is not a logical (true/false, t/f, yes/no, y/n, 1/0)")},
      {"blank logical", kOk, " ", utf8, columns(" ")},
      {"maybe", kOk, "maybe", utf8, refusal("'maybe' is not a logical (true/false, t/f, yes/no, y/n, 1/0)")},
      {"2", kOk, "2", utf8, refusal("'2' is not a logical (true/false, t/f, yes/no, y/n, 1/0)")},
      {"truely", kOk, "truely", utf8, refusal("'truely' is not a logical (true/false, t/f, yes/no, y/n, 1/0)")},
  };
  // A check must therefore replace both members each time. The case "cut" comes right after a
  // refusal and would fail if the refused flag or the old words were left standing.
  CheckedValue checked;  // one for all, as the front ends keep one
  for (const Case& c : cases) {
    sdftable::checkText(c.field, c.text, c.rules, checked);
    expectOutcome(checked, c.expected, c.name);
    // Made in a record's place, between columns that must stay as they are.
    const std::size_t width = c.field.type == FieldType::date      ? 8
                              : c.field.type == FieldType::logical ? 1
                                                                   : c.field.width;
    // The width is the columns the type takes and not the declared one: BIRTH is declared 10 but
    // gets 8 question marks. The brackets on both sides show a write that begins too early or runs
    // too far.
    std::string record = sdftest::joined("<", std::string(width, '?'), ">");
    // Fresh for each case, so the words compared after a refusal come from this call and not from
    // checkText above.
    CheckedValue inPlace;
    // Answers true when the value is taken, the opposite sense of CheckedValue::refused. No length
    // is passed with the pointer, so the caller must provide as many bytes as the field's type
    // takes.
    const bool taken = sdftable::checkTextInto(c.field, c.text, c.rules, record.data() + 1, inPlace);
    EXPECT_EQ(!taken, c.expected.refused) << c.name << " in place";
    // A taken value is looked for in the record, a refused one in inPlace, which then holds the
    // same words that checkText gives.
    if (taken) {
      EXPECT_EQ(record, sdftest::joined("<", c.expected.bytes, ">")) << c.name << " in place";
    } else {
      EXPECT_EQ(inPlace.bytes, c.expected.bytes) << c.name << " in place";
    }
  }
}

// checkFileBytes takes bytes that are already in the file's character set. The charset in the
// rules then matters for where a cut may fall, and no longer for a conversion.
TEST(ValueCheck, FileBytesAreNotConvertedAgain) {
  CheckedValue checked;
  // Bytes that are not UTF-8, as Python keeps them, are a character each when cut.
  sdftable::checkFileBytes(kName, "abcdefghi\xe4\xe4", {Charset::utf8, true}, checked);
  // Eleven bytes went in. The tenth, 0xE4, begins no valid UTF-8 sequence here, so it counts as a
  // character of its own and stays, and the eleventh is dropped. checkText refuses such bytes, as
  // its case "a\xff" shows.
  expectOutcome(checked, columns("abcdefghi\xe4"), "not UTF-8, cut");
  // As UTF-8 text this lone byte would be refused; here it passes unchanged and is padded with
  // nine blanks.
  sdftable::checkFileBytes(kName, "\x84", {Charset::cp437, false}, checked);
  expectOutcome(checked, columns("\x84         "), "a code page's byte");
  // Three bytes would fit the ten columns, so the refusal rests on the CR and LF alone: bytes from
  // a file are held to the same ban as texts.
  sdftable::checkFileBytes(kName, "a\r\n", {}, checked);
  expectOutcome(checked, refusal("a character field cannot hold CR, LF, NUL or 0x1A"), "line break");
}

// Numbers given as doubles. The check has to tell decimals that were meant from the noise of
// binary fractions, and refuses what the field cannot show instead of rounding it away.
TEST(ValueCheck, Doubles) {
  struct Case {
    const char* name;
    LayoutField field;
    double number;
    Expected expected;
  };
  // 0.1 + 0.2 is 0.30000000000000004 as a double, but at 15 digits it is 0.3 and gives 0.30.
  // 99999.999 is refused for its third decimal, not rounded to 100000.00 and then found too wide.
  // Doubles near 12345678901234567.89 lie 2 apart, so the nearest, 12345678901234568, is what the
  // columns show. Refusals write numbers without an exponent: 1.5e300 appears as 15 and 299 zeros.
  const Case cases[] = {
      {"decimals filled", kAmount, 1234.5, columns(" 1234.50")},
      {"the sum of 0.1 and 0.2", kAmount, 0.1 + 0.2, columns("    0.30")},
      {"minus zero", kAmount, -0.0, columns("    0.00")},
      {"negative", kAmount, -12.25, columns("  -12.25")},
      {"beyond 15 digits the double's own value", kWide, 12345678901234567.89, columns("12345678901234568.00")},
      {"whole beyond 15 digits, decimals within", kWide, 123456789012345.67, columns("  123456789012345.67")},
      {"a large integer", kCount, 1e20, columns("    100000000000000000000")},
      {"too many decimals", kAmount, 1.234, refusal("'1.234' has more than 2 decimals for N 8.2")},
      {"tiny", kAmount, 1e-20, refusal("'0.00000000000000000001' has more than 2 decimals for N 8.2")},
      {"too wide", kAmount, 123456789.0, refusal("123456789 does not fit N 8.2")},
      {"too wide rounded", kAmount, 99999.999, refusal("'99999.999' has more than 2 decimals for N 8.2")},
      {"too wide shown in 15 digits", kAmount, 1.5e300, refusal("15" + std::string(299, '0') + " does not fit N 8.2")},
      {"infinite", kAmount, std::numeric_limits<double>::infinity(), refusal("'inf' is not a number for N 8.2")},
      {"minus infinite", kAmount, -std::numeric_limits<double>::infinity(),
       refusal("'-inf' is not a number for N 8.2")},
      {"not a number", kAmount, std::nan(""), refusal("'nan' is not a number for N 8.2")},
      {"for a date field", kBirth, 1234.5, refusal("1234.5 is not a date (YYYY-MM-DD or YYYYMMDD)")},
  };
  CheckedValue checked;
  for (const Case& c : cases) {
    sdftable::checkNumber(c.field, c.number, checked);
    expectOutcome(checked, c.expected, c.name);
  }
}

// The checks for values that come with a type of their own. Each is tried on a field that suits
// it, and days and flags also on one that does not, where the refusal shows the value without
// quotes.
TEST(ValueCheck, DaysFlagsBlanksAndKinds) {
  CheckedValue checked;
  // Eight columns without dashes, though the field is declared 10 wide.
  sdftable::checkDay(kBirth, runtime::dayNumber(2024, 2, 29), checked);
  expectOutcome(checked, columns("20240229"), "a day");
  // The bound itself is taken; the loop below tries the day after it.
  sdftable::checkDay(kBirth, runtime::kLastDayNumber, checked);
  expectOutcome(checked, columns("99991231"), "the last day");
  // Zero, the neighbours of both bounds, and 2 to the 40th, which needs more than 32 bits. The
  // casts give the list one element type and make the additions in 64 bits.
  for (const std::int64_t outside : {std::int64_t{0}, std::int64_t{runtime::kFirstDayNumber} - 1,
                                     std::int64_t{runtime::kLastDayNumber} + 1, std::int64_t{1} << 40}) {
    sdftable::checkDay(kBirth, outside, checked);
    expectOutcome(checked, refusal("the date is outside 0001-01-01 to 9999-12-31"), std::to_string(outside));
  }
  // A day is not turned into its day number for a numeric field. The refusal shows it as a date
  // with dashes, unlike the columns, which have none.
  sdftable::checkDay(kAmount, runtime::dayNumber(2024, 2, 29), checked);
  expectOutcome(checked, refusal("2024-02-29 is not a number for N 8.2"), "a day for a number");
  sdftable::checkFlag(kOk, true, checked);
  expectOutcome(checked, columns("T"), "true");
  sdftable::checkFlag(kOk, false, checked);
  expectOutcome(checked, columns("F"), "false");
  sdftable::checkFlag(kName, true, checked);
  expectOutcome(checked, refusal("true is not text"), "a flag for a text");
  // One blank field for each type. BIRTH and OK get 8 blanks and 1, not the 10 and 3 they are
  // declared with.
  for (const LayoutField& field : {kName, kAmount, kBirth, kOk}) {
    sdftable::checkBlank(field, checked);
    expectOutcome(checked,
                  columns(std::string(field.type == FieldType::date      ? 8
                                      : field.type == FieldType::logical ? 1
                                                                         : field.width,
                                      ' ')),
                  field.name);
  }
  // For values of a kind that no other check takes. The caller passes the value as it should be
  // shown, and the reason after it follows from the field's type.
  sdftable::refuseKind(kName, "5", checked);
  expectOutcome(checked, refusal("5 is not text"), "kind for text");
  sdftable::refuseKind(kOk, "None", checked);
  expectOutcome(checked, refusal("None is not a logical (true/false, t/f, yes/no, y/n, 1/0)"), "kind for a logical");
}

// The columns of the check, put with putColumns, make the same file as the
// driver's own puts of the same values.
TEST(ValueCheck, ColumnsAreThoseTheDriverWrites) {
  sdftest::TempDir dir;
  hostdb::Database db(sdftest::modulePath());
  // The fields take 10, 8, 1 and 8 columns, so a record is 27 bytes before its line end.
  const sdftable::Layout layout = sdftest::workedLayout();  // NAME C 10, BIRTH D, OK L, AMOUNT N 8.2
  struct Row {
    std::string name;
    std::int32_t day;
    bool flag;
    double amount;
  };
  // Values where two ways of formatting could part: a name whose bytes outnumber its characters,
  // an empty name, the first and last dates, a leap day, a sum with binary noise, a fraction below
  // zero and a number that fills its field.
  const Row rows[] = {{"Smith", runtime::dayNumber(1980, 5, 17), true, 1234.5},
                      {"Größe", runtime::dayNumber(1, 1, 1), false, -0.25},
                      {"", runtime::dayNumber(9999, 12, 31), true, 0.1 + 0.2},
                      {"abcdefghij", runtime::dayNumber(2000, 2, 29), false, -9999.99}};
  {
    sdftable::Table byDriver = sdftable::Table::create(db, dir.path("driver.sdf"), layout);
    for (const Row& row : rows) {
      byDriver.append();
      byDriver.putString(0, row.name);
      byDriver.putDate(1, row.day);
      byDriver.putLogical(2, row.flag);
      byDriver.putNumber(3, row.amount);
    }
    // The file is read back as bytes further down, so it must be complete by then; closing also
    // writes its end.
    byDriver.close();
  }
  {
    sdftable::Table byCheck = sdftable::Table::create(db, dir.path("check.sdf"), layout);
    CheckedValue checked;
    for (const Row& row : rows) {
      byCheck.append();
      sdftable::checkText(layout[0], row.name, {}, checked);
      // putColumns stores the bytes as they are, with no padding or conversion, so they must
      // already have the exact width that the check gives them.
      byCheck.putColumns(0, checked.bytes);
      sdftable::checkDay(layout[1], row.day, checked);
      byCheck.putColumns(1, checked.bytes);
      sdftable::checkFlag(layout[2], row.flag, checked);
      byCheck.putColumns(2, checked.bytes);
      sdftable::checkNumber(layout[3], row.amount, checked);
      // After a refusal bytes holds words and not columns, so the test stops here, with the reason
      // shown, before they could be put in the record.
      ASSERT_FALSE(checked.refused) << checked.bytes;
      byCheck.putColumns(3, checked.bytes);
    }
    byCheck.close();
  }
  EXPECT_EQ(sdftest::readBytes(dir.path("check.sdf")), sdftest::readBytes(dir.path("driver.sdf")));
  // Equal files could still be wrong in the same way, so the first record is also compared with a
  // literal: 27 columns and the two bytes of the line end.
  EXPECT_EQ(sdftest::readBytes(dir.path("check.sdf")).substr(0, 29), "Smith     19800517T 1234.50\r\n");
}

// putColumns bypasses the value check, so it has to guard the record's shape itself: the exact
// width, no byte that would end a line or the file, and a field that exists. Each refused put must
// leave the record as it was.
TEST(ValueCheck, PutColumnsRefusesWhatWouldDamageTheRecord) {
  sdftest::TempDir dir;
  hostdb::Database db(sdftest::modulePath());
  const sdftable::Layout layout = sdftest::workedLayout();
  {
    sdftable::Table table = sdftable::Table::create(db, dir.path("out.sdf"), layout);
    table.append();
    // The value that must survive the refused puts below; the file's bytes are compared with it at
    // the end.
    table.putColumns(0, "Kept      ");
    EXPECT_THROW(table.putColumns(0, "short"), std::invalid_argument);
    // Ten bytes, the right width, so the refusal is for the CR and LF inside.
    EXPECT_THROW(table.putColumns(0, "Line\r\nend "), std::invalid_argument);
    // The length is given because a string made from the literal alone would stop at the NUL, and
    // its three bytes would be refused for their width instead.
    EXPECT_THROW(table.putColumns(0, std::string("Nul\0      ", 10)), std::invalid_argument);
    EXPECT_THROW(table.putColumns(1, "2024022"), std::invalid_argument);  // a date takes 8 columns
    // The layout's fields are 0 to 3. A field that does not exist throws another type than bad
    // bytes do.
    EXPECT_THROW(table.putColumns(4, "x"), std::out_of_range);
    table.close();
  }
  // The three fields that were never put are blank, 17 columns in all, and the 0x1A after the last
  // line end marks the end of the file.
  EXPECT_EQ(sdftest::readBytes(dir.path("out.sdf")), "Kept                       \r\n\x1a");
  sdftable::Table reading = sdftable::Table::open(db, dir.path("out.sdf"), layout);
  // A table from open is for reading. The value has the right width and clean bytes, so nothing
  // but the table's mode can be the ground for the refusal.
  EXPECT_THROW(reading.putColumns(0, "Other     "), std::logic_error);
  EXPECT_EQ(reading.getString(0), "Kept      ");
}

// A whole record's columns in one put: the file that the fields' puts make,
// and the same refusals, naming the field that a bad byte is in.
TEST(ValueCheck, PutRecordPutsEveryFieldAtOnce) {
  sdftest::TempDir dir;
  hostdb::Database db(sdftest::modulePath());
  const sdftable::Layout layout = sdftest::workedLayout();
  // 27 bytes: NAME at 0 to 9, BIRTH at 10 to 17, OK at 18 and AMOUNT at 19 to 26. The offsets in
  // the list of bad bytes below rest on this.
  const std::string record = "Smith     19800517T 1234.50";
  {
    sdftable::Table table = sdftable::Table::create(db, dir.path("out.sdf"), layout);
    table.append();
    table.putRecord(record);
    table.append();
    table.putRecord(std::string(27, ' '));  // a blank record is a line all the same
    // This third record stays the current one through all the refused puts and is filled after
    // them.
    table.append();
    // One byte short, 26 for 27. Taken as it is, it would shift every field one column to the
    // left.
    EXPECT_THROW(table.putRecord(record.substr(1)), std::invalid_argument);
    // Offsets at the edges of the fields, each with the name the refusal must give. 9 and 10 are
    // neighbours on both sides of a border, so a field found one column off is noticed; 0 and 26
    // are the record's first and last bytes.
    const struct {
      std::size_t at;
      const char* field;
    } bad[] = {{0, "(NAME)"}, {9, "(NAME)"}, {10, "(BIRTH)"}, {18, "(OK)"}, {26, "(AMOUNT)"}};
    for (const auto& [at, field] : bad) {
      for (const char byte : {'\r', '\n', '\0', '\x1a'}) {
        // A fresh copy each time, so there is one bad byte in it and the field named can be no
        // other.
        std::string broken = record;
        broken[at] = byte;
        // Caught by hand because the message has to be searched for the field's name, which
        // EXPECT_THROW does not offer.
        try {
          table.putRecord(broken);
          ADD_FAILURE() << "taken with a bad byte at " << at;
        } catch (const std::invalid_argument& refusal) {
          EXPECT_NE(std::string(refusal.what()).find(field), std::string::npos) << refusal.what();
        }
      }
    }
    // The table still works after the refusals, and this put fills the same third record.
    table.putRecord("Last      20240229F   -0.50");
    table.close();
  }
  // Three lines and the end mark: the refused puts left neither a line nor a byte behind, and the
  // blank record kept its 27 columns.
  EXPECT_EQ(sdftest::readBytes(dir.path("out.sdf")),
            record + "\r\n" + std::string(27, ' ') + "\r\nLast      20240229F   -0.50\r\n\x1a");
  sdftable::Table reading = sdftable::Table::open(db, dir.path("out.sdf"), layout);
  EXPECT_THROW(reading.putRecord(record), std::logic_error);
  // The refused put left the reading table on its first record, with its value unchanged.
  EXPECT_EQ(reading.getString(0), "Smith     ");
}

}  // namespace
