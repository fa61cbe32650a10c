// The command's value texts against the standard library's: a number shows
// as std::to_chars shows it with the field's decimals (never "-0.00"), a
// date as YYYY-MM-DD.
#include <charconv>
#include <cmath>
#include <random>

#include "table/field_text.h"
#include "tests/support.h"

namespace sdftest {
namespace {

// Formats with the standard library at a fixed number of decimals, then drops the minus sign from
// a result that is all zeros, so it can be compared whole with what appendNumber writes.
std::string reference(double value, unsigned decimals) {
  char text[sdftable::kNumberTextBytes];
  auto [end, failed] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed,
                                     static_cast<int>(decimals));
  // std::to_chars writes no terminating null, so the text is bounded by the end pointer.
  std::string shown(text, end);
  // The sign goes only when no other digit than 0 is left after rounding: -0.004 gives "-0.00" and
  // so "0.00" with 2 decimals, but stays "-0.004" with 3.
  if (shown[0] == '-' && shown.find_first_not_of("-0.") == std::string::npos) shown.erase(0, 1);
  return shown;
}

TEST(FieldText, NumbersShowAsToCharsShowsThem) {
  std::mt19937_64 random(20261222);
  // Several of these sit on or beside a rounding tie. 2.5 is exact in binary and goes to the even
  // "2" with no decimals, while 0.015 is held slightly below its decimal text and gives "0.01"
  // with 2.
  const double fixed[] = {0,
                          -0.0,
                          0.5,
                          1.5,
                          2.5,
                          -2.5,
                          0.125,
                          0.005,
                          0.015,
                          -0.004,
                          99999.99,
                          -9999.99,
                          1e12,
                          1099511627775.0,
                          1099511627776.0,
                          1e15 + 0.3,
                          123456789.125,
                          1e-7,
                          -1e-7,
                          5e-324};
  // Each value meets every count of decimals because the outcome changes with it: -1e-7 shows as
  // zero without a sign up to 6 decimals and as "-0.0000001" with 7.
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
    // Even rounds divide whole units by a power of ten, so 1250 units with 2 decimals make 12.50.
    // Odd rounds scale an integer by a power of two from -40 to 19, which gives values that need
    // not lie near a short decimal.
    double value = round % 2 == 0 ? units / std::pow(10.0, decimals)
                                  : std::ldexp(static_cast<double>(random() % 1000000) - 500000.0,
                                               static_cast<int>(random() % 60) - 40);
    std::string shown;
    sdftable::appendNumber(value, decimals, shown);
    // Stops at the first mismatch; the fixed seed lets a failing run be repeated.
    ASSERT_EQ(shown, reference(value, decimals)) << value << " with " << decimals << " decimals";
  }
}

TEST(FieldText, DatesShowAsYearMonthDay) {
  // Day 0 is the empty date and shows as no text at all.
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
  // Trailing zeros don't count as decimals but do count as significant digits; leading zeros count
  // as neither. So "000123.0400" has 2 decimals (04) and 7 significant digits (1230400), and "0"
  // has none. Padding is refused here, unlike in readNumber.
  const Case cases[] = {{"0", true, 0, 0},      {"-12.50", true, 1, 4},      {"+.5", true, 1, 1},
                        {"7.", true, 0, 1},     {"000123.0400", true, 2, 7}, {"1234567890123456", true, 0, 16},
                        {"", false, 0, 0},      {"-", false, 0, 0},          {".", false, 0, 0},
                        {"1.2.3", false, 0, 0}, {"1e5", false, 0, 0},        {" 1", false, 0, 0},
                        {"--1", false, 0, 0}};
  for (const Case& c : cases) {
    const sdftable::NumberShape shape = sdftable::shapeOf(c.text);
    EXPECT_EQ(shape.isNumber, c.isNumber) << c.text;
    // The counts in the rows that are not numbers are fillers and are not compared.
    if (c.isNumber) {
      EXPECT_EQ(shape.decimals, c.decimals) << c.text;
      EXPECT_EQ(shape.significant, c.significant) << c.text;
    }
  }
}

TEST(FieldText, DatesOfDigits) {
  EXPECT_EQ(sdftable::dayNumberOfDigits("20240229"), runtime::dayNumber(2024, 2, 29));
  // Answers 0, the empty date, for a day not in the calendar, a non-digit, and a text one
  // character short or long.
  for (const char* notADate : {"20230229", "2024022x", "2024022", "202402290", "        ", ""}) {
    EXPECT_EQ(sdftable::dayNumberOfDigits(notADate), 0) << notADate;
  }
}

}  // namespace
}  // namespace sdftest
