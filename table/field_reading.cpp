// Field texts read as values, or as none.
#include "table/field_reading.h"

#include <cstring>

#include "table/blanks.h"
#include "table/errors.h"
#include "table/layout_parser.h"
#include "runtime/services/control.h"

namespace sdftable {

namespace {

bool isDigit(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0') < 10u; }

// Eight bytes that are all blanks.
constexpr std::uint64_t kEightBlanks = 0x2020202020202020u;

// The year, month and day of a date field's eight digits YYYYMMDD, when
// they name a calendar day; false for any other text.
bool calendarDigits(std::string_view columns, int& year, int& month, int& day) {
  if (columns.size() != 8) return false;
  std::uint64_t eight;
  std::memcpy(&eight, columns.data(), 8);
  // Every byte 0x30 to 0x39: its high half is 3 before and after 6 is added to its low half.
  constexpr std::uint64_t kHighHalves = 0xF0F0F0F0F0F0F0F0u, kThrees = 0x3030303030303030u;
  if ((eight & kHighHalves) != kThrees || ((eight + 0x0606060606060606u) & kHighHalves) != kThrees) return false;
  const char* const d = columns.data();
  year = (d[0] - '0') * 1000 + (d[1] - '0') * 100 + (d[2] - '0') * 10 + (d[3] - '0');
  month = (d[4] - '0') * 10 + (d[5] - '0');
  day = (d[6] - '0') * 10 + (d[7] - '0');
  return runtime::isCalendarDay(year, month, day);
}

bool isBlankDate(std::string_view columns) {
  if (columns.size() != 8) return isBlank(columns);
  std::uint64_t eight;
  std::memcpy(&eight, columns.data(), 8);
  return eight == kEightBlanks;
}

}  // namespace

Reading readNumber(std::string_view columns, std::size_t* significant) {
  const char* const text = columns.data();
  const std::size_t width = columns.size();
  std::size_t i = 0;
  while (i < width && text[i] == ' ') ++i;
  if (i == width) return Reading::blank;
  if (text[i] == '-' || text[i] == '+') ++i;
  std::size_t digits = 0, leadingZeros = 0;
  bool point = false;
  for (; i < width && text[i] != ' '; ++i) {
    const char c = text[i];
    if (isDigit(c)) {
      if (c == '0' && leadingZeros == digits) ++leadingZeros;
      ++digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return Reading::notItsType;
    }
  }
  while (i < width && text[i] == ' ') ++i;
  if (i != width || digits == 0) return Reading::notItsType;
  if (significant != nullptr) *significant = digits - leadingZeros;
  return Reading::value;
}

Reading readDate(std::string_view columns, std::int32_t& day) {
  if (isBlankDate(columns)) return Reading::blank;
  int year = 0, month = 0, dayOfMonth = 0;
  if (!calendarDigits(columns, year, month, dayOfMonth)) return Reading::notItsType;
  day = runtime::dayNumber(year, month, dayOfMonth);
  return Reading::value;
}

Reading readLogical(std::string_view columns, bool& flag) {
  if (columns.empty()) return Reading::blank;
  switch (columns[0]) {
    case 'T': case 't': case 'Y': case 'y': flag = true; return Reading::value;
    case 'F': case 'f': case 'N': case 'n': flag = false; return Reading::value;
    case ' ': return Reading::blank;
    default: return Reading::notItsType;
  }
}

std::string notItsTypeMessage(const hostdb::LayoutField& field, std::string_view columns, Charset charset) {
  std::string text;
  appendUtf8(charset, columns, text, true);
  const char* what = field.type == hostdb::FieldType::numeric ? " is not a number ("
                     : field.type == hostdb::FieldType::date  ? " is not a date ("
                                                               : " is not a logical (";
  return quotedValue(text).append(what).append(describeType(field)).append(")");
}

char* writeNumberText(char* to, std::string_view columns, unsigned decimals) {
  const char* const text = columns.data();
  const std::size_t width = columns.size();
  std::size_t i = 0;
  while (i < width && text[i] == ' ') ++i;
  if (i == width) return to;
  const bool minus = text[i] == '-';
  if (minus) ++i;
  // Where the point stands, or the end for a field without decimals.
  const std::size_t point = decimals == 0 ? width : width - decimals - 1;
  if (decimals != 0 && (decimals >= width || point < i || text[point] != '.')) return nullptr;
  if (decimals == 0 && i == width) return nullptr;  // a minus and no digit
  std::size_t first = i;  // the first whole digit that is not a leading zero
  while (first < point && text[first] == '0') ++first;
  bool digits = true;
  for (std::size_t k = first; k < point; ++k) digits &= isDigit(text[k]);
  bool nonZero = first < point;
  for (std::size_t k = point + 1; k < width; ++k) {
    digits &= isDigit(text[k]);
    nonZero |= text[k] != '0';
  }
  if (!digits) return nullptr;
  if (minus && nonZero) *to++ = '-';  // no "-0.00"
  if (first == point) {
    *to++ = '0';
  } else {
    std::memcpy(to, text + first, point - first);
    to += point - first;
  }
  if (decimals == 0) return to;
  *to++ = '.';
  std::memcpy(to, text + point + 1, decimals);
  return to + decimals;
}

char* writeDateText(char* to, std::string_view columns) {
  if (isBlankDate(columns)) return to;
  int year = 0, month = 0, day = 0;
  if (!calendarDigits(columns, year, month, day)) return nullptr;
  const char* const d = columns.data();
  std::memcpy(to, d, 4);
  to[4] = '-';
  std::memcpy(to + 5, d + 4, 2);
  to[7] = '-';
  std::memcpy(to + 8, d + 6, 2);
  return to + 10;
}

char* writeLogicalText(char* to, std::string_view columns) {
  bool flag = false;
  switch (readLogical(columns, flag)) {
    case Reading::blank: return to;
    case Reading::notItsType: return nullptr;
    case Reading::value: break;
  }
  if (flag) {
    std::memcpy(to, "true", 4);
    return to + 4;
  }
  std::memcpy(to, "false", 5);
  return to + 5;
}

TextFault faultOfFieldText(const hostdb::LayoutField& field, std::string_view text) {
  switch (field.type) {
    case hostdb::FieldType::character: return TextFault::none;
    case hostdb::FieldType::numeric: {
      std::size_t significant = 0;
      switch (readNumber(text, &significant)) {
        case Reading::blank: return TextFault::none;
        case Reading::notItsType: return trimmed(text)[0] == '*' ? TextFault::tooWide : TextFault::notNumber;
        case Reading::value: return significant > kExactDigits ? TextFault::tooPrecise : TextFault::none;
      }
      return TextFault::none;
    }
    case hostdb::FieldType::date: {
      std::int32_t day = 0;
      return readDate(text, day) == Reading::notItsType ? TextFault::notDate : TextFault::none;
    }
    case hostdb::FieldType::logical: {
      bool flag = false;
      return readLogical(text, flag) == Reading::notItsType ? TextFault::notLogical : TextFault::none;
    }
  }
  return TextFault::none;
}

}  // namespace sdftable
