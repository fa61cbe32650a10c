// The one reading of field texts, through a real file: what each text reads
// as (blank, a value, or no value of its type) beside what the driver reads
// from it; and the texts shown straight from their columns, against the
// values read through the table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <regex>

#include "table/field_reading.h"
#include "tests/support.h"

namespace sdftest {
namespace {

using sdftable::Reading;
using sdftable::TextFault;

// Writes the texts as the records of a one-field file and calls
// check(table, k) on record k + 1 in turn.
template <typename Check>
void eachRecord(const TempDir& dir, const sdftable::LayoutField& field, const std::vector<std::string>& texts,
                Check check) {
  std::string bytes;
  for (const std::string& text : texts) bytes += text + "\r\n";
  writeBytes(dir.path("f.sdf"), bytes + "\x1a");
  hostdb::Database db(modulePath());
  sdftable::Table table = sdftable::Table::open(db, dir.path("f.sdf"), {field});
  for (std::size_t k = 0; k < texts.size(); ++k) {
    SCOPED_TRACE("'" + texts[k] + "'");
    ASSERT_EQ(table.fieldColumns(0), texts[k]);
    check(table, k);
    table.skip(1);
  }
  EXPECT_TRUE(table.eof());
}

// Each text against the driver: a value is what the driver reads; a text of
// no value of its type is what the driver still reads as a number (its
// leading digits), the empty date or false, and what `check` reports.
TEST(FieldReading, NumbersReadOnlyWhenTheTextIsANumber) {
  struct Case {
    const char* text;
    Reading reading;
    double driver;  // what getNumber reads
    TextFault fault;
  };
  const Case cases[] = {
      {"        ", Reading::blank, 0, TextFault::none},
      {" 1234.50", Reading::value, 1234.5, TextFault::none},
      {"-0001.25", Reading::value, -1.25, TextFault::none},
      {"   +1.00", Reading::value, 1, TextFault::none},
      {"  1.00  ", Reading::value, 1, TextFault::none},
      {"12.345  ", Reading::value, 12.345, TextFault::none},
      {"     .05", Reading::value, 0.05, TextFault::none},
      {"      7.", Reading::value, 7, TextFault::none},
      {"     N/A", Reading::notItsType, 0, TextFault::notNumber},
      {"1,234.56", Reading::notItsType, 1, TextFault::notNumber},
      {"   1e+05", Reading::notItsType, 1, TextFault::notNumber},
      {"   12 34", Reading::notItsType, 12, TextFault::notNumber},
      {"     abc", Reading::notItsType, 0, TextFault::notNumber},
      {"  12abc ", Reading::notItsType, 12, TextFault::notNumber},
      {"      --", Reading::notItsType, 0, TextFault::notNumber},
      {"   1.2.3", Reading::notItsType, 1.2, TextFault::notNumber},
      {"       .", Reading::notItsType, 0, TextFault::notNumber},
      {"       -", Reading::notItsType, 0, TextFault::notNumber},
      {"   - 5  ", Reading::notItsType, 0, TextFault::notNumber},
      {"********", Reading::notItsType, 0, TextFault::tooWide},
  };
  const sdftable::LayoutField field{"N", FieldType::numeric, 8, 2};
  std::vector<std::string> texts;
  for (const Case& c : cases) texts.push_back(c.text);
  TempDir dir;
  eachRecord(dir, field, texts, [&](sdftable::Table& table, std::size_t k) {
    const std::string_view columns = table.fieldColumns(0);
    const sdftable::NumberReading reading = sdftable::readNumber(columns);
    EXPECT_EQ(reading.reading, cases[k].reading);
    EXPECT_EQ(reading.held, cases[k].reading == Reading::value);
    if (reading.held) {
      EXPECT_EQ(std::signbit(reading.number), std::signbit(cases[k].driver));
      EXPECT_EQ(reading.number, cases[k].driver);
    }
    EXPECT_EQ(table.getNumber(0), cases[k].driver);
    EXPECT_EQ(sdftable::faultOfFieldText(field, columns), cases[k].fault);
  });
}

// More digits than a double keeps read as a value, exactly by the decimal
// text; only `check` tells them. Up to 15 digits the reading holds the
// driver's double itself.
TEST(FieldReading, WideNumbersAreValuesToBeReadByTheirDecimalText) {
  const sdftable::LayoutField field{"N", FieldType::numeric, 20, 2};
  const std::vector<std::string> texts = {"12345678901234567.89", "     1234567890123.4", "   -0000000000000.01"};
  TempDir dir;
  eachRecord(dir, field, texts, [&](sdftable::Table& table, std::size_t k) {
    const sdftable::NumberReading reading = sdftable::readNumber(table.fieldColumns(0));
    EXPECT_EQ(reading.reading, Reading::value);
    EXPECT_EQ(reading.held, k != 0);  // up to 15 digits the double is held
    if (reading.held) {
      EXPECT_EQ(reading.number, table.getNumber(0));
    }
    EXPECT_EQ(sdftable::faultOfFieldText(field, table.fieldColumns(0)),
              k == 0 ? TextFault::tooPrecise : TextFault::none);
  });
}

// Texts at random of the bytes numbers are made of, over one to three words
// and past 64 bytes: the reading against the grammar written as a regular
// expression, and a value held from the columns against the driver's double.
TEST(FieldReading, NumbersAtRandomReadAsTheGrammarSaysAndAsTheDriverReads) {
  const std::regex grammar(" *[-+]?([0-9]+[.]?[0-9]*|[.][0-9]+) *");
  std::mt19937_64 random(20261225);
  TempDir dir;
  for (unsigned width : {1u, 3u, 7u, 8u, 9u, 16u, 17u, 70u}) {
    SCOPED_TRACE(joined("width ", width));
    std::vector<std::string> texts;
    for (int round = 0; round < 3000; ++round) {
      static constexpr char kBytes[] = "     -+.0123456789x";
      std::string text;
      const unsigned filled = 1 + static_cast<unsigned>(random() % std::min(width, 18u));
      const unsigned at = static_cast<unsigned>(random() % (width - filled + 1));
      text.assign(width, ' ');
      for (unsigned i = 0; i < filled; ++i) text[at + i] = kBytes[random() % (sizeof kBytes - 1)];
      texts.push_back(text);
    }
    eachRecord(dir, {"N", FieldType::numeric, width, 0}, texts, [&](sdftable::Table& table, std::size_t k) {
      const sdftable::NumberReading reading = sdftable::readNumber(table.fieldColumns(0));
      const bool blank = texts[k].find_first_not_of(' ') == std::string::npos;
      EXPECT_EQ(reading.reading, blank                                 ? Reading::blank
                                 : std::regex_match(texts[k], grammar) ? Reading::value
                                                                       : Reading::notItsType);
      const auto digits = std::count_if(texts[k].begin(), texts[k].end(), [](char c) { return c >= '0' && c <= '9'; });
      EXPECT_EQ(reading.held, reading.reading == Reading::value && digits <= 15);
      if (reading.held) {
        EXPECT_EQ(reading.number, table.getNumber(0));
        EXPECT_EQ(std::signbit(reading.number), std::signbit(table.getNumber(0)));
      }
    });
  }
}

TEST(FieldReading, DatesReadOnlyAsCalendarDays) {
  struct Case {
    const char* text;
    Reading reading;
    std::int32_t day;  // what readDate sets for a value, and what getDate reads (0: the empty date)
  };
  const Case cases[] = {
      {"        ", Reading::blank, 0},
      {"20240229", Reading::value, runtime::dayNumber(2024, 2, 29)},
      {"00010101", Reading::value, runtime::dayNumber(1, 1, 1)},
      {"99991231", Reading::value, runtime::dayNumber(9999, 12, 31)},
      {"20230229", Reading::notItsType, 0},
      {"00000101", Reading::notItsType, 0},
      {"20241301", Reading::notItsType, 0},
      {"2024 229", Reading::notItsType, 0},
      {"    0229", Reading::notItsType, 0},
      {"2024-2-9", Reading::notItsType, 0},
      {"2024022 ", Reading::notItsType, 0},
  };
  const sdftable::LayoutField field{"D", FieldType::date, 8, 0};
  std::vector<std::string> texts;
  for (const Case& c : cases) texts.push_back(c.text);
  TempDir dir;
  eachRecord(dir, field, texts, [&](sdftable::Table& table, std::size_t k) {
    std::int32_t day = -1;
    EXPECT_EQ(sdftable::readDate(table.fieldColumns(0), day), cases[k].reading);
    if (cases[k].reading == Reading::value) {
      EXPECT_EQ(day, cases[k].day);
    }
    EXPECT_EQ(table.getDate(0), cases[k].day);
    EXPECT_EQ(sdftable::faultOfFieldText(field, table.fieldColumns(0)),
              cases[k].reading == Reading::notItsType ? TextFault::notDate : TextFault::none);
  });
}

// Every byte but those that end a line or the file: the driver reads T, t,
// Y and y as true and everything else as false; only F, f, N and n are false.
TEST(FieldReading, LogicalsReadOnlyAsTheirLetters) {
  const sdftable::LayoutField field{"L", FieldType::logical, 1, 0};
  std::vector<std::string> texts;
  for (int c = 1; c < 256; ++c) {
    if (c != '\n' && c != '\r' && c != 0x1A) texts.emplace_back(1, static_cast<char>(c));
  }
  const std::string trueLetters = "TtYy", falseLetters = "FfNn";
  TempDir dir;
  eachRecord(dir, field, texts, [&](sdftable::Table& table, std::size_t k) {
    const char letter = texts[k][0];
    const bool isTrue = trueLetters.find(letter) != std::string::npos;
    const Reading expected = letter == ' '                                              ? Reading::blank
                             : isTrue || falseLetters.find(letter) != std::string::npos ? Reading::value
                                                                                        : Reading::notItsType;
    bool flag = !isTrue;
    EXPECT_EQ(sdftable::readLogical(table.fieldColumns(0), flag), expected);
    if (expected == Reading::value) {
      EXPECT_EQ(flag, isTrue);
    }
    EXPECT_EQ(table.getLogical(0), isTrue);
    EXPECT_EQ(sdftable::faultOfFieldText(field, table.fieldColumns(0)),
              expected == Reading::notItsType ? TextFault::notLogical : TextFault::none);
  });
}

TEST(FieldReading, MessagesNameTheTextInUtf8AndTheType) {
  struct Case {
    FieldType type;
    unsigned width;
    unsigned decimals;
    const char* columns;
    sdftable::Charset charset;
    const char* message;
  };
  const Case cases[] = {
      {FieldType::numeric, 8, 2, "  12abc ", sdftable::Charset::utf8, "'  12abc ' is not a number (N 8.2)"},
      {FieldType::date, 8, 0, "20230229", sdftable::Charset::utf8, "'20230229' is not a date (D)"},
      {FieldType::logical, 1, 0, "\xff", sdftable::Charset::utf8, "'\xef\xbf\xbd' is not a logical (L)"},
      {FieldType::logical, 1, 0, "\x81", sdftable::Charset::cp850, "'\xc3\xbc' is not a logical (L)"},
  };
  for (const Case& c : cases) {
    const sdftable::LayoutField field{"F", c.type, c.width, c.decimals};
    EXPECT_EQ(sdftable::notItsTypeMessage(field, c.columns, c.charset), c.message) << c.columns;
  }
}

// Fields shown straight from their columns show what the driver reads from
// them: every text the shortcut takes shows as the value read through the
// table shows, and the texts it leaves are read that way.
class ShownFromColumns : public ::testing::Test {
 protected:
  // Shown from the columns, left to the table, no value; either of the first
  // two, for bytes at random that may happen to make a number in the driver's form.
  enum class Way { columns, table, blank, either };

  // eachRecord on the fixture's folder, calling check(table, text).
  template <typename Check>
  void eachRecord(const sdftable::LayoutField& field, const std::vector<std::string>& texts, Check check) {
    sdftest::eachRecord(dir_, field, texts, [&](sdftable::Table& table, std::size_t k) { check(table, texts[k]); });
  }

  // The way a text went, after checking that a text shown from its columns
  // shows as its value does.
  static Way compared(char* shown, const std::string& byTable) {
    if (shown == nullptr) return Way::table;
    const std::string text(shownText_, shown);
    if (text.empty()) return Way::blank;
    EXPECT_EQ(text, byTable);
    return Way::columns;
  }

  static inline char shownText_[sdftable::kNumberTextBytes];
  char tableText_[sdftable::kNumberTextBytes];
  TempDir dir_;
};

TEST_F(ShownFromColumns, Numbers) {
  struct Field {
    unsigned width, decimals;
    std::vector<std::pair<std::string, Way>> texts;
  };
  const Field fields[] = {
      {8,
       2,
       {{"-3141.87", Way::columns}, {"    0.50", Way::columns}, {"    -.50", Way::columns}, {"     .05", Way::columns},
        {"00012.50", Way::columns}, {"   -0.00", Way::columns}, {"    0.00", Way::columns}, {"99999.99", Way::columns},
        {"        ", Way::blank},   {"    12.5", Way::table},   {"  12.345", Way::table},   {"   +1.00", Way::table},
        {"  1.00  ", Way::table},   {"1,000.00", Way::table},   {"********", Way::table},   {"       -", Way::table},
        {"   -    ", Way::table},   {"   1e+05", Way::table},   {"    12.0", Way::table},   {"  12 .00", Way::table}}},
      {5,
       0,
       {{"  123", Way::columns},
        {"-0000", Way::columns},
        {"00007", Way::columns},
        {"    -", Way::table},
        {"  12.", Way::table},
        {"     ", Way::blank}}},
      {20,
       3,
       {{" 123456789012345.678", Way::columns},
        {"-1234567890123456.78", Way::table},
        {"-123456789012345.678", Way::columns},
        {"              -0.001", Way::columns}}},
      {18, 14, {{"  1.23456789012345", Way::columns}, {" -0.00000000000001", Way::columns}}},
  };
  std::mt19937_64 random(20261223);
  for (const Field& field : fields) {
    SCOPED_TRACE(joined("N ", field.width, ".", field.decimals));
    std::vector<std::string> texts;
    std::vector<Way> ways;
    for (const auto& [text, way] : field.texts) {
      ASSERT_EQ(text.size(), field.width) << "'" << text << "'";
      texts.push_back(text);
      ways.push_back(way);
    }
    // Numbers as the driver writes them, and texts of the bytes numbers are made of.
    for (int round = 0; round < 4000; ++round) {
      std::string text;
      if (round % 2 == 0) {
        const unsigned whole =
            static_cast<unsigned>(random() % (field.width - field.decimals - (field.decimals ? 1 : 0)));
        for (unsigned i = 0; i < whole; ++i) text += static_cast<char>('0' + random() % 10);
        if (text.empty() && field.decimals == 0) text = "0";
        if (field.decimals) text += ".";
        for (unsigned i = 0; i < field.decimals; ++i) text += static_cast<char>('0' + random() % 10);
        if (text.size() < field.width && random() % 3 == 0) text.insert(0, "-");
        text.insert(0, field.width - text.size(), ' ');
        ways.push_back(Way::columns);
      } else {
        static constexpr char kBytes[] = " -+.0123456789e*";
        for (unsigned i = 0; i < field.width; ++i) text += kBytes[random() % (sizeof kBytes - 1)];
        ways.push_back(text.find_first_not_of(' ') == std::string::npos ? Way::blank : Way::either);
      }
      texts.push_back(text);
    }
    std::size_t k = 0;
    eachRecord(
        {"N", FieldType::numeric, field.width, field.decimals}, texts, [&](sdftable::Table& table, const std::string&) {
          const std::string byTable(tableText_, sdftable::writeFieldNumber(tableText_, table, 0, field.decimals));
          const Way way = compared(sdftable::writeNumberText(shownText_, table.fieldColumns(0), field.decimals),
                                   byTable);
          if (ways[k] == Way::either) {
            EXPECT_TRUE(way == Way::columns || way == Way::table);
          } else {
            EXPECT_EQ(way, ways[k]);
          }
          ++k;
        });
  }
}

TEST_F(ShownFromColumns, DatesAndLogicals) {
  // Every text of eight digits that is a day is shown from its columns, and
  // only those: the driver reads every other one as the empty date.
  std::vector<std::string> dates = {"        ", "20240229", "20230229", "19000229", "20000229", "00010101", "99991231",
                                    "00000101", "20241301", "20240100", "20240132", "2024 229", "2024-2-9", "20240431"};
  std::mt19937_64 random(20261224);
  for (int round = 0; round < 20000; ++round) {
    char text[9];
    std::snprintf(text, sizeof text, "%04u%02u%02u", static_cast<unsigned>(random() % 10000),
                  static_cast<unsigned>(random() % 14), static_cast<unsigned>(random() % 33));
    dates.push_back(text);
  }
  eachRecord({"D", FieldType::date, 8, 0}, dates, [&](sdftable::Table& table, const std::string& text) {
    const std::int32_t day = table.getDate(0);
    const std::string byTable(tableText_, sdftable::writeDate(tableText_, day));
    const Way way = compared(sdftable::writeDateText(shownText_, table.fieldColumns(0)), byTable);
    EXPECT_EQ(way, text == "        " ? Way::blank : day != 0 ? Way::columns : Way::table);
  });
  // Every byte but those that end a line or the file.
  std::vector<std::string> letters;
  for (int c = 1; c < 256; ++c) {
    if (c != '\n' && c != '\r' && c != 0x1A) letters.emplace_back(1, static_cast<char>(c));
  }
  eachRecord({"L", FieldType::logical, 1, 0}, letters, [&](sdftable::Table& table, const std::string& text) {
    const std::string byTable = table.getLogical(0) ? "true" : "false";
    const Way way = compared(sdftable::writeLogicalText(shownText_, table.fieldColumns(0)), byTable);
    EXPECT_EQ(way, text == " "                                                  ? Way::blank
                   : std::string("TtYyFfNn").find(text[0]) != std::string::npos ? Way::columns
                                                                                : Way::table);
  });
}

}  // namespace
}  // namespace sdftest
