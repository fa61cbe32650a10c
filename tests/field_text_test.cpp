// The command's value texts against the standard library's: a number shows
// as std::to_chars shows it with the field's decimals (never "-0.00"), a
// date as YYYY-MM-DD; and against the driver's, for fields shown straight
// from their columns.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "table/field_text.h"
#include "tests/support.h"

namespace sdftest {
namespace {

std::string reference(double value, unsigned decimals) {
  char text[sdftable::kNumberTextBytes];
  auto [end, failed] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, static_cast<int>(decimals));
  std::string shown(text, end);
  if (shown[0] == '-' && shown.find_first_not_of("-0.") == std::string::npos) shown.erase(0, 1);
  return shown;
}

TEST(FieldText, NumbersShowAsToCharsShowsThem) {
  std::mt19937_64 random(20261222);
  const double fixed[] = {0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.005, 0.015, -0.004, 99999.99, -9999.99, 1e12,
                          1099511627775.0, 1099511627776.0, 1e15 + 0.3, 123456789.125, 1e-7, -1e-7, 5e-324};
  for (unsigned decimals = 0; decimals <= 14; ++decimals) {
    for (double value : fixed) {
      std::string shown;
      sdftable::appendNumber(value, decimals, shown);
      EXPECT_EQ(shown, reference(value, decimals)) << value << " with " << decimals << " decimals";
    }
  }
  for (int round = 0; round < 100000; ++round) {
    const unsigned decimals = static_cast<unsigned>(random() % 13);
    // Values as fields hold them (a whole number of units), and any others.
    const double units = static_cast<double>(static_cast<std::int64_t>(random() % 2000000000000) - 1000000000000);
    double value = round % 2 == 0 ? units / std::pow(10.0, decimals)
                                  : std::ldexp(static_cast<double>(random() % 1000000) - 500000.0, static_cast<int>(random() % 60) - 40);
    std::string shown;
    sdftable::appendNumber(value, decimals, shown);
    ASSERT_EQ(shown, reference(value, decimals)) << value << " with " << decimals << " decimals";
  }
}

TEST(FieldText, DatesShowAsYearMonthDay) {
  const std::pair<std::int32_t, const char*> cases[] = {{runtime::dayNumber(1, 1, 1), "0001-01-01"},
                                                        {runtime::dayNumber(2024, 2, 29), "2024-02-29"},
                                                        {runtime::dayNumber(9999, 12, 31), "9999-12-31"},
                                                        {0, ""}};
  for (auto [day, text] : cases) {
    std::string shown;
    sdftable::appendDate(day, shown);
    EXPECT_EQ(shown, text);
  }
}

// The grammar that `write` and `check` share.
TEST(FieldText, NumberShapes) {
  struct Case {
    const char* text;
    bool isNumber;
    std::size_t decimals, significant;
  };
  const Case cases[] = {{"0", true, 0, 0},          {"-12.50", true, 1, 4},     {"+.5", true, 1, 1},
                        {"7.", true, 0, 1},         {"000123.0400", true, 2, 7}, {"1234567890123456", true, 0, 16},
                        {"", false, 0, 0},          {"-", false, 0, 0},         {".", false, 0, 0},
                        {"1.2.3", false, 0, 0},     {"1e5", false, 0, 0},       {" 1", false, 0, 0},
                        {"--1", false, 0, 0}};
  for (const Case& c : cases) {
    const sdftable::NumberShape shape = sdftable::shapeOf(c.text);
    EXPECT_EQ(shape.isNumber, c.isNumber) << c.text;
    if (c.isNumber) {
      EXPECT_EQ(shape.decimals, c.decimals) << c.text;
      EXPECT_EQ(shape.significant, c.significant) << c.text;
    }
  }
}

TEST(FieldText, DatesOfDigits) {
  EXPECT_EQ(sdftable::dayNumberOfDigits("20240229"), runtime::dayNumber(2024, 2, 29));
  for (const char* notADate : {"20230229", "2024022x", "2024022", "202402290", "        ", ""}) {
    EXPECT_EQ(sdftable::dayNumberOfDigits(notADate), 0) << notADate;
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

  // Writes the texts as the records of a one-field file and calls
  // check(table, text) on each record in turn.
  template <typename Check> void eachRecord(const hostdb::LayoutField& field, const std::vector<std::string>& texts, Check check) {
    std::string bytes;
    for (const std::string& text : texts) bytes += text + "\r\n";
    writeBytes(dir_.path("f.sdf"), bytes + "\x1a");
    hostdb::Database db(modulePath());
    hostdb::Table table = hostdb::Table::open(db, dir_.path("f.sdf"), {field});
    for (const std::string& text : texts) {
      SCOPED_TRACE("'" + text + "'");
      ASSERT_EQ(table.fieldColumns(0), text);
      check(table, text);
      table.skip(1);
    }
    EXPECT_TRUE(table.eof());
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
      {8, 2, {{"-3141.87", Way::columns}, {"    0.50", Way::columns}, {"    -.50", Way::columns}, {"     .05", Way::columns},
              {"00012.50", Way::columns}, {"   -0.00", Way::columns}, {"    0.00", Way::columns}, {"99999.99", Way::columns},
              {"        ", Way::blank},   {"    12.5", Way::table},   {"  12.345", Way::table},   {"   +1.00", Way::table},
              {"  1.00  ", Way::table},   {"1,000.00", Way::table},   {"********", Way::table},   {"       -", Way::table},
              {"   -    ", Way::table},   {"   1e+05", Way::table},   {"    12.0", Way::table},   {"  12 .00", Way::table}}},
      {5, 0, {{"  123", Way::columns}, {"-0000", Way::columns}, {"00007", Way::columns}, {"    -", Way::table},
              {"  12.", Way::table},   {"     ", Way::blank}}},
      {20, 3, {{" 123456789012345.678", Way::columns}, {"-1234567890123456.78", Way::table},
               {"-123456789012345.678", Way::columns}, {"              -0.001", Way::columns}}},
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
        const unsigned whole = static_cast<unsigned>(random() % (field.width - field.decimals - (field.decimals ? 1 : 0)));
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
    eachRecord({"N", FieldType::numeric, field.width, field.decimals}, texts, [&](hostdb::Table& table, const std::string&) {
      const std::string byTable(tableText_, sdftable::writeFieldNumber(tableText_, table, 0, field.decimals));
      const Way way = compared(sdftable::writeNumberText(shownText_, table.fieldColumns(0), field.decimals), byTable);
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
  eachRecord({"D", FieldType::date, 8, 0}, dates, [&](hostdb::Table& table, const std::string& text) {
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
  eachRecord({"L", FieldType::logical, 1, 0}, letters, [&](hostdb::Table& table, const std::string& text) {
    const std::string byTable = table.getLogical(0) ? "true" : "false";
    const Way way = compared(sdftable::writeLogicalText(shownText_, table.fieldColumns(0)), byTable);
    EXPECT_EQ(way, text == " " ? Way::blank : sdftable::isLogicalLetter(text[0]) ? Way::columns : Way::table);
  });
}

}  // namespace
}  // namespace sdftest
