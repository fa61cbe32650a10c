// Records of an SDF file read into columns: one array per field, filled in
// C++ in batches with the GIL released while the driver reads.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "table/encoding.h"
#include "table/table.h"

namespace sdfpy {

// Where the records to read stand in the file.
enum class Placement {
  anyLines,    // read on from the first record, reaching it line by line when
               // the line offset does not lead to it
  wholeLines,  // the records must be whole lines at their line offsets, else
               // the read is refused (a partition of a larger read)
};

// What a read does with a field's text that holds no value of its type (a
// number text "12abc", a date that is no day, a logical other than T t Y y
// F f N n).
enum class TextErrors {
  coerce,  // it reads as a missing value, and is counted
  raise,   // the read is refused (Refusal) at the first of them
};

struct ReadRequest {
  std::string path;
  sdftable::Layout layout;
  sdftable::Charset charset = sdftable::Charset::utf8;
  std::vector<unsigned> fields;       // the fields to read, in the order wanted
  std::int64_t first = 1;             // the first record, 1-based
  std::optional<std::int64_t> count;  // none: to the end of the file
  bool keepBlanks = false;            // keep the trailing blanks of character fields
  bool blankTextMissing = false;      // a character field of blanks only is missing (None), not ""
  // For each field of `fields` (empty, or one entry a field): the texts
  // that read as missing values, compared with the field's bytes without
  // leading and trailing blanks, and for a numeric field the values that
  // do (-999 is missing whether written "-999" or "-999.00").
  std::vector<std::vector<std::string>> missingTexts;
  std::vector<std::vector<double>> missingNumbers;
  TextErrors errors = TextErrors::coerce;
  Placement placement = Placement::anyLines;
  std::optional<unsigned> jobs;  // threads for a whole file; none: as many as
                                 // processors (at most 8) for a file of 4 MiB or more
};

// Reads the records and answers a dict from each field's name to a tuple
// (kind, values, mask, unreadable): kind "C" (an object array of str), "N"
// (float64, NaN where missing), "I" (int64: a numeric field without
// decimals, whatever its width), "O" (an object array of int, None where
// missing: a numeric field without decimals that holds a value beyond
// int64), "D" (int64 days since 1970-01-01, NaT's integer where missing),
// "L" (bool); mask a bool array, true where the value is missing
// (a field of blanks, a text of no value of its type, or one of the
// request's missing texts or numbers), or None for C and D (a missing C is
// None in its array); unreadable the number of texts of no value of the
// field's type. Driver errors are thrown as sdftable::DriverError, refusals
// as Refusal (with TextErrors::raise, the first text of no value of its
// type in record order, naming its row: its record number - 1). The caller
// holds the GIL; it is released while the records are read, and taken
// back only to make str objects. The runtime's lock is taken once a batch
// of records, only to copy them (and to read the numbers wider than 15
// columns, which the driver reads), so that reads of other files in other
// threads go on at the same time.
//
// A whole regular file whose size is whole lines may be read by `jobs`
// threads, each through a table of its own, taking parts of the records in
// turn and putting their values in place; without a field that only the
// driver reads, a thread reads its parts' lines from the file itself, with
// no lock. A thread takes a part only when
// every line of it is whole; from the first part that no thread took, and
// for the file's last record and whatever follows it, the caller reads on
// by itself, meeting what reading alone from record 1 meets.
pybind11::dict readColumns(const ReadRequest& request);

// How a file is cut into partitions of a larger read.
struct PartitionPlan {
  std::string path;  // the file as opened (the name as given, or with the default extension)
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // (first, count): records at their line offsets
  std::int64_t rest = 0;  // the record from which the rest is read on line by line as one partition; 0: none
};

// Cuts the file at `path` into ranges of `recordsPerPart` records (the last
// one shorter) from record 1, as far as the lines from the top are whole
// lines of the layout up to each range's last record (a pass over them,
// remembered for the file's identity by the record placement); the records
// from the first range that is not, and those past the count from the size
// when the size is not a whole number of lines, are the rest. Every range
// of the plan reads with Placement::wholeLines while the file stays as it
// is. Driver errors are thrown as sdftable::DriverError. The caller holds the
// GIL; it is released while the file is read.
PartitionPlan planPartitions(const std::string& path, const sdftable::Layout& layout, std::int64_t recordsPerPart);

// Text of a character field as Python sees it: trailing blanks removed
// unless `keepBlanks`; in UTF-8 bytes that are not UTF-8 become lone
// surrogates (U+DC80 to U+DCFF), which the writer turns back into them.
pybind11::str textObject(sdftable::Charset charset, std::string_view hostText, bool keepBlanks);

// The widest numeric field without decimals whose every value is an int64:
// the digits an int64 always holds. Wider ones read by their decimal text.
inline constexpr unsigned kWidestInteger = 18;

// A numeric field without decimals of at most kWidestInteger digits in the current
// record as an integer, rounded half away from zero as getDecimal rounds:
// through getNumber, else (`byDecimalText`, for a field wider than the
// digits a double keeps exactly) through the field's decimal text. The
// caller holds the lock.
std::int64_t integerOf(sdftable::Table& table, unsigned field, bool byDecimalText);

// The civil day 1970-01-01 as a day number of the runtime.
std::int64_t epochDayNumber();

}  // namespace sdfpy
