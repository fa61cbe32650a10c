// Date services: day numbers (Julian day numbers, 0 the empty date) and their
// 8-character text "YYYYMMDD", 8 blanks for the empty date.
#include <cstring>

#include "runtime/services/control.h"
#include "runtime/services/counters.h"
#include "runtime/services/host_string.h"

using namespace host;
using runtime::Service;

namespace {

constexpr std::int32_t kJulianDayOfUnixEpoch = 2440588;    // 1970-01-01
constexpr std::int32_t kJulianDayBeforeYearOne = 1721425;  // 0000-12-31 of the proleptic Gregorian calendar

bool leapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Days of a common year before the first of each month.
constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

constexpr std::int32_t kFirstDay = runtime::kFirstDayNumber;
constexpr std::int32_t kLastDay = runtime::kLastDayNumber;

}  // namespace

namespace runtime {

std::int32_t dayNumber(int year, int month, int day) {
  if (!isCalendarDay(year, month, day)) return 0;
  const bool leap = leapYear(year);
  const int before = year - 1;
  return kJulianDayBeforeYearOne + 365 * before + before / 4 - before / 100 + before / 400 + kDaysBefore[month - 1] +
         (month > 2 && leap ? 1 : 0) + day;
}

// By the Euclidean affine functions of Neri and Schneider (2021): the year,
// month and day of a day count in a few multiplications, all in 32 bits.
CivilDate civilDate(std::int32_t number) {
  if (number == 0 || number < kFirstDay || number > kLastDay) return CivilDate{0, 0, 0};
  // Days from 1 March of a year that is a multiple of 400, far enough back
  // for every day of the calendar.
  constexpr std::uint32_t kShift = 82;  // 400-year cycles moved back
  constexpr std::uint32_t kOffset = 719468 + 146097 * kShift;
  const auto days = static_cast<std::uint32_t>(number - kJulianDayOfUnixEpoch) + kOffset;
  const std::uint32_t n1 = 4 * days + 3;
  const std::uint32_t century = n1 / 146097;
  const std::uint32_t n2 = (n1 % 146097) | 3;  // 4 × the day of the century + 3
  const std::uint64_t p2 = std::uint64_t{2939745} * n2;
  const auto yearOfCentury = static_cast<std::uint32_t>(p2 >> 32);
  const std::uint32_t dayOfYear = static_cast<std::uint32_t>(p2) / 2939745 / 4;  // from 1 March
  const std::uint32_t n3 = 2141 * dayOfYear + 197913;
  const std::uint32_t month = n3 >> 16;  // 3 to 14
  const std::uint32_t day = (n3 & 0xFFFF) / 2141 + 1;
  const std::uint32_t january = dayOfYear >= 306 ? 1 : 0;  // January and February count to the next year
  const int year = static_cast<int>(100 * century + yearOfCentury + january) - static_cast<int>(400 * kShift);
  return CivilDate{year, static_cast<int>(january ? month - 12 : month), static_cast<int>(day)};
}

}  // namespace runtime

extern "C" {

// Text that is not a valid date reads as the empty date.
Int HOST_SERVICE_CALL HostDateFromText(ValueRecord* value, HostString* text) {
  runtime::enter(Service::HostDateFromText);
  std::int32_t number = 0;
  if (text != nullptr && text->length >= 8) {
    if (runtime::eightDigits(text->text)) {
      auto digit = [&](int i) { return text->text[i] - '0'; };
      number = runtime::dayNumber(digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3), digit(4) * 10 + digit(5),
                                  digit(6) * 10 + digit(7));
    }
  }
  value->value = static_cast<Word>(static_cast<std::uint32_t>(number));
  value->type = type::kDate;
  return 0;
}

void HOST_SERVICE_CALL HostDateToText(const ValueRecord* value, char* buffer) {
  runtime::enter(Service::HostDateToText);
  runtime::CivilDate date = runtime::civilDate(static_cast<std::int32_t>(value->value));
  if (value->type != type::kDate || date.year == 0) {
    std::memset(buffer, ' ', 8);
  } else {
    int fields[3] = {date.year, date.month, date.day};
    int widths[3] = {4, 2, 2};
    char* out = buffer;
    for (int f = 0; f < 3; ++f) {
      for (int i = widths[f] - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + fields[f] % 10);
        fields[f] /= 10;
      }
      out += widths[f];
    }
  }
}

}  // extern "C"
