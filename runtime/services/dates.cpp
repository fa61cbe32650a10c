// Date services: day numbers (Julian day numbers, 0 the empty date) and their
// 8-character text "YYYYMMDD", 8 blanks for the empty date.
#include <cstring>

#include "runtime/services/control.h"
#include "runtime/services/counters.h"
#include "runtime/services/host_string.h"

using namespace host;
using runtime::Service;

namespace {

constexpr std::int32_t kJulianDayOfUnixEpoch = 2440588;  // 1970-01-01
constexpr std::int32_t kJulianDayBeforeYearOne = 1721425;  // 0000-12-31 of the proleptic Gregorian calendar

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Days of a common year before the first of each month.
constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

const std::int32_t kFirstDay = runtime::dayNumber(1, 1, 1);
const std::int32_t kLastDay = runtime::dayNumber(9999, 12, 31);

}  // namespace

namespace runtime {

std::int32_t dayNumber(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return 0;
  const int before = year - 1;
  return kJulianDayBeforeYearOne + 365 * before + before / 4 - before / 100 + before / 400 + kDaysBefore[month - 1] +
         (month > 2 && leapYear(year) ? 1 : 0) + day;
}

CivilDate civilDate(std::int32_t number) {
  if (number == 0 || number < kFirstDay || number > kLastDay) return CivilDate{0, 0, 0};
  std::int64_t z = static_cast<std::int64_t>(number) - kJulianDayOfUnixEpoch + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  return CivilDate{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

}  // namespace runtime

extern "C" {

// Text that is not a valid date reads as the empty date.
Int HOST_CALL HostDateFromText(ValueRecord* value, HostString* text) {
  runtime::enter(Service::HostDateFromText);
  std::int32_t number = 0;
  if (text != nullptr && text->length >= 8) {
    // Eight digits: every byte 0x30 to 0x39, so its high half is 3 before
    // and after 6 is added to its low half.
    std::uint64_t eight;
    std::memcpy(&eight, text->text, 8);
    constexpr std::uint64_t kHighHalves = 0xF0F0F0F0F0F0F0F0u, kThrees = 0x3030303030303030u;
    if ((eight & kHighHalves) == kThrees && ((eight + 0x0606060606060606u) & kHighHalves) == kThrees) {
      auto digit = [&](int i) { return text->text[i] - '0'; };
      number = runtime::dayNumber(digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3),
                                  digit(4) * 10 + digit(5), digit(6) * 10 + digit(7));
    }
  }
  value->value = static_cast<Word>(static_cast<std::uint32_t>(number));
  value->type = type::kDate;
  return 0;
}

void HOST_CALL HostDateToText(const ValueRecord* value, char* buffer) {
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
  buffer[8] = '\0';
}

}  // extern "C"
