// Field texts read as values, or as none.
#include "table/field_reading.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "runtime/services/control.h"
#include "runtime/services/short_bytes.h"
#include "table/blanks.h"
#include "table/errors.h"
#include "table/layout_parser.h"

namespace sdftable {

namespace {

bool isDigit(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0') < 10u; }

static_assert(std::endian::native == std::endian::little, "a word's first byte is its lowest");

// Eight bytes that are all blanks.
constexpr std::uint64_t kEightBlanks = 0x2020202020202020u;
constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighBits = 0x8080808080808080u;

// The high bit of each byte of `eight` that is `c`, and no other bit.
constexpr std::uint64_t bytesEqual(std::uint64_t eight, unsigned char c) {
  const std::uint64_t x = eight ^ (kOnes * c);
  return ~(((x & ~kHighBits) + ~kHighBits) | x) & kHighBits;
}

// The high bit of each byte of `eight` from '0' to '9', and no other bit:
// the low seven bits of a byte plus 0x80 - n reach its high bit when they
// are n or more, and carry no further.
constexpr std::uint64_t digitBytes(std::uint64_t eight) {
  const std::uint64_t low = eight & ~kHighBits;
  const std::uint64_t fromZero = low + kOnes * (0x80 - '0'), beyondNine = low + kOnes * (0x80 - '9' - 1);
  return fromZero & ~beyondNine & ~eight & kHighBits;
}

// The year, month and day of a date field's eight digits YYYYMMDD, when
// they name a calendar day; false for any other text.
bool calendarDigits(std::string_view columns, int& year, int& month, int& day) {
  if (columns.size() != 8 || !runtime::eightDigits(columns.data())) return false;
  const char* const d = columns.data();
  year = (d[0] - '0') * 1000 + (d[1] - '0') * 100 + (d[2] - '0') * 10 + (d[3] - '0');
  month = (d[4] - '0') * 10 + (d[5] - '0');
  day = (d[6] - '0') * 10 + (d[7] - '0');
  return runtime::isCalendarDay(year, month, day);
}

// The digits of a number's text from the first that is not 0.
std::size_t significantDigits(std::string_view number) {
  std::size_t count = 0;
  for (char c : number) count += isDigit(c) && (count > 0 || c != '0');
  return count;
}

bool isBlankDate(std::string_view columns) {
  if (columns.size() != 8) return isBlank(columns);
  std::uint64_t eight;
  std::memcpy(&eight, columns.data(), 8);
  return eight == kEightBlanks;
}

// A number text wider than a word, read byte by byte. While the integer of
// all its digits has at most 15 digits, it and the power of ten are exact
// doubles, and one division gives the correctly rounded value, the one the
// runtime's reading gives; beyond, the table reads it.
NumberReading wideNumber(std::string_view columns) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = columns.data();
  const char* const end = p + columns.size();
  NumberReading reading;
  while (p < end && *p == ' ') ++p;
  if (p == end) return reading;
  reading.reading = Reading::notItsType;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::uint64_t mantissa = 0;
  int digits = 0, fraction = -1;  // -1 before the point
  for (; p < end; ++p) {
    const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (digit < 10) {
      if (digits < 19) mantissa = mantissa * 10 + digit;
      ++digits;
      if (fraction >= 0) ++fraction;
    } else if (*p == '.' && fraction < 0) {
      fraction = 0;
    } else {
      break;
    }
  }
  while (p < end && *p == ' ') ++p;
  if (p != end || digits == 0) return reading;
  reading.reading = Reading::value;
  if (digits > 15) return reading;
  const double magnitude = static_cast<double>(mantissa) / kPowers[fraction < 0 ? 0 : fraction];
  reading.number = negative ? -magnitude : magnitude;
  reading.held = true;
  return reading;
}

}  // namespace

NumberReading readNumber(std::string_view columns) {
  if (columns.size() > 8) return wideNumber(columns);
  // The grammar as facts about the kinds of the word's bytes, gathered
  // without a branch on the bytes: every byte a blank, a digit, a point or
  // a sign; the bytes that are not blanks one run; a sign only at the start
  // of the run; one point at most; a digit at least.
  const char* const text = columns.data();
  const std::size_t width = columns.size();
  bool started = false, ended = false;  // the run of bytes that are not blanks
  bool pointSeen = false, digitSeen = false, stray = false;
  std::uint64_t eight = kEightBlanks, digit = 0, point = 0;  // the last word's
  for (std::size_t at = 0; at < width; at += 8) {
    eight = kEightBlanks;  // a last word of fewer bytes ends in blanks
    if (width - at >= 8) {
      std::memcpy(&eight, text + at, 8);
    } else {
      for (std::size_t k = 0; at + k < width; ++k) {
        eight = (eight & ~(std::uint64_t{0xFF} << (8 * k))) | std::uint64_t{static_cast<unsigned char>(text[at + k])}
                                                                  << (8 * k);
      }
    }
    const std::uint64_t blank = bytesEqual(eight, ' ');
    digit = digitBytes(eight);
    point = bytesEqual(eight, '.');
    const std::uint64_t sign = bytesEqual(eight, '-') | bytesEqual(eight, '+');
    const std::uint64_t run = ~((blank >> 7) * 0xFF);  // every bit of each byte that is not a blank
    const bool any = run != 0;
    const std::uint64_t runStart = started ? 0 : (run & (0 - run)) << 7;  // the high bit of the run's first byte
    stray |= (((blank | digit | point | sign) ^ kHighBits) | (sign & ~runStart)) != 0;
    stray |= ((run + (run & (0 - run))) & run) != 0;              // not one run in this word
    stray |= (ended & any) | (started & any & ((run & 1) == 0));  // a run before, and a blank between
    ended |= (started | any) & ((run >> 63) == 0);
    started |= any;
    stray |= (pointSeen & (point != 0)) | ((point & (point - 1)) != 0);
    pointSeen |= point != 0;
    digitSeen |= digit != 0;
  }
  NumberReading reading;
  if (!started) return reading;
  if (stray | !digitSeen) {
    reading.reading = Reading::notItsType;
    return reading;
  }
  reading.reading = Reading::value;
  // At most eight digits: their integer and a power of ten are exact
  // doubles, so one division gives the correctly rounded value, the one
  // that the runtime's reading of the text gives. The point goes, and the
  // digits before it move one byte later; each digit's value is its low
  // half; the digits end at the word's last byte.
  const std::uint64_t pointByte = (point >> 7) * 0xFF;
  const std::uint64_t before = pointByte != 0 ? (pointByte & (0 - pointByte)) - 1 : 0;
  const std::uint64_t digitByte = (digit >> 7) * 0xFF;
  std::uint64_t values = eight & digitByte & 0x0F0F0F0F0F0F0F0Fu;
  values = (values & ~before) | ((values & before) << 8);
  const std::uint64_t moved = (digitByte & ~before) | ((digitByte & before) << 8);
  const int after = std::countl_zero(moved) / 8;  // bytes after the last digit
  values <<= 8 * after;
  values = (values * 10 + (values >> 8)) & 0x00FF00FF00FF00FFu;  // pairs of digits, the first in the lower byte
  values = (values * 100 + (values >> 16)) & 0x0000FFFF0000FFFFu;
  values = (values * 10000 + (values >> 32)) & 0xFFFFFFFFu;
  const int pointAt = std::countr_zero(pointByte | (std::uint64_t{1} << 63)) / 8;  // 7 when none: no decimals
  const int lastDigit = 7 - after;
  const int decimals = pointByte != 0 && lastDigit > pointAt ? lastDigit - pointAt : 0;
  static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
  const double magnitude = static_cast<double>(values) / kPowers[decimals];
  reading.number = bytesEqual(eight, '-') != 0 ? -magnitude : magnitude;
  reading.held = true;
  return reading;
}

double nearestDouble(std::string_view columns) {
  const char* p = columns.data();
  const char* const end = p + columns.size();
  while (p < end && *p == ' ') ++p;
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  const char* const start = p;
  while (p < end && *p != ' ') ++p;
  double result = 0;
  if (std::from_chars(start, p, result, std::chars_format::fixed).ec == std::errc::result_out_of_range) {
    // Beyond the largest double when a digit before the point is not 0; else below the smallest.
    const char* const point = std::find(start, p, '.');
    result = std::find_if(start, point, [](char c) { return c != '0'; }) != point ? HUGE_VAL : 0.0;
  }
  return negative ? -result : result;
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
    case 'T':
    case 't':
    case 'Y':
    case 'y': flag = true; return Reading::value;
    case 'F':
    case 'f':
    case 'N':
    case 'n': flag = false; return Reading::value;
    case ' ': return Reading::blank;
    default: return Reading::notItsType;
  }
}

std::string notItsTypeMessage(const sdftable::LayoutField& field, std::string_view columns, Charset charset) {
  std::string text;
  appendUtf8(charset, columns, text, true);
  const char* what = field.type == sdftable::FieldType::numeric ? " is not a number ("
                     : field.type == sdftable::FieldType::date  ? " is not a date ("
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
  std::size_t first = i;                            // the first whole digit that is not a leading zero
  while (first < point && text[first] == '0') ++first;
  // The digits go out as they are tested, behind the place of a minus: a
  // byte at a time, as fields are short.
  char* at = to + (minus ? 1 : 0);
  bool digits = true;
  bool nonZero = first < point;
  if (first == point) *at++ = '0';
  for (std::size_t k = first; k < point; ++k) {
    digits &= isDigit(text[k]);
    *at++ = text[k];
  }
  if (decimals != 0) {
    *at++ = '.';
    for (std::size_t k = point + 1; k < width; ++k) {
      digits &= isDigit(text[k]);
      nonZero |= text[k] != '0';
      *at++ = text[k];
    }
  }
  if (!digits) return nullptr;
  if (!minus) return at;
  if (nonZero) {
    *to = '-';
    return at;
  }
  std::memmove(to, to + 1, static_cast<std::size_t>(at - to - 1));  // no "-0.00"
  return at - 1;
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

TextFault faultOfFieldText(const sdftable::LayoutField& field, std::string_view text) {
  switch (field.type) {
    case sdftable::FieldType::character: return TextFault::none;
    case sdftable::FieldType::numeric:
      switch (readNumber(text).reading) {
        case Reading::blank: return TextFault::none;
        case Reading::notItsType: return trimmed(text)[0] == '*' ? TextFault::tooWide : TextFault::notNumber;
        case Reading::value: return significantDigits(text) > kExactDigits ? TextFault::tooPrecise : TextFault::none;
      }
      return TextFault::none;
    case sdftable::FieldType::date: {
      std::int32_t day = 0;
      return readDate(text, day) == Reading::notItsType ? TextFault::notDate : TextFault::none;
    }
    case sdftable::FieldType::logical: {
      bool flag = false;
      return readLogical(text, flag) == Reading::notItsType ? TextFault::notLogical : TextFault::none;
    }
  }
  return TextFault::none;
}

}  // namespace sdftable
