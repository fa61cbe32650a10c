// Value text both ways.
#include "table/field_text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

#include "runtime/services/control.h"
#include "runtime/services/fixed_text.h"
#include "table/blanks.h"

namespace sdftable {

namespace {

constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};

// "00" to "99".
struct TwoDigits {
  char text[200];
  constexpr TwoDigits() : text{} {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr TwoDigits kTwoDigits;

char* writeTwo(char* to, unsigned value) {
  std::memcpy(to, kTwoDigits.text + 2 * value, 2);
  return to + 2;
}

// The decimal digits of `value`, written so that they end at `end`; answers their start.
char* digitsBefore(char* end, std::uint64_t value) {
  while (value >= 100) {
    end -= 2;
    writeTwo(end, static_cast<unsigned>(value % 100));
    value /= 100;
  }
  if (value >= 10) {
    end -= 2;
    writeTwo(end, static_cast<unsigned>(value));
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

// The number of decimal digits of `value`; 1 for 0.
int digitCount(std::uint32_t value) {
  static constexpr std::uint32_t kTens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  const int guess = (std::bit_width(value) * 1233) >> 12;  // log10 from log2, at most one short
  return value == 0 ? 1 : guess + (value >= kTens[guess] ? 1 : 0);
}

// Writes `units` (below 10^8) with `decimals` (below 8) of its digits after
// the point. The eight digits are made in a register, the first of them in
// the lowest byte, and go out in two stores of eight bytes, so that nothing
// just written is read back; the stores may reach 17 bytes past `to`.
char* writeEightDigits(char* to, std::uint32_t units, unsigned decimals) {
  static_assert(std::endian::native == std::endian::little, "a word's first byte is its lowest");
  const std::uint32_t high = units / 10000, low = units % 10000;
  std::uint64_t lanes = high | (std::uint64_t{low} << 32);                               // two of four digits
  std::uint64_t tens = ((lanes * 10486) >> 20) & 0x0000007F0000007Fu;                    // each / 100
  lanes = tens | ((lanes - 100 * tens) << 16);                                           // four of two digits
  tens = ((lanes * 103) >> 10) & 0x000F000F000F000Fu;                                    // each / 10
  const std::uint64_t text = (tens | ((lanes - 10 * tens) << 8)) | 0x3030303030303030u;  // eight digits
  // At least one digit before the point: "0.05".
  const int digits = std::max(digitCount(units), static_cast<int>(decimals) + 1);
  const std::uint64_t wholeText = text >> (8 * (8 - digits));
  std::memcpy(to, &wholeText, 8);
  const int whole = digits - static_cast<int>(decimals);
  if (decimals == 0) return to + whole;
  to[whole] = '.';
  const std::uint64_t fractionText = text >> (8 * (8 - decimals));
  std::memcpy(to + whole + 1, &fractionText, 8);
  return to + whole + 1 + decimals;
}

}  // namespace

char* writeNumber(char* to, double value, unsigned decimals) {
  // The value scaled by 10^decimals, when it lies within a quarter of an
  // integer: below 2^40 the product is off the true one by less than 2^-13,
  // so that integer is the correctly rounded value, as to_chars would give.
  constexpr double kLimit = 1099511627776.0;  // 2^40
  if (decimals < std::size(kPowers)) {
    const double scaled = value * kPowers[decimals];
    if (scaled > -kLimit && scaled < kLimit) {
      const auto units = static_cast<long long>(scaled + (scaled < 0 ? -0.5 : 0.5));  // the nearest integer
      if (std::fabs(scaled - static_cast<double>(units)) < 0.25) {
        if (units < 0) *to++ = '-';
        const auto magnitude = static_cast<std::uint64_t>(units < 0 ? -units : units);
        if (magnitude < 100000000 && decimals < 8)
          return writeEightDigits(to, static_cast<std::uint32_t>(magnitude), decimals);
        // The digits end at digits + 20; sixteen bytes may be read from
        // any of them, and go out sixteen at a time.
        char digits[40];
        char* const end = digits + 20;
        const char* start = digitsBefore(end, magnitude);
        const std::size_t length = static_cast<std::size_t>(end - start);
        if (length <= decimals) {  // "0.05": a zero before the point and zeros after it
          *to++ = '0';
          *to++ = '.';
          std::memset(to, '0', decimals - length);
          to += decimals - length;
          std::memcpy(to, start, length);
          return to + length;
        }
        std::memcpy(to, start, 16);  // at most 13 digits before the point
        to += length - decimals;
        if (decimals > 0) {
          *to++ = '.';
          std::memcpy(to, end - decimals, 16);  // at most 12 after it
          to += decimals;
        }
        return to;
      }
    }
  }
  char text[kNumberTextBytes];
  const char* end = runtime::writeFixed(text, text + sizeof text, value, static_cast<int>(decimals));
  if (end == nullptr) return to;
  const std::size_t length = static_cast<std::size_t>(end - text);
  std::memcpy(to, text, length);
  return to + length;
}

char* writeDate(char* to, std::int32_t dayNumber) {
  runtime::CivilDate date = runtime::civilDate(dayNumber);
  if (date.year == 0) return to;
  to = writeTwo(to, static_cast<unsigned>(date.year / 100));
  to = writeTwo(to, static_cast<unsigned>(date.year % 100));
  *to++ = '-';
  to = writeTwo(to, static_cast<unsigned>(date.month));
  *to++ = '-';
  return writeTwo(to, static_cast<unsigned>(date.day));
}

char* writeFieldNumber(char* to, sdftable::Table& table, unsigned field, unsigned decimals) {
  const double value = table.getNumber(field);
  if (decimals < std::size(kPowers) && std::fabs(value) * kPowers[decimals] < 1e15) {
    return writeNumber(to, value, decimals);
  }
  const std::string exact = table.getDecimal(field);
  if (exact.empty()) return writeNumber(to, value, decimals);
  std::memcpy(to, exact.data(), exact.size());
  return to + exact.size();
}

void appendNumber(double value, unsigned decimals, std::string& out) {
  char text[kNumberTextBytes];
  out.append(text, writeNumber(text, value, decimals));
}

void appendDate(std::int32_t dayNumber, std::string& out) {
  char text[10];
  out.append(text, writeDate(text, dayNumber));
}

NumberShape shapeOf(std::string_view number) {
  NumberShape shape;
  std::size_t i = !number.empty() && (number[0] == '-' || number[0] == '+') ? 1 : 0;
  std::size_t digits = 0, fraction = 0;
  bool point = false;
  for (; i < number.size(); ++i) {
    const char c = number[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return NumberShape{};
    ++digits;
    if (point) ++fraction;
    if (c != '0' || shape.significant > 0) ++shape.significant;
    if (c != '0' && point) shape.decimals = fraction;
  }
  shape.isNumber = digits > 0;
  return shape;
}

std::int32_t dayNumberOfDigits(std::string_view eight) {
  if (eight.size() != 8) return 0;
  int parts[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 8; ++i) {
    if (eight[i] < '0' || eight[i] > '9') return 0;
    int& part = parts[i < 4 ? 0 : i < 6 ? 1 : 2];
    part = part * 10 + (eight[i] - '0');
  }
  return runtime::dayNumber(parts[0], parts[1], parts[2]);
}

}  // namespace sdftable
