// The value check: a caller's value made into a field's columns, or refused.
#include "table/value_check.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/services/control.h"
#include "runtime/services/short_bytes.h"
#include "sdf/line_format.h"
#include "table/blanks.h"
#include "table/decimal_text.h"
#include "table/errors.h"
#include "table/field_text.h"
#include "table/layout_parser.h"

namespace sdftable {

namespace {

// The columns a field takes in the record: a date 8, a logical 1, whatever
// the layout says.
std::size_t columnsOf(const sdftable::LayoutField& field) {
  switch (field.type) {
    case sdftable::FieldType::date: return 8;
    case sdftable::FieldType::logical: return 1;
    default: return field.width;
  }
}

void refuse(CheckedValue& out, std::string why) {
  out.refused = true;
  out.bytes = std::move(why);
}

void accept(CheckedValue& out) { out.refused = false; }

bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The length at most `width` at which UTF-8 `bytes` may be cut without
// splitting a character. A cut that falls within bytes that are not UTF-8
// stays where it is: each of them counts as a character.
std::size_t utf8Cut(std::string_view bytes, std::size_t width) {
  std::size_t start = width;
  while (start > 0 && width - start < 3 && isContinuation(bytes[start])) --start;
  if (start == width) return width;
  const auto lead = static_cast<unsigned char>(bytes[start]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return start + length > width ? start : width;
}

// The rest of the check of a character field whose bytes in the file's code
// page stand in out.bytes; `text` is the value as the caller gave it.
void finishCharacters(const sdftable::LayoutField& field, std::string_view text, const ValueRules& rules,
                      CheckedValue& out) {
  std::string& bytes = out.bytes;
  if (!sdf::format::holdsOnlyData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
    return refuse(out, "a character field cannot hold CR, LF, NUL or 0x1A");
  }
  if (bytes.size() > field.width) {
    if (!rules.truncate) {
      return refuse(out, quotedValue(text) + " takes " + std::to_string(bytes.size()) + " bytes, more than " +
                             describeType(field));
    }
    bytes.resize(rules.charset == Charset::utf8 ? utf8Cut(bytes, field.width) : field.width);
  }
  bytes.resize(field.width, ' ');
  accept(out);
}

void checkNumberText(const sdftable::LayoutField& field, std::string_view text, CheckedValue& out) {
  out.bytes.resize(field.width);
  switch (sdftable::writeFieldText(text, field.width, field.decimals, out.bytes.data())) {
    case sdftable::DecimalFault::none: return accept(out);
    case sdftable::DecimalFault::notNumber: return refuseKind(field, quotedValue(text), out);
    case sdftable::DecimalFault::tooManyDecimals:
      return refuse(out, quotedValue(text) + " has more than " + std::to_string(field.decimals) + " decimals for " +
                             describeType(field));
    case sdftable::DecimalFault::tooWide:
      // A number's text holds nothing that needs quotes, unless it is long.
      return refuse(out, (text.size() <= kQuotedBytes ? std::string(text) : quotedValue(text)) + " does not fit " +
                             describeType(field));
  }
}

// The eight digits of a date's text, YYYY-MM-DD or YYYYMMDD, in `digits`;
// false when the text is no such calendar day.
bool dateDigits(std::string_view text, char* digits) {
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    std::memcpy(digits, text.data(), 4);
    std::memcpy(digits + 4, text.data() + 5, 2);
    std::memcpy(digits + 6, text.data() + 8, 2);
  } else if (text.size() == 8) {
    std::memcpy(digits, text.data(), 8);
  } else {
    return false;
  }
  if (!runtime::eightDigits(digits)) return false;
  return runtime::isCalendarDay((digits[0] - '0') * 1000 + (digits[1] - '0') * 100 + (digits[2] - '0') * 10 +
                                    (digits[3] - '0'),
                                (digits[4] - '0') * 10 + (digits[5] - '0'), (digits[6] - '0') * 10 + (digits[7] - '0'));
}

void checkDateText(const sdftable::LayoutField& field, std::string_view text, CheckedValue& out) {
  char digits[8];
  if (!dateDigits(text, digits)) return refuseKind(field, quotedValue(text), out);
  out.bytes.assign(digits, 8);
  accept(out);
}

// Up to eight bytes of text as the bytes of one word, the first lowest,
// zeros past the text.
constexpr std::uint64_t wordOf(std::string_view text) {
  std::uint64_t word = 0;
  for (std::size_t i = text.size(); i-- > 0;) word = word << 8 | static_cast<unsigned char>(text[i]);
  return word;
}

// The flag of a logical's text: 'T', 'F', or 0 for a text that is neither.
// The words are compared as one word, each byte in lower case by its 0x20
// bit, which makes a letter of no byte but a letter.
char logicalFlag(std::string_view text) {
  static_assert(std::endian::native == std::endian::little, "a word's first byte is its lowest");
  const std::size_t length = text.size();
  if (length == 0 || length > 5) return 0;
  if (length == 1 && (text[0] == '1' || text[0] == '0')) return text[0] == '1' ? 'T' : 'F';
  char bytes[8] = {};
  runtime::copyShort(bytes, text.data(), length);
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  const std::uint64_t lowered = word | (0x2020202020u & ((std::uint64_t{1} << 8 * length) - 1));
  switch (lowered) {
    case wordOf("true"):
    case wordOf("t"):
    case wordOf("yes"):
    case wordOf("y"): return 'T';
    case wordOf("false"):
    case wordOf("f"):
    case wordOf("no"):
    case wordOf("n"): return 'F';
    default: return 0;
  }
}

void checkLogicalText(const sdftable::LayoutField& field, std::string_view text, CheckedValue& out) {
  const char flag = logicalFlag(text);
  if (flag == 0) return refuseKind(field, quotedValue(text), out);
  checkFlag(field, flag == 'T', out);
}

// True when every byte of `text` is printable ASCII, which is data and
// UTF-8 as it stands, and no blank but ' '.
bool printableAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c - 0x20) >= 0x5F) return false;
  }
  return true;
}

// The bytes of a short character field, tested at once.
constexpr std::size_t kShortText = 16;

// True when each of the kShortText bytes at `bytes` is printable ASCII: no
// byte is below 0x20, none above 0x7E.
bool shortTextPrintable(const char* bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  std::uint64_t words[kShortText / 8];
  std::memcpy(words, bytes, sizeof words);
  std::uint64_t outside = 0;
  for (const std::uint64_t eight : words) outside |= ((eight - kOnes * 0x20) & ~eight) | ((eight + kOnes) | eight);
  return (outside & kOnes * 0x80) == 0;
}

// checkTextInto for the texts it does not make in place: checkText's
// columns copied to `columns`.
[[gnu::noinline]] bool checkTextThroughCopy(const sdftable::LayoutField& field, std::string_view text,
                                            const ValueRules& rules, char* columns, CheckedValue& out);

// The double's 15 significant digits as plain decimal text ("0.3" for
// 0.1 + 0.2, "123456789012346000" for 123456789012345678), in `shown`;
// answers how many decimals they take.
std::size_t fifteenDigits(double number, std::string& shown) {
  shown.clear();
  if (number == 0) {
    shown.push_back('0');
    return 0;
  }
  char text[32];  // "-d.dddddddddddddde-308"
  const char* end = std::to_chars(text, text + sizeof text, number, std::chars_format::scientific, 14).ptr;
  const char* p = text;
  if (*p == '-') {
    shown += '-';
    ++p;
  }
  char digits[15];
  digits[0] = *p++;
  std::memcpy(digits + 1, p + 1, 14);  // past the point
  int exponent = 0;
  const char* e = p + 15;  // at "e"
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  int last = 14;  // the last digit that is not 0
  while (digits[last] == '0') --last;
  if (exponent < 0) {
    shown.append("0.")
        .append(static_cast<std::size_t>(-exponent - 1), '0')
        .append(digits, static_cast<std::size_t>(last + 1));
    return static_cast<std::size_t>(last - exponent);
  }
  const int wholeDigits = exponent + 1;
  if (wholeDigits > last) {
    shown.append(digits, static_cast<std::size_t>(std::min(wholeDigits, 15)));
    if (wholeDigits > 15) shown.append(static_cast<std::size_t>(wholeDigits - 15), '0');
    return 0;
  }
  shown.append(digits, static_cast<std::size_t>(wholeDigits))
      .append(".")
      .append(digits + wholeDigits, static_cast<std::size_t>(last + 1 - wholeDigits));
  return static_cast<std::size_t>(last + 1 - wholeDigits);
}

// The columns of a double that is the nearest double to a decimal of at
// most 15 digits and at most the field's decimals: that decimal, made
// without printing the double, in `columns`. Such a double's 15 digits show
// that decimal, and rounded to the field's decimals it is that decimal, so
// the columns are those checkNumber makes by printing. False for any other
// double, and for a decimal wider than the field.
bool decimalOfDouble(const sdftable::LayoutField& field, double number, std::string& columns) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  constexpr double kMostDigits = 1e15;  // 15 digits: below 2^53, each an exact double
  if (field.decimals >= std::size(kPowers)) return false;
  const double scaled = number * kPowers[field.decimals];
  if (!(std::fabs(scaled) < kMostDigits)) return false;
  const auto digits = static_cast<std::int64_t>(std::llround(scaled));
  if (static_cast<double>(digits) / kPowers[field.decimals] != number) return false;  // a division rounds right
  char text[24];  // "-", 15 digits and the point, filled from the end
  char* start = text + sizeof text;
  std::uint64_t rest = static_cast<std::uint64_t>(digits < 0 ? -digits : digits);
  for (std::size_t place = 0; place <= field.decimals || rest != 0; ++place) {
    if (place == field.decimals && field.decimals != 0) *--start = '.';
    *--start = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  if (digits < 0) *--start = '-';
  const auto length = static_cast<std::size_t>(text + sizeof text - start);
  if (length > field.width) return false;
  columns.assign(field.width - length, ' ').append(start, length);
  return true;
}

}  // namespace

void checkText(const sdftable::LayoutField& field, std::string_view text, const ValueRules& rules, CheckedValue& out) {
  const std::string_view value = trimmed(text);
  if (value.empty()) return checkBlank(field, out);
  switch (field.type) {
    case sdftable::FieldType::character: {
      std::string problem;
      if (!fromUtf8(rules.charset, text, out.bytes, problem)) return refuse(out, std::move(problem));
      return finishCharacters(field, text, rules, out);
    }
    case sdftable::FieldType::numeric: return checkNumberText(field, value, out);
    case sdftable::FieldType::date: return checkDateText(field, value, out);
    case sdftable::FieldType::logical: return checkLogicalText(field, value, out);
  }
  refuseKind(field, quotedValue(text), out);
}

namespace {

bool checkTextThroughCopy(const sdftable::LayoutField& field, std::string_view text, const ValueRules& rules,
                          char* columns, CheckedValue& out) {
  checkText(field, text, rules, out);
  if (out.refused) return false;
  std::memcpy(columns, out.bytes.data(), out.bytes.size());
  return true;
}

}  // namespace

bool checkTextInto(const sdftable::LayoutField& field, std::string_view text, const ValueRules& rules, char* columns,
                   CheckedValue& out) {
  // The common texts are made in place; any other goes the way of checkText.
  if (field.type == sdftable::FieldType::character) {
    // Printable ASCII is its own UTF-8 and data; a text of blanks, copied
    // and filled with blanks, is a blank field.
    if (rules.charset == Charset::utf8 && text.size() <= field.width) {
      if (field.width <= kShortText && text.size() <= kShortText) {
        char bytes[kShortText];
        runtime::fillShort(bytes, ' ', sizeof bytes);
        runtime::copyShort(bytes, text.data(), text.size());
        if (shortTextPrintable(bytes)) {
          runtime::copyShort(columns, bytes, field.width);
          return true;
        }
      } else if (printableAscii(text)) {
        runtime::copyShort(columns, text.data(), text.size());
        runtime::fillShort(columns + text.size(), ' ', field.width - text.size());
        return true;
      }
    }
    return checkTextThroughCopy(field, text, rules, columns, out);
  }
  const std::string_view value = trimmed(text);
  if (value.empty()) {
    runtime::fillShort(columns, ' ', columnsOf(field));
    return true;
  }
  switch (field.type) {
    case sdftable::FieldType::numeric:
      if (sdftable::writeFieldText(value, field.width, field.decimals, columns) == sdftable::DecimalFault::none)
        return true;
      break;
    case sdftable::FieldType::date:
      if (dateDigits(value, columns)) return true;
      break;
    case sdftable::FieldType::logical:
      if (const char flag = logicalFlag(value); flag != 0) {
        *columns = flag;
        return true;
      }
      break;
    case sdftable::FieldType::character: break;
  }
  return checkTextThroughCopy(field, text, rules, columns, out);
}

void checkFileBytes(const sdftable::LayoutField& field, std::string_view bytes, const ValueRules& rules,
                    CheckedValue& out) {
  if (field.type != sdftable::FieldType::character) return checkText(field, bytes, rules, out);
  if (trimmed(bytes).empty()) return checkBlank(field, out);
  out.bytes.assign(bytes);
  finishCharacters(field, bytes, rules, out);
}

void checkNumber(const sdftable::LayoutField& field, double number, CheckedValue& out, ExtraDecimals extraDecimals) {
  if (!std::isfinite(number)) {
    char text[8];
    const char* end = std::to_chars(text, text + sizeof text, number).ptr;
    return refuseKind(field, quotedValue(std::string_view(text, static_cast<std::size_t>(end - text))), out);
  }
  const bool negativeZero = number == 0 && std::signbit(number);
  if (field.type == sdftable::FieldType::numeric && !negativeZero && decimalOfDouble(field, number, out.bytes)) {
    return accept(out);
  }
  std::string shown;
  const std::size_t decimals = fifteenDigits(number, shown);
  if (field.type != sdftable::FieldType::numeric) return refuseKind(field, shown, out);
  if (decimals > field.decimals && extraDecimals == ExtraDecimals::refuse) {
    return refuse(out, quotedValue(shown) + " has more than " + std::to_string(field.decimals) + " decimals for " +
                           describeType(field));
  }
  runtime::formatNumber(number, field.width, field.decimals, out.bytes);
  if (out.bytes[0] == '*') return refuse(out, shown + " does not fit " + describeType(field));
  // An approximate value keeps the sign of a negative zero where the field has room for it, so that it reads back.
  if (extraDecimals == ExtraDecimals::round && negativeZero) {
    const std::size_t digits = out.bytes.find_first_not_of(' ');
    if (digits != 0 && digits != std::string::npos) out.bytes[digits - 1] = '-';
  }
  accept(out);
}

void checkDay(const sdftable::LayoutField& field, std::int64_t dayNumber, CheckedValue& out) {
  const bool inRange = dayNumber >= runtime::kFirstDayNumber && dayNumber <= runtime::kLastDayNumber;
  if (field.type != sdftable::FieldType::date) {
    char text[16];
    std::string shown = inRange ? std::string(text, writeDate(text, static_cast<std::int32_t>(dayNumber)))
                                : "day number " + std::to_string(dayNumber);
    return refuseKind(field, shown, out);
  }
  if (!inRange) return refuse(out, "the date is outside 0001-01-01 to 9999-12-31");
  char digits[8];
  checkDayInto(field, dayNumber, digits, out);
  out.bytes.assign(digits, 8);
}

bool checkDayInto(const sdftable::LayoutField& field, std::int64_t dayNumber, char* columns, CheckedValue& out) {
  if (field.type != sdftable::FieldType::date || dayNumber < runtime::kFirstDayNumber ||
      dayNumber > runtime::kLastDayNumber) {
    checkDay(field, dayNumber, out);
    return false;
  }
  const runtime::CivilDate date = runtime::civilDate(static_cast<std::int32_t>(dayNumber));
  const int parts[] = {date.year / 100, date.year % 100, date.month, date.day};
  for (const int part : parts) {
    *columns++ = static_cast<char>('0' + part / 10);
    *columns++ = static_cast<char>('0' + part % 10);
  }
  accept(out);
  return true;
}

void checkFlag(const sdftable::LayoutField& field, bool flag, CheckedValue& out) {
  if (field.type != sdftable::FieldType::logical) return refuseKind(field, flag ? "true" : "false", out);
  out.bytes.assign(1, flag ? 'T' : 'F');
  accept(out);
}

void checkBlank(const sdftable::LayoutField& field, CheckedValue& out) {
  out.bytes.assign(columnsOf(field), ' ');
  accept(out);
}

void refuseKind(const sdftable::LayoutField& field, std::string_view shown, CheckedValue& out) {
  std::string why(shown);
  switch (field.type) {
    case sdftable::FieldType::character: why += " is not text"; break;
    case sdftable::FieldType::numeric: why += " is not a number for " + describeType(field); break;
    case sdftable::FieldType::date: why += " is not a date (YYYY-MM-DD or YYYYMMDD)"; break;
    case sdftable::FieldType::logical: why += " is not a logical (true/false, t/f, yes/no, y/n, 1/0)"; break;
  }
  refuse(out, std::move(why));
}

}  // namespace sdftable
