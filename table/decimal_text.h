// Numeric fields as decimal text, exactly: what a field's columns say, and
// the columns that say a given number.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/words.h"

namespace sdftable {

// The number in a numeric field's columns, read as the runtime reads it
// (leading blanks, a sign, then digits with one point, up to the first other
// byte), as "-" when below zero, the integer digits without leading zeros
// ("0" for none), and "." with exactly `decimals` digits when `decimals` is
// above 0; digits beyond those round half away from zero. Empty when the
// columns hold no digit.
std::string normalDecimal(std::string_view columns, host::UInt decimals);

// The `width` columns that hold the number `text` (an optional sign, then
// digits with at most one point, at least one digit, nothing else) in a
// field with `decimals` decimals: right-aligned, blanks before it, the
// decimals filled with zeros, no minus before a zero; zeros beyond the
// field's decimals are dropped. Nothing, with the reason in `problem`, for
// text that is not such a number, has more decimals than the field that are
// not zeros, or takes more than `width` columns.
std::optional<std::string> fieldText(std::string_view text, host::UInt width, host::UInt decimals,
                                     std::string& problem);

// The same columns written at `to`, exactly `width` bytes and nothing
// allocated, for callers that check a value per field of every record.
// Answers why there are none, `to` then holding nothing of use.
enum class DecimalFault { none, notNumber, tooManyDecimals, tooWide };
DecimalFault writeFieldText(std::string_view text, host::UInt width, host::UInt decimals, char* to);

}  // namespace sdftable
