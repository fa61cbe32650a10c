// Number services: the fixed-width number text of numeric fields, both ways.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "runtime/services/control.h"
#include "runtime/services/counters.h"
#include "runtime/services/fixed_text.h"
#include "runtime/services/host_string.h"

using namespace host;
using runtime::Service;

namespace {

// The text of the last HostFloatToText; valid until the next call.
std::string floatText;
std::string longText;

double numberOf(const ValueRecord* value) {
  if (value->type == type::kFloat) return value->number;
  if (value->type == type::kInteger) return static_cast<Int>(value->value);
  return 0;
}

// Reads leading blanks, a sign, then digits and one point, up to the first
// other character. Blank text and text without digits read as 0. `text` ends
// with a zero, which is none of those characters.
double parseNumber(const char* text) {
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  const char* const start = p;
  std::uint64_t mantissa = 0;  // all digits as one integer (wraps beyond 19 digits: then unused)
  unsigned digit;
  while ((digit = static_cast<unsigned char>(*p) - '0') < 10) {
    mantissa = mantissa * 10 + digit;
    ++p;
  }
  int digits = static_cast<int>(p - start);
  int fraction = 0;
  if (*p == '.') {
    const char* const first = ++p;
    while ((digit = static_cast<unsigned char>(*p) - '0') < 10) {
      mantissa = mantissa * 10 + digit;
      ++p;
    }
    fraction = static_cast<int>(p - first);
    digits += fraction;
  }
  if (digits == 0) return 0;
  // While the integer of all digits stays below 2^53 it and the power of ten
  // are exact doubles, so one division gives the correctly rounded value.
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  double result = 0;
  if (digits <= 19 && mantissa <= (std::uint64_t{1} << 53) && fraction <= 22) {
    result = static_cast<double>(mantissa) / kPowers[fraction];
  } else {
    // Out of range is beyond the largest double (309 or more integer
    // digits): infinite, not 0. Below the smallest it is 0.
    if (std::from_chars(start, p, result, std::chars_format::fixed).ec == std::errc::result_out_of_range) {
      const char* const wholeEnd = start + (digits - fraction);
      result = std::find_if(start, wholeEnd, [](char c) { return c != '0'; }) != wholeEnd ? HUGE_VAL : 0.0;
    }
  }
  return negative ? -result : result;
}

}  // namespace

namespace runtime {

void formatNumber(double value, std::uint32_t width, std::uint32_t decimals, std::string& out) {
  out.assign(width, '*');
  if (!std::isfinite(value) || decimals >= width + 1u) return;
  // The digits go straight into the field, then to its right end. One byte
  // more than the width takes the minus of a value that rounds to zero,
  // which writeFixed drops again.
  out.resize(std::size_t{width} + 1);
  char* const field = out.data();
  const char* end = runtime::writeFixed(field, field + width + 1, value, static_cast<int>(decimals));
  const std::size_t length = end == nullptr ? std::size_t{width} + 1 : static_cast<std::size_t>(end - field);
  if (length > width) {
    out.assign(width, '*');
    return;
  }
  std::memmove(field + (width - length), field, length);
  std::memset(field, ' ', width - length);
  out.resize(width);
}

}  // namespace runtime

extern "C" {

Int HOST_SERVICE_CALL HostNumberFromText(ValueRecord* value, HostString* text, UInt, UInt decimals) {
  runtime::enter(Service::HostNumberFromText);
  value->value = 0;
  value->type = type::kFloat;
  value->number = text == nullptr ? 0 : parseNumber(text->text);
  value->decimals = static_cast<Int>(decimals);
  return 0;
}

const char* HOST_SERVICE_CALL HostFloatToText(const ValueRecord* value, UInt width, UInt decimals) {
  runtime::enter(Service::HostFloatToText);
  runtime::formatNumber(numberOf(value), width, decimals, floatText);
  return floatText.c_str();
}

HostString* HOST_SERVICE_CALL HostLongToString(const ValueRecord* value, UInt width, UInt decimals) {
  runtime::enter(Service::HostLongToString);
  runtime::formatNumber(numberOf(value), width, decimals, longText);
  return runtime::makeString(longText);
}

}  // extern "C"
