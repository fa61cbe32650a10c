// Decimal text of numeric fields.
#include "table/decimal_text.h"

#include <cstdint>
#include <cstring>

#include "runtime/services/short_bytes.h"

namespace sdftable {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct Decimal {
  bool negative = false;
  std::string whole;     // integer digits, no leading zeros
  std::string fraction;  // digits after the point
};

// Reads a sign, digits, and a point with digits from `text` at `at`;
// answers the digits read (both parts).
std::size_t readDecimal(std::string_view text, std::size_t& at, Decimal& number) {
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) number.negative = text[at++] == '-';
  std::size_t digits = 0;
  for (; at < text.size() && isDigit(text[at]); ++at, ++digits) {
    if (!number.whole.empty() || text[at] != '0') number.whole.push_back(text[at]);
  }
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && isDigit(text[at]); ++at, ++digits) number.fraction.push_back(text[at]);
  }
  return digits;
}

// Adds one unit of the last digit of `digits`; answers false when it carried out of them.
bool increment(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return true;
    }
    digits[i] = '0';
  }
  return false;
}

std::string show(Decimal number, host::UInt decimals) {
  number.fraction.resize(decimals, '0');
  bool zero = number.whole.empty() && number.fraction.find_first_not_of('0') == std::string::npos;
  std::string text = number.negative && !zero ? "-" : "";
  text += number.whole.empty() ? "0" : number.whole;
  if (decimals > 0) text += "." + number.fraction;
  return text;
}

// writeFieldText for a text that is already as the field shows it: an
// optional minus before a number that is not zero, whole digits without a
// leading zero (a lone 0 is one), exactly `decimals` decimals, at most 16
// bytes and `width`. Its columns are then the text right-aligned; false,
// and nothing written, for any other text.
bool writeShownAsIs(std::string_view text, host::UInt width, host::UInt decimals, char* to) {
  const std::size_t length = text.size();
  if (length == 0 || length > 16 || length > width) return false;
  char bytes[16];
  runtime::fillShort(bytes, '0', sizeof bytes);
  runtime::copyShort(bytes, text.data(), length);
  const bool negative = bytes[0] == '-';
  const std::size_t first = negative ? 1 : 0;
  bytes[0] = negative ? '0' : bytes[0];
  std::size_t wholeEnd = length;
  if (decimals > 0) {
    if (length < decimals + 1) return false;
    wholeEnd = length - decimals - 1;
    if (bytes[wholeEnd] != '.') return false;
    bytes[wholeEnd] = '0';
  }
  if (wholeEnd <= first || (bytes[first] == '0' && wholeEnd - first > 1)) return false;
  if (!runtime::eightDigits(bytes) || !runtime::eightDigits(bytes + 8)) return false;
  if (negative) {
    std::uint64_t halves[2];
    std::memcpy(halves, bytes, sizeof halves);
    if (((halves[0] | halves[1]) & 0x0F0F0F0F0F0F0F0Fu) == 0) return false;  // a zero shows no minus
  }
  runtime::fillShort(to, ' ', width - length);
  runtime::copyShort(to + width - length, text.data(), length);
  return true;
}

}  // namespace

std::string normalDecimal(std::string_view columns, host::UInt decimals) {
  std::size_t at = columns.find_first_not_of(' ');
  if (at == std::string_view::npos) return {};
  Decimal number;
  if (readDecimal(columns, at, number) == 0) return {};
  if (number.fraction.size() > decimals) {
    bool up = number.fraction[decimals] >= '5';
    number.fraction.resize(decimals);
    if (up) {
      std::string digits = number.whole + number.fraction;
      if (!increment(digits)) digits.insert(digits.begin(), '1');
      number.whole = digits.substr(0, digits.size() - decimals);
      number.fraction = digits.substr(digits.size() - decimals);
    }
  }
  return show(number, decimals);
}

DecimalFault writeFieldText(std::string_view text, host::UInt width, host::UInt decimals, char* to) {
  if (writeShownAsIs(text, width, decimals, to)) return DecimalFault::none;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '-' || *p == '+')) ++p;
  const char* const afterSign = p;
  while (p != end && *p == '0') ++p;  // leading zeros say nothing
  const char* const whole = p;
  while (p != end && isDigit(*p)) ++p;
  const char* const wholeEnd = p;
  const char* fraction = p;
  if (p != end && *p == '.') {
    fraction = ++p;
    while (p != end && isDigit(*p)) ++p;
  }
  const char* fractionEnd = p;
  if (p != end || (wholeEnd == afterSign && fractionEnd == fraction)) return DecimalFault::notNumber;
  // Zeros beyond the field's decimals change nothing: "1.230" is 1.23.
  while (static_cast<std::size_t>(fractionEnd - fraction) > decimals && fractionEnd[-1] == '0') --fractionEnd;
  const std::size_t fractionDigits = static_cast<std::size_t>(fractionEnd - fraction);
  if (fractionDigits > decimals) return DecimalFault::tooManyDecimals;
  const std::size_t wholeDigits = static_cast<std::size_t>(wholeEnd - whole);
  bool zero = wholeDigits == 0;
  for (const char* f = fraction; zero && f != fractionEnd; ++f) zero = *f == '0';
  const bool minus = negative && !zero;
  const std::size_t shown = (minus ? 1 : 0) + (wholeDigits == 0 ? 1 : wholeDigits) + (decimals > 0 ? 1 + decimals : 0);
  if (shown > width) return DecimalFault::tooWide;
  runtime::fillShort(to, ' ', width - shown);
  to += width - shown;
  if (minus) *to++ = '-';
  if (wholeDigits == 0) {
    *to++ = '0';
  } else {
    runtime::copyShort(to, whole, wholeDigits);
    to += wholeDigits;
  }
  if (decimals > 0) {
    *to++ = '.';
    runtime::copyShort(to, fraction, fractionDigits);
    runtime::fillShort(to + fractionDigits, '0', decimals - fractionDigits);
  }
  return DecimalFault::none;
}

std::optional<std::string> fieldText(std::string_view text, host::UInt width, host::UInt decimals,
                                     std::string& problem) {
  std::string columns(width, ' ');
  switch (writeFieldText(text, width, decimals, columns.data())) {
    case DecimalFault::none: return columns;
    case DecimalFault::notNumber: problem = "is not a decimal number"; break;
    case DecimalFault::tooManyDecimals:
      problem = "has more decimals than the field's " + std::to_string(decimals);
      break;
    case DecimalFault::tooWide: problem = "is wider than the field's " + std::to_string(width) + " columns"; break;
  }
  return std::nullopt;
}

}  // namespace sdftable
